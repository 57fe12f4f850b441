// The shell's HTTP proxy against plain libcurl on the same 10 MB body from a
// local server, and the in-process cost of dispatching a no-op command.
// BM_ProxyAgainstCurl/10MB alternates the two, 100 rounds in each of five
// repetitions: its "ratio" is libcurl's time over the proxy's (0.90 = the
// proxy takes 1/0.9 = 1.11 times as long); read the median.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "alternate.hpp"
#include "commands.hpp"
#include "proxy.hpp"

using namespace pellacor;
using namespace pellacor::shell;

namespace {

constexpr std::size_t kBody = 10u << 20;

struct Server {
    Server() {
        body.assign(kBody, 'x');
        s.Get("/body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        port = s.bind_to_any_port("127.0.0.1");
        t = std::thread([this] { s.listen_after_bind(); });
        while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Server() {
        s.stop();
        t.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/body"; }
    httplib::Server s;
    std::string body;
    int port = 0;
    std::thread t;
};

Server& server() {
    static Server s;
    return s;
}

std::size_t proxy_fetch_all(HttpProxy& proxy, const std::string& url) {
    FetchRequest r;
    r.url = url;
    auto h = proxy.fetch(r);
    if (!h.ok()) return 0;
    std::promise<Result<FetchResponse>> sent;
    proxy.send(*h, [&](Result<FetchResponse> res) { sent.set_value(std::move(res)); });
    auto res = sent.get_future().get();
    if (!res.ok() || !res->body) return 0;
    std::size_t total = 0;
    for (;;) {
        std::promise<Result<std::string>> got;
        proxy.read_body(*res->body, [&](Result<std::string> c) { got.set_value(std::move(c)); });
        auto c = got.get_future().get();
        if (!c.ok()) return 0;
        if (c->back() == 1) break;
        total += c->size() - 1;
    }
    return total;
}

void BM_ProxyBody(benchmark::State& state) {
    Server& s = server();
    HttpProxy proxy({AllowList({AllowEntry{"http", "127.0.0.1", s.port}}), {}});
    for (auto _ : state) {
        std::size_t n = proxy_fetch_all(proxy, s.url());
        if (n != kBody) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_ProxyBody)->Name("BM_ProxyBody/10MB")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

size_t sink(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

void BM_CurlBody(benchmark::State& state) {
    Server& s = server();
    for (auto _ : state) {
        std::string out;
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, s.url().c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
        curl_easy_perform(c);
        curl_easy_cleanup(c);
        if (out.size() != kBody) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_CurlBody)->Name("BM_CurlBody/10MB")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

std::size_t curl_fetch_all(const std::string& url) {
    std::string out;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return out.size();
}

// Both in one loop, timed apart by the wall clock (the work happens in the
// server's and the clients' threads). libcurl goes first: whatever runs right
// after a proxy fetch was measured two to three times slower (the proxy's
// threads are still winding down), which would flatter the proxy.
void BM_ProxyAgainstCurl(benchmark::State& state) {
    state.SetLabel("ratio = libcurl time / proxy time");
    Server& s = server();
    HttpProxy proxy({AllowList({AllowEntry{"http", "127.0.0.1", s.port}}), {}});
    const auto whole = [&state](std::size_t n) {
        if (n != kBody) state.SkipWithError("short body");
        return n == kBody;
    };
    pellacor::bench::alternate<std::chrono::steady_clock>(
        state, {"curl_us", [&] { return whole(curl_fetch_all(s.url())); }},
        {"proxy_us", [&] { return whole(proxy_fetch_all(proxy, s.url())); }});
}
BENCHMARK(BM_ProxyAgainstCurl)
    ->Name("BM_ProxyAgainstCurl/10MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100)
    ->Repetitions(5);

// The curl program on the same URL, process start included.
void BM_CurlProgram(benchmark::State& state) {
    Server& s = server();
    const std::string cmd = "curl -s -o /dev/null " + s.url();
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_CurlProgram)->Name("BM_CurlProgram/10MB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RouterPing(benchmark::State& state) {
    CommandRouter router({{}, nullptr, nullptr, nullptr});
    for (auto _ : state) {
        Json out;
        router.dispatch("ping", Json::object(), [&](Json r) { out = std::move(r); });
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RouterPing)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
