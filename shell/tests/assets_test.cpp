/*
 * Checks the packed asset table against the site directory it mirrors: lookup by request path,
 * content types by extension, and the exact policy string. Expected bodies are read from disk at
 * run time, so the table and the directory must hold the same file contents.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assets.hpp"
#include "test_support.hpp"

using namespace pellacor::shell;

namespace {
// `rel` brings its own leading slash. Binary mode keeps the bytes as stored, and a file that
// cannot be opened yields an empty string.
std::string read_file(const std::string& rel) {
    std::ifstream in(std::string(PELLACOR_TEST_DATA_DIR) + "/site" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

// "/" stands for the index page, and a query or fragment is cut before the lookup: "/logo.svg#x"
// finds "/logo.svg". The seven requests cover the five files counted below.
TEST(Assets, ServesEveryPackedFileDecompressedWithItsType) {
    struct C {
        const char* request;
        const char* file;
        const char* type;
    };
    for (const C& c : std::vector<C>{
             {"/", "/index.html", "text/html; charset=utf-8"},
             {"/index.html", "/index.html", "text/html; charset=utf-8"},
             {"/index.html?handoff=1&to=x", "/index.html", "text/html; charset=utf-8"},
             {"/assets/app-1a2b3c.js", "/assets/app-1a2b3c.js", "text/javascript; charset=utf-8"},
             {"/assets/style-9f8e7d.css", "/assets/style-9f8e7d.css", "text/css; charset=utf-8"},
             {"/logo.svg#x", "/logo.svg", "image/svg+xml"},
             {"/README.txt", "/README.txt", "text/plain; charset=utf-8"},
         }) {
        auto a = load_asset(test_assets(), c.request);
        ASSERT_TRUE(a.ok()) << c.request << ": " << a.error();
        EXPECT_EQ(a->body, read_file(c.file)) << c.request;
        EXPECT_EQ(a->content_type, c.type) << c.request;
    }
    const AssetTable& t = test_assets();
    ASSERT_EQ(t.count, 5u);
    // The 16 spare bytes allow for small files that compression makes larger: a 10-byte file may
    // take up to 26.
    for (std::size_t i = 0; i < t.count; ++i) EXPECT_LE(t.entries[i].compressed_size, t.entries[i].size + 16) << t.entries[i].path;
}

// Lookup is exact: case counts, ".." and double slashes are not resolved, the leading slash is
// required, and a directory has no index of its own.
TEST(Assets, PathsOutsideTheTableAreNotFound) {
    for (const char* path : {"/missing.js", "/assets/", "/assets", "/../index.html", "/index.html/", "index.html",
                             "/INDEX.HTML", "//index.html", "/assets/app-1a2b3c.js.map"}) {
        auto a = load_asset(test_assets(), path);
        ASSERT_FALSE(a.ok()) << path;
        EXPECT_EQ(a.error(), "Not found") << path;
    }
}

// The extension is what follows the last dot of the last path segment, in either case: "/a.PNG" is
// a PNG, while the dot in "/dir.v2/noext" belongs to a directory and leaves the fallback type.
TEST(Assets, ContentTypes) {
    struct C {
        const char* path;
        const char* type;
    };
    for (const C& c : std::vector<C>{{"/a.html", "text/html; charset=utf-8"},
                                     {"/a.js", "text/javascript; charset=utf-8"},
                                     {"/a.css", "text/css; charset=utf-8"},
                                     {"/a.svg", "image/svg+xml"},
                                     {"/a.PNG", "image/png"},
                                     {"/fonts/x.ttf", "font/ttf"},
                                     {"/fonts/OFL.txt", "text/plain; charset=utf-8"},
                                     {"/core.wasm", "application/wasm"},
                                     {"/noext", "application/octet-stream"},
                                     {"/dir.v2/noext", "application/octet-stream"}})
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// The given origin appears in connect-src only. The whole text is compared, so a change to a
// directive has to be made here too.
TEST(Assets, ContentSecurityPolicy) {
    EXPECT_EQ(content_security_policy("https://api.harrowmere.io"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' https://api.harrowmere.io; "
              "object-src 'none'; base-uri 'self'; frame-src 'none'; frame-ancestors 'none'");
}
