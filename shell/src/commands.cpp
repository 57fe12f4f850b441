/*
 * Routes JSON commands from the page to native code and answers through a callback. Text enters
 * dispatch_text, which splits it into a name and arguments; dispatch checks the arguments and
 * picks a handler from the registry. Handlers answer at once, pass the work to the proxy or save
 * dialog, or post it to workers_, vault_queue_ or device_queue_, so a reply may come after
 * dispatch has returned. Operation and vault arguments travel in a Held, which wipes them when its
 * last owner goes.
 */
#include "commands.hpp"

#include <algorithm>
#include <span>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/secret.hpp"
#include "qr.hpp"
#include "save_file.hpp"

namespace pellacor::shell {

Json reply_ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
Json reply_error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

namespace {

// Arguments and messages may hold secrets: whoever holds them last wipes them.
struct Held {
    Json value;
    explicit Held(Json v) : value(std::move(v)) {}
    ~Held() { wipe_json(value); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};
// The shared pointer can be copied along with a task while the JSON itself stays a single copy to
// wipe.
std::shared_ptr<Held> hold(Json v) { return std::make_shared<Held>(std::move(v)); }

// An operation-table envelope as a command reply; the envelope is consumed.
Json from_envelope(Json env) {
    Json out;
    if (env.is_object() && env.value("success", false)) {
        auto it = env.find("data");
        // Moving the data out leaves null in the envelope, so the wipe below cannot reach the
        // reply. Success without data is answered with null.
        out = reply_ok(it != env.end() ? std::move(*it) : Json(nullptr));
    } else {
        auto it = env.is_object() ? env.find("error") : env.end();
        out = reply_error(it != env.end() && it->is_string() ? it->get<std::string>() : std::string("Operation failed"));
    }
    wipe_json(env);
    return out;
}

bool is_count(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

Result<std::uint64_t> arg_handle(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !is_count(*it)) return Err("Argument rid must be a handle");
    return it->get<std::uint64_t>();
}

// Pairs in a list, not an object, so repeated names and their order survive.
Json headers_json(const HeaderList& headers) {
    Json out = Json::array();
    for (const auto& [k, v] : headers) out.push_back(Json::array({k, v}));
    return out;
}

// Only url is required. Headers, data, maxRedirections and connectTimeout may be missing or null,
// and FetchRequest's defaults then stay.
Result<FetchRequest> parse_fetch(const Json& args) {
    FetchRequest r;
    PELLACOR_ASSIGN(r.url, arg_string(args, "url"));
    if (args.contains("method")) {
        PELLACOR_ASSIGN(r.method, arg_string(args, "method"));
    }
    if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
        if (!it->is_array()) return Err("Argument headers must be a list of name/value pairs");
        for (const auto& h : *it) {
            if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
                return Err("Argument headers must be a list of name/value pairs");
            r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        }
    }
    if (auto it = args.find("data"); it != args.end() && !it->is_null()) {
        if (!it->is_string()) return Err("Argument data must be base64 text");
        auto bytes = base64_decode(it->get<std::string>());
        if (!bytes.ok()) return Err("Argument data must be base64 text");
        r.body = std::string(bytes->begin(), bytes->end());
    }
    if (auto it = args.find("maxRedirections"); it != args.end() && !it->is_null()) {
        if (!is_count(*it)) return Err("Argument maxRedirections must be a non-negative integer");
        // Compared as 64 bits before narrowing, so 4294967297 becomes 20 and does not wrap to 1.
        r.max_redirections = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 20));
    }
    if (auto it = args.find("connectTimeout"); it != args.end() && !it->is_null()) {
        if (!is_count(*it)) return Err("Argument connectTimeout must be a non-negative integer");
        r.connect_timeout_ms = it->get<std::uint64_t>();
    }
    return r;
}

// Device commands -> the operations they run.
struct DeviceCommand {
    const char* command;
    const char* op;
};
// A device command needs a row here and an entry in the registry; without the row run_device
// answers that the signer is unavailable.
constexpr DeviceCommand kDeviceCommands[] = {
    {"device_list", "listDevices"},
    {"device_wallets", "readDeviceWallets"},
    {"device_show_address", "showDeviceAddress"},
    {"device_unlock", "unlockDevice"},
    {"device_lock", "lockDevice"},
    {"device_sign", "signWithDevice"},
};

}  // namespace

struct CommandRouter::Entry {
    const char* name;
    void (CommandRouter::*run)(const std::string& command, Json& args, Reply& reply);
};

