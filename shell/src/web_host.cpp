/*
 * Serves the page's assets and its IPC commands over HTTP on loopback, to clients that hold the
 * token drawn in the constructor. bind() must come first: it takes the port, builds the accepted
 * Host and Origin from it and installs the handlers; run() then blocks until stop(). The
 * pre-routing handler checks a request before a route sees it, the POST route hands the message
 * text to the router and waits for the reply, and the GET route answers from the asset table.
 */
#include "web_host.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace pellacor::shell {

namespace {

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides; its
// running time does not depend on where the bytes differ.
bool equal_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Splits the header at ';' and drops leading spaces: "a=1; k=ab" gives "a=1" and "k=ab", so the
// name "k" returns "ab". The first match wins, and no match gives an empty string.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
    std::string cookies = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < cookies.size()) {
        std::size_t end = cookies.find(';', pos);
        if (end == std::string::npos) end = cookies.size();
        std::string item = cookies.substr(pos, end - pos);
        std::size_t start = item.find_first_not_of(' ');
        if (start != std::string::npos) item = item.substr(start);
        if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

// Called ahead of the checks, so refusals carry these headers too; no-referrer keeps the token in
// the first URL out of Referer.
void set_common_headers(httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
}

// Overwrites the stack below the caller's frame, where finished calls left
// their buffers.
[[gnu::noinline]] void scrub_stack() {
    unsigned char pad[64 * 1024];
    wipe_memory(pad, sizeof pad);
    // The empty asm claims to read `pad`, so the compiler cannot drop the wipe as a dead store.
    asm volatile("" : : "r"(pad) : "memory");
}

}  // namespace

// One byte gives two digits: 0xa7 becomes "a7" (10, then 7). A failed draw returns an empty
// string, which bind() turns into an error.
std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    return out;
}

WebHost::WebHost(const AssetTable& assets, CommandRouter& router, std::string csp)
    : assets_(assets), router_(router), csp_(std::move(csp)), token_(random_token()),
      server_(std::make_unique<httplib::Server>()) {}

WebHost::~WebHost() { stop(); }

std::string WebHost::start_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

Result<int> WebHost::bind(int port) {
    // An empty token would equal the empty value of a missing cookie, so no port is opened without
    // one.
    if (token_.empty()) return Err("Unable to draw a web host token");
    // bind_to_port only reports success or failure, hence the mapping to the port or -1, which
    // lets both branches share one test.
    int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return Err("Unable to listen on 127.0.0.1:" + std::to_string(port));
    port_ = bound;
    const std::string host_ok = "127.0.0.1:" + std::to_string(port_);
    const std::string origin_ok = "http://" + host_ok;

    // Every request: our own Host (no DNS rebinding) and the token.
    server_->set_pre_routing_handler([this, host_ok](const httplib::Request& req, httplib::Response& res) {
        set_common_headers(res);
        if (req.get_header_value("Host") != host_ok) {
            res.status = 403;
            res.set_content("Forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "GET" && req.has_param("token")) {
            if (!equal_secret(req.get_param_value("token"), token_)) {
                res.status = 403;
                res.set_content("Forbidden", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            // The redirect goes to the path without its query, so the token leaves the address bar
            // and the next request relies on the cookie.
            res.status = 303;
            res.set_header("Set-Cookie", std::string(WEB_HOST_COOKIE) + "=" + token_ +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            res.set_header("Location", req.path);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!equal_secret(cookie_value(req, WEB_HOST_COOKIE), token_)) {
            res.status = 403;
            res.set_content("Forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Bodies over the message limit are refused before they are read.
    server_->set_payload_max_length(PAGE_JSON_MAX_BYTES);
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413) {
            res.set_content(reply_error(PAGE_JSON_TOO_LARGE).dump(), "application/json");
        }
    });

    server_->Post(WEB_HOST_IPC_PATH, [this, origin_ok](const httplib::Request& req, httplib::Response& res,
                                                     const httplib::ContentReader& read) {
        Json answer;
        if (req.get_header_value("Origin") != origin_ok) {
            answer = reply_error("Message refused: unknown origin");
        } else {
            // The message text may hold a password or a phrase: it is read
            // into one buffer that is wiped once parsed, never into the
            // request's own body.
            WipedString text;
            // A missing length reads as 0 and the buffer then grows as needed. Reserving ahead
            // avoids a regrowth that would move the text, and the limit caps what the header can
            // claim.
            std::size_t announced = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
            text.reserve(std::min<std::size_t>(announced, PAGE_JSON_MAX_BYTES));
            bool too_large = false;
            read([&](const char* data, std::size_t len) {
                // Counted during the read as well, since a body may come without an announced
                // length; returning false ends the read.
                if (text.size() + len > PAGE_JSON_MAX_BYTES) {
                    too_large = true;
                    return false;
                }
                text.append(data, len);
                return true;
            });
            if (too_large) {
                answer = reply_error(PAGE_JSON_TOO_LARGE);
            } else {
                auto promise = std::make_shared<std::promise<Json>>();
                auto future = promise->get_future();
                // The router receives a view into `text`, which is therefore wiped only after
                // future.get() has the reply.
                router_.dispatch_text(std::string_view(text.data(), text.size()),
                                      [promise](Json r) { promise->set_value(std::move(r)); });
                answer = future.get();
            }
            wipe_text(text);
            // The socket reads above left their buffers on this thread's stack.
            scrub_stack();
        }
        // The reply may hold secrets too: written from one buffer, wiped once sent.
        auto out = std::make_shared<WipedString>(serialize_page_json(answer));
        wipe_json(answer);
        // set_content() would keep the reply in the response body instead. Both lambdas share
        // ownership of the buffer, because the sending happens after this handler has returned.
        res.set_content_provider(
            out->size(), "application/json",
            [out](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(out->data() + offset, std::min(length, out->size() - offset));
            },
            [out](bool) { wipe_text(*out); });
    });

    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        auto asset = load_asset(assets_, req.path);
        res.set_header("Content-Security-Policy", csp_);
        if (!asset.ok()) {
            res.status = 404;
            res.set_content("Not found", "text/plain; charset=utf-8");
            return;
        }
        // Only the page itself counts as a load, not its scripts or styles: page_loaded() makes
        // the router send "vault:suspend".
        if (req.path == "/" || req.path == "/index.html") router_.page_loaded();
        res.set_content(std::move(asset->body), asset->content_type);
    });
    return port_;
}

void WebHost::run() { server_->listen_after_bind(); }

void WebHost::stop() {
    if (server_) server_->stop();
}

}  // namespace pellacor::shell
