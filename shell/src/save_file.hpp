#pragma once
// Saving bytes the page hands over (transaction blobs) as a file the user
// chose: the name is cleaned of anything that could pick a directory, and the
// bytes land atomically (temporary file beside the target, flushed, renamed).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "pellacor/common/result.hpp"

namespace pellacor::shell {

// A file name safe to suggest: path separators, control characters and
// leading dots removed, at most 200 bytes; "download" when nothing is left.
std::string sanitize_file_name(std::string_view name);

// Writes `bytes` to `target` through a temporary file in the same directory,
// synced before the rename. On failure the temporary file is removed, an
// existing `target` is left as it was, and the text says which step failed:
// "Unable to save the file: <reason>".
Status write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace pellacor::shell
