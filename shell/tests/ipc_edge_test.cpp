// The IPC edge: message limits at every entrance, secrets gone after a lock,
// atomic saving, hand-off parsing and a prompt stop of the web host.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "commands.hpp"
#include "handoff.hpp"
#include "page_json.hpp"
#include "save_file.hpp"
#include "vault_handler.hpp"
#include "web_host.hpp"
#include "test_support.hpp"

using namespace pellacor;
using namespace pellacor::shell;
using namespace std::chrono_literals;

namespace {

std::filesystem::path temp_dir(const char* tag) { return test_support::temp_dir("edge", tag); }

// Turns the router's callback reply into a return value. The promise is shared with the callback,
// so a reply that comes after the 60 s limit still finds a live promise. On a timeout the caller
// gets an error reply of the test's own, which matches none of the expected ones.
Json call_text(CommandRouter& r, std::string_view text) {
    auto prom = std::make_shared<std::promise<Json>>();
    auto fut = prom->get_future();
    r.dispatch_text(text, [prom](Json j) { prom->set_value(std::move(j)); });
    if (fut.wait_for(60s) != std::future_status::ready) return reply_error("test: no reply");
    return fut.get();
}

// Builds JSON arrays inside each other: nested(2) gives [[1]], and nested(0) gives just the inner
// text. The depth counts only these brackets, so callers must add the objects they wrap around the
// result.
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

TEST(PageJson, LimitsBeforeParsing) {
    // The cases sit on both sides of each limit. An enclosing object counts as a level: 63 arrays
    // inside one object make 64 and pass, 64 arrays make 65 and fail. The two quotes count towards
    // the size, so PAGE_JSON_MAX_BYTES - 2 letters fill the limit exactly and one more letter
    // exceeds it.
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {nested(64), ""},
        {nested(65), PAGE_JSON_TOO_DEEP},
        {nested(100000), PAGE_JSON_TOO_DEEP},
        {"{\"a\":" + nested(63) + "}", ""},
        {"{\"a\":" + nested(64) + "}", PAGE_JSON_TOO_DEEP},
        {"\"" + std::string(PAGE_JSON_MAX_BYTES - 2, 'x') + "\"", ""},
        {"\"" + std::string(PAGE_JSON_MAX_BYTES - 1, 'x') + "\"", PAGE_JSON_TOO_LARGE},
        {"{", "Malformed message"},
        {"[1,]", "Malformed message"},
        {"", "Malformed message"},
        {"{\"a\":1} x", "Malformed message"},
    };
    for (const auto& c : cases) {
        auto r = parse_page_json(c.text);
        // Failure messages quote only the first 80 characters, since some cases are 100,000
        // characters long or more.
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.text.substr(0, 80) << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.text.substr(0, 80);
            EXPECT_EQ(r.error(), c.error) << c.text.substr(0, 80);
        }
    }
    // Acceptance alone does not prove the value was built correctly, so a message mixing objects,
    // an array, strings, a null and a number with an exponent is compared with what Json::parse
    // makes of the same text.
    auto v = parse_page_json(R"({"cmd":"x","args":{"a":[1,"two",{"b":null}],"c":-1.5e3}})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, Json::parse(R"({"cmd":"x","args":{"a":[1,"two",{"b":null}],"c":-1.5e3}})"));
}

