/*
 * Runs the page's HTTP requests through libcurl, with redirects checked hop by hop and the body
 * handed over in pieces. fetch checks a request and stores it under a handle, send starts a
 * detached thread for it in run, and read_body then takes buffered data under a second handle that
 * comes with the response. The curl callbacks fill a Transfer on that thread; its mutex m guards
 * what callers and thread share, while mutex_ guards the handle tables. A cancel only sets a flag
 * and wakes the thread, which winds itself up. Cookies, DNS results and TLS sessions are common to
 * the transfers through one curl share.
 */
#include "proxy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include <curl/curl.h>

namespace pellacor::shell {

namespace {

// The limit is 8388608 bytes. on_body tests it after appending, so the buffer can pass it by one
// libcurl write.
constexpr std::size_t kMaxBuffered = 8u << 20;  // a slow reader pauses the transfer beyond this

std::string lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Line ends are stripped only from the back, because raw header lines arrive with their CR LF
// still attached.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// Used for methods and header names. Empty text and text over 256 characters fail, and so does one
// with a space or colon, such as "X-Id: 1".
bool is_token(const std::string& s) {
    if (s.empty() || s.size() > 256) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr)) return false;
    return true;
}

// A CR or LF inside a value would end the header line early and start another one. Empty values
// and bytes above 127 pass.
bool is_header_value(const std::string& s) {
    for (unsigned char c : s)
        if (c == '\r' || c == '\n' || c == 0) return false;
    return true;
}

// Headers the page may not set: they belong to the transport.
bool is_transport_header(const std::string& lname) {
    // Names are compared exactly, so the caller must pass the name in lower case, as fetch does.
    static const char* kNames[] = {"host", "content-length", "transfer-encoding", "connection", "keep-alive",
                                   "upgrade", "te", "trailer", "expect", "proxy-authorization",
                                   "proxy-connection"};
    for (const char* n : kNames)
        if (lname == n) return true;
    return false;
}

// 300 and 304 are not in the set, so they reach the page as ordinary responses even when they
// carry a Location.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only `a` is lowered; `b` must already be lower case or nothing matches.
bool same_text(const std::string& a, const char* b) { return lower(a) == b; }

}  // namespace

