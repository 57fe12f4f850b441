#pragma once
// Hand-off requests from the start address: `pellacor "pellacor://open?handoff=1&..."`
// or a bare "?handoff=1&...". The shell keeps only the query text and hands it
// to the page once (handoff_take); the page decides what it means.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pellacor/common/result.hpp"

namespace pellacor::shell {

// A blob may ride in the query (base64 of up to 1.4 MB, percent-encoded).
inline constexpr std::size_t HANDOFF_MAX_BYTES = 2u * 1024 * 1024;

// The query of a start address, from "?" on, without any "#fragment".
// Accepts a full URL with a query ("scheme:...?q") or a bare query ("?q").
// Fails with "Hand-off request is too large" above HANDOFF_MAX_BYTES and
// "Not a hand-off request" for text without a query or with characters a URL
// cannot hold (spaces, controls, non-ASCII).
Result<std::string> handoff_query(std::string_view arg);

// The one pending request; a newer one replaces an older one.
class HandoffInbox {
public:
    void put(std::string query);
    std::optional<std::string> take();

private:
    std::mutex mu_;
    std::optional<std::string> pending_;
};

}  // namespace pellacor::shell