// The depth limit must hold on both ways into the router: dispatch_text, which gets raw text, and
// dispatch, which gets a finished Json value that never went through the page parser.
TEST(PageJson, DeepMessagesAreRefusedByTheRouter) {
    auto dir = temp_dir("deep");
    {
        // The inner scope destroys the router before its data directory is removed.
        CommandRouter router({dir, nullptr, nullptr, nullptr});
        // As text: 100,000 nested arrays as a storage value.
        std::string deep = R"({"cmd":"desktop_storage_set","args":{"items":{"k":)" + nested(100000) + "}}}";
        EXPECT_EQ(call_text(router, deep), reply_error(PAGE_JSON_TOO_DEEP));
        // As a value built in process.
        Json value = 1;
        // Each turn wraps the value in one more array, so the loop ends with 100,000 levels
        // without parsing any text.
        for (int i = 0; i < 100000; ++i) value = Json::array({std::move(value)});
        auto prom = std::make_shared<std::promise<Json>>();
        router.dispatch("desktop_storage_set", Json{{"items", {{"k", std::move(value)}}}},
                        [prom](Json j) { prom->set_value(std::move(j)); });
        // This waits without a time limit, unlike call_text, so a dispatch that never replied
        // would hang the test here.
        EXPECT_EQ(prom->get_future().get(), reply_error(PAGE_JSON_TOO_DEEP));
        // Just inside the limit the value is stored and read back.
        std::string fits = R"({"cmd":"desktop_storage_set","args":{"items":{"k":)" + nested(61) + "}}}";
        EXPECT_EQ(call_text(router, fits), reply_ok(nullptr));
        Json got = call_text(router, R"({"cmd":"desktop_storage_get","args":{"keys":["k"]}})");
        ASSERT_TRUE(got["ok"].get<bool>()) << got.dump().substr(0, 200);
        EXPECT_EQ(got["value"]["k"], Json::parse(nested(61)));
        // Wrong shapes get separate errors: args that is not an object is named as such, while a
        // message without cmd counts as malformed.
        EXPECT_EQ(call_text(router, R"({"cmd":"ping","args":[]})"), reply_error("Arguments must be an object"));
        EXPECT_EQ(call_text(router, R"({"args":{}})"), reply_error("Malformed message"));
        // Error texts never echo an unbounded value.
        Json unknown = call_text(router, R"({"cmd":")" + std::string(100000, 'a') + R"("})");
        // The command name is 100,000 letters long, so a reply under 200 bytes cannot contain it.
        EXPECT_LT(unknown.dump().size(), 200u);
    }
    std::filesystem::remove_all(dir);
}

// Sends the same kinds of bad message over HTTP, then checks that the host still answers a normal
// command afterwards.
TEST(PageJson, DeepAndOversizedBodiesAreRefusedByTheWebHost) {
    auto dir = temp_dir("webdeep");
    CommandRouter router({dir, nullptr, nullptr, nullptr});
    WebHost host(test_assets(), router, content_security_policy(""));
    auto port = host.bind(0);
    ASSERT_TRUE(port.ok());
    // run() occupies its thread until stop() is called, so it needs a thread of its own while the
    // test acts as the client.
    std::thread server([&] { host.run(); });
    httplib::Client c("127.0.0.1", *port);
    // The requests carry the cookie with the host's token and an Origin naming the host's own
    // port, as a page served by this host would.
    httplib::Headers h = {{"Cookie", std::string(WEB_HOST_COOKIE) + "=" + host.token()},
                          {"Origin", "http://127.0.0.1:" + std::to_string(*port)}};
    std::string deep = R"({"cmd":"desktop_storage_set","args":{"items":{"k":)" + nested(100000) + "}}}";
    auto r = c.Post(WEB_HOST_IPC_PATH, h, deep, "application/json");
    // The server thread may not be answering yet when the first request goes out. A result without
    // a response is retried up to 100 times, 10 ms apart, so startup gets about a second.
    for (int i = 0; !r && i < 100; ++i) {
        std::this_thread::sleep_for(10ms);
        r = c.Post(WEB_HOST_IPC_PATH, h, deep, "application/json");
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body), reply_error(PAGE_JSON_TOO_DEEP));
    // The body is only spaces, so it is bad JSON as well as too large. Expecting the size error
    // shows that the size decides the answer. This refusal has status 413 and still carries a JSON
    // reply the page can read.
    auto big = c.Post(WEB_HOST_IPC_PATH, h, std::string(PAGE_JSON_MAX_BYTES + 10, ' '), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(Json::parse(big->body), reply_error(PAGE_JSON_TOO_LARGE));
    // Still serving, and the policy forbids framing.
    auto ping = c.Post(WEB_HOST_IPC_PATH, h, R"({"cmd":"ping"})", "application/json");
    ASSERT_TRUE(ping);
    EXPECT_EQ(Json::parse(ping->body), reply_ok(nullptr));
    auto page = c.Get("/", httplib::Headers{{"Cookie", std::string(WEB_HOST_COOKIE) + "=" + host.token()}});
    ASSERT_TRUE(page);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    // stop() has to come before join(), because the thread ends only when run() returns.
    host.stop();
    server.join();
    std::filesystem::remove_all(dir);
}

