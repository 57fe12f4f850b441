#pragma once
// The URL opener: hands allow-listed web addresses to the system browser.

#include <functional>
#include <string>

#include "allowlist.hpp"
#include "pellacor/common/result.hpp"

namespace pellacor::shell {

class UrlOpener {
public:
    // `launch` starts the default browser for an already checked URL,
    // without a shell in between (the platform layer provides it).
    using Launcher = std::function<Status(const std::string& url)>;

    UrlOpener(AllowList allow, Launcher launch) : allow_(std::move(allow)), launch_(std::move(launch)) {}

    // Checks `url` against the allow-list and opens its normalized form.
    Status open(const std::string& url) const;

private:
    AllowList allow_;
    Launcher launch_;
};

}  // namespace pellacor::shell