// The whole set of commands dispatch accepts; a name not listed is refused. Handlers shared by
// several commands tell them apart by the name passed in.
const std::vector<CommandRouter::Entry>& CommandRouter::registry() {
    static const std::vector<Entry> entries = {
        {"desktop_storage_get", &CommandRouter::run_storage},
        {"desktop_storage_set", &CommandRouter::run_storage},
        {"desktop_storage_remove", &CommandRouter::run_storage},
        {"fetch", &CommandRouter::run_fetch},
        {"fetch_send", &CommandRouter::run_fetch},
        {"fetch_read_body", &CommandRouter::run_fetch},
        {"fetch_cancel", &CommandRouter::run_fetch},
        {"fetch_cancel_body", &CommandRouter::run_fetch},
        {"open_url", &CommandRouter::run_open_url},
        {"qr_svg", &CommandRouter::run_qr},
        {"ping", &CommandRouter::run_ping},
        {"vault_message", &CommandRouter::run_vault},
        {"core_call", &CommandRouter::run_core_call},
        {"app_config", &CommandRouter::run_app_config},
        {"handoff_take", &CommandRouter::run_handoff_take},
        {"save_file", &CommandRouter::run_save_file},
        {"device_list", &CommandRouter::run_device},
        {"device_wallets", &CommandRouter::run_device},
        {"device_show_address", &CommandRouter::run_device},
        {"device_unlock", &CommandRouter::run_device},
        {"device_lock", &CommandRouter::run_device},
        {"device_sign", &CommandRouter::run_device},
    };
    return entries;
}

std::vector<std::string> CommandRouter::command_names() {
    std::vector<std::string> names;
    for (const Entry& e : registry()) names.emplace_back(e.name);
    return names;
}

// Lets core_call reach just stateless and device operations. An operation of another group gets
// the same answer as a name that does not exist.
const OpEntry* CommandRouter::page_operation(const OpTable& table, const std::string& op) {
    const OpEntry* e = table.find(op);
    if (e == nullptr || (e->group != OpGroup::Stateless && e->group != OpGroup::Device)) return nullptr;
    return e;
}

// A table in the services takes the place of the shared one. Queued tasks refer to it, so it has
// to outlive them.
CommandRouter::CommandRouter(ShellServices services)
    : s_(std::move(services)), ops_(s_.ops != nullptr ? *s_.ops : operation_table()) {}

CommandRouter::~CommandRouter() = default;

void CommandRouter::shut_down() {
    workers_.shut_down();
    vault_queue_.shut_down();
}

void CommandRouter::page_loaded() {
    if (!s_.vault) return;
    // Uses the queue that vault messages use, so the suspend takes its turn among them. The answer
    // is dropped because no request is waiting for it.
    vault_queue_.post([this] { (void)s_.vault->handle(Json{{"type", "vault:suspend"}}); });
}

void CommandRouter::dispatch_text(std::string_view text, Reply reply) {
    auto parsed = parse_page_json(text);
    if (!parsed.ok()) return reply(reply_error(parsed.error()));
    Json msg = std::move(parsed).value();
    auto cmd = msg.is_object() ? msg.find("cmd") : msg.end();
    if (!msg.is_object() || cmd == msg.end() || !cmd->is_string()) {
        wipe_json(msg);
        return reply(reply_error("Malformed message"));
    }
    // The name is copied and the arguments are moved out before the message is wiped, so the wipe
    // covers the rest without touching them. Missing args become an empty object.
    std::string name = cmd->get<std::string>();
    auto a = msg.find("args");
    Json args = a != msg.end() ? std::move(*a) : Json::object();
    wipe_json(msg);
    dispatch(name, std::move(args), std::move(reply));
}

// Each early return wipes args itself, because they may hold secrets and no handler will see them.
// Null counts as no arguments.
void CommandRouter::dispatch(const std::string& command, Json args, Reply reply) {
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) {
        wipe_json(args);
        return reply(reply_error("Arguments must be an object"));
    }
    // {cmd, args}: the arguments sit two levels below the message.
    if (Status st = check_page_json(args, PAGE_JSON_MAX_DEPTH - 1); !st.ok()) {
        wipe_json(args);
        return reply(reply_error(st.error()));
    }
    const auto& entries = registry();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return command == e.name; });
    if (it == entries.end()) {
        wipe_json(args);
        return reply(reply_error("Unknown command: " + command.substr(0, 64)));
    }
    (this->*(it->run))(command, args, reply);
    // Handlers move or copy what they keep into their tasks, so this clears what they left behind,
    // such as the base64 text of save_file.
    wipe_json(args);
}

