/*
 * The launcher receives the text returned by the allow-list check, not the caller's.
 */
#include "opener.hpp"

namespace pellacor::shell {

Status UrlOpener::open(const std::string& url) const {
    PELLACOR_ASSIGN(std::string checked, allow_.check(url));
    if (!launch_) return Err("No browser is available");
    return launch_(checked);
}

}  // namespace pellacor::shell
