#pragma once
// Bounded JSON: every entrance that turns outside text into a JSON value goes
// through parse_json_bounded, and every value handed in already built is
// measured with check_json_bounds before anything copies, prints or walks it
// recursively. Copying and printing a JSON value recurse once per level, so an
// unbounded nesting depth is a crash, not an error.
//
//   PELLACOR_ASSIGN(Json v, parse_json_bounded(body));                 // the defaults
//   PELLACOR_ASSIGN(Json v, parse_json_bounded(body, 32, 1 << 20));    // tighter limits
//   PELLACOR_TRY(check_json_bounds(value));
//
// The depth of a value is the number of arrays and objects on the longest
// path from the root: 1 is [] or {}, 0 a scalar.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"

namespace pellacor {

// Deepest nesting any entrance accepts (the wallet's own records nest fewer
// than a dozen levels).
inline constexpr std::size_t JSON_MAX_DEPTH = 128;
// Longest JSON text any entrance accepts, in bytes.
inline constexpr std::size_t JSON_MAX_BYTES = 64u * 1024u * 1024u;

// Error texts begin with these.
inline constexpr const char* JSON_ERR_TOO_DEEP = "JSON nesting is too deep";
inline constexpr const char* JSON_ERR_TOO_LARGE = "JSON text is too large";
inline constexpr const char* JSON_ERR_INVALID = "Invalid JSON";
inline constexpr const char* JSON_ERR_NOT_STORABLE = "JSON value cannot be stored";

// Parses `text` as one JSON value. The depth is checked on the text itself
// (brackets outside strings, no recursion) before any value is built.
// Errors: "JSON text is too large (limit N bytes)", "JSON nesting is too deep
// (limit N levels)", "Invalid JSON: <parser's text>".
Result<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH,
                                          std::size_t max_bytes = JSON_MAX_BYTES);

// The nesting depth of `value`, measured without recursion; stops counting
// once it passes `stop_after`.
std::size_t json_depth(const nlohmann::json& value, std::size_t stop_after = JSON_MAX_DEPTH);

// Fails with "JSON nesting is too deep (limit N levels)" when `value` nests
// deeper than `max_depth`.
Status check_json_bounds(const nlohmann::json& value, std::size_t max_depth = JSON_MAX_DEPTH);

// Checks that `value` can be written as JSON text and read back as the same
// value by parse_json_bounded with the defaults, inside a container of
// `enclosing_levels` levels: depth, no non-finite numbers, valid UTF-8 in
// every string, and a text within `max_bytes`. Errors begin with
// "JSON nesting is too deep", "JSON text is too large" or "JSON value cannot be stored".
Status check_json_storable(const nlohmann::json& value, std::size_t enclosing_levels = 0,
                           std::size_t max_bytes = JSON_MAX_BYTES);

}  // namespace pellacor