TEST(Handoff, QueryFromTheStartAddress) {
    // An accepted address yields the part from the question mark up to any fragment, with percent
    // escapes left undecoded. A scheme is optional but must be well formed, so one starting with a
    // digit is refused, as is a plain file path. Spaces, line breaks and non-ASCII bytes are
    // refused too. The prefix "?handoff=1&jam=" is 15 characters long, so HANDOFF_MAX_BYTES - 15
    // letters after it reach the limit exactly and are accepted.
    struct Case {
        std::string arg;
        std::string query;  // empty: refused
    } cases[] = {
        {"pellacor://open?handoff=1&action=send&to=abc&amount=1.5", "?handoff=1&action=send&to=abc&amount=1.5"},
        {"?handoff=1&action=jam&jam=AAEC%3D", "?handoff=1&action=jam&jam=AAEC%3D"},
        {"https://pellacor.io/open?handoff=1#frag", "?handoff=1"},
        {"pellacor:?handoff=1", "?handoff=1"},
        {"pellacor://open", ""},
        {"handoff=1&action=send", ""},
        {"?", ""},
        {"?handoff=1&to=a b", ""},
        {"?handoff=1&to=\xc3\xa9", ""},
        {"?handoff=1\n&x=1", ""},
        {"1abc:?handoff=1", ""},
        {"/tmp/x?handoff=1", ""},
        {"?handoff=1&jam=" + std::string(HANDOFF_MAX_BYTES, 'A'), ""},
        {"?handoff=1&jam=" + std::string(HANDOFF_MAX_BYTES - 15, 'A'), "?handoff=1&jam=" + std::string(HANDOFF_MAX_BYTES - 15, 'A')},
    };
    for (const auto& c : cases) {
        auto r = handoff_query(c.arg);
        if (c.query.empty()) {
            EXPECT_FALSE(r.ok()) << c.arg.substr(0, 60);
        } else {
            ASSERT_TRUE(r.ok()) << c.arg.substr(0, 60) << ": " << r.error();
            EXPECT_EQ(*r, c.query);
        }
    }
    // The table only checks that bad input is refused. These two lines check the reason, so an
    // oversized request is not reported as something that is no hand-off at all.
    EXPECT_EQ(handoff_query("?handoff=1&jam=" + std::string(HANDOFF_MAX_BYTES, 'A')).error(), "Hand-off request is too large");
    EXPECT_EQ(handoff_query("nothing").error(), "Not a hand-off request");
}

TEST(SaveFile, AtomicWriteAndCleanNames) {
    auto dir = temp_dir("save");
    // The second content is far longer than the first and has different bytes, so a write that was
    // cut short or mixed with the old file would fail the comparison below.
    const std::vector<std::uint8_t> first = {1, 2, 3}, second(100000, 7);
    auto target = dir / "blob.tx";
    ASSERT_TRUE(write_file_atomically(target, first).ok());
    ASSERT_TRUE(write_file_atomically(target, second).ok()) << "replaces an existing file";
    std::ifstream in(target, std::ios::binary);
    std::vector<std::uint8_t> back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(back, second);
    // A directory in the way of the rename: the error names the step, nothing is left behind.
    std::filesystem::create_directories(dir / "taken" / "x");
    Status st = write_file_atomically(dir / "taken", first);
    ASSERT_FALSE(st.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is left open and shown if the test fails.
    EXPECT_EQ(st.error().rfind("Unable to save the file: cannot replace taken", 0), 0u) << st.error();
    // Here the parent directory does not exist, so the write fails one step earlier, while
    // creating its file.
    st = write_file_atomically(dir / "no" / "such" / "dir.tx", first);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Unable to save the file: cannot create a file in ", 0), 0u) << st.error();
    std::size_t entries = 0;
    // The listing is not recursive, so exactly two entries may remain: blob.tx and taken. The name
    // check points at a leftover temporary file, and the count also catches a stray file with
    // another name.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        ++entries;
        EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u) << "stray " << e.path();
    }
    EXPECT_EQ(entries, 2u);

    // Separators, colons and line breaks are dropped rather than replaced, and leading dots go as
    // well: "../../etc/passwd" becomes "etcpasswd". A name with nothing left, such as "..",
    // becomes "download", and 300 letters are cut to 200.
    struct Case {
        std::string in, out;
    } names[] = {
        {"tx-abc.tx", "tx-abc.tx"},       {"../../etc/passwd", "etcpasswd"}, {"a\\b:c.tx", "abc.tx"},
        {"..", "download"},               {"", "download"},                  {".hidden", "hidden"},
        {"line\nbreak.tx", "linebreak.tx"}, {std::string(300, 'n'), std::string(200, 'n')},
    };
    for (const auto& c : names) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
    std::filesystem::remove_all(dir);
}

