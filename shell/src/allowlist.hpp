#pragma once
// URL allow-lists of the HTTP proxy and the URL opener. An entry admits one
// scheme, one exact host and one port, with any path.

#include <string>
#include <vector>

#include "pellacor/common/result.hpp"

namespace pellacor::shell {

struct AllowEntry {
    std::string scheme;  // "https"; "http" is honoured for loopback hosts only
    std::string host;    // exact host name, lower case
    int port = -1;       // -1: the scheme's default port
};

// Parses an origin or URL ("https://host[:port][/...]") into an entry.
// Fails with "Invalid origin: <text>".
Result<AllowEntry> allow_entry_from_url(const std::string& url);

bool is_loopback_host(const std::string& host);

class AllowList {
public:
    AllowList() = default;
    explicit AllowList(std::vector<AllowEntry> entries);

    // Checks `url` and, when allowed, returns it in the normalized form that
    // must be used from then on (what was checked is what gets requested or
    // opened). Refuses malformed URLs, user-info, other schemes, hosts and
    // ports, with a text starting "URL not allowed: ".
    Result<std::string> check(const std::string& url) const;

    const std::vector<AllowEntry>& entries() const { return entries_; }

private:
    std::vector<AllowEntry> entries_;
};

}  // namespace pellacor::shell
