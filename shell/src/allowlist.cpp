/*
 * Decides whether a URL may be used by parsing it with libcurl and comparing its scheme, host and
 * port with a list of entries. allow_entry_from_url() turns an origin text into an entry, and the
 * AllowList constructor lower-cases entries so that plain string comparison works. check() screens
 * the raw text before parsing, looks for a matching entry, and hands back a URL rebuilt from the
 * parsed parts. It only reads the entries and uses its own parse handle for each call.
 */
#include "allowlist.hpp"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

namespace pellacor::shell {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string allocated by curl_url_get, which must be released with curl_free; null is fine
// there.
struct CurlString {
    char* p = nullptr;
    ~CurlString() { curl_free(p); }
};

// The unsigned char parameter matters: passing a negative char to tolower is undefined.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Returns false for an absent part as well as for an error, and then leaves out untouched. Callers
// use this to test for optional parts such as the port.
bool get_part(CURLU* u, CURLUPart part, std::string& out, unsigned flags = 0) {
    CurlString s;
    if (curl_url_get(u, part, &s.p, flags) != CURLUE_OK || s.p == nullptr) return false;
    out = s.p;
    return true;
}

int default_port(const std::string& scheme) { return scheme == "http" ? 80 : 443; }

// Characters that browsers and libcurl read differently, or that have no
// business in a URL handed over by the page.
bool has_ambiguous_chars(const std::string& url) {
    // A backslash shows why: in "//a\@b" a browser takes it as a slash and goes to host a, while
    // another parser may see user-info before host b.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\' || c >= 0x80) return true;
    return false;
}

}  // namespace

bool is_loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

Result<AllowEntry> allow_entry_from_url(const std::string& url) {
    UrlHandle u(curl_url());
    // No flags are given, so libcurl refuses a text without a scheme instead of guessing one.
    if (!u || has_ambiguous_chars(url) || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return Err("Invalid origin: " + url);
    AllowEntry e;
    std::string port, user;
    if (!get_part(u.get(), CURLUPART_SCHEME, e.scheme) || !get_part(u.get(), CURLUPART_HOST, e.host))
        return Err("Invalid origin: " + url);
    if (get_part(u.get(), CURLUPART_USER, user)) return Err("Invalid origin: " + url);
    e.scheme = lower(e.scheme);
    e.host = lower(e.host);
    // Plain http passes here for any host; check() later skips such an entry unless its host is
    // loopback.
    if (e.scheme != "https" && e.scheme != "http") return Err("Invalid origin: " + url);
    // Without an explicit port, e.port stays -1 and check() fills in the scheme's default.
    if (get_part(u.get(), CURLUPART_PORT, port)) e.port = std::stoi(port);
    return e;
}

AllowList::AllowList(std::vector<AllowEntry> entries) : entries_(std::move(entries)) {
    for (auto& e : entries_) {
        e.scheme = lower(e.scheme);
        e.host = lower(e.host);
    }
}

Result<std::string> AllowList::check(const std::string& url) const {
    if (url.size() > 8192) return Err("URL not allowed: too long");
    if (has_ambiguous_chars(url)) return Err("URL not allowed: it contains spaces, backslashes or other unusual characters");
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return Err("URL not allowed: malformed URL");

    std::string scheme, host, port, tmp;
    if (!get_part(u.get(), CURLUPART_SCHEME, scheme) || !get_part(u.get(), CURLUPART_HOST, host))
        return Err("URL not allowed: malformed URL");
    scheme = lower(scheme);
    if (get_part(u.get(), CURLUPART_USER, tmp) || get_part(u.get(), CURLUPART_PASSWORD, tmp) ||
        get_part(u.get(), CURLUPART_OPTIONS, tmp))
        return Err("URL not allowed: user names and passwords in URLs are refused");
    if (scheme != "https" && scheme != "http") return Err("URL not allowed: only https addresses can be reached");
    host = lower(host);
    int p = default_port(scheme);
    if (get_part(u.get(), CURLUPART_PORT, port)) {
        try {
            p = std::stoi(port);
        } catch (...) {
            return Err("URL not allowed: malformed URL");
        }
    }

    // These record how far the closest entry matched, to pick the error text. A mismatch only
    // moves on, since one host may have several entries with other schemes or ports.
    bool host_known = false, scheme_known = false;
    for (const AllowEntry& e : entries_) {
        if (e.host != host) continue;
        host_known = true;
        if (e.scheme != scheme) continue;
        if (e.scheme == "http" && !is_loopback_host(e.host)) continue;
        scheme_known = true;
        // An https entry without a port wants 443, so it admits URLs with ":443" or no port, but
        // not ":8443".
        int want = e.port < 0 ? default_port(e.scheme) : e.port;
        if (want != p) continue;
        // What was checked is what gets used: lower-case host, curl's own form.
        std::string normalized;
        if (curl_url_set(u.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
            !get_part(u.get(), CURLUPART_URL, normalized))
            return Err("URL not allowed: malformed URL");
        return normalized;
    }
    // Reports the first thing that failed: a known host and scheme on the wrong port reaches the
    // last message.
    if (!host_known) return Err("URL not allowed: " + host + " is not on the allow-list");
    if (!scheme_known) return Err("URL not allowed: only https addresses can be reached");
    return Err("URL not allowed: port " + std::to_string(p) + " is not permitted");
}

}  // namespace pellacor::shell
