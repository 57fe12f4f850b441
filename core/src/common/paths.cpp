/*
 * Chooses the data directory from the first source that is set: the flag, PELLACOR_DATA_DIR,
 * XDG_DATA_HOME, then HOME. An empty value counts as unset.
 */
#include "pellacor/common/paths.hpp"

#include <cstdlib>

namespace pellacor {

namespace {
const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}
}  // namespace

std::filesystem::path resolve_data_dir(const std::optional<std::filesystem::path>& flag) {
    if (flag && !flag->empty()) return *flag;
    if (const char* dir = non_empty_env("PELLACOR_DATA_DIR")) return dir;
    if (const char* xdg = non_empty_env("XDG_DATA_HOME")) return std::filesystem::path(xdg) / APP_IDENTIFIER;
    if (const char* home = non_empty_env("HOME"))
        return std::filesystem::path(home) / ".local" / "share" / APP_IDENTIFIER;
    // An empty path tells the caller that no source named a directory.
    return {};
}

}  // namespace pellacor
