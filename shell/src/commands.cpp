#include "commands.hpp"

#include <span>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/ops.hpp"
#include "qr.hpp"

namespace pellacor::shell {

Json reply_ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
Json reply_error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

namespace {

// An operation-table envelope as a command reply.
Json from_envelope(const Json& env) {
    if (env.value("success", false)) return reply_ok(env.contains("data") ? env["data"] : Json(nullptr));
    return reply_error(env.value("error", std::string("Operation failed")));
}

bool is_count(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

Result<std::uint64_t> arg_handle(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !is_count(*it)) return Err("Argument rid must be a handle");
    return it->get<std::uint64_t>();
}

Json headers_json(const HeaderList& headers) {
    Json out = Json::array();
    for (const auto& [k, v] : headers) out.push_back(Json::array({k, v}));
    return out;
}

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
        r.max_redirections = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 20));
    }
    if (auto it = args.find("connectTimeout"); it != args.end() && !it->is_null()) {
        if (!is_count(*it)) return Err("Argument connectTimeout must be a non-negative integer");
        r.connect_timeout_ms = it->get<std::uint64_t>();
    }
    return r;
}

}  // namespace

const std::vector<std::string>& CommandRouter::command_names() {
    static const std::vector<std::string> names = {
        "desktop_storage_get", "desktop_storage_set", "desktop_storage_remove",
        "fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body",
        "open_url", "vault_message", "core_call", "qr_svg", "ping",
    };
    return names;
}

CommandRouter::CommandRouter(ShellServices services) : s_(std::move(services)) {}

CommandRouter::~CommandRouter() = default;

void CommandRouter::page_loaded() {
    if (!s_.vault) return;
    vault_queue_.post([this] { (void)s_.vault->handle(Json{{"type", "vault:suspend"}}); });
}

void CommandRouter::dispatch(const std::string& command, const Json& args_in, Reply reply) {
    Json args = args_in.is_null() ? Json::object() : args_in;
    if (!args.is_object()) return reply(reply_error("Arguments must be an object"));

    if (command == "ping") return reply(reply_ok(nullptr));

    if (command == "desktop_storage_get" || command == "desktop_storage_set" || command == "desktop_storage_remove") {
        workers_.post([this, command, args, reply = std::move(reply)] {
            OpContext ctx{s_.data_dir};
            reply(from_envelope(operation_table().call(command, args, ctx)));
        });
        return;
    }
    if (command == "vault_message") return run_vault(args, std::move(reply));
    if (command == "core_call") return run_core_call(args, std::move(reply));
    if (command == "open_url") {
        auto url = arg_string(args, "url");
        if (!url.ok()) return reply(reply_error(url.error()));
        if (!s_.opener) return reply(reply_error("Link opening is unavailable"));
        workers_.post([this, u = *url, reply = std::move(reply)] {
            Status st = s_.opener->open(u);
            reply(st.ok() ? reply_ok(nullptr) : reply_error(st.error()));
        });
        return;
    }
    if (command == "qr_svg") {
        auto text = arg_string(args, "text");
        if (!text.ok()) return reply(reply_error(text.error()));
        workers_.post([t = *text, reply = std::move(reply)] {
            auto svg = qr_svg(t);
            reply(svg.ok() ? reply_ok(*svg) : reply_error(svg.error()));
        });
        return;
    }
    if (command.rfind("fetch", 0) == 0) return run_fetch(command, args, std::move(reply));
    reply(reply_error("Unknown command: " + command.substr(0, 64)));
}

void CommandRouter::run_vault(const Json& args, Reply reply) {
    auto it = args.find("message");
    if (it == args.end() || !it->is_object()) return reply(reply_error("Argument message must be an object"));
    if (!s_.vault) return reply(reply_error("Vault unavailable"));
    vault_queue_.post([this, message = *it, reply = std::move(reply)] {
        Json answer;
        try {
            answer = from_envelope(s_.vault->handle(message));
        } catch (...) {
            answer = reply_error("Vault unavailable");
        }
        reply(std::move(answer));
    });
}

void CommandRouter::run_core_call(const Json& args, Reply reply) {
    auto op = arg_string(args, "op");
    if (!op.ok()) return reply(reply_error(op.error()));
    const OpEntry* entry = operation_table().find(*op);
    // Only the stateless operations: vault, storage and diagnostics stay out of reach.
    if (entry == nullptr || entry->group != OpGroup::Stateless)
        return reply(reply_error("Operation not available: " + op->substr(0, 64)));
    Json op_args = args.contains("args") ? args["args"] : Json::object();
    workers_.post([this, name = *op, op_args, reply = std::move(reply)] {
        OpContext ctx{s_.data_dir};
        reply(from_envelope(operation_table().call(name, op_args, ctx)));
    });
}

void CommandRouter::run_fetch(const std::string& command, const Json& args, Reply reply) {
    if (!s_.proxy) return reply(reply_error("The network proxy is unavailable"));
    HttpProxy& proxy = *s_.proxy;
    if (command == "fetch") {
        auto req = parse_fetch(args);
        if (!req.ok()) return reply(reply_error(req.error()));
        auto handle = proxy.fetch(std::move(req).value());
        return reply(handle.ok() ? reply_ok(Json{{"rid", *handle}}) : reply_error(handle.error()));
    }
    if (command != "fetch_send" && command != "fetch_read_body" && command != "fetch_cancel" &&
        command != "fetch_cancel_body")
        return reply(reply_error("Unknown command: " + command.substr(0, 64)));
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
            reply(reply_ok(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()))));
        });
    } else if (command == "fetch_cancel") {
        proxy.cancel(*handle);
        reply(reply_ok(nullptr));
    } else {
        proxy.cancel_body(*handle);
        reply(reply_ok(nullptr));
    }
}

}  // namespace pellacor::shell