// For these statuses announce_impl gives out no body handle, so the page has nothing to read or to
// release.
bool is_bodyless_status(int status) {
    return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

// State of one request from fetch to the last body read. It is held by shared_ptr from requests_,
// bodies_ and the running thread, so buffered data outlives the thread. After the start, m guards
// the flags, callbacks, buffer and `multi`; `announced` and the per-hop fields belong to the
// transfer thread and are used without the lock.
struct HttpProxy::Transfer {
    FetchRequest request;
    std::uint64_t handle = 0;

    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    bool cancelled = false;
    CURLM* multi = nullptr;  // set while a hop runs, for wake-ups

    SendDone on_send;
    bool announced = false;
    // Set just before the response is handed out; unset means no body is wanted, and on_body then
    // discards the data.
    std::optional<std::uint64_t> body_handle;

    std::string buffer;
    std::size_t buffer_pos = 0;
    bool ended = false;
    std::optional<std::string> body_error;
    // Non-null only while a reader waits on an empty buffer. Whoever settles it moves it out under
    // m first, so it is called once.
    ReadDone pending_read;

    // Per hop.
    int status = 0;
    std::string status_text;
    HeaderList headers;
    bool following = false;
    bool saw_cookie = false;
    bool allow_follow = false;
    HttpProxy* proxy = nullptr;
    std::string current_url;

    std::size_t buffered() const { return buffer.size() - buffer_pos; }

    // Takes the next chunk; the caller holds `m` and knows data is buffered.
    std::string take_chunk() {
        std::size_t n = std::min(buffered(), PROXY_MAX_CHUNK);
        std::string out;
        out.reserve(n + 1);
        out.append(buffer, buffer_pos, n);
        // The last byte tells the reader what it got: data ends in 0, while the end of the body is
        // a lone byte 1. "abc" therefore goes out as four bytes, and a chunk can be
        // PROXY_MAX_CHUNK + 1 long.
        out.push_back('\0');
        buffer_pos += n;
        if (buffer_pos == buffer.size()) {
            buffer.clear();
            buffer_pos = 0;
        } else if (buffer_pos > (1u << 20) && buffer_pos * 2 > buffer.size()) {
            // Erasing moves the rest to the front, so it waits until more than 1 MiB is consumed
            // and that is over half the buffer. With 1.5 MiB read of 2 MiB, 0.5 MiB is moved; the
            // copying thus stays below the amount already read.
            buffer.erase(0, buffer_pos);
            buffer_pos = 0;
        }
        return out;
    }
};

// --- share locking -------------------------------------------------------

namespace {
// libcurl calls this from several transfer threads. The kind of data picks one mutex of the array,
// the mask keeping the index in 0 to 7; the access mode is ignored, so readers exclude each other
// too. share_unlock must use the same index.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* locks = static_cast<std::mutex*>(user);
    locks[static_cast<int>(data) & 7].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
    auto* locks = static_cast<std::mutex*>(user);
    locks[static_cast<int>(data) & 7].unlock();
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
}  // namespace

HttpProxy::HttpProxy(Config config) : config_(std::move(config)) {
    // A static local is built once, even when proxies are created on several threads, so global
    // set-up comes before the first curl handle.
    static CurlGlobal global;
    CURLSH* share = curl_share_init();
    // The lock functions are set before any data is marked as shared, and before a handle joins
    // the share.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, share_locks_);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    share_ = share;

    // This handle makes no transfers. It joins the share to load the cookie file into it and to
    // write the shared cookies back.
    CURL* jar = curl_easy_init();
    curl_easy_setopt(jar, CURLOPT_SHARE, share);
    if (!config_.cookie_jar.empty()) {
        std::error_code ec;
        std::filesystem::path dir = config_.cookie_jar.parent_path();
        if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
            std::filesystem::create_directories(dir, ec);
            ::chmod(dir.c_str(), 0700);
        }
        // Created private before libcurl ever writes it; libcurl keeps the mode.
        int fd = ::open(config_.cookie_jar.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        ::chmod(config_.cookie_jar.c_str(), 0600);
        curl_easy_setopt(jar, CURLOPT_COOKIEFILE, config_.cookie_jar.c_str());
        curl_easy_setopt(jar, CURLOPT_COOKIEJAR, config_.cookie_jar.c_str());
        // Reads the file named above at once; otherwise libcurl would wait for a transfer, which
        // this handle does not make.
        curl_easy_setopt(jar, CURLOPT_COOKIELIST, "RELOAD");
    } else {
        curl_easy_setopt(jar, CURLOPT_COOKIEFILE, "");
    }
    jar_handle_ = jar;
}

// Cancels what runs, waits for the threads, then frees curl. It must not run inside a callback on
// a transfer thread, since it would wait for that same thread.
HttpProxy::~HttpProxy() {
    std::vector<std::shared_ptr<Transfer>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A running transfer with a body is in both tables and gets collected twice; cancelling it
        // twice does no harm. Copying the pointers lets mutex_ go before a transfer's m is taken.
        for (auto& [h, t] : requests_) all.push_back(t);
        for (auto& [h, t] : bodies_) all.push_back(t);
    }
    for (auto& t : all) {
        std::lock_guard<std::mutex> lock(t->m);
        t->cancelled = true;
        if (t->multi) curl_multi_wakeup(t->multi);
        t->cv.notify_all();
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The detached threads use `this`, so the members must stay until the last one has called
        // finish_thread. Their callbacks have returned by then as well.
        threads_done_.wait(lock, [&] { return threads_ == 0; });
        requests_.clear();
        bodies_.clear();
    }
    flush_cookies();
    curl_easy_cleanup(static_cast<CURL*>(jar_handle_));  // writes the jar once more
    // The share goes last, because libcurl refuses to free one that an easy handle still uses.
    curl_share_cleanup(static_cast<CURLSH*>(share_));
    if (!config_.cookie_jar.empty()) ::chmod(config_.cookie_jar.c_str(), 0600);
}

