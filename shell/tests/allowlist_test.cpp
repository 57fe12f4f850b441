/*
 * Checks which URLs the shell lets through: the allow-list by itself, the rules for a service
 * origin, and the opener's list as built from default or loaded settings. Tables pair an input
 * with its expected result or refusal text. The opener's browser call is replaced by a lambda that
 * records the URL, so a test can tell a refusal from a launch. Only the settings-file test touches
 * the disk, in a temporary directory it removes at its end.
 */
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allowlist.hpp"
#include "opener.hpp"
#include "settings.hpp"

using namespace pellacor::shell;

namespace {

// Port -1 names no particular port: the cases below show that it admits the https default, written
// out or not, and refuses 8443 and 80.
AllowList service_list() { return AllowList({AllowEntry{"https", "api.harrowmere.io", -1}}); }

struct Case {
    const char* name;
    const char* url;
    const char* expect;  // normalized URL when allowed, else the start of the error text
    bool allowed;
};

}  // namespace

// The whole host has to match, so a name that merely starts or ends like the allowed one is
// refused. Lower-casing and percent-decoding happen before the match, while an explicit :443 stays
// in the result. A browser reads the backslash in evil.com\@ as a slash and would go to evil.com,
// where another parser may see a user name, so such a character is refused outright.
TEST(AllowList, ServiceHostAnyPathOnly) {
    const std::vector<Case> cases = {
        {"root", "https://api.harrowmere.io/", "https://api.harrowmere.io/", true},
        {"deep path and query", "https://api.harrowmere.io/rpc/v1?x=1#f", "https://api.harrowmere.io/rpc/v1?x=1#f", true},
        {"upper-case host", "https://API.Harrowmere.IO/rpc", "https://api.harrowmere.io/rpc", true},
        {"explicit default port", "https://api.harrowmere.io:443/rpc", "https://api.harrowmere.io:443/rpc", true},
        {"other host", "https://example.com/", "URL not allowed: example.com is not on the allow-list", false},
        {"suffix look-alike", "https://api.harrowmere.io.evil.com/", "URL not allowed: api.harrowmere.io.evil.com is not", false},
        {"prefix look-alike", "https://xapi.harrowmere.io/", "URL not allowed: xapi.harrowmere.io is not", false},
        {"parent domain", "https://harrowmere.io/", "URL not allowed: harrowmere.io is not", false},
        {"trailing dot", "https://api.harrowmere.io./", "URL not allowed: api.harrowmere.io. is not", false},
        // Browsers decode it to the same host, so it is that host, not a look-alike.
        {"percent-encoded dot", "https://api%2eharrowmere.io/", "https://api.harrowmere.io/", true},
        {"cyrillic look-alike", "https://\xd0\xb0pi.harrowmere.io/", "URL not allowed: it contains", false},
        {"punycode look-alike", "https://xn--pi-7ed.harrowmere.io/", "URL not allowed: xn--pi-7ed.harrowmere.io is not", false},
        {"user-info trick", "https://api.harrowmere.io@evil.com/", "URL not allowed: user names and passwords", false},
        {"user and password", "https://u:p@api.harrowmere.io/", "URL not allowed: user names and passwords", false},
        {"backslash trick", "https://evil.com\\@api.harrowmere.io/", "URL not allowed: it contains", false},
        {"other port", "https://api.harrowmere.io:8443/", "URL not allowed: port 8443 is not permitted", false},
        {"port 80 over https", "https://api.harrowmere.io:80/", "URL not allowed: port 80 is not permitted", false},
        {"plain http", "http://api.harrowmere.io/", "URL not allowed: only https", false},
        {"ftp", "ftp://api.harrowmere.io/", "URL not allowed", false},
        {"file", "file:///etc/passwd", "URL not allowed", false},
        {"javascript", "javascript:alert(1)", "URL not allowed", false},
        {"space", "https://api.harrowmere.io/a b", "URL not allowed: it contains", false},
        {"newline", "https://api.harrowmere.io/\r\nHost: evil", "URL not allowed: it contains", false},
        {"empty", "", "URL not allowed", false},
    };
    AllowList list = service_list();
    for (const Case& c : cases) {
        auto r = list.check(c.url);
        // EXPECT lets the loop go on after a wrong case, so the checks below test r.ok() again
        // before they read the value or the error.
        EXPECT_EQ(r.ok(), c.allowed) << c.name << ": " << (r.ok() ? *r : r.error());
        if (c.allowed && r.ok()) {
            EXPECT_EQ(*r, c.expect) << c.name;
        }
        if (!c.allowed && !r.ok()) {
            // rfind from position 0 can match only at the start, so 0 means the error begins with
            // c.expect. A bare "URL not allowed" accepts whatever reason follows.
            EXPECT_EQ(r.error().rfind(c.expect, 0), 0u) << c.name << ": " << r.error();
        }
    }
}

