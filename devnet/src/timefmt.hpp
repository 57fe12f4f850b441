#pragma once
// Wall-clock helpers: milliseconds since the Unix epoch and ISO 8601 texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellacor::devnet {

std::int64_t now_ms();
// "2024-05-01T12:00:00.123Z" (UTC, milliseconds).
std::string format_iso_ms(std::int64_t ms);
// "2024-05-01T12:00:00Z" (UTC, whole seconds).
std::string format_iso_s(std::int64_t ms);
// Accepts "YYYY-MM-DDTHH:MM:SS", optional fraction, then "Z" or "+HH:MM"/"-HH:MM".
std::optional<std::int64_t> parse_iso(std::string_view text);

}  // namespace pellacor::devnet