namespace {

// A secret the test never holds in the clear: each byte is stored XOR a mask
// and only unmasked while compared, so finding it in memory means someone
// else kept a copy.
struct Masked {
    // Both vectors grow together in push, so byte i of the secret is masked[i] ^ mask[i].
    std::vector<std::uint8_t> masked, mask;
    void push(char c) {
        // A mask of zero would store the byte unchanged, so the draw is repeated until the mask is
        // nonzero.
        std::uint8_t m = 0;
        while (m == 0) RAND_bytes(&m, 1);
        mask.push_back(m);
        masked.push_back(static_cast<std::uint8_t>(c) ^ m);
    }
    std::size_t size() const { return masked.size(); }
    char at(std::size_t i) const { return static_cast<char>(masked[i] ^ mask[i]); }
    // Masks the candidate bytes instead of unmasking the secret, so comparing creates no clear
    // copy in memory. The caller must make sure that size() bytes can be read at p.
    bool matches(const std::uint8_t* p) const {
        for (std::size_t i = 0; i < masked.size(); ++i)
            if ((p[i] ^ mask[i]) != masked[i]) return false;
        return true;
    }
};

// The random part makes a chance match elsewhere in memory practically impossible. The low four
// bits of a random byte pick each digit, and since 256 is a multiple of 16 every digit is equally
// likely.
Masked random_secret(const char* prefix, std::size_t hex_digits) {
    Masked m;
    for (const char* p = prefix; *p; ++p) m.push(*p);
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < hex_digits; ++i) {
        std::uint8_t b = 0;
        RAND_bytes(&b, 1);
        m.push(hex[b & 15]);
    }
    return m;
}

// Every readable mapping of a process (this one by default), read through /proc/PID/mem.
bool found_in_process_memory(const Masked& needle, const std::string& pid = "self") {
    std::ifstream maps("/proc/" + pid + "/maps");
    int mem = ::open(("/proc/" + pid + "/mem").c_str(), O_RDONLY);
    // An unreadable process also gives false, the same answer as a secret that was not found. A
    // false result therefore means something only after a scan has found a copy known to be there.
    if (mem < 0) return false;
    std::vector<std::uint8_t> buf(1 << 20);
    std::string line;
    bool found = false;
    while (!found && std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        // Each line of the maps file starts with an address range in hex and four permission
        // letters. Mappings without read permission are skipped.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r') continue;
        // These mappings are provided by the kernel and hold no program data. The first pattern
        // has no closing bracket, so it also matches longer names that start the same way.
        if (line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        // Steps through one mapping in chunks of up to 1 MiB, each starting needle.size() bytes
        // before the end of the last. With a 43-byte secret, a 4096-byte mapping is read once in
        // full, then its last 43 bytes again. That second read is not longer than the secret, so
        // the step is then the whole read; otherwise it would be zero and the loop would never
        // end.
        for (unsigned long at = lo; at < hi && !found;) {
            std::size_t want = std::min<unsigned long>(buf.size(), hi - at);
            ssize_t n = ::pread(mem, buf.data(), want, static_cast<off_t>(at));
            // A failed or empty read gives up on the rest of this mapping only; the scan goes on
            // with the next one.
            if (n <= 0) break;
            // The bound keeps a comparison from running past the bytes just read, where the buffer
            // still holds an older chunk. Checking the first byte alone avoids a call to matches
            // at nearly every position.
            for (std::size_t i = 0; i + needle.size() <= static_cast<std::size_t>(n); ++i)
                if (buf[i] == static_cast<std::uint8_t>(needle.at(0)) && needle.matches(&buf[i])) {
                    found = true;
                    break;
                }
            // Overlap chunks so a copy across a boundary is seen.
            at += (static_cast<std::size_t>(n) > needle.size()) ? static_cast<std::size_t>(n) - needle.size() : n;
        }
    }
    // The buffer holds whatever was scanned last, including the secret if it was found. Left in
    // freed memory, that copy could make a later scan report a hit of the test's own making.
    std::fill(buf.begin(), buf.end(), 0);
    ::close(mem);
    return found;
}

// Sends {type, <field>: secret, ...extra} as the page would: one message text,
// wiped after the call, the reply wiped after it was looked at.
Json send_secret(CommandRouter& router, const char* type, const char* field, const Masked& secret,
                 const char* extra = "") {
    WipedString text;
    // Reserving room up front keeps the string from growing while the secret is added. Growing
    // would move the text and free the old block.
    text.reserve(512 + secret.size());
    text += R"({"cmd":"vault_message","args":{"message":{"type":")";
    text += type;
    text += R"(",")";
    text += field;
    text += R"(":")";
    // The secret goes in without JSON escaping, so it must not contain quotes, backslashes or
    // control characters.
    for (std::size_t i = 0; i < secret.size(); ++i) text.push_back(secret.at(i));
    text += '"';
    // Extra fields are pasted in as they are, so the caller has to start them with a comma.
    text += extra;
    text += "}}}";
    Json reply = call_text(router, std::string_view(text.data(), text.size()));
    wipe_text(text);
    return reply;
}

}  // namespace

