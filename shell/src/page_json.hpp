#pragma once
// The page's JSON at the shell's edge: every message text is bounded in size
// and nesting before it becomes a value, and every string that carried it
// (the text, the parsed value, the serialized reply) is wiped once used, so
// passwords and phrases do not outlive the message that carried them.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"

namespace pellacor::shell {

using Json = nlohmann::json;

// A message text larger than this is refused unread (blobs ride as base64 of
// up to 1.4 MB, and a saved file as base64 of its bytes).
inline constexpr std::size_t PAGE_JSON_MAX_BYTES = 4u * 1024 * 1024;
// Arrays and objects may nest this deep, counting the message itself.
inline constexpr std::size_t PAGE_JSON_MAX_DEPTH = 64;

inline constexpr const char* PAGE_JSON_TOO_LARGE = "Message refused: larger than 4 MiB";
inline constexpr const char* PAGE_JSON_TOO_DEEP = "Message refused: nested deeper than 64 levels";

// Parses `text` as JSON within the limits, without recursion. Fails with one
// of the texts above, or "Malformed message". The parser's own buffers are
// wiped as it goes.
Result<Json> parse_page_json(std::string_view text);

// Whether a value is within the limits (checked without recursion): the
// depth of nested arrays and objects, and `max_bytes` of string content.
Status check_page_json(const Json& value, std::size_t max_depth = PAGE_JSON_MAX_DEPTH,
                       std::size_t max_bytes = PAGE_JSON_MAX_BYTES);

// Overwrites every string (and binary) inside `value` with zeros, then makes
// it null. Walks without recursion.
void wipe_json(Json& value);

// Allocator that zeroes what it frees: a string grown with it leaves no
// copies of its earlier contents behind.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept;
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

void wipe_memory(void* p, std::size_t n) noexcept;

template <class T>
void WipingAllocator<T>::deallocate(T* p, std::size_t n) noexcept {
    wipe_memory(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
}

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Compact JSON text of `value` (invalid UTF-8 replaced), built in a buffer
// whose growth leaves nothing behind; wipe it with wipe_text when done.
WipedString serialize_page_json(const Json& value);
void wipe_text(WipedString& text) noexcept;

}  // namespace pellacor::shell
