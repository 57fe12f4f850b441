#pragma once
// The HTTP proxy: performs the page's cross-origin requests with libcurl,
// only toward the allow-listed service, and streams response bodies back in
// chunks. Every operation answers through a callback that may run on any
// thread; none blocks its caller.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "allowlist.hpp"
#include "pellacor/common/result.hpp"

namespace pellacor::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;
    std::uint32_t max_redirections = 0;
    std::optional<std::uint64_t> connect_timeout_ms;
};

struct FetchResponse {
    int status = 0;
    std::string status_text;
    std::string url;  // final URL after any redirects followed
    HeaderList headers;
    // Handle for fetch_read_body; none for HEAD and for the statuses that
    // carry no body (101, 103, 204, 205, 304).
    std::optional<std::uint64_t> body;
};

// Statuses whose responses have no body.
bool is_bodyless_status(int status);

// Largest chunk one body read returns (before its flag byte).
inline constexpr std::size_t PROXY_MAX_CHUNK = 1 << 20;

class HttpProxy {
public:
    struct Config {
        AllowList allow;
        // Cookie jar shared by all requests, written with mode 0600; empty:
        // cookies are kept in memory only.
        std::filesystem::path cookie_jar;
    };

    using SendDone = std::function<void(Result<FetchResponse>)>;
    // A chunk is the body bytes followed by one flag byte: 1 when the body
    // has ended (the bytes before it are then empty), 0 otherwise.
    using ReadDone = std::function<void(Result<std::string>)>;

    explicit HttpProxy(Config config);
    ~HttpProxy();
    HttpProxy(const HttpProxy&) = delete;
    HttpProxy& operator=(const HttpProxy&) = delete;

    // Checks the request and returns its handle; nothing is sent yet.
    Result<std::uint64_t> fetch(FetchRequest request);
    // Performs the request; `done` gets the status and headers.
    void send(std::uint64_t handle, SendDone done);
    // Next chunk of a body; waits for data when none is buffered.
    void read_body(std::uint64_t body, ReadDone done);
    // Aborts a request that has not completed (also its body). Unknown or
    // finished handles are ignored.
    void cancel(std::uint64_t handle);
    // Drops a body stream that is no longer read.
    void cancel_body(std::uint64_t body);

    // Handles still open (requests and bodies), for leak checks.
    std::size_t open_handles() const;

    struct Transfer;

private:
    void run(std::shared_ptr<Transfer> t);
    void finish_thread();
    void flush_cookies();

    Config config_;
    void* share_ = nullptr;      // CURLSH
    void* jar_handle_ = nullptr; // CURL used to load and write the jar
    std::mutex jar_mutex_;
    std::mutex share_locks_[8];

    mutable std::mutex mutex_;
    std::condition_variable threads_done_;
    std::size_t threads_ = 0;
    std::uint64_t next_handle_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Transfer>> requests_;
    std::map<std::uint64_t, std::shared_ptr<Transfer>> bodies_;

    friend struct ProxyAccess;
};

}  // namespace pellacor::shell