// A transfer counts twice while it runs and its body is open: once as a request, once as a body.
std::size_t HttpProxy::open_handles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size() + bodies_.size();
}

// Only checks and stores; nothing touches the network before send. The URL is replaced by the form
// the allow list returns, and that form is what gets requested.
Result<std::uint64_t> HttpProxy::fetch(FetchRequest request) {
    PELLACOR_ASSIGN(request.url, config_.allow.check(request.url));
    if (!is_token(request.method)) return Err("Invalid request method");
    // Raised to upper case before the comparison, so "connect" is refused just like "CONNECT".
    for (char& c : request.method) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (request.method == "CONNECT" || request.method == "TRACE" || request.method == "TRACK")
        return Err("Request method not allowed: " + request.method.substr(0, 64));
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name) || !is_header_value(value)) return Err("Invalid request header");
        if (is_transport_header(lower(name))) return Err("Request header not allowed: " + name.substr(0, 64));
    }
    if (request.max_redirections > 20) request.max_redirections = 20;
    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    t->proxy = this;
    std::lock_guard<std::mutex> lock(mutex_);
    // Requests and bodies draw from the same counter, so a request handle is never also a body
    // handle.
    t->handle = next_handle_++;
    requests_[t->handle] = t;
    return t->handle;
}

// Works once per handle. The answer comes through `done` on the transfer thread as soon as the
// final headers are in, or on the caller's thread when the request is refused here.
void HttpProxy::send(std::uint64_t handle, SendDone done) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = requests_.find(handle);
        if (it != requests_.end()) t = it->second;
    }
    if (!t) return done(Err("Unknown request handle"));
    {
        std::lock_guard<std::mutex> lock(t->m);
        if (t->started) return done(Err("Request already sent"));
        if (t->cancelled) return done(Err("Request was cancelled"));
        t->started = true;
        t->on_send = std::move(done);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the thread exists; if the thread counted itself, the destructor could see
        // 0 and free the proxy under it.
        ++threads_;
    }
    std::thread([this, t] {
        run(t);
        finish_thread();
    }).detach();
}

// Notifies while holding mutex_, so the destructor cannot go on and destroy the condition variable
// during the call.
void HttpProxy::finish_thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--threads_ == 0) threads_done_.notify_all();
}

// Answers at once from the buffer, or parks `done` until on_body, run or cancel_body settles it.
// Buffered data goes first, so bytes that arrived before a failure are still delivered ahead of
// the error.
void HttpProxy::read_body(std::uint64_t body, ReadDone done) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = bodies_.find(body);
        if (it != bodies_.end()) t = it->second;
    }
    if (!t) return done(Err("Unknown body handle"));
    Result<std::string> answer = Err("");
    bool drop = false;
    {
        std::lock_guard<std::mutex> lock(t->m);
        if (t->pending_read) return done(Err("A body read is already pending"));
        if (t->buffered() > 0) {
            answer = t->take_chunk();
            // Space was freed, so on_body may be waiting to go on.
            t->cv.notify_all();
        } else if (t->body_error) {
            answer = Err(*t->body_error);
        } else if (t->ended) {
            answer = std::string(1, '\1');
            drop = true;
        } else {
            t->pending_read = std::move(done);
            return;
        }
    }
    if (drop) {
        std::lock_guard<std::mutex> lock(mutex_);
        bodies_.erase(body);
    }
    done(std::move(answer));
}

// Unlike cancel_body this leaves the buffer alone: data already received can still be read before
// the error shows. Unknown or finished handles are ignored.
void HttpProxy::cancel(std::uint64_t handle) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = requests_.find(handle);
        if (it == requests_.end()) return;
        t = it->second;
        if (!t->started) requests_.erase(it);  // never sent: nothing else holds it
    }
    // The transfer thread sees the flag, aborts and settles a pending send or read.
    std::lock_guard<std::mutex> lock(t->m);
    if (t->cancelled) return;
    t->cancelled = true;
    if (t->multi) curl_multi_wakeup(t->multi);
    t->cv.notify_all();
}