// Takes the password through creating and unlocking the vault, and the phrase through generating
// and importing it, locking after each round. Only then is the test's own memory searched, which
// works because the handler runs in this process.
TEST(Secrets, NothingOfThePasswordOrPhraseRemainsAfterLock) {
    auto dir = temp_dir("secrets");
    auto handler = make_vault_handler(dir);
    CommandRouter router({dir, nullptr, nullptr, handler.get()});
    Masked password = random_secret("pw-", 40);

    Json r = send_secret(router, "vault:newVault", "password", password);
    ASSERT_EQ(r, reply_ok(nullptr)) << r.dump();
    // A fresh phrase from the core, kept masked.
    r = call_text(router, R"({"cmd":"vault_message","args":{"message":{"type":"vault:generateKey"}}})");
    ASSERT_TRUE(r["ok"].get<bool>());
    ASSERT_TRUE(r["value"]["mnemonic"].is_array());
    // Joins the words with single spaces, the form in which the phrase is sent for import. The
    // later scan looks for this whole text, so a single word in memory does not count as a hit.
    Masked phrase;
    for (const auto& w : r["value"]["mnemonic"]) {
        if (phrase.size() != 0) phrase.push(' ');
        // get_ref reads the string inside the reply, so the test makes no clear copy of the word.
        for (char c : w.get_ref<const std::string&>()) phrase.push(c);
    }
    // The reply still holds the phrase in the clear. It is wiped before r is reused, or the test's
    // own copy could be found by the scan.
    wipe_json(r);
    r = send_secret(router, "vault:importWallet", "key", phrase, R"(,"nickname":"Main")");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    wipe_json(r);
    r = call_text(router, R"({"cmd":"vault_message","args":{"message":{"type":"vault:lock"}}})");
    ASSERT_EQ(r, reply_ok(nullptr)) << r.dump();
    // Unlocking sends the password down a second path, so the scan covers what this path leaves
    // behind as well as what creating the vault does.
    r = send_secret(router, "vault:unlock", "password", password);
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    wipe_json(r);
    r = call_text(router, R"({"cmd":"vault_message","args":{"message":{"type":"vault:lock"}}})");
    ASSERT_EQ(r, reply_ok(nullptr)) << r.dump();

    // The scan itself must be able to see: a live copy is found.
    {
        WipedString probe;
        probe.reserve(password.size());
        for (std::size_t i = 0; i < password.size(); ++i) probe.push_back(password.at(i));
        EXPECT_TRUE(found_in_process_memory(password)) << "the scan cannot see the heap";
        // The probe has to be gone before the next scan, which expects to find no copy at all.
        wipe_text(probe);
    }
    EXPECT_FALSE(found_in_process_memory(password)) << "the password is still in memory after lock";
    EXPECT_FALSE(found_in_process_memory(phrase)) << "the recovery phrase is still in memory after lock";
    std::filesystem::remove_all(dir);
}