void CommandRouter::run_ping(const std::string&, Json&, Reply& reply) { reply(reply_ok(nullptr)); }

void CommandRouter::run_storage(const std::string& command, Json& args, Reply& reply) {
    // The vault record belongs to the message handler.
    const char* list = command == "desktop_storage_set" ? "items" : "keys";
    if (auto it = args.find(list); it != args.end()) {
        // An object is checked by its member names, an array by its text elements. One match
        // refuses the whole command, so nothing else in the list is stored or removed either.
        bool touches_vault = it->is_object() ? it->contains(VAULT_RECORD_KEY)
                             : it->is_array()
                                 ? std::any_of(it->begin(), it->end(),
                                               [](const Json& k) { return k.is_string() && k.get<std::string>() == VAULT_RECORD_KEY; })
                                 : false;
        if (touches_vault) return reply(reply_error(VAULT_RECORD_REFUSED));
    }
    run_op(ops_, command, std::move(args), std::move(reply), workers_);
}

// Posts one table operation to the given executor and replies from the task. The arguments move
// into a Held, so they are wiped once the task is gone; the table and the router are used by
// reference and must outlive the queue.
void CommandRouter::run_op(const OpTable& table, const std::string& op, Json args, Reply reply, Executor& on) {
    on.post([this, &table, op, held = hold(std::move(args)), reply = std::move(reply)] {
        OpContext ctx{s_.data_dir};
        reply(from_envelope(table.call(op, held->value, ctx)));
    });
}

void CommandRouter::run_vault(const std::string&, Json& args, Reply& reply) {
    auto it = args.find("message");
    if (it == args.end() || !it->is_object()) return reply(reply_error("Argument message must be an object"));
    if (!s_.vault) return reply(reply_error("Vault unavailable"));
    vault_queue_.post([this, held = hold(std::move(*it)), reply = std::move(reply)] {
        Json answer;
        // The page waits for an answer to its message, so an exception is turned into a reply; its
        // text is not passed on.
        try {
            answer = from_envelope(s_.vault->handle(held->value));
        } catch (...) {
            answer = reply_error("Vault unavailable");
        }
        reply(std::move(answer));
    });
}

void CommandRouter::run_core_call(const std::string&, Json& args, Reply& reply) {
    auto op = arg_string(args, "op");
    if (!op.ok()) return reply(reply_error(op.error()));
    const OpEntry* entry = page_operation(ops_, *op);
    if (entry == nullptr) return reply(reply_error("Operation not available: " + op->substr(0, 64)));
    Json op_args = Json::object();
    if (auto it = args.find("args"); it != args.end()) op_args = std::move(*it);
    // Device operations go to the queue run_device uses, so both ways to the signer wait in one
    // line.
    Executor& on = entry->group == OpGroup::Device ? device_queue_ : workers_;
    run_op(ops_, *op, std::move(op_args), std::move(reply), on);
}

void CommandRouter::run_device(const std::string& command, Json& args, Reply& reply) {
    const char* op = nullptr;
    for (const auto& d : kDeviceCommands)
        if (command == d.command) op = d.op;
    // The name is missing from the table when the device operations were not registered, and the
    // group test keeps this path from running an operation of another kind.
    const OpEntry* entry = op != nullptr ? ops_.find(op) : nullptr;
    if (entry == nullptr || entry->group != OpGroup::Device) return reply(reply_error("The hardware signer is unavailable"));
    run_op(ops_, op, std::move(args), std::move(reply), device_queue_);
}

void CommandRouter::run_open_url(const std::string&, Json& args, Reply& reply) {
    auto url = arg_string(args, "url");
    if (!url.ok()) return reply(reply_error(url.error()));
    if (!s_.opener) return reply(reply_error("Link opening is unavailable"));
    workers_.post([this, u = *url, reply = std::move(reply)] {
        Status st = s_.opener->open(u);
        reply(st.ok() ? reply_ok(nullptr) : reply_error(st.error()));
    });
}

void CommandRouter::run_qr(const std::string&, Json& args, Reply& reply) {
    auto text = arg_string(args, "text");
    if (!text.ok()) return reply(reply_error(text.error()));
    workers_.post([t = *text, reply = std::move(reply)] {
        auto svg = qr_svg(t);
        reply(svg.ok() ? reply_ok(*svg) : reply_error(svg.error()));
    });
}