void HttpProxy::cancel_body(std::uint64_t body) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = bodies_.find(body);
        if (it == bodies_.end()) return;
        t = it->second;
        // The handle goes first, so later reads get "Unknown body handle". The transfer itself is
        // stopped below if it still runs.
        bodies_.erase(it);
    }
    ReadDone pending;
    {
        std::lock_guard<std::mutex> lock(t->m);
        t->cancelled = true;
        t->buffer.clear();
        t->buffer_pos = 0;
        pending = std::move(t->pending_read);
        // A moved-from std::function has no defined content, so it is cleared by hand; later tests
        // of pending_read depend on that.
        t->pending_read = nullptr;
        if (t->multi) curl_multi_wakeup(t->multi);
        t->cv.notify_all();
    }
    if (pending) pending(Err("Request was cancelled"));
}

void HttpProxy::flush_cookies() {
    if (config_.cookie_jar.empty()) return;
    // Several transfer threads can end a hop together, and a curl handle may be used by one thread
    // at a time.
    std::lock_guard<std::mutex> lock(jar_mutex_);
    curl_easy_setopt(static_cast<CURL*>(jar_handle_), CURLOPT_COOKIELIST, "FLUSH");
    ::chmod(config_.cookie_jar.c_str(), 0600);
}

// --- the transfer thread ---------------------------------------------------

namespace {

using Transfer = HttpProxy::Transfer;

void announce(Transfer& t, CURL* easy);

// Receives one header line per call. Returning anything but `len` makes libcurl abort the
// transfer, which is how a cancel takes effect here.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    {
        std::lock_guard<std::mutex> lock(t.m);
        if (t.cancelled) return 0;
    }
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line starts a new header block, so headers of an interim response are
        // dropped. "HTTP/1.1 404 Not Found" gives status 404 and text "Not Found"; "HTTP/2 200"
        // leaves the text empty.
        t.headers.clear();
        t.status = 0;
        t.status_text.clear();
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string rest = trim(line.substr(sp + 1));
            t.status = std::atoi(rest.c_str());
            std::size_t sp2 = rest.find(' ');
            if (sp2 != std::string::npos) t.status_text = trim(std::string_view(rest).substr(sp2 + 1));
        }
        return len;
    }
    if (line == "\r\n" || line == "\n") {
        if (t.status >= 100 && t.status < 200 && t.status != 101) return len;  // interim response
        bool has_location = false;
        for (const auto& [k, v] : t.headers)
            if (same_text(k, "location")) has_location = true;
        // With no redirects left, or without a Location, the redirect response itself goes to the
        // page. Otherwise it stays unannounced and run starts the next hop.
        if (t.allow_follow && is_redirect(t.status) && has_location) {
            t.following = true;
            return len;
        }
        announce(t, nullptr);
        return len;
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        std::string name = trim(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        if (same_text(name, "set-cookie")) t.saw_cookie = true;
        t.headers.emplace_back(std::move(name), std::move(value));
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t len = size * n;
    if (!t.announced && !t.following) announce(t, nullptr);
    HttpProxy::ReadDone deliver;
    std::string chunk;
    {
        std::unique_lock<std::mutex> lock(t.m);
        if (t.cancelled) return 0;
        if (t.following || !t.body_handle) return len;  // redirect being followed, or no body wanted
        t.buffer.append(data, len);
        // A parked read means the buffer was empty before this append, so the chunk starts with
        // this data and order is kept. The callback is called after m is released, as it may read
        // again at once.
        if (t.pending_read) {
            chunk = t.take_chunk();
            deliver = std::move(t.pending_read);
            t.pending_read = nullptr;
        }
    }
    if (deliver) deliver(std::move(chunk));
    std::unique_lock<std::mutex> lock(t.m);
    // Blocks this transfer's own thread, which stops reading from the socket until read_body takes
    // data or a cancel comes.
    t.cv.wait(lock, [&] { return t.cancelled || t.buffered() < kMaxBuffered; });
    return t.cancelled ? 0 : len;
}

// libcurl also calls this while no data flows, so a stalled transfer notices a cancel; a non-zero
// result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    std::lock_guard<std::mutex> lock(t.m);
    return t.cancelled ? 1 : 0;
}

}  // namespace

