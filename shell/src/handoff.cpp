/*
 * Cuts the query out of a start address and holds one such query, under a mutex, until it is
 * taken.
 */
#include "handoff.hpp"

#include "pellacor/common/secret.hpp"

namespace pellacor::shell {

Result<std::string> handoff_query(std::string_view arg) {
    if (arg.size() > HANDOFF_MAX_BYTES) return Err("Hand-off request is too large");
    std::size_t q = arg.find('?');
    if (q == std::string_view::npos) return Err("Not a hand-off request");
    if (q != 0) {
        // A full address: a scheme ("letter *(letter / digit / + - .)") and ":".
        std::size_t colon = arg.find(':');
        // The colon must come before the "?": "a:b?c" has a scheme, while "a?b:c" is refused.
        if (colon == std::string_view::npos || colon == 0 || colon > q) return Err("Not a hand-off request");
        for (std::size_t i = 0; i < colon; ++i) {
            char c = arg[i];
            bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
            if (!ok) return Err("Not a hand-off request");
        }
    }
    std::string_view query = arg.substr(q);
    if (std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    // A lone "?" carries no request.
    if (query.size() < 2) return Err("Not a hand-off request");
    // Checks the whole argument, so a bad character in the dropped scheme or fragment is refused
    // too.
    for (char c : arg) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return Err("Not a hand-off request");
    }
    return std::string(query);
}

void HandoffInbox::put(std::string query) {
    std::lock_guard<std::mutex> lock(mu_);
    // The replaced query may hold private data, so it is overwritten first.
    if (pending_) secure_wipe(*pending_);
    pending_ = std::move(query);
}

std::optional<std::string> HandoffInbox::take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::optional<std::string> out = std::move(pending_);
    // A moved-from optional still counts as filled; without the reset a second take would return a
    // string again.
    pending_.reset();
    return out;
}

}  // namespace pellacor::shell