namespace {

// A running `pellacor --web-host` on a fresh data directory.
struct HostProcess {
    pid_t pid = -1;
    int port = 0;
    std::string token;
    // Starts the program and reads its address and token from the first line it prints. If the
    // pipe fails or the line has no address, port stays 0, which is what a test should check
    // before using the object.
    HostProcess(const std::filesystem::path& dir, const char* handoff) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid = ::fork();
        // The child sends its standard output into the pipe and becomes the program. execl returns
        // only on failure, and _exit then ends the child at once, so it never goes on running the
        // tests as a second copy of the parent.
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::string bin = std::string(PELLACOR_BIN_DIR) + "/pellacor";
            std::string data = dir.string();
            if (handoff)
                ::execl(bin.c_str(), bin.c_str(), "--web-host", "--data-dir", data.c_str(), "--handoff", handoff,
                        static_cast<char*>(nullptr));
            else
                ::execl(bin.c_str(), bin.c_str(), "--web-host", "--data-dir", data.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Reads byte by byte up to the first line break. The parent has closed its own write end
        // by now, so a child that dies early ends the loop with end of file instead of blocking
        // it.
        std::string line;
        char ch = 0;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
        ::close(out[0]);
        auto at = line.find("http://127.0.0.1:");
        if (at == std::string::npos) return;
        std::string url = line.substr(at);
        // The address up to and including the colon is 17 characters long, and stoi stops at the
        // first character after the digits. The token is taken up to the end of the line, so it
        // must be the last thing printed there.
        port = std::stoi(url.substr(17));
        token = url.substr(url.find("token=") + 6);
    }
    // Kills and reaps a child that is still running, also when a test stops early at a failed
    // assertion. A pid of -1 means there is nothing left to do.
    ~HostProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    httplib::Headers headers() const {
        return {{"Cookie", std::string(WEB_HOST_COOKIE) + "=" + token}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    }
};

}  // namespace

// Checks that SIGTERM ends the host quickly and with exit status 0, even with a client still
// connected and a write requested just before.
TEST(WebHostProcess, StopsPromptlyOnSigterm) {
    auto dir = temp_dir("sigterm");
    HostProcess host(dir, "?handoff=1&to=x");
    ASSERT_GT(host.port, 0);
    const pid_t pid = host.pid;
    const int port = host.port;
    const std::string token = host.token;

    // A browser keeps its connection open; the host must not wait for it.
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    httplib::Headers h = {{"Cookie", std::string(WEB_HOST_COOKIE) + "=" + token},
                          {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    auto taken = c.Post(WEB_HOST_IPC_PATH, h, R"({"cmd":"handoff_take","args":{}})", "application/json");
    ASSERT_TRUE(taken);
    // The query given on the command line reaches the page through this command.
    EXPECT_EQ(Json::parse(taken->body), reply_ok("?handoff=1&to=x"));
    auto cfg = c.Post(WEB_HOST_IPC_PATH, h, R"({"cmd":"app_config","args":{}})", "application/json");
    ASSERT_TRUE(cfg);
    EXPECT_EQ(Json::parse(cfg->body)["value"]["nativeSave"], false);
    auto set = c.Post(WEB_HOST_IPC_PATH, h, R"({"cmd":"desktop_storage_set","args":{"items":{"a":1}}})",
                      "application/json");
    ASSERT_TRUE(set);

    // The clock starts before the signal is sent, so the measured time covers the whole shutdown.
    auto t0 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, so this polls every 5 ms and gives up
    // after 5 s instead of hanging.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - t0 < 5s)
        std::this_thread::sleep_for(5ms);
    auto took = std::chrono::steady_clock::now() - t0;
    // Once reaped, the pid may be given to another process, so the destructor must not signal it.
    // If the host is still running, pid stays set and the destructor kills it.
    if (done == pid) host.pid = -1;  // reaped
    ASSERT_EQ(done, pid) << "still running 5 s after SIGTERM";
    // A process killed by the signal itself would fail WIFEXITED, so this requires the host to
    // handle SIGTERM and exit by itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(took, 1s) << "took " << std::chrono::duration<double>(took).count() << " s";
    std::ifstream in(dir / "wallet.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, R"({"a":1})") << "the write finished";
    std::filesystem::remove_all(dir);
}
