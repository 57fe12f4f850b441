// Helpers shared by the shell's tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "assets.hpp"

namespace pellacor::shell {
// The small site packed from tests/data/site at build time.
const AssetTable& test_assets();
}  // namespace pellacor::shell

namespace pellacor::shell::test_support {

// A fresh, empty folder "pellacor-<suite>-<tag>-<pid>" under the system's temporary folder.
inline std::filesystem::path temp_dir(const std::string& suite, const char* tag) {
    auto d = std::filesystem::temp_directory_path() / ("pellacor-" + suite + "-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

}  // namespace pellacor::shell::test_support