// Hands the status and headers to the waiting send, once.
void announce_impl(Transfer& t);

namespace {
void announce(Transfer& t, CURL*) { announce_impl(t); }
}  // namespace

struct ProxyAccess {
    static std::uint64_t add_body(HttpProxy& p, const std::shared_ptr<Transfer>& t) {
        std::lock_guard<std::mutex> lock(p.mutex_);
        std::uint64_t h = p.next_handle_++;
        p.bodies_[h] = t;
        return h;
    }
    static std::shared_ptr<Transfer> find_request(HttpProxy& p, std::uint64_t h) {
        std::lock_guard<std::mutex> lock(p.mutex_);
        auto it = p.requests_.find(h);
        return it == p.requests_.end() ? nullptr : it->second;
    }
    static void drop_request(HttpProxy& p, std::uint64_t h) {
        std::lock_guard<std::mutex> lock(p.mutex_);
        p.requests_.erase(h);
    }
};

// Does its work once, from the end of the headers, the first body data or run, all on the transfer
// thread.
void announce_impl(Transfer& t) {
    if (t.announced) return;
    t.announced = true;
    FetchResponse r;
    r.status = t.status;
    r.status_text = t.status_text;
    r.url = t.current_url;
    r.headers = t.headers;
    bool bodyless = is_bodyless_status(t.status) || t.request.method == "HEAD";
    if (!bodyless) {
        // Only a reference is at hand here; the table supplies the shared_ptr that bodies_ needs
        // to keep the transfer alive after requests_ lets go.
        auto self = ProxyAccess::find_request(*t.proxy, t.handle);
        if (self) {
            std::uint64_t h = ProxyAccess::add_body(*t.proxy, self);
            std::lock_guard<std::mutex> lock(t.m);
            t.body_handle = h;
            r.body = h;
        }
    }
    HttpProxy::SendDone cb;
    {
        std::lock_guard<std::mutex> lock(t.m);
        // The body handle is already registered and m is free when this is called, so the callback
        // can start reading right away.
        cb = std::move(t.on_send);
        t.on_send = nullptr;
    }
    if (cb) cb(std::move(r));
}