void CommandRouter::run_app_config(const std::string&, Json&, Reply& reply) {
    const AppConfig& c = s_.config;
    reply(reply_ok(Json{{"version", c.version},
                        {"serviceOrigin", c.service_origin},
                        {"explorerUrl", c.explorer_url},
                        {"openerHosts", c.opener_hosts},
                        {"nativeSave", static_cast<bool>(s_.save_dialog)},
                        {"devnet", c.devnet}}));
}

void CommandRouter::run_handoff_take(const std::string&, Json&, Reply& reply) {
    // No inbox and an empty one look the same to the page: a null value, not an error.
    std::optional<std::string> q = s_.handoff ? s_.handoff->take() : std::nullopt;
    reply(reply_ok(q ? Json(std::move(*q)) : Json(nullptr)));
}

// Decodes, asks for a path, then writes on a worker. The bytes and the reply are shared because
// they must survive from this call through the dialog's callback to the worker task.
void CommandRouter::run_save_file(const std::string&, Json& args, Reply& reply) {
    if (!s_.save_dialog) return reply(reply_error(SAVE_UNAVAILABLE));
    auto name = arg_string(args, "name");
    if (!name.ok()) return reply(reply_error(name.error()));
    auto b64 = arg_string(args, "base64");
    if (!b64.ok()) return reply(reply_error(b64.error()));
    auto bytes = base64_decode(*b64);
    // This copy of the text may hold secrets, so it is wiped right after decoding, before a failed
    // decode can return.
    secure_wipe(*b64);
    if (!bytes.ok()) return reply(reply_error("Argument base64 must be base64 text"));
    auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes).value());
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    s_.save_dialog(sanitize_file_name(*name), [this, data, shared_reply](std::optional<std::filesystem::path> path) {
        // Closing the dialog without a choice is a success with saved false, so the page can tell
        // it from a failed write.
        if (!path) return (*shared_reply)(reply_ok(Json{{"saved", false}}));
        workers_.post([data, shared_reply, p = *path] {
            Status st = write_file_atomically(p, *data);
            (*shared_reply)(st.ok() ? reply_ok(Json{{"saved", true}, {"path", p.string()}}) : reply_error(st.error()));
        });
    });
}

// The commands form a sequence: fetch returns a rid, fetch_send takes it and returns the response
// with a rid for the body, or null when there is none, and fetch_read_body takes that one and
// returns a chunk. The two that wait for the network move reply into their callback; the others
// answer before returning.
void CommandRouter::run_fetch(const std::string& command, Json& args, Reply& reply) {
    if (!s_.proxy) return reply(reply_error("The network proxy is unavailable"));
    HttpProxy& proxy = *s_.proxy;
    if (command == "fetch") {
        auto req = parse_fetch(args);
        if (!req.ok()) return reply(reply_error(req.error()));
        auto handle = proxy.fetch(std::move(req).value());
        return reply(handle.ok() ? reply_ok(Json{{"rid", *handle}}) : reply_error(handle.error()));
    }
    auto handle = arg_handle(args);
    if (!handle.ok()) return reply(reply_error(handle.error()));
    if (command == "fetch_send") {
        proxy.send(*handle, [reply = std::move(reply)](Result<FetchResponse> r) {
            if (!r.ok()) return reply(reply_error(r.error()));
            Json v{{"status", r->status},
                   {"statusText", r->status_text},
                   {"url", r->url},
                   {"headers", headers_json(r->headers)},
                   {"rid", r->body ? Json(*r->body) : Json(nullptr)}};
            reply(reply_ok(std::move(v)));
        });
    } else if (command == "fetch_read_body") {
        proxy.read_body(*handle, [reply = std::move(reply)](Result<std::string> chunk) {
            if (!chunk.ok()) return reply(reply_error(chunk.error()));
            const std::string& c = *chunk;
            // JSON text must be UTF-8, while a chunk can hold arbitrary bytes or end inside a
            // character, so it travels as base64.
            reply(reply_ok(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()))));
        });
    } else if (command == "fetch_cancel") {
        proxy.cancel(*handle);
        reply(reply_ok(nullptr));
    } else {
        // Left for fetch_cancel_body, the one remaining name the registry sends here; a new fetch
        // command needs its own branch above.
        proxy.cancel_body(*handle);
        reply(reply_ok(nullptr));
    }
}

}  // namespace pellacor::shell