TEST(AllowList, PlainHttpOnlyForLoopbackEntries) {
    // The entry's scheme and port both count: 8080 passes over http, 8081 does not, and neither
    // does https on 8080. The second entry has no effect, so its host is refused although it is
    // listed.
    AllowList list({AllowEntry{"http", "127.0.0.1", 8080}, AllowEntry{"http", "example.com", -1}});
    EXPECT_TRUE(list.check("http://127.0.0.1:8080/rpc").ok());
    EXPECT_FALSE(list.check("http://127.0.0.1:8081/rpc").ok()) << "other loopback port";
    EXPECT_FALSE(list.check("https://127.0.0.1:8080/rpc").ok()) << "scheme must match";
    EXPECT_FALSE(list.check("http://example.com/").ok()) << "http entry for a public host is ignored";
}

// An origin is a scheme, a host and an optional port. Upper case is lowered and a lone trailing
// slash dropped, but a path or a user name is refused. The flag admits plain http for loopback
// only: the public http host fails even with it set.
TEST(Settings, NormalizeOrigin) {
    struct O {
        const char* in;
        bool loopback_http;
        const char* out;  // nullptr: refused
    };
    const std::vector<O> cases = {
        {"https://api.harrowmere.io", false, "https://api.harrowmere.io"},
        {"https://API.harrowmere.io/", false, "https://api.harrowmere.io"},
        {"https://api.harrowmere.io:8443", false, "https://api.harrowmere.io:8443"},
        {"https://api.harrowmere.io/rpc", false, nullptr},
        {"https://u@api.harrowmere.io", false, nullptr},
        {"http://api.harrowmere.io", true, nullptr},
        {"http://127.0.0.1:9000", false, nullptr},
        {"http://127.0.0.1:9000", true, "http://127.0.0.1:9000"},
        {"ftp://x", true, nullptr},
    };
    for (const O& c : cases) {
        auto r = normalize_origin(c.in, c.loopback_http);
        if (c.out == nullptr) {
            EXPECT_FALSE(r.ok()) << c.in;
            if (!r.ok()) {
                // The error quotes the input as it was given, not a normalized form of it.
                EXPECT_EQ(r.error(), std::string("Invalid service origin: ") + c.in);
            }
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
            EXPECT_EQ(*r, c.out) << c.in;
        }
    }
}

TEST(Opener, FiveDefaultHostsOverHttps) {
    Settings s;
    auto list = s.opener_allow_list();
    ASSERT_TRUE(list.ok());
    // Five entries here and five different hosts opened below pin the default list from both
    // sides: a host added or removed fails one of the two.
    EXPECT_EQ(list->entries().size(), 5u);
    std::vector<std::string> opened;
    // Stands in for the browser. `opened` is captured by reference and declared first, so it
    // outlives the opener; the empty Status means success.
    UrlOpener opener(*list, [&](const std::string& url) -> pellacor::Status {
        opened.push_back(url);
        return {};
    });
    for (const char* url : {"https://harrowmere.io/tx/abc", "https://basescan.org/address/0x1",
                            "https://github.com/x/y", "https://pellacor.io/terms", "https://tavo.io/"})
        EXPECT_TRUE(opener.open(url).ok()) << url;
    EXPECT_EQ(opened.size(), 5u);

    struct Refusal {
        const char* url;
        const char* error;
    };
    for (const Refusal& r : std::vector<Refusal>{
             {"https://evil.com/", "URL not allowed: evil.com is not on the allow-list"},
             {"http://github.com/", "URL not allowed: only https addresses can be reached"},
             {"https://github.com.evil.com/", "URL not allowed: github.com.evil.com is not on the allow-list"},
             {"https://github.com@evil.com/", "URL not allowed: user names and passwords in URLs are refused"},
             {"mailto:someone@example.com", "URL not allowed: malformed URL"},
         }) {
        auto st = opener.open(r.url);
        ASSERT_FALSE(st.ok()) << r.url;
        EXPECT_EQ(st.error(), r.error) << r.url;
    }
    EXPECT_EQ(opened.size(), 5u) << "nothing refused reached the browser";
}

TEST(Opener, HostsFromSettingsFile) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("pellacor-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The enclosing block closes the stream, which flushes the text to disk before
        // load_settings() reads it.
        std::ofstream f(dir / SETTINGS_FILE);
        f << R"({"serviceOrigin":"https://rpc.example.net","explorerUrl":"https://scan.example.net","openerHosts":["scan.example.net"]})";
    }
    auto s = load_settings(dir);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->service_origin, "https://rpc.example.net");
    auto opener = s->opener_allow_list();
    ASSERT_TRUE(opener.ok());
    EXPECT_TRUE(opener->check("https://scan.example.net/tx/1").ok());
    // Hosts from the file replace the defaults instead of adding to them: this one opens under
    // default settings but not here.
    EXPECT_FALSE(opener->check("https://github.com/").ok());
    {
        // Opening for output truncates, so this text replaces the first file. A string where a
        // list belongs fails the whole load; the defaults are not used in its place.
        std::ofstream f(dir / SETTINGS_FILE);
        f << R"({"openerHosts":"github.com"})";
    }
    auto bad = load_settings(dir);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Unreadable settings file: " + (dir / SETTINGS_FILE).string());
    std::filesystem::remove_all(dir);
}
