/*
 * Reads the optional settings file over built-in defaults and derives two allow lists from the
 * result, one for the proxy and one for the URL opener. Loading checks only the JSON types; the
 * service origin is validated when the proxy list is built, so a malformed one is reported there.
 */
#include "settings.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace pellacor::shell {

Result<std::string> normalize_origin(const std::string& origin, bool allow_loopback_http) {
    std::string o = origin;
    if (!o.empty() && o.back() == '/') o.pop_back();
    auto entry = allow_entry_from_url(o);
    if (!entry.ok()) return Err("Invalid service origin: " + origin);
    // Only scheme://host[:port]: anything after the authority is refused.
    std::size_t authority = o.find("://");
    // The search starts three characters on, past "://", so the scheme's own slashes do not count
    // as a path.
    if (authority == std::string::npos || o.find_first_of("/?#", authority + 3) != std::string::npos)
        return Err("Invalid service origin: " + origin);
    if (entry->scheme == "http" && !(allow_loopback_http && is_loopback_host(entry->host)))
        return Err("Invalid service origin: " + origin);
    std::string out = entry->scheme + "://" + entry->host;
    // A negative port means the URL named none.
    if (entry->port >= 0) out += ":" + std::to_string(entry->port);
    return out;
}

std::vector<std::string> Settings::effective_opener_hosts() const {
    // A configured list replaces the defaults entirely, the explorer's host included.
    if (!opener_hosts.empty()) return opener_hosts;
    std::vector<std::string> hosts;
    auto explorer = allow_entry_from_url(explorer_url);
    // An explorer URL that does not parse is left out without an error.
    if (explorer.ok()) hosts.push_back(explorer->host);
    for (const char* h : DEFAULT_OTHER_OPENER_HOSTS) hosts.emplace_back(h);
    return hosts;
}

Result<AllowList> Settings::proxy_allow_list() const {
    PELLACOR_ASSIGN(std::string origin, normalize_origin(service_origin, devnet));
    PELLACOR_ASSIGN(AllowEntry entry, allow_entry_from_url(origin));
    return AllowList({entry});
}

Result<AllowList> Settings::opener_allow_list() const {
    std::vector<AllowEntry> entries;
    for (const std::string& host : effective_opener_hosts()) entries.push_back(AllowEntry{"https", host, -1});
    // On a local stand-in the explorer pages are served by it, over http.
    if (devnet) {
        auto explorer = allow_entry_from_url(explorer_url);
        // The parsed entry is added whole, keeping its http scheme and port, which the https
        // entries above would not cover.
        if (explorer.ok() && explorer->scheme == "http" && is_loopback_host(explorer->host))
            entries.push_back(*explorer);
    }
    return AllowList(std::move(entries));
}

Result<Settings> load_settings(const std::filesystem::path& dir) {
    Settings s;
    if (dir.empty()) return s;
    std::filesystem::path path = dir / SETTINGS_FILE;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened counts as absent.
    if (!in) return s;
    std::ostringstream ss;
    ss << in.rdbuf();
    // With exceptions turned off, a syntax error yields a discarded value, tested below.
    nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, false);
    Error bad = Err("Unreadable settings file: " + path.string());
    if (j.is_discarded() || !j.is_object()) return bad;
    if (j.contains("serviceOrigin")) {
        if (!j["serviceOrigin"].is_string()) return bad;
        s.service_origin = j["serviceOrigin"].get<std::string>();
    }
    if (j.contains("explorerUrl")) {
        if (!j["explorerUrl"].is_string()) return bad;
        s.explorer_url = j["explorerUrl"].get<std::string>();
    }
    // An empty array leaves the list empty, so the default hosts still apply.
    if (j.contains("openerHosts")) {
        if (!j["openerHosts"].is_array()) return bad;
        for (const auto& h : j["openerHosts"]) {
            if (!h.is_string() || h.get<std::string>().empty()) return bad;
            s.opener_hosts.push_back(h.get<std::string>());
        }
    }
    return s;
}

}  // namespace pellacor::shell
