#pragma once
// The page's only door to native code: one registry of commands (name ->
// handler), each answered once with {ok: true, value} or {ok: false, error}.
// The same registry lists the command names, so what the page may call and
// what is dispatched cannot drift apart. Work runs on worker threads; replies
// may arrive on any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "executor.hpp"
#include "handoff.hpp"
#include "opener.hpp"
#include "page_json.hpp"
#include "pellacor/common/ops.hpp"
#include "proxy.hpp"
#include "vault_handler.hpp"

namespace pellacor::shell {

using Json = nlohmann::json;

// The storage key of the vault record: only vault messages change it.
inline constexpr const char* VAULT_RECORD_KEY = "quarle_vault_v1";
inline constexpr const char* VAULT_RECORD_REFUSED = "The vault record can only be changed through vault messages";
inline constexpr const char* SAVE_UNAVAILABLE = "Saving files is not available here";

// What app_config answers.
struct AppConfig {
    std::string version;
    std::string service_origin;  // no trailing "/"
    std::string explorer_url;
    std::vector<std::string> opener_hosts;
    bool devnet = false;
};

// Asks the user where to save a file named `suggested`; calls `done` once with
// the chosen path, or nothing when the user cancelled. May answer on any thread.
using SaveDialog =
    std::function<void(const std::string& suggested, std::function<void(std::optional<std::filesystem::path>)> done)>;

struct ShellServices {
    std::filesystem::path data_dir;
    HttpProxy* proxy = nullptr;
    UrlOpener* opener = nullptr;
    VaultMessageHandler* vault = nullptr;
    AppConfig config{};
    HandoffInbox* handoff = nullptr;
    SaveDialog save_dialog{};  // empty: no native saving (the web host)
    // The operation table; null: the process's operation_table(). The device
    // commands run its OpGroup::Device operations and fail without them.
    const OpTable* ops = nullptr;
};

class CommandRouter {
public:
    using Reply = std::function<void(Json)>;

    explicit CommandRouter(ShellServices services);
    ~CommandRouter();

    // Runs `command` with `args` (an object) and answers through `reply`
    // exactly once. Unknown commands, and arguments beyond the JSON limits,
    // are refused.
    void dispatch(const std::string& command, Json args, Reply reply);

    // One message text from the page, {cmd, args}: bounded, parsed, dispatched.
    // The text is wiped once parsed, and so are the parsed arguments after use.
    void dispatch_text(std::string_view text, Reply reply);

    // A page was loaded or reloaded: the vault session is suspended, so a
    // reload finds the vault locked. Queued behind earlier vault messages.
    void page_loaded();

    // Stops taking commands: queued work is dropped, work in progress (a
    // storage write, a vault message) is finished. Replies still pending are
    // never sent. For the process's exit.
    void shut_down();

    // Every command name the page may use (the registry's names).
    static std::vector<std::string> command_names();

    // The gate: the entry of `op` in `table` when the page may run it through
    // core_call; null when refused. The page reaches the Stateless operations
    // and the hardware signer's (OpGroup::Device: the device holds the key and
    // the user confirms on it); vault, storage and diagnostics stay out.
    static const OpEntry* page_operation(const OpTable& table, const std::string& op);

private:
    struct Entry;
    static const std::vector<Entry>& registry();

    void run_storage(const std::string& command, Json& args, Reply& reply);
    void run_fetch(const std::string& command, Json& args, Reply& reply);
    void run_open_url(const std::string& command, Json& args, Reply& reply);
    void run_qr(const std::string& command, Json& args, Reply& reply);
    void run_ping(const std::string& command, Json& args, Reply& reply);
    void run_vault(const std::string& command, Json& args, Reply& reply);
    void run_core_call(const std::string& command, Json& args, Reply& reply);
    void run_app_config(const std::string& command, Json& args, Reply& reply);
    void run_handoff_take(const std::string& command, Json& args, Reply& reply);
    void run_save_file(const std::string& command, Json& args, Reply& reply);
    void run_device(const std::string& command, Json& args, Reply& reply);
    void run_op(const OpTable& table, const std::string& op, Json args, Reply reply, Executor& on);

    ShellServices s_;
    const OpTable& ops_;
    Executor vault_queue_{1};   // messages one at a time, in order
    Executor device_queue_{1};  // one device conversation at a time
    Executor workers_{2};
};

// Reply envelopes.
Json reply_ok(Json value);
Json reply_error(const std::string& text);

}  // namespace pellacor::shell
