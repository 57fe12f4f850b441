/*
 * Runs HttpProxy against a small HTTP server on the loopback interface and checks how its handles
 * behave. A handle from fetch goes to send, whose response may carry a body handle, and that one
 * is read chunk by chunk until an end flag arrives or a cancel cuts it short. send_sync and
 * read_sync turn the callbacks into blocking calls with a time limit, and read_all repeats
 * read_sync to collect a whole body. Each test declares its server before its proxy, so the proxy
 * is destroyed first, while the server still runs.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "proxy.hpp"
#include "test_support.hpp"

using namespace pellacor;
using namespace pellacor::shell;
using namespace std::chrono_literals;

namespace {

// A local HTTP server on 127.0.0.1 with the endpoints the proxy tests need.
class TestServer {
public:
    TestServer() {
        s_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Test", "yes");
            res.set_content("hello world", "text/plain");
        });
        s_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        s_.Get("/not-modified", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
        // Serves n bytes of a pattern that depends only on the position in the whole body, so the
        // test can compute any byte itself.
        s_.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
            std::size_t n = std::stoul(req.get_param_value("n"));
            res.set_content_provider(n, "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // The provider is called again with a higher offset until
                                         // n bytes are sent, and each call writes at most 64 KiB.
                                         std::string block(std::min<size_t>(length, 65536), '\0');
                                         // Byte 2, for example, is 2 * 131 % 251 = 11. The pattern
                                         // repeats every 251 bytes, and 65536 is not a multiple of
                                         // 251, so a lost or doubled block shifts it and shows up
                                         // in the comparison.
                                         for (size_t i = 0; i < block.size(); ++i) block[i] = char((offset + i) * 131 % 251);
                                         sink.write(block.data(), block.size());
                                         return true;
                                     });
        });
        s_.Get("/redirect-out", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "https://evil.example/steal");
        });
        // The target is a relative path, so following it stays on this server and port.
        s_.Get("/redirect-in", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/hello");
        });
        // A client sends back only the name and value, not the attributes, so /echo-cookie later
        // answers "session=abc123".
        s_.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=abc123; Path=/; Max-Age=3600");
            res.set_content("ok", "text/plain");
        });
        s_.Get("/echo-cookie", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
        // Puts the method, one header and the body into one line, so a single comparison covers
        // all three.
        s_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.get_header_value("X-Kind") + " " + req.body, "text/plain");
        });
        // Holds back the whole response until release() is called, for at most 100 * 50 ms = 5 s.
        // A client's send stays pending for that time.
        s_.Get("/slow-headers", [this](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 100 && !release_; ++i) std::this_thread::sleep_for(50ms);
            res.set_content("late", "text/plain");
        });
        s_.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
            // Sends "first" at once and then stalls, so a client gets its headers and one chunk
            // while its next read stays pending. The second call has a nonzero offset, waits up to
            // 5 s for the release and then ends the body.
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("first", 5);
                    return true;
                }
                for (int i = 0; i < 100 && !release_; ++i) std::this_thread::sleep_for(50ms);
                sink.done();
                return true;
            });
        });
        // The system picks a free port, and it is known before the server thread starts. The
        // constructor returns only when the server is running, so tests can send requests straight
        // away.
        port_ = s_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { s_.listen_after_bind(); });
        while (!s_.is_running()) std::this_thread::sleep_for(5ms);
    }
    // The flag is set first so that the slow handlers leave their wait loops. Otherwise stopping
    // and joining could take as long as those handlers still have to wait.
    ~TestServer() {
        release_ = true;
        s_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void release() { release_ = true; }

private:
    httplib::Server s_;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the test thread sets it while handlers on the server's threads read it.
    std::atomic<bool> release_{false};
};

std::filesystem::path temp_dir(const char* tag) { return test_support::temp_dir("proxy", tag); }

// Allows this server's exact port over http, plus one https host. No request goes to that host; it
// gives the look-alike test an allowed name to imitate.
HttpProxy::Config config_for(const TestServer& server, std::filesystem::path jar = {}) {
    return {AllowList({AllowEntry{"http", "127.0.0.1", server.port()},
                       AllowEntry{"https", "api.harrowmere.io", -1}}),
            std::move(jar)};
}

// Waits for the callback of send and returns its result. The callback shares ownership of the
// promise, so it can still run without harm after the wait has timed out.
Result<FetchResponse> send_sync(HttpProxy& p, std::uint64_t h, std::chrono::milliseconds limit = 10s) {
    auto prom = std::make_shared<std::promise<Result<FetchResponse>>>();
    auto fut = prom->get_future();
    p.send(h, [prom](Result<FetchResponse> r) { prom->set_value(std::move(r)); });
    if (fut.wait_for(limit) != std::future_status::ready) return Err("test: send timed out");
    return fut.get();
}

// Same pattern as send_sync, for a single read_body call. The returned chunk still has its flag
// byte at the end.
Result<std::string> read_sync(HttpProxy& p, std::uint64_t b, std::chrono::milliseconds limit = 10s) {
    auto prom = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = prom->get_future();
    p.read_body(b, [prom](Result<std::string> r) { prom->set_value(std::move(r)); });
    if (fut.wait_for(limit) != std::future_status::ready) return Err("test: read timed out");
    return fut.get();
}

// Reads a whole body through the chunk protocol, checking every flag byte.
Result<std::string> read_all(HttpProxy& p, std::uint64_t b) {
    std::string body;
    // The fixed number of turns makes a body that never ends a test failure instead of an endless
    // loop.
    for (int i = 0; i < 100000; ++i) {
        PELLACOR_ASSIGN(std::string chunk, read_sync(p, b));
        if (chunk.empty()) return Err("test: empty chunk");
        // The last byte of a chunk is its flag: 0 means data comes before it, 1 means the body is
        // over. "hello world" may thus arrive as 12 bytes ending in 0, followed by a chunk holding
        // only the byte 1.
        char flag = chunk.back();
        if (flag == 1) {
            // The end flag must come alone, so data in the same chunk breaks the protocol.
            if (chunk.size() != 1) return Err("test: end flag after data");
            return body;
        }
        if (flag != 0) return Err("test: bad flag");
        // Leaves out the flag byte, which is not part of the body.
        body.append(chunk, 0, chunk.size() - 1);
    }
    return Err("test: body never ended");
}

// Sets only the URL. Tests change the method, headers, body or limits on the returned request
// where they need to.
FetchRequest get(const std::string& url) {
    FetchRequest r;
    r.url = url;
    return r;
}

}  // namespace

TEST(Proxy, GetWithHeadersAndChunkedBody) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    auto h = proxy.fetch(get(server.url("/hello")));
    ASSERT_TRUE(h.ok()) << h.error();
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->status_text, "OK");
    EXPECT_EQ(res->url, server.url("/hello"));
    bool found = false;
    for (const auto& [k, v] : res->headers) found |= (k == "X-Test" && v == "yes");
    EXPECT_TRUE(found);
    ASSERT_TRUE(res->body.has_value());
    auto body = read_all(proxy, *res->body);
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(*body, "hello world");
    // Nothing was cancelled by hand here, so reading up to the end flag has to be enough to
    // release both the request and the body.
    EXPECT_EQ(proxy.open_handles(), 0u) << "handles released after the end flag";
}

TEST(Proxy, PostBodyAndRequestHeaders) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    FetchRequest r = get(server.url("/echo"));
    // The method is given in lower case, and the echoed line below shows that the server received
    // it as POST.
    r.method = "post";
    r.headers = {{"X-Kind", "json"}, {"Content-Type", "application/json"}};
    r.body = std::string("{\"a\":1}");
    auto h = proxy.fetch(r);
    ASSERT_TRUE(h.ok());
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok()) << res.error();
    auto body = read_all(proxy, *res->body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, "POST json {\"a\":1}");
}

// The statuses 204 and 304 and any answer to a HEAD request come without a body. The response then
// has no body handle, so the caller has nothing to read or cancel.
TEST(Proxy, BodylessStatusesHaveNoBodyHandle) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    for (const char* path : {"/empty", "/not-modified"}) {
        auto h = proxy.fetch(get(server.url(path)));
        ASSERT_TRUE(h.ok());
        auto res = send_sync(proxy, *h);
        ASSERT_TRUE(res.ok()) << path << ": " << res.error();
        EXPECT_TRUE(is_bodyless_status(res->status)) << path;
        EXPECT_FALSE(res->body.has_value()) << path;
    }
    FetchRequest head = get(server.url("/hello"));
    head.method = "HEAD";
    auto h = proxy.fetch(head);
    ASSERT_TRUE(h.ok());
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_FALSE(res->body.has_value()) << "HEAD";
    // Leaves a moment for handles that are dropped shortly after the reply before they are
    // counted.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(proxy.open_handles(), 0u);
}

TEST(Proxy, RefusesUrlsOutsideTheAllowList) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    struct C {
        const char* name;
        std::string url;
        const char* error;
    };
    // In the user-info case everything before the @ is a user name and password, so the real host
    // is the one after it. The look-alike merely starts with an allowed name, which a plain prefix
    // comparison would let through. The port case asks for the server's port plus one on the
    // allowed host.
    for (const C& c : std::vector<C>{
             {"other host", "https://example.com/", "URL not allowed: example.com is not on the allow-list"},
             {"other port", "http://127.0.0.1:" + std::to_string(server.port() + 1) + "/hello",
              "URL not allowed: port"},
             {"user-info trick", "http://127.0.0.1:" + std::to_string(server.port()) + "@evil.com/",
              "URL not allowed: user names and passwords in URLs are refused"},
             {"look-alike", "https://api.harrowmere.io.evil.com/", "URL not allowed: api.harrowmere.io.evil.com"},
         }) {
        auto h = proxy.fetch(get(c.url));
        // The refusal comes from fetch itself, before anything is sent, and the count after the
        // loop shows that no handle was created.
        ASSERT_FALSE(h.ok()) << c.name;
        EXPECT_EQ(h.error().rfind(c.error, 0), 0u) << c.name << ": " << h.error();
    }
    EXPECT_EQ(proxy.open_handles(), 0u);
}

TEST(Proxy, RefusesTransportHeadersAndInjection) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    FetchRequest r = get(server.url("/hello"));
    // Host is one of the headers a caller may not set, and the error names it.
    r.headers = {{"Host", "evil.com"}};
    auto h = proxy.fetch(r);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), "Request header not allowed: Host");
    // The line break in the value would start a second header line in the request if it were
    // passed on.
    r.headers = {{"X-A", "1\r\nHost: evil.com"}};
    h = proxy.fetch(r);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), "Invalid request header");
    // The bad header is removed first, so that the next error can only come from the method.
    r.headers = {};
    // The spaces would let the method text supply its own path and protocol version in the request
    // line.
    r.method = "GET /x HTTP/1.1";
    h = proxy.fetch(r);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), "Invalid request method");
}

// max_redirections is left as get() gives it, and the 302 reaches the caller like any other
// response.
TEST(Proxy, RedirectsDeliveredWhenLimitIsZero) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    auto h = proxy.fetch(get(server.url("/redirect-out")));
    ASSERT_TRUE(h.ok());
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 302);
    bool location = false;
    // The target is off the allow-list, yet the header is still passed on: the list limits where
    // the proxy connects, not what a response may say.
    for (const auto& [k, v] : res->headers) location |= (k == "Location" && v == "https://evil.example/steal");
    EXPECT_TRUE(location);
    // The body of the redirect is never read, so its handle has to be dropped by hand.
    proxy.cancel_body(*res->body);
}

TEST(Proxy, FollowsRedirectsOnlyInsideTheAllowList) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    FetchRequest in = get(server.url("/redirect-in"));
    in.max_redirections = 1;
    auto h = proxy.fetch(in);
    ASSERT_TRUE(h.ok());
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 200);
    // The response reports the address that finally answered, not the one that was asked for.
    EXPECT_EQ(res->url, server.url("/hello"));
    auto body = read_all(proxy, *res->body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, "hello world");

    FetchRequest out = get(server.url("/redirect-out"));
    // Three redirects are allowed and only one is needed, so the refusal below comes from the
    // allow-list and not from the limit.
    out.max_redirections = 3;
    h = proxy.fetch(out);
    ASSERT_TRUE(h.ok());
    res = send_sync(proxy, *h);
    // fetch accepts the first URL, since the target is known only once the server has answered.
    // The refusal therefore arrives through send, and the failed request leaves no handle behind.
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), "Redirect refused: URL not allowed: evil.example is not on the allow-list");
    EXPECT_EQ(proxy.open_handles(), 0u);
}

TEST(Proxy, LargeBodyArrivesIntact) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    // 5 MiB is exactly 80 blocks of 64 KiB, so the extra 17 bytes make the last block a short one.
    const std::size_t n = 5 * 1024 * 1024 + 17;
    auto h = proxy.fetch(get(server.url("/big?n=" + std::to_string(n))));
    ASSERT_TRUE(h.ok());
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok()) << res.error();
    auto body = read_all(proxy, *res->body);
    ASSERT_TRUE(body.ok()) << body.error();
    ASSERT_EQ(body->size(), n);
    // Checks every 4099th byte, 1280 in all. Since 4099 is not a multiple or divisor of the block
    // size, the samples fall at changing places within the blocks.
    for (std::size_t i = 0; i < n; i += 4099) ASSERT_EQ((*body)[i], char(i * 131 % 251)) << "byte " << i;
}

TEST(Proxy, CancelWhileSendIsPending) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    auto h = proxy.fetch(get(server.url("/slow-headers")));
    ASSERT_TRUE(h.ok());
    auto prom = std::make_shared<std::promise<Result<FetchResponse>>>();
    auto fut = prom->get_future();
    proxy.send(*h, [prom](Result<FetchResponse> r) { prom->set_value(std::move(r)); });
    // Gives the request time to reach the handler, so the cancel meets a send that is really
    // waiting for headers.
    std::this_thread::sleep_for(200ms);
    auto start = std::chrono::steady_clock::now();
    proxy.cancel(*h);
    ASSERT_EQ(fut.wait_for(3s), std::future_status::ready);
    // The handler would hold its answer for up to 5 s, so a reply within 1.5 s must come from the
    // cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    auto r = fut.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Request was cancelled");
    server.release();
}

TEST(Proxy, CancelWhileReadIsPending) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    auto h = proxy.fetch(get(server.url("/slow-body")));
    ASSERT_TRUE(h.ok());
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok()) << res.error();
    auto first = read_sync(proxy, *res->body);
    ASSERT_TRUE(first.ok());
    // The zero flag is added as a character, because a zero written inside the literal would end
    // the string when it is converted.
    EXPECT_EQ(*first, std::string("first") + '\0');
    auto prom = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = prom->get_future();
    proxy.read_body(*res->body, [prom](Result<std::string> r) { prom->set_value(std::move(r)); });
    std::this_thread::sleep_for(100ms);
    // The request handle still works after send has replied: cancelling it fails the read that is
    // pending on the body.
    proxy.cancel(*h);
    ASSERT_EQ(fut.wait_for(3s), std::future_status::ready);
    auto r = fut.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Request was cancelled");
    // The stream stays failed until the body handle is dropped.
    auto again = read_sync(proxy, *res->body);
    ASSERT_FALSE(again.ok());
    proxy.cancel_body(*res->body);
    EXPECT_EQ(proxy.open_handles(), 0u);
    server.release();
}

// Dropping the body handle, unlike cancelling the request, also forgets it. The pending read still
// gets its callback, with an error, and later reads find no such handle.
TEST(Proxy, CancelBodyEndsPendingRead) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    auto h = proxy.fetch(get(server.url("/slow-body")));
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok());
    ASSERT_TRUE(read_sync(proxy, *res->body).ok());
    auto prom = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = prom->get_future();
    proxy.read_body(*res->body, [prom](Result<std::string> r) { prom->set_value(std::move(r)); });
    proxy.cancel_body(*res->body);
    ASSERT_EQ(fut.wait_for(3s), std::future_status::ready);
    EXPECT_FALSE(fut.get().ok());
    auto unknown = read_sync(proxy, *res->body);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Unknown body handle");
    server.release();
}

TEST(Proxy, UnknownHandlesAndDoubleSend) {
    TestServer server;
    HttpProxy proxy(config_for(server));
    auto r = send_sync(proxy, 999);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Unknown request handle");
    proxy.cancel(999);       // ignored
    proxy.cancel_body(999);  // ignored
    auto h = proxy.fetch(get(server.url("/hello")));
    // Cancelling before send removes the request, so sending it afterwards gives the same error as
    // a number that was never handed out.
    proxy.cancel(*h);
    r = send_sync(proxy, *h);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Unknown request handle") << "a cancelled request is gone";
}

TEST(Proxy, ConnectionRefusedIsAnError) {
    TestServer server;
    int dead_port;
    {
        // The second server exists only to get a port. Leaving the scope closes it, which leaves a
        // port where nothing listens.
        TestServer other;
        dead_port = other.port();
    }
    // The closed port has to be on the allow-list, or fetch would refuse the URL and no connection
    // would be tried.
    HttpProxy proxy({AllowList({AllowEntry{"http", "127.0.0.1", dead_port}}), {}});
    FetchRequest r = get("http://127.0.0.1:" + std::to_string(dead_port) + "/");
    // The limit of 2 s is shorter than the 10 s of send_sync, so a connection attempt that got no
    // answer would still fail in the proxy and not in the helper.
    r.connect_timeout_ms = 2000;
    auto h = proxy.fetch(r);
    ASSERT_TRUE(h.ok());
    auto res = send_sync(proxy, *h);
    ASSERT_FALSE(res.ok());
    // Only the beginning is compared; what follows describes the connection failure and is shown
    // if the check fails.
    EXPECT_EQ(res.error().rfind("Request failed: ", 0), 0u) << res.error();
}

TEST(Proxy, SharedCookieJarIsPrivateAndPersists) {
    TestServer server;
    auto dir = temp_dir("jar");
    auto jar = dir / ".cookies";
    {
        HttpProxy proxy(config_for(server, jar));
        struct stat st{};
        // The jar already exists, with access for its owner only, as soon as the proxy is built
        // and before any request is made.
        ASSERT_EQ(::stat(jar.c_str(), &st), 0);
        // The mask removes the file type bits, leaving only the permissions to compare.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto h = proxy.fetch(get(server.url("/set-cookie")));
        auto res = send_sync(proxy, *h);
        ASSERT_TRUE(res.ok());
        ASSERT_TRUE(read_all(proxy, *res->body).ok());
        // Another request through the same proxy carries the cookie.
        h = proxy.fetch(get(server.url("/echo-cookie")));
        res = send_sync(proxy, *h);
        ASSERT_TRUE(res.ok());
        auto body = read_all(proxy, *res->body);
        ASSERT_TRUE(body.ok());
        EXPECT_EQ(*body, "session=abc123");
        ASSERT_EQ(::stat(jar.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "still private after libcurl wrote it";
    }
    // A new proxy (next program start) loads the jar.
    HttpProxy proxy(config_for(server, jar));
    auto h = proxy.fetch(get(server.url("/echo-cookie")));
    auto res = send_sync(proxy, *h);
    ASSERT_TRUE(res.ok());
    auto body = read_all(proxy, *res->body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, "session=abc123");
    std::filesystem::remove_all(dir);
}
