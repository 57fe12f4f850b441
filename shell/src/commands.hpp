#pragma once
// The page's only door to native code: an explicit list of commands, each
// answered once with {ok: true, value} or {ok: false, error}. Work runs on
// worker threads; replies may arrive on any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "executor.hpp"
#include "opener.hpp"
#include "proxy.hpp"
#include "vault_handler.hpp"

namespace pellacor::shell {

using Json = nlohmann::json;

struct ShellServices {
    std::filesystem::path data_dir;
    HttpProxy* proxy = nullptr;
    UrlOpener* opener = nullptr;
    VaultMessageHandler* vault = nullptr;
};

class CommandRouter {
public:
    using Reply = std::function<void(Json)>;

    explicit CommandRouter(ShellServices services);
    ~CommandRouter();

    // Runs `command` with `args` (an object) and answers through `reply`
    // exactly once. Unknown commands are refused.
    void dispatch(const std::string& command, const Json& args, Reply reply);

    // A page was loaded or reloaded: the vault session is suspended, so a
    // reload finds the vault locked. Queued behind earlier vault messages.
    void page_loaded();

    // Every command name the page may use.
    static const std::vector<std::string>& command_names();

private:
    void run_vault(const Json& args, Reply reply);
    void run_core_call(const Json& args, Reply reply);
    void run_fetch(const std::string& command, const Json& args, Reply reply);

    ShellServices s_;
    Executor vault_queue_{1};  // messages one at a time, in order
    Executor workers_{2};
};

// Reply envelopes.
Json reply_ok(Json value);
Json reply_error(const std::string& text);

}  // namespace pellacor::shell
