#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <future>
#include <thread>

#include "commands.hpp"
#include "pellacor/common/ops.hpp"
#include "web_host.hpp"
#include "test_support.hpp"

using namespace pellacor;
using namespace pellacor::shell;
using namespace std::chrono_literals;

namespace {

std::filesystem::path temp_dir(const char* tag) { return test_support::temp_dir("cmd", tag); }

Json call(CommandRouter& r, const std::string& cmd, const Json& args) {
    // Shared, because a std::promise cannot be copied and would make the callback uncopyable. It
    // also keeps the promise alive for a reply that arrives after the wait below has given up.
    auto prom = std::make_shared<std::promise<Json>>();
    auto fut = prom->get_future();
    r.dispatch(cmd, args, [prom](Json j) { prom->set_value(std::move(j)); });
    // The limit turns a reply that never comes into an ordinary failed comparison instead of a
    // hung test run.
    if (fut.wait_for(10s) != std::future_status::ready) return reply_error("test: no reply");
    return fut.get();
}

// Records every message. "vault:status" reads the stored record through the
// desktop storage (never unlocked), "vault:suspend" succeeds, every other
// message answers "Vault unavailable".
class RecordingHandler : public VaultMessageHandler {
public:
    explicit RecordingHandler(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Json handle(const Json& m) override {
        const std::string type = m.value("type", std::string());
        {
            // The router calls handle() from its vault queue while the test thread reads the list
            // through types(), so both take the lock. It covers only the push, not the storage
            // read below.
            std::lock_guard<std::mutex> lock(mu);
            seen.push_back(type);
        }
        if (type == "vault:suspend") return Json{{"success", true}};
        if (type != "vault:status") return Json{{"success", false}, {"error", "Vault unavailable"}};
        // Goes straight to the operation table: the router's own storage command refuses the vault
        // key, as StorageRefusesTheVaultRecord shows.
        OpContext ctx{dir_};
        Json got = operation_table().call("desktop_storage_get", Json{{"keys", {VAULT_RECORD_KEY}}}, ctx);
        if (!got.value("success", false)) return got;
        // Storage leaves a missing key out of its answer, so presence alone decides: a file with
        // {"quarle_vault_v1":{"kdf":1}} gives exists = true, and a directory without a file gives
        // false.
        const bool exists = got.contains("data") && got["data"].contains(VAULT_RECORD_KEY);
        return Json{{"success", true}, {"data", {{"exists", exists}, {"unlocked", false}}}};
    }
    std::vector<std::string> types() {
        // Returns a copy made under the lock, so the caller can look through it while messages
        // still arrive.
        std::lock_guard<std::mutex> lock(mu);
        return seen;
    }

private:
    std::filesystem::path dir_;
    std::mutex mu;
    std::vector<std::string> seen;
};

// Member order matters: members are built from the top down and destroyed from the bottom up.
// `router` takes the addresses of proxy, opener and vault, so it comes last and goes first;
// `opened` precedes the opener whose lambda fills it.
struct Fixture {
    explicit Fixture(const char* tag)
        : dir(temp_dir(tag)),
          proxy({AllowList({AllowEntry{"https", "api.harrowmere.io", -1}}), {}}),
          opener(AllowList({AllowEntry{"https", "basescan.org", -1}}),
                 [this](const std::string& u) -> Status {
                     opened.push_back(u);
                     return {};
                 }),
          vault(dir),
          router({dir, &proxy, &opener, &vault}) {}
    ~Fixture() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    HttpProxy proxy;
    std::vector<std::string> opened;
    UrlOpener opener;
    RecordingHandler vault;
    CommandRouter router;
};

}  // namespace

// Names are matched whole: a known name with a letter added and the empty name are both unknown,
// and the error repeats the name as sent.
TEST(Commands, UnknownCommandsAreRefused) {
    Fixture f("unknown");
    for (const char* cmd : {"eval", "fetchX", "desktop_storage_clear", "", "open_file", "vault_unlock"}) {
        Json r = call(f.router, cmd, Json::object());
        EXPECT_FALSE(r["ok"].get<bool>()) << cmd;
        EXPECT_EQ(r["error"], std::string("Unknown command: ") + cmd) << cmd;
    }
    // The command exists, so this error comes from the shape of the arguments: an array is refused
    // even when it is empty.
    Json r = call(f.router, "ping", Json::array());
    EXPECT_EQ(r["error"], "Arguments must be an object");
}

// Walks one store through set, get and remove. A null is a stored value, not a deletion: "a" comes
// back as null, while "c", never set, is left out of the answer.
TEST(Commands, DesktopStorageThroughTheOperationTable) {
    Fixture f("storage");
    Json r = call(f.router, "desktop_storage_get", {{"keys", {"a"}}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["value"], Json::object());
    r = call(f.router, "desktop_storage_set", {{"items", {{"b", 1}, {"a", nullptr}}}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    r = call(f.router, "desktop_storage_get", {{"keys", {"a", "b", "c"}}});
    EXPECT_EQ(r["value"], Json({{"a", nullptr}, {"b", 1}}));
    // Removing a key that does not exist ("zz") is no error, and the keys not named stay.
    r = call(f.router, "desktop_storage_remove", {{"keys", {"b", "zz"}}});
    ASSERT_TRUE(r["ok"].get<bool>());
    r = call(f.router, "desktop_storage_get", {{"keys", {"a", "b"}}});
    EXPECT_EQ(r["value"], Json({{"a", nullptr}}));
    // An unreadable file: the text passes through unchanged.
    { std::ofstream(f.dir / "wallet.json", std::ios::trunc) << "[]"; }
    r = call(f.router, "desktop_storage_get", {{"keys", {"a"}}});
    EXPECT_EQ(r, reply_error("Saved wallet data is unreadable. Preserve wallet.json for recovery."));
}

// Follows messages from the router to the recording handler and back. The handler's {success,
// data} envelope reaches the caller as {ok, value}, and its error text passes unchanged.
TEST(Commands, VaultMessagesGoToTheHandlerInOrder) {
    Fixture f("vault");
    Json r = call(f.router, "vault_message", {{"message", {{"type", "vault:status"}}}});
    EXPECT_EQ(r, reply_ok(Json{{"exists", false}, {"unlocked", false}}));
    { std::ofstream(f.dir / "wallet.json", std::ios::trunc) << R"({"quarle_vault_v1":{"kdf":1}})"; }
    // The record was written behind the router's back, so this answer shows that the file is read
    // again for the second status message.
    r = call(f.router, "vault_message", {{"message", {{"type", "vault:status"}}}});
    EXPECT_EQ(r["value"]["exists"], true);
    EXPECT_EQ(r["value"]["unlocked"], false);
    r = call(f.router, "vault_message", {{"message", {{"type", "vault:unlock"}, {"password", "x"}}}});
    EXPECT_EQ(r, reply_error("Vault unavailable"));
    // A bare string is refused by the router before it reaches the handler, so it leaves no entry
    // in the recorded list.
    r = call(f.router, "vault_message", {{"message", "vault:status"}});
    EXPECT_EQ(r, reply_error("Argument message must be an object"));
    f.router.page_loaded();
    call(f.router, "vault_message", {{"message", {{"type", "vault:status"}}}});
    auto types = f.vault.types();
    // Five entries: status, status, unlock, then the suspend from page_loaded() at index 3, then
    // the last status. call() waits for that last reply, and the queue keeps order, so the suspend
    // has been recorded by now.
    ASSERT_EQ(types.size(), 5u);
    EXPECT_EQ(types[3], "vault:suspend") << "a page load suspends the session, in order";
}

// Walks the real table group by group, so an operation added later to the storage, wallet or
// diagnostic group is covered without a change here.
TEST(Commands, CoreCallReachesStatelessOperationsOnly) {
    Fixture f("core");
    for (const auto& name : operation_table().names(OpGroup::Storage)) {
        Json r = call(f.router, "core_call", {{"op", name}, {"args", Json::object()}});
        EXPECT_EQ(r, reply_error("Operation not available: " + name)) << name;
    }
    for (const auto& name : operation_table().names(OpGroup::Wallet)) {
        Json r = call(f.router, "core_call", {{"op", name}, {"args", Json::object()}});
        EXPECT_EQ(r, reply_error("Operation not available: " + name)) << name;
    }
    for (const auto& name : operation_table().names(OpGroup::Diagnostic)) {
        Json r = call(f.router, "core_call", {{"op", name}, {"args", Json::object()}});
        EXPECT_EQ(r, reply_error("Operation not available: " + name)) << name;
    }
    // Reached, and answering its own error text unwrapped.
    EXPECT_EQ(call(f.router, "core_call", {{"op", "toWalletTxJam"}, {"args", Json::object()}}),
              reply_error("Missing argument: base64Jam"));
    // An operation that does not exist gets the same words as one that is closed to the page, so
    // the reply does not tell the two apart.
    Json r = call(f.router, "core_call", {{"op", "no.such.op"}});
    EXPECT_EQ(r, reply_error("Operation not available: no.such.op"));
    // Empty arguments make many operations fail, which is fine here: the loop checks only the
    // shape of the reply. A failure has a text error and no value; a success has a value that is
    // not itself a {success, ...} object.
    for (const auto& name : operation_table().names(OpGroup::Stateless)) {
        Json r2 = call(f.router, "core_call", {{"op", name}, {"args", Json::object()}});
        // Empty arguments: each operation answers its own error text, unwrapped.
        ASSERT_TRUE(r2.contains("ok")) << name;
        if (!r2["ok"].get<bool>()) {
            EXPECT_TRUE(r2["error"].is_string()) << name;
            EXPECT_FALSE(r2.contains("value")) << name;
        } else {
            EXPECT_FALSE(r2["value"].is_object() && r2["value"].contains("success")) << name << ": no nested envelope";
        }
    }
}

TEST(Commands, OpenUrlAndQr) {
    Fixture f("open");
    // An extra "with" argument set to null is accepted, and success carries a null value.
    EXPECT_EQ(call(f.router, "open_url", {{"url", "https://basescan.org/tx/0x1"}, {"with", nullptr}}), reply_ok(nullptr));
    EXPECT_EQ(call(f.router, "open_url", {{"url", "https://evil.com/"}}),
              reply_error("URL not allowed: evil.com is not on the allow-list"));
    // One entry after two calls: the refused address never reached the recording lambda.
    ASSERT_EQ(f.opened, std::vector<std::string>{"https://basescan.org/tx/0x1"});

    Json r = call(f.router, "qr_svg", {{"text", "nockchain:abc?amount=1"}});
    ASSERT_TRUE(r["ok"].get<bool>());
    std::string svg = r["value"];
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("<path"), std::string::npos);
    // A QR code holds at most 2953 bytes, at its largest size and lowest error correction.
    // Lower-case letters need byte mode, so 3000 of them cannot fit.
    EXPECT_EQ(call(f.router, "qr_svg", {{"text", std::string(3000, 'a')}}), reply_error("Text is too long for a QR code"));
}

TEST(Commands, FetchThroughTheRouter) {
    Fixture f("fetch");
    // The allow-list is applied in the first step already: the refusal comes back from "fetch"
    // itself, before a handle is given out.
    EXPECT_EQ(call(f.router, "fetch", {{"url", "https://example.com/"}, {"method", "GET"}}),
              reply_error("URL not allowed: example.com is not on the allow-list"));
    // The host is allowed here, so what fails is the body: "@@" is not base64.
    EXPECT_EQ(call(f.router, "fetch", {{"url", "https://api.harrowmere.io/"}, {"data", "@@"}}),
              reply_error("Argument data must be base64 text"));
    // "e30=" is base64 for "{}". The answer is only a handle; the test cancels it without calling
    // fetch_send, so it expects no response from the service.
    Json r = call(f.router, "fetch", {{"url", "https://api.harrowmere.io/rpc"}, {"method", "POST"},
                                      {"headers", Json::array({Json::array({"content-type", "application/json"})})}, {"data", "e30="},
                                      {"maxRedirections", 0}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_TRUE(r["value"]["rid"].is_number_unsigned());
    EXPECT_EQ(call(f.router, "fetch_cancel", {{"rid", r["value"]["rid"]}}), reply_ok(nullptr));
    // The two errors differ on purpose in the checks: a number that matches no handle is unknown,
    // while text is not a handle at all.
    EXPECT_EQ(call(f.router, "fetch_read_body", {{"rid", 12345}}), reply_error("Unknown body handle"));
    EXPECT_EQ(call(f.router, "fetch_send", {{"rid", "x"}}), reply_error("Argument rid must be a handle"));
}

// Drives a live host over a real socket, first without the token, then with it, then with one
// header wrong at a time. Port 0 lets the system pick a free port, so parallel runs do not
// collide.
TEST(WebHost, TokenOriginAndPolicy) {
    Fixture f("webhost");
    WebHost host(test_assets(), f.router, content_security_policy("https://api.harrowmere.io"));
    auto port = host.bind(0);
    ASSERT_TRUE(port.ok()) << port.error();
    // run() blocks until stop(), so it needs its own thread.
    std::thread server([&] { host.run(); });
    // Waits until the server answers. Any HTTP reply ends the loop, and the 403 for a missing
    // token will do; only a failed connection makes the result false.
    while (true) {
        httplib::Client probe("127.0.0.1", *port);
        if (probe.Get("/")) break;
        std::this_thread::sleep_for(5ms);
    }
    httplib::Client c("127.0.0.1", *port);
    const std::string origin = "http://127.0.0.1:" + std::to_string(*port);

    auto no_token = c.Get("/");
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 403);
    auto wrong = c.Get("/?token=0000");
    EXPECT_EQ(wrong->status, 403);

    // The client does not follow redirects by default, so the 303 and its headers can be examined
    // directly. Location is "/" without the query, which takes the token out of the URL.
    auto first = c.Get(("/?token=" + host.token()).c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    std::string cookie = first->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // httplib's client keeps no cookies between requests, so the cookie is sent by hand from here
    // on.
    httplib::Headers auth = {{"Cookie", std::string(WEB_HOST_COOKIE) + "=" + host.token()}};

    auto page = c.Get("/", auth);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), content_security_policy("https://api.harrowmere.io"));
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto missing = c.Get("/nope.js", auth);
    EXPECT_EQ(missing->status, 404);

    const std::string body = R"({"cmd":"vault_message","args":{"message":{"type":"vault:status"}}})";
    httplib::Headers ipc = auth;
    // The page's own origin is needed besides the cookie: the POST route compares it with the
    // host's address and port.
    ipc.emplace("Origin", origin);
    auto ok = c.Post(WEB_HOST_IPC_PATH, ipc, body, "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(Json::parse(ok->body), reply_ok(Json{{"exists", false}, {"unlocked", false}}));

    httplib::Headers evil = auth;
    evil.emplace("Origin", "http://evil.example");
    auto refused = c.Post(WEB_HOST_IPC_PATH, evil, body, "application/json");
    // A wrong origin is answered in the reply envelope, unlike a wrong Host or token, which ends
    // in a plain 403 before routing. The test therefore reads the body here and not the status.
    EXPECT_EQ(Json::parse(refused->body), reply_error("Message refused: unknown origin"));

    // Copies the headers of the accepted call, valid cookie and origin included, so the foreign
    // Host is the only reason left for the 403.
    httplib::Headers rebinding = ipc;
    rebinding.emplace("Host", "evil.example:" + std::to_string(*port));
    httplib::Client c2("127.0.0.1", *port);
    auto rebound = c2.Post(WEB_HOST_IPC_PATH, rebinding, body, "application/json");
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);

    // stop() has to come before join(), because it is what makes run() return.
    host.stop();
    server.join();
    auto types = f.vault.types();
    // The GET of "/" queued the suspend before the status message was posted. That message has
    // been answered, so the suspend is already in the list.
    EXPECT_NE(std::find(types.begin(), types.end(), "vault:suspend"), types.end()) << "page load suspends the session";
}

namespace {

// The core's operations with stand-in device operations that echo what they
// were given, and one device operation outside the device group.
const OpTable& echo_device_table() {
    // Built once, on first use, and kept for the life of the process, because Services hands out
    // its address. The lambdas may hold `name` as a plain pointer, since string literals live just
    // as long.
    static const OpTable t = [] {
        OpTable table;
        register_core_ops(table);
        for (const char* name :
             {"listDevices", "readDeviceWallets", "showDeviceAddress", "unlockDevice", "lockDevice", "signWithDevice"})
            table.add(name, OpGroup::Device, [name](const Json& args, OpContext&) -> Result<Json> {
                return Json{{"op", name}, {"args", args}};
            });
        // Named like a device operation but registered in the wallet group, so it shows that the
        // gate decides by group and not by name.
        table.add("wipeDevice", OpGroup::Wallet, [](const Json&, OpContext&) -> Result<Json> { return Json("wiped"); });
        return table;
    }();
    return t;
}

// Holds what a router made from make() points back to: the inbox, the list of suggested names and
// the answer of the save dialog. An empty `save_to` plays the user who cancels.
struct Services {
    std::filesystem::path dir;
    HandoffInbox inbox;
    std::vector<std::string> suggested;
    std::optional<std::filesystem::path> save_to;
    explicit Services(const char* tag) : dir(temp_dir(tag)) {}
    ~Services() { std::filesystem::remove_all(dir); }
    // Proxy, opener and vault handler stay null, so these routers are for the other commands.
    // Without `native_save` the dialog is left unset, which is how the router learns that saving
    // is not available.
    ShellServices make(bool native_save) {
        ShellServices s{dir, nullptr, nullptr, nullptr};
        s.config = AppConfig{"1.0.7", "https://api.harrowmere.io", "https://harrowmere.io", {"harrowmere.io", "basescan.org"}, false};
        s.handoff = &inbox;
        s.ops = &echo_device_table();
        if (native_save)
            s.save_dialog = [this](const std::string& name, std::function<void(std::optional<std::filesystem::path>)> done) {
                suggested.push_back(name);
                done(save_to);
            };
        return s;
    }
};

}  // namespace

// Compares the published names with a fixed list, then dispatches them. The first part catches a
// command added or dropped without a change here, the second a name that is listed but not
// handled.
TEST(Commands, RegistryNamesAreExactlyTheDispatchedCommands) {
    Services sv("registry");
    CommandRouter router(sv.make(true));
    auto names = CommandRouter::command_names();
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<std::string> contract = {
        "app_config", "core_call", "desktop_storage_get", "desktop_storage_remove", "desktop_storage_set",
        "device_list", "device_lock", "device_show_address", "device_sign", "device_unlock", "device_wallets", "fetch", "fetch_cancel",
        "fetch_cancel_body", "fetch_read_body", "fetch_send", "handoff_take", "open_url", "ping", "qr_svg",
        "save_file", "vault_message"};
    EXPECT_EQ(sorted, contract);
    // adjacent_find sees only neighbours, so it finds duplicates only because the names were
    // sorted first.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a name listed twice";
    // Every listed name is dispatched (answers something other than "Unknown command").
    for (const auto& name : names) {
        if (name == "save_file") continue;  // would open the (stand-in) dialog; covered below
        // With empty arguments and null services an error is an acceptable answer; the loop rules
        // out just one, "Unknown command".
        Json r = call(router, name, Json::object());
        ASSERT_TRUE(r.contains("ok")) << name;
        if (!r["ok"].get<bool>()) {
            EXPECT_EQ(r["error"].get<std::string>().rfind("Unknown command", 0), std::string::npos) << name;
        }
    }
}

// Tests the gate itself, without a router: page_operation() returns the table entry when the page
// may run it and null otherwise.
TEST(Commands, GateLetsThePageReachOnlyStatelessAndNamedOperations) {
    const OpTable& dev = echo_device_table();
    // The group each reachable operation has; refused ones have none.
    struct Case {
        const char* op;
        std::optional<OpGroup> group;
    } cases[] = {
        {"cheetahPkhB58", OpGroup::Stateless},  {"toRawTxJam", OpGroup::Stateless},
        {"toWalletTxJam", OpGroup::Stateless},  {"createAndSignTx", std::nullopt},
        {"unlockVault", std::nullopt},          {"exportWallet", std::nullopt},
        {"desktop_storage_set", std::nullopt},  {"dev.schnorrSign", std::nullopt},
        {"listDevices", OpGroup::Device},       {"signWithDevice", OpGroup::Device},
        {"wipeDevice", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const OpEntry* e = CommandRouter::page_operation(dev, c.op);
        // A null entry becomes an empty optional, so one comparison covers both whether the
        // operation is reachable and which group it is in.
        EXPECT_EQ(e != nullptr ? std::optional(e->group) : std::nullopt, c.group) << c.op;
    }
    // This process's own table holds no device operations.
    EXPECT_EQ(CommandRouter::page_operation(operation_table(), "signWithDevice"), nullptr);
}

// The echo operations return their own name and arguments, so one comparison shows that a command
// picked the right operation and passed its arguments on unchanged.
TEST(Commands, DeviceCommandsRunTheDeviceOperations) {
    Services sv("device");
    CommandRouter router(sv.make(false));
    struct Case {
        const char* command;
        const char* op;
    } cases[] = {{"device_list", "listDevices"},
                 {"device_wallets", "readDeviceWallets"},
                 {"device_show_address", "showDeviceAddress"},
                 {"device_unlock", "unlockDevice"},
                 {"device_lock", "lockDevice"},
                 {"device_sign", "signWithDevice"}};
    const Json args{{"slot", 2}, {"address", "abc"}};
    for (const auto& c : cases) {
        Json r = call(router, c.command, args);
        EXPECT_EQ(r, reply_ok(Json{{"op", c.op}, {"args", args}})) << c.command;
    }
    // Through core_call too, by the gate; the device's other operations stay out.
    EXPECT_EQ(call(router, "core_call", {{"op", "signWithDevice"}, {"args", {{"address", "x"}}}}),
              reply_ok(Json{{"op", "signWithDevice"}, {"args", {{"address", "x"}}}}));
    // Registered in the table, yet refused with the same text as an operation that does not exist.
    EXPECT_EQ(call(router, "core_call", {{"op", "wipeDevice"}}), reply_error("Operation not available: wipeDevice"));

    // No operation table is set here, so the device command reports a missing signer instead of an
    // unknown command.
    CommandRouter bare({sv.dir, nullptr, nullptr, nullptr});
    EXPECT_EQ(call(bare, "device_list", Json::object()), reply_error("The hardware signer is unavailable"));
}

// The record shares its file with ordinary keys, so the storage commands have to pick it out by
// name. Set, remove and even get refuse it.
TEST(Commands, StorageRefusesTheVaultRecord) {
    Fixture f("vaultkey");
    { std::ofstream(f.dir / "wallet.json", std::ios::trunc) << R"({"quarle_vault_v1":{"kdf":1},"x":1})"; }
    const Json refused = reply_error("The vault record can only be changed through vault messages");
    EXPECT_EQ(call(f.router, "desktop_storage_set", {{"items", {{"quarle_vault_v1", nullptr}}}}), refused);
    // A batch is refused as a whole: "y" and, below, the removal of "x" would be allowed alone,
    // but are dropped with the vault key.
    EXPECT_EQ(call(f.router, "desktop_storage_set", {{"items", {{"y", 1}, {"quarle_vault_v1", {{"kdf", 2}}}}}}), refused);
    EXPECT_EQ(call(f.router, "desktop_storage_remove", {{"keys", {"x", "quarle_vault_v1"}}}), refused);
    EXPECT_EQ(call(f.router, "desktop_storage_get", {{"keys", {"quarle_vault_v1"}}}), refused);
    // Reads the raw bytes instead of asking the router, so even a rewrite with the same content in
    // another layout would show.
    std::ifstream in(f.dir / "wallet.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, R"({"quarle_vault_v1":{"kdf":1},"x":1})") << "nothing was written";
    // The refusal is tied to the key, not to the file: "x" beside it can still be read.
    EXPECT_EQ(call(f.router, "desktop_storage_get", {{"keys", {"x"}}}), reply_ok(Json{{"x", 1}}));
}

// nativeSave is not part of the AppConfig given to the router: it follows from whether a save
// dialog was supplied, as the two routers show. The other fields come back as configured.
TEST(Commands, AppConfigAndHandoffTake) {
    Services sv("config");
    {
        CommandRouter router(sv.make(true));
        EXPECT_EQ(call(router, "app_config", Json::object()),
                  reply_ok(Json{{"version", "1.0.7"},
                                {"serviceOrigin", "https://api.harrowmere.io"},
                                {"explorerUrl", "https://harrowmere.io"},
                                {"openerHosts", {"harrowmere.io", "basescan.org"}},
                                {"nativeSave", true},
                                {"devnet", false}}));
        EXPECT_EQ(call(router, "handoff_take", Json::object()), reply_ok(nullptr));
        // Two links arrive before the page asks. The inbox keeps one, so the later replaces the
        // earlier, and taking it leaves the inbox empty.
        sv.inbox.put("?handoff=1&action=send&to=a");
        sv.inbox.put("?handoff=1&action=send&to=b");
        EXPECT_EQ(call(router, "handoff_take", Json::object()), reply_ok("?handoff=1&action=send&to=b")) << "the newest";
        EXPECT_EQ(call(router, "handoff_take", Json::object()), reply_ok(nullptr)) << "taken once";
    }
    CommandRouter no_save(sv.make(false));
    EXPECT_EQ(call(no_save, "app_config", Json::object())["value"]["nativeSave"], false);
    // The arguments are valid, so the error can only come from the missing dialog.
    EXPECT_EQ(call(no_save, "save_file", {{"name", "a.tx"}, {"base64", "AAEC"}}),
              reply_error("Saving files is not available here"));
}

// The name from the page is only a suggestion for the dialog; the file goes to the path the dialog
// returns.
TEST(Commands, SaveFileWritesWhereTheUserChose) {
    Services sv("save");
    CommandRouter router(sv.make(true));
    sv.save_to = sv.dir / "out.tx";
    // "../../etc/pay ment.tx" loses its slashes and leading dots and becomes "etcpay ment.tx"; the
    // space and the dot of the extension stay. The base64 text decodes to the five bytes 0 to 4.
    Json r = call(router, "save_file", {{"name", "../../etc/pay ment.tx"}, {"base64", "AAECAwQ="}});
    EXPECT_EQ(r, reply_ok(Json{{"saved", true}, {"path", (sv.dir / "out.tx").string()}}));
    ASSERT_EQ(sv.suggested.size(), 1u);
    EXPECT_EQ(sv.suggested[0], "etcpay ment.tx") << "no directories in the suggested name";
    std::ifstream in(sv.dir / "out.tx", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(bytes, std::string("\x00\x01\x02\x03\x04", 5));

    sv.save_to.reset();
    // Cancelling is a normal outcome, not an error: the reply is ok with saved = false and no
    // path.
    EXPECT_EQ(call(router, "save_file", {{"name", "b.tx"}, {"base64", "AAEC"}}), reply_ok(Json{{"saved", false}}));
    EXPECT_EQ(call(router, "save_file", {{"name", "b.tx"}, {"base64", "@@"}}),
              reply_error("Argument base64 must be base64 text"));
    EXPECT_EQ(call(router, "save_file", {{"base64", "AAEC"}}), reply_error("Missing argument: name"));
    // The parent directory does not exist, so the write fails. Only the start of the error is
    // compared, which leaves the rest of the text free.
    sv.save_to = sv.dir / "missing" / "c.tx";
    r = call(router, "save_file", {{"name", "c.tx"}, {"base64", "AAEC"}});
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(r["error"].get<std::string>().rfind("Unable to save the file: ", 0), 0u) << r.dump();
}