// One pass of the outer loop is one hop with fresh curl handles; cookies carry over through the
// share. A break leaves with `failure` set or the response complete, and the code after the loop
// settles what still waits.
void HttpProxy::run(std::shared_ptr<Transfer> tp) {
    Transfer& t = *tp;
    std::string url = t.request.url;
    std::string method = t.request.method;
    std::optional<std::string> body = t.request.body;
    std::uint32_t redirects_left = t.request.max_redirections;
    std::string failure;

    for (;;) {
        t.current_url = url;
        t.following = false;
        // With max_redirections 2, two redirects are followed and a third is handed to the page.
        t.allow_follow = redirects_left > 0;
        t.headers.clear();
        t.status = 0;

        CURL* easy = curl_easy_init();
        // A multi handle for a single transfer, because curl_multi_wakeup lets another thread
        // interrupt the wait.
        CURLM* multi = curl_multi_init();
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_slist* hdrs = nullptr;
        for (const auto& [k, v] : t.request.headers) {
            // libcurl reads "Name;" as a header with an empty value, while "Name:" would remove
            // the header.
            std::string line = k + (v.empty() ? ";" : ": " + v);
            hdrs = curl_slist_append(hdrs, line.c_str());
        }
        // Stops libcurl from adding "Expect: 100-continue" and waiting for the server before it
        // sends a larger body.
        hdrs = curl_slist_append(hdrs, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed by this loop instead, so a target passes the allow list before
        // any connection to it.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Without this libcurl may use signals for timeouts, which does not work with several
        // threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, hdrs);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (t.request.connect_timeout_ms)
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(*t.request.connect_timeout_ms));
        if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            if (method == "POST") curl_easy_setopt(easy, CURLOPT_POST, 1L);
            else curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (body) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
                // libcurl keeps the pointer and does not copy, so `body` must stay unchanged until
                // the hop ends. The size is given separately because the data may contain zero
                // bytes.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
            } else if (method == "POST") {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
            }
        }

        curl_multi_add_handle(multi, easy);
        {
            std::lock_guard<std::mutex> lock(t.m);
            t.multi = multi;
            // A cancel that came before `multi` was set had nothing to wake.
            if (t.cancelled) curl_multi_wakeup(multi);
        }
        CURLcode code = CURLE_OK;
        for (;;) {
            int running = 0;
            curl_multi_perform(multi, &running);
            {
                std::lock_guard<std::mutex> lock(t.m);
                if (t.cancelled) {
                    code = CURLE_ABORTED_BY_CALLBACK;
                    break;
                }
            }
            if (running == 0) {
                int left = 0;
                while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
                break;
            }
            // Sleeps until there is socket work, a wake-up or one second has passed.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        {
            std::lock_guard<std::mutex> lock(t.m);
            // Cleared under m before the handle is freed below, so a cancel cannot wake a freed
            // one.
            t.multi = nullptr;
        }
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        // The strings from getinfo belong to the easy handle and are copied before its cleanup.
        if (effective) t.current_url = effective;
        char* redirect = nullptr;
        std::string redirect_url;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) redirect_url = redirect;
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        curl_slist_free_all(hdrs);
        if (t.saw_cookie) {
            flush_cookies();
            t.saw_cookie = false;
        }

        bool cancelled;
        {
            std::lock_guard<std::mutex> lock(t.m);
            cancelled = t.cancelled;
        }
        // Tested before `code`, so an abort caused by a cancel is reported as such and not as a
        // curl error.
        if (cancelled) {
            failure = "Request was cancelled";
            break;
        }
        if (code != CURLE_OK) {
            failure = std::string("Request failed: ") + (errbuf[0] ? errbuf : curl_easy_strerror(code));
            break;
        }
        if (t.following) {
            if (redirect_url.empty()) {
                failure = "Request failed: redirect without a usable location";
                break;
            }
            auto next = config_.allow.check(redirect_url);
            if (!next.ok()) {
                failure = "Redirect refused: " + next.error();
                break;
            }
            --redirects_left;
            // 303 turns a PUT or POST into a GET without a body and leaves HEAD alone; 301 and 302
            // do so for POST only. 307 and 308 repeat method and body.
            if (t.status == 303 && method != "HEAD") {
                method = "GET";
                body.reset();
            } else if ((t.status == 301 || t.status == 302) && method == "POST") {
                method = "GET";
                body.reset();
            }
            url = *next;
            continue;
        }
        if (!t.announced) announce_impl(t);
        break;
    }

    // Settle whatever still waits.
    SendDone send_cb;
    ReadDone read_cb;
    std::optional<std::string> read_answer;
    {
        std::lock_guard<std::mutex> lock(t.m);
        // Three outcomes: no response yet, so the send gets the error; a response but a broken
        // body, so reads get it once the buffer is empty; or a clean end.
        if (!t.announced) {
            send_cb = std::move(t.on_send);
            t.on_send = nullptr;
        } else if (!failure.empty()) {
            t.body_error = failure;
            if (t.pending_read) {
                read_cb = std::move(t.pending_read);
                t.pending_read = nullptr;
            }
        } else {
            t.ended = true;
            if (t.pending_read && t.buffered() == 0) {
                read_cb = std::move(t.pending_read);
                t.pending_read = nullptr;
                read_answer = std::string(1, '\1');
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.erase(t.handle);
        // The waiting read gets the end marker, so its handle is dropped here, as read_body does
        // when it delivers the end itself.
        if (read_answer && t.body_handle) bodies_.erase(*t.body_handle);
    }
    if (send_cb) send_cb(Err(failure.empty() ? "Request failed" : failure));
    if (read_cb) {
        if (read_answer) read_cb(std::move(*read_answer));
        else read_cb(Err(failure));
    }
}

}  // namespace pellacor::shell
