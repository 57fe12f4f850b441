#pragma once

#include <filesystem>
#include <optional>

namespace pellacor {

inline constexpr const char* APP_IDENTIFIER = "io.tavo.pellacor.desktop";

// The application data directory: `flag` when given, else $PELLACOR_DATA_DIR,
// else $XDG_DATA_HOME/io.tavo.pellacor.desktop, else
// ~/.local/share/io.tavo.pellacor.desktop. Empty when none can be resolved.
std::filesystem::path resolve_data_dir(const std::optional<std::filesystem::path>& flag);

}  // namespace pellacor
