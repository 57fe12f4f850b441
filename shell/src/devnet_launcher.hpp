#pragma once
// Starts the local explorer stand-in (pellacor-devnet, beside this program)
// on a free loopback port and stops it when dropped.

#include <filesystem>
#include <string>

#include "pellacor/common/result.hpp"

namespace pellacor::shell {

class DevnetProcess {
public:
    DevnetProcess() = default;
    ~DevnetProcess();
    DevnetProcess(const DevnetProcess&) = delete;
    DevnetProcess& operator=(const DevnetProcess&) = delete;

    // Starts `binary --port N` and waits (up to 15 s) for it to print its
    // base address. Returns that address's origin.
    Result<std::string> start(const std::filesystem::path& binary);
    void stop();

private:
    int pid_ = -1;
};

// The directory holding the running program.
std::filesystem::path program_directory();

}  // namespace pellacor::shell
