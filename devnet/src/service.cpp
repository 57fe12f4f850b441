/*
 * Serves the devnet over HTTP on 127.0.0.1. start() restores the saved state or creates the
 * genesis notes, registers the routes, binds the port, then runs the listener and, if a block
 * interval is set, a miner on their own threads, which stop() joins. A JSON-RPC body goes through
 * handle_rpc, which settles the API key, and call, which looks the method up in the Methods
 * registry; the gRPC-web routes submit to the same ledger. Handlers and miner share ledger_, auth_
 * and faults_, and save() writes the first two to the state file when one is configured.
 */
#include "service.hpp"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "grpc_web.hpp"
#include "nockchain/public/v2/nockchain.pb.h"
#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/common/json_bounded.hpp"
#include "pellacor/common/registry.hpp"
#include "pellacor/messages/login.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/proto/convert.hpp"
#include "timefmt.hpp"

namespace pellacor::devnet {

using nlohmann::json;

namespace {

// gRPC-web posts to "/package.Service/Method", so these strings have to match the protobuf package
// and service names that clients were generated from.
constexpr const char* GRPC_SEND_PATH = "/nockchain.public.v2.NockchainService/WalletSendTransaction";
constexpr const char* GRPC_ACCEPTED_PATH = "/nockchain.public.v2.NockchainService/TransactionAccepted";
// 8 MiB (8 * 1048576 = 8388608 bytes). It bounds both what the HTTP server reads and what the JSON
// parser accepts for a request.
constexpr std::size_t MAX_BODY = 8u << 20;
constexpr std::size_t MAX_HISTORY_LIMIT = 1000;
// Request bodies nest only a few levels; anything deeper is refused before
// a value is built (copying and printing a value recurse once per level).
constexpr std::size_t MAX_REQUEST_DEPTH = 32;

// JSON-RPC 2.0 error codes.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int SERVER_ERROR = -32000;

// `id` is null when the request was too broken to read one from it.
json rpc_error(const json& id, int code, const std::string& message) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The params object: the first element of a list, the object itself, or {}.
std::optional<json> params_object(const json& req) {
    // Only the first element of a list is looked at, so [{"id": "x"}, 5] gives {"id": "x"}. A
    // scalar, or a list that starts with something else, gives nothing, which the caller reports
    // as INVALID_PARAMS.
    auto it = req.find("params");
    if (it == req.end() || it->is_null()) return json::object();
    if (it->is_object()) return *it;
    if (it->is_array()) {
        if (it->empty()) return json::object();
        if ((*it)[0].is_object()) return (*it)[0];
    }
    return std::nullopt;
}

// A member of another type counts as absent, so handlers answer "is required" for both cases.
std::optional<std::string> string_param(const json& p, const char* name) {
    auto it = p.find(name);
    if (it == p.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Accepts a non-negative integer or its decimal text, so 12 and "12" both give 12. Negative
// numbers, fractions and text such as "+5" or "1e3" give nothing.
std::optional<std::uint64_t> uint_param(const json& p, const char* name) {
    auto it = p.find(name);
    if (it == p.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // A JSON integer may also be held in signed form; the sign is tested before converting, since
    // -1 read as unsigned would become a huge value.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        // 19 digits always fit: the largest, 9999999999999999999, is below 2^64 - 1 =
        // 18446744073709551615, so std::stoull cannot throw out_of_range. A 20-digit number is
        // refused even if it would fit.
        if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return std::stoull(s);
    }
    return std::nullopt;
}

// The prefix is matched with its exact case. A header without it, or with nothing after it, yields
// an empty key.
std::string bearer_key(const std::string& header) {
    const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return "";
    return header.substr(prefix.size());
}

// Walks the "a=1; b=2" list of a Cookie header and gives the first match. For "a=1; sid=xyz" and
// the name "sid", the second part is " sid=xyz"; dropping the space leaves "sid=xyz", and what
// follows the "=" is "xyz".
std::string cookie_value(const std::string& header, const std::string& name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(pos, end - pos);
        auto b = part.find_first_not_of(' ');
        if (b != std::string::npos) part = part.substr(b);
        // The length test comes first so that part[name.size()] is in range. Requiring "=" there
        // keeps "sid" from matching "sid2=...".
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return "";
}

bool is_loopback(const std::string& addr) {
    return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

void json_answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Answers a refused request with its status and {"error": its text}.
void refuse(httplib::Response& res, const HttpError& e) { json_answer(res, e.status, {{"error", e.message}}); }

// The network's ErrorCode for a refusal with a gRPC status.
nockchain::common::v1::ErrorCode error_code_of(GrpcStatus status) {
    using nockchain::common::v1::ErrorCode;
    // Several statuses share one code, so a client that reads the `error` member has to tell
    // AlreadyExists from InvalidArgument by the message. Statuses not listed become an internal
    // error.
    switch (status) {
        case GrpcStatus::InvalidArgument:
        case GrpcStatus::AlreadyExists:
        case GrpcStatus::FailedPrecondition: return ErrorCode::ERROR_CODE_INVALID_REQUEST;
        case GrpcStatus::NotFound: return ErrorCode::ERROR_CODE_NOT_FOUND;
        case GrpcStatus::PermissionDenied:
        case GrpcStatus::Unauthenticated: return ErrorCode::ERROR_CODE_PERMISSION_DENIED;
        case GrpcStatus::Unavailable: return ErrorCode::ERROR_CODE_TIMEOUT;
        default: return ErrorCode::ERROR_CODE_INTERNAL_ERROR;
    }
}

// The JSON object of a sign-in or admin request body (empty: {}); otherwise
// answers 400 with the reason and gives nothing.
std::optional<json> request_object(const std::string& body, httplib::Response& res) {
    if (body.empty()) return json::object();
    auto parsed = parse_json_bounded(body, MAX_REQUEST_DEPTH, MAX_BODY);
    // Errors that start with JSON_ERR_INVALID mean the text is not JSON and fall through to the
    // general message below. Any other error, such as nesting beyond the limit, is shown as it is
    // so the caller learns which bound was hit.
    if (!parsed.ok() && parsed.error().rfind(JSON_ERR_INVALID, 0) != 0) {
        json_answer(res, 400, {{"error", parsed.error()}});
        return std::nullopt;
    }
    if (!parsed.ok() || !parsed->is_object()) {
        json_answer(res, 400, {{"error", "request body must be a JSON object"}});
        return std::nullopt;
    }
    return std::move(parsed).value();
}

}  // namespace

// Nothing is bound, loaded or started here; that waits for start(), which can report failure.
// auth_ receives its signature and address checks as callbacks.
Service::Service(Config cfg)
    : cfg_(std::move(cfg)),
      auth_(verify_login_signature,
            [](const std::string& a) -> Status {
                // The parsed address is dropped; only whether parsing failed matters here.
                PELLACOR_TRY(parse_address(a));
                return {};
            }),
      server_(std::make_unique<httplib::Server>()) {}

// Harmless after an explicit stop(), because a second call finds stopping_ set and returns.
// Without it a joinable std::thread member would end the process when destroyed.
Service::~Service() { stop(); }

// Threads start only after everything that can fail has succeeded, so an error return leaves
// nothing running.
Status Service::start() {
    for (const auto& f : cfg_.faults) PELLACOR_TRY(faults_.enable(f));
    bool loaded = false;
    if (!cfg_.state_file.empty()) {
        // A file that cannot be opened is treated as a first run, while one that opens but does
        // not hold a devnet state is an error and is not overwritten.
        std::ifstream in(cfg_.state_file, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            // Depth is bounded but size is not, since the state grows with the chain. A parse
            // failure becomes a null value, so it ends in the same "not a devnet state" error as a
            // missing member.
            auto parsed = parse_json_bounded(ss.str(), JSON_MAX_DEPTH, std::string::npos);
            json j = parsed.ok() ? std::move(parsed).value() : json();
            if (!j.is_object() || !j.contains("ledger") || !j.contains("auth"))
                return Err("state file " + cfg_.state_file + " is not a devnet state");
            PELLACOR_TRY(ledger_.load_json(j["ledger"]));
            PELLACOR_TRY(auth_.load_json(j["auth"]));
            loaded = true;
        }
    }
    // cfg_.funds counts only here: once a state has been loaded, the configured funds are ignored.
    // Saving at once also shows an unwritable state path at startup rather than at the first
    // block.
    if (!loaded) {
        PELLACOR_TRY(ledger_.init_genesis(cfg_.funds, now_ms()));
        if (!cfg_.state_file.empty()) PELLACOR_TRY(save());
    }

    // Routes are registered before the listener runs, so no request can arrive while the table is
    // being filled.
    routes();
    if (cfg_.admin) admin_routes();
    // One worker per open connection: keep-alive clients hold their worker.
    server_->new_task_queue = [] { return new httplib::ThreadPool(128); };
    server_->set_payload_max_length(MAX_BODY);
    // A connection gives its worker back after 10000 requests or 5 idle seconds, whichever comes
    // first. The idle time is also what can hold up an orderly stop.
    server_->set_keep_alive_max_count(10000);
    server_->set_keep_alive_timeout(5);
    // Port 0 lets the system choose a free port, and port_ keeps the one it chose. A fixed port is
    // taken as configured.
    if (cfg_.port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return Err("cannot bind 127.0.0.1");
    } else {
        if (!server_->bind_to_port("127.0.0.1", cfg_.port)) return Err("cannot bind 127.0.0.1:" + std::to_string(cfg_.port));
        port_ = cfg_.port;
    }
    // Binding was done on the calling thread so that its failure could be returned; only the
    // accept loop moves to the new thread.
    server_thread_ = std::thread([this] { server_->listen_after_bind(); });
    // With block_ms at 0 no blocks are mined on a timer, and the chain grows only through
    // /devnet/mine, if the admin paths are enabled.
    if (cfg_.block_ms > 0) miner_thread_ = std::thread([this] { mine_loop(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // By now the server reports that it is running, so the caller can announce the address and a
    // following stop() acts on a live listener.
    return {};
}

// Only the first call does the work. A concurrent second call returns at once and does not wait
// for the first to finish.
void Service::stop() {
    {
        std::lock_guard lock(stop_mu_);
        if (stopping_) return;
        stopping_ = true;
    }
    // stop_mu_ is released before this point because the miner needs it to wake up and see
    // stopping_; joining while holding it would deadlock. The join also lets a block being mined,
    // and its save, complete.
    stop_cv_.notify_all();
    if (miner_thread_.joinable()) miner_thread_.join();
    if (server_) server_->stop();
    if (server_thread_.joinable()) server_thread_.join();
}

// Holds stop_mu_ except while mining and saving, so stop() can set the flag during a long block.
// The pause is counted from the end of one round to the start of the next, so the block interval
// is block_ms plus the time mining and saving take.
void Service::mine_loop() {
    std::unique_lock lock(stop_mu_);
    while (!stopping_) {
        // The predicate form ignores spurious wake-ups: true means stopping, false means the
        // interval passed and a block is due.
        if (stop_cv_.wait_for(lock, std::chrono::milliseconds(cfg_.block_ms), [this] { return stopping_; })) break;
        lock.unlock();
        ledger_.mine(1, now_ms());
        // A failed write does not end mining; the block stays in memory and the next save writes
        // the whole state again.
        if (auto st = save(); !st.ok()) std::fprintf(stderr, "pellacor-devnet: %s\n", st.error().c_str());
        lock.lock();
    }
}

// Without a state file this succeeds and does nothing, so callers need not check for one.
Status Service::save() {
    if (cfg_.state_file.empty()) return {};
    // The lock covers taking the snapshot as well as writing it. If it covered only the write, a
    // thread with an older snapshot could write last and undo a newer one on disk.
    std::lock_guard lock(save_mu_);
    json j = {{"format", "pellacor-devnet-state-1"}, {"ledger", ledger_.to_json()}, {"auth", auth_.to_json()}};
    return write_file_atomic(cfg_.state_file, j.dump());
}

// ---- JSON-RPC ----------------------------------------------------------------

namespace {

// The JSON-RPC error object of a refusal: the caller's fault or the server's.
json rpc_error_body(const HttpError& e) {
    // Only status 400 counts as the caller's mistake. Other refusals, for example the 500 from
    // submit_transaction, become SERVER_ERROR with their message kept.
    return json{{"code", e.status == 400 ? INVALID_PARAMS : SERVER_ERROR}, {"message", e.message}};
}

}  // namespace

// The handler of each JSON-RPC method.
struct Service::Methods {
    using Handler = HttpResult<json> (*)(Service&, const json& params, const std::string& address);

    // The one method handle_rpc lets through without an API key, so it must not rely on the
    // address argument, which may be empty.
    static HttpResult<json> get_tip(Service& s, const json& p, const std::string&) {
        bool include = false;
        if (auto it = p.find("includeTransactions"); it != p.end() && it->is_boolean()) include = it->get<bool>();
        json t = s.ledger_.tip(include);
        if (s.cfg_.price_usd) t["price"] = *s.cfg_.price_usd;
        return t;
    }
    static HttpResult<json> get_notes(Service& s, const json& p, const std::string&) {
        auto a = string_param(p, "address");
        if (!a) return bad_request("address is required");
        return s.ledger_.notes_summary(*a);
    }
    static HttpResult<json> get_notes_by_address(Service& s, const json& p, const std::string&) {
        auto a = string_param(p, "address");
        if (!a) return bad_request("address is required");
        return s.ledger_.notes_by_address(*a);
    }
    static HttpResult<json> get_transactions_by_address(Service& s, const json& p, const std::string&) {
        auto a = string_param(p, "address");
        if (!a) return bad_request("address is required");
        std::uint64_t limit = uint_param(p, "limit").value_or(50);
        std::uint64_t offset = uint_param(p, "offset").value_or(0);
        // A missing or unreadable limit has already become 50. An explicit 0 asks for the largest
        // page, so 0 and 5000 both end as 1000.
        if (limit == 0 || limit > MAX_HISTORY_LIMIT) limit = MAX_HISTORY_LIMIT;
        return s.ledger_.transactions_by_address(*a, offset, limit);
    }
    static HttpResult<json> get_transaction_by_id(Service& s, const json& p, const std::string&) {
        auto id = string_param(p, "id");
        // "id" wins when both names are present; "txId" is the alternative spelling.
        if (!id) id = string_param(p, "txId");
        if (!id) return bad_request("id is required");
        return s.ledger_.transaction_by_id(*id);
    }
    static HttpResult<json> get_transaction_submission(Service& s, const json& p, const std::string&) {
        auto id = string_param(p, "txId");
        if (!id) return bad_request("txId is required");
        return s.ledger_.submission(*id);
    }
    static HttpResult<json> get_mempool_transaction(Service& s, const json& p, const std::string&) {
        auto id = string_param(p, "transactionId");
        if (!id) return bad_request("transactionId is required");
        return s.ledger_.mempool_transaction(*id);
    }
    static HttpResult<json> get_blockchain_metrics(Service& s, const json&, const std::string&) {
        return s.ledger_.metrics();
    }
    static HttpResult<json> get_block_by_height(Service& s, const json& p, const std::string&) {
        auto h = uint_param(p, "height");
        if (!h) return bad_request("height must be a non-negative integer");
        return s.ledger_.block_by_height(*h);
    }
    // `address` belongs to the API key, not to the params, so a caller reaches only its own
    // contacts. handle_rpc has set it by now, because every method but getTip needs a key.
    static HttpResult<json> get_address_book(Service& s, const json&, const std::string& address) {
        json entries = json::array();
        for (const auto& c : s.auth_.contacts(address))
            entries.push_back({{"id", c.id}, {"alias", c.alias}, {"address", c.address}});
        return json{{"entries", entries}};
    }
    static HttpResult<json> save_address_alias(Service& s, const json& p, const std::string& address) {
        auto a = string_param(p, "address");
        auto alias = string_param(p, "alias");
        if (!a || !alias) return bad_request("address and alias are required");
        // A refused contact leaves the handler here with its error, so the save below runs only
        // after a change.
        PELLACOR_ASSIGN(const Contact c, s.auth_.save_contact(address, *a, *alias));
        (void)s.save();
        return json{{"entry", {{"id", c.id}, {"alias", c.alias}, {"address", c.address}}}};
    }
    static HttpResult<json> delete_address_alias(Service& s, const json& p, const std::string& address) {
        auto id = string_param(p, "id");
        if (!id) return bad_request("id is required");
        // Deletion is limited to the contacts of the key's address; a refusal returns before the
        // save.
        PELLACOR_TRY(s.auth_.delete_contact(address, *id));
        (void)s.save();
        return json{{"deleted", true}};
    }
    static HttpResult<json> submit_transaction(Service& s, const json& p, const std::string&) {
        auto raw = string_param(p, "rawTransaction");
        if (!raw) return bad_request("rawTransaction is required");
        auto decoded = decode_base64(*raw, "rawTransaction");
        if (!decoded.ok()) return bad_request(decoded.error());
        // Hands over the noun together with the bytes it was decoded from, so the ledger has the
        // jam as received.
        SubmitResult r = s.ledger_.submit(decoded->noun(), decoded->bytes, s.faults_, now_ms());
        // All refusals share status 500 here, so JSON-RPC callers see one code and tell them apart
        // by the message; the gRPC path keeps the exact status.
        if (r.status != GrpcStatus::Ok) return HttpError{500, r.message};
        (void)s.save();
        return json{{"txId", r.tx_id}};
    }

    // Built once, on first use; C++ makes that initialization thread-safe, and the table is
    // read-only afterwards. A method added here needs an API key without further work, since
    // handle_rpc exempts getTip by name.
    static const Registry<Handler>& registry() {
        static const Registry<Handler> r{
            {"getTip", &get_tip},
            {"getNotes", &get_notes},
            {"getNotesByAddress", &get_notes_by_address},
            {"getTransactionsByAddress", &get_transactions_by_address},
            {"getTransactionById", &get_transaction_by_id},
            {"getTransactionSubmission", &get_transaction_submission},
            {"getMempoolTransactionByTxid", &get_mempool_transaction},
            {"getBlockchainMetrics", &get_blockchain_metrics},
            {"getBlockByHeight", &get_block_by_height},
            {"getAddressBook", &get_address_book},
            {"saveAddressAlias", &save_address_alias},
            {"deleteAddressAlias", &delete_address_alias},
            {"submitTransaction", &submit_transaction},
        };
        return r;
    }
};

// The JSON-RPC entry of one call: {"result"} or {"error"}.
json Service::call(const json& id, const std::string& method, const json& params, const std::string& address) {
    // Names match the registry keys exactly; an unknown one is an error of this call alone, and
    // the rest of a batch goes on.
    const Methods::Handler* handler = Methods::registry().find(method);
    if (handler == nullptr)
        return json{{"jsonrpc", "2.0"},
                    {"id", id},
                    {"error", {{"code", METHOD_NOT_FOUND}, {"message", "Method not found: " + method}}}};
    HttpResult<json> r = (*handler)(*this, params, address);
    if (!r.ok()) return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", rpc_error_body(r.failure())}};
    json entry{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(r.value())}};
    // For getTip the price appears twice, inside "result" (set by get_tip) and beside it, so
    // clients may read either place.
    if (method == "getTip" && cfg_.price_usd) entry["price"] = *cfg_.price_usd;
    return entry;
}

// Gives the HTTP status and body. Protocol errors travel with status 200 inside the JSON; only a
// missing or bad key changes the status to 401, and then nothing in the body is run.
std::pair<int, std::string> Service::handle_rpc(const std::string& body, const std::string& auth) {
    auto parsed = parse_json_bounded(body, MAX_REQUEST_DEPTH, MAX_BODY);
    if (!parsed.ok()) {
        // Text that is not JSON gets the bare "Parse error"; a broken bound, such as nesting
        // deeper than 32, also names the bound.
        const bool bounds = parsed.error().rfind(JSON_ERR_INVALID, 0) != 0;
        return {200, rpc_error(nullptr, PARSE_ERROR, bounds ? "Parse error: " + parsed.error() : "Parse error").dump()};
    }
    json req = std::move(parsed).value();
    bool batch = req.is_array();
    if (batch && req.empty()) return {200, rpc_error(nullptr, INVALID_REQUEST, "Invalid Request").dump()};
    // A single request is handled as a list of one; `batch` remembers which shape to answer in.
    std::vector<json> items = batch ? req.get<std::vector<json>>() : std::vector<json>{req};

    // One key decides for the whole body: a batch of getTip and getNotes without a valid key gets
    // 401, getTip included. Malformed entries count as needing a key too, so they reach "Invalid
    // Request" only with a valid one.
    bool needs_key = false;
    for (const auto& it : items)
        if (!it.is_object() || !it.contains("method") || !it["method"].is_string() || it["method"] != "getTip")
            needs_key = true;
    std::string address;
    if (needs_key) {
        // Sits inside the key branch, so keyless getTip calls neither see this fault nor use it
        // up.
        if (faults_.take(Fault::Rpc401)) return {401, json{{"error", "Unauthorized"}}.dump()};
        auto a = auth_.address_for_key(bearer_key(auth), now_ms());
        if (!a) return {401, json{{"error", "Invalid or expired API key"}}.dump()};
        address = *a;
    }

    json out = json::array();
    for (const auto& it : items) {
        if (!it.is_object() || it.value("jsonrpc", "") != "2.0" || !it.contains("method") || !it["method"].is_string()) {
            out.push_back(rpc_error(it.is_object() && it.contains("id") ? it["id"] : json(nullptr), INVALID_REQUEST,
                                    "Invalid Request"));
            continue;
        }
        // A request without "id" is run but not answered, even when it fails. An explicit "id":
        // null is not a notification and does get an answer.
        bool notification = !it.contains("id");
        json id = notification ? json(nullptr) : it["id"];
        std::string method = it["method"].get<std::string>();
        auto params = params_object(it);
        json entry;
        if (!params) {
            entry = rpc_error(id, INVALID_PARAMS, "params must be an object or a list holding one object");
        } else {
            entry = call(id, method, *params, address);
        }
        if (!notification) out.push_back(std::move(entry));
    }
    // Reached when all entries were notifications: there is nothing to say, so the body stays
    // empty.
    if (out.empty()) return {204, ""};
    // A single request that gets this far has exactly one entry in `out`, so out[0] exists.
    return {200, batch ? out.dump() : out[0].dump()};
}

// ---- gRPC-web ----------------------------------------------------------------

Service::HttpAnswer Service::handle_send_transaction(const std::string& body, const std::string& content_type,
                                                     const std::string& auth) {
    const std::string grpc_type = "application/grpc-web+proto";
    // The simulated gateway failures come before the key check, as a broken proxy would answer
    // before the service saw the request.
    if (faults_.active(Fault::Grpc502))
        return {502, "text/html",
                "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>"};
    if (faults_.active(Fault::GrpcJson))
        return {200, "application/json", json{{"error", "upstream answered without gRPC"}}.dump()};
    if (!auth_.address_for_key(bearer_key(auth), now_ms()))
        return {401, "application/json", json{{"error", "Invalid or expired API key"}}.dump()};
    // The second test is needed because "application/grpc-web-text" also starts with the first
    // prefix; that variant carries base64 text, which the frame parser below is not given.
    if (content_type.rfind("application/grpc-web", 0) != 0 || content_type.rfind("application/grpc-web-text", 0) == 0)
        return {415, "text/plain", "expected application/grpc-web+proto"};

    // A refusal: by default a gRPC status in the trailers; with the
    // "grpc-error-member" switch, status 0 and the response's `error` member.
    auto grpc_error = [&](GrpcStatus code, const std::string& message) {
        if (faults_.active(Fault::GrpcErrorMember)) {
            nockchain::public_::v2::WalletSendTransactionResponse response;
            response.mutable_error()->set_code(error_code_of(code));
            response.mutable_error()->set_message(message);
            return HttpAnswer{200, grpc_type,
                              grpc_data_frame(response.SerializeAsString()) + grpc_trailer_frame(GrpcStatus::Ok, "")};
        }
        return HttpAnswer{200, grpc_type, grpc_trailer_frame(code, message)};
    };
    auto frames = parse_grpc_frames(body);
    if (!frames.ok()) return grpc_error(GrpcStatus::InvalidArgument, frames.error());
    // Flag 0 marks an uncompressed data frame. The request message has to be the first frame;
    // later frames are not read.
    if (frames->empty() || frames->front().flag != 0)
        return grpc_error(GrpcStatus::InvalidArgument, "missing request message");
    // Declared outside the block so the result outlives the memo, which is dropped before the
    // state is saved.
    SubmitResult r;
    {
        // Decoding and validation hash many of the same nouns: one memo for both.
        HashMemoScope memo;
        auto raw = proto::read_send_request(frames->front().payload);
        if (!raw.ok()) return grpc_error(GrpcStatus::InvalidArgument, raw.error());
        r = ledger_.submit(*raw, faults_, now_ms());
    }
    if (r.status != GrpcStatus::Ok) {
        (void)save();
        return grpc_error(r.status, r.message);
    }
    (void)save();
    nockchain::public_::v2::WalletSendTransactionResponse response;
    response.mutable_ack();
    // Success is a data frame holding an empty ack, followed by a trailer frame with status 0.
    // gRPC-web puts trailers in the body, so both parts are joined into one string.
    return {200, grpc_type, grpc_data_frame(response.SerializeAsString()) + grpc_trailer_frame(GrpcStatus::Ok, "")};
}

Service::HttpAnswer Service::handle_transaction_accepted(const std::string& body, const std::string& auth) {
    const std::string grpc_type = "application/grpc-web+proto";
    if (!auth_.address_for_key(bearer_key(auth), now_ms()))
        return {401, "application/json", json{{"error", "Invalid or expired API key"}}.dump()};
    auto frames = parse_grpc_frames(body);
    nockchain::public_::v2::TransactionAcceptedRequest request;
    if (!frames.ok() || frames->empty() || frames->front().flag != 0 ||
        !request.ParseFromString(frames->front().payload) || request.tx_id().hash().empty())
        return {200, grpc_type, grpc_trailer_frame(GrpcStatus::InvalidArgument, "invalid TransactionAcceptedRequest")};
    // Accepted: waiting in the mempool or already in a block.
    const std::string& id = request.tx_id().hash();
    // The mempool is asked first on purpose. The two lookups are separate calls, and a block may
    // be mined between them: a transaction that has just left the mempool is then found as
    // confirmed, whereas the reverse order could miss it both times.
    const bool accepted = ledger_.mempool_transaction(id).ok() || ledger_.submission(id)["status"] == "confirmed";
    nockchain::public_::v2::TransactionAcceptedResponse response;
    response.set_accepted(accepted);
    return {200, grpc_type, grpc_data_frame(response.SerializeAsString()) + grpc_trailer_frame(GrpcStatus::Ok, "")};
}

// ---- routes ------------------------------------------------------------------

void Service::routes() {
    httplib::Server& s = *server_;
    // Runs before routing for every request. The /devnet/ paths are exempt from the delay so the
    // slow fault can be switched off quickly; returning Unhandled lets the normal handlers
    // continue.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        if (req.path.rfind("/devnet/", 0) != 0 && faults_.active(Fault::Slow))
            std::this_thread::sleep_for(std::chrono::milliseconds(faults_.slow_ms()));
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto rpc = [this](const httplib::Request& req, httplib::Response& res) {
        auto [status, body] = handle_rpc(req.body, req.get_header_value("Authorization"));
        res.status = status;
        // Skipped for the 204 given to notifications, which must have no body.
        if (!body.empty()) res.set_content(body, "application/json");
    };
    s.Post("/rpc", rpc);
    s.Post("/rpc/v1", rpc);

    auto parse_body = [](const httplib::Request& req, httplib::Response& res) -> std::optional<json> {
        return request_object(req.body, res);
    };
    s.Post("/auth/vava/challenge", [this, parse_body](const httplib::Request& req, httplib::Response& res) {
        auto body = parse_body(req, res);
        if (!body) return;
        auto r = auth_.create_challenge(*body, now_ms());
        if (!r.ok()) return refuse(res, r.failure());
        json_answer(res, 200, r.value());
    });
    s.Post("/auth/vava/token", [this, parse_body](const httplib::Request& req, httplib::Response& res) {
        auto body = parse_body(req, res);
        if (!body) return;
        std::string cookie;
        auto r = auth_.redeem_token(*body, now_ms(), cookie);
        if (!r.ok()) return refuse(res, r.failure());
        // Max-Age is 86400 s = 24 hours. HttpOnly keeps scripts from reading the cookie, and
        // /auth/keys looks it up under the same SESSION_COOKIE name.
        res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" + cookie +
                                         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=86400");
        json_answer(res, 200, r.value());
    });
    s.Post("/auth/keys", [this, parse_body](const httplib::Request& req, httplib::Response& res) {
        auto body = parse_body(req, res);
        if (!body) return;
        // The session cookie, not a bearer key, identifies the caller here, since this call is how
        // a first key is obtained.
        auto r = auth_.create_key(cookie_value(req.get_header_value("Cookie"), SESSION_COOKIE), *body, now_ms());
        if (!r.ok()) return refuse(res, r.failure());
        (void)save();
        json_answer(res, 200, r.value());
    });

    s.Post(GRPC_SEND_PATH, [this](const httplib::Request& req, httplib::Response& res) {
        HttpAnswer a = handle_send_transaction(req.body, req.get_header_value("Content-Type"),
                                               req.get_header_value("Authorization"));
        res.status = a.status;
        res.set_content(a.body, a.content_type);
    });
    s.Post(GRPC_ACCEPTED_PATH, [this](const httplib::Request& req, httplib::Response& res) {
        HttpAnswer a = handle_transaction_accepted(req.body, req.get_header_value("Authorization"));
        res.status = a.status;
        res.set_content(a.body, a.content_type);
    });
}

void Service::admin_routes() {
    httplib::Server& s = *server_;
    // Loopback callers only, and only with a JSON body, so that a web page
    // cannot drive these paths with a simple cross-origin form post.
    auto guard = [](const httplib::Request& req, httplib::Response& res) -> std::optional<json> {
        if (!is_loopback(req.remote_addr)) {
            json_answer(res, 403, {{"error", "admin paths answer only on loopback"}});
            return std::nullopt;
        }
        // A prefix test, so "application/json; charset=utf-8" passes as well.
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            json_answer(res, 415, {{"error", "admin requests must be application/json"}});
            return std::nullopt;
        }
        return request_object(req.body, res);
    };
    s.Post("/devnet/mine", [this, guard](const httplib::Request& req, httplib::Response& res) {
        auto body = guard(req, res);
        if (!body) return;
        // Without a usable "blocks" member one block is mined. The range check below keeps one
        // request from growing the chain without limit.
        std::uint64_t blocks = uint_param(*body, "blocks").value_or(1);
        if (blocks == 0 || blocks > 10000) return json_answer(res, 400, {{"error", "blocks must be 1 to 10000"}});
        std::uint64_t h = ledger_.mine(blocks, now_ms());
        // Unlike the wallet paths, a failed save is reported with 500, although the blocks are
        // already in the in-memory ledger.
        if (auto st = save(); !st.ok()) return json_answer(res, 500, {{"error", st.error()}});
        json_answer(res, 200, {{"height", h}});
    });
    s.Post("/devnet/fault", [this, guard](const httplib::Request& req, httplib::Response& res) {
        auto body = guard(req, res);
        if (!body) return;
        // Clearing comes before enabling, so {"clear": true, "name": "x"} replaces whatever was
        // active with x alone.
        if (body->value("clear", false)) faults_.clear();
        if (auto name = string_param(*body, "name")) {
            bool on = body->value("enabled", true);
            Status st = on ? faults_.enable(*name) : faults_.disable(*name);
            if (!st.ok()) return json_answer(res, 400, {{"error", st.error()}});
        }
        // Answers with the resulting fault names, so a body of {} changes nothing and just lists
        // them.
        json_answer(res, 200, {{"faults", faults_.names()}});
    });
    s.Post("/devnet/revoke", [this, guard](const httplib::Request& req, httplib::Response& res) {
        auto body = guard(req, res);
        if (!body) return;
        auto which = string_param(*body, "id");
        if (!which) which = string_param(*body, "key");
        if (!which) return json_answer(res, 400, {{"error", "id or key is required"}});
        // False means nothing matched, answered with 404 and {"revoked": false}.
        bool done = auth_.revoke(*which);
        (void)save();
        json_answer(res, done ? 200 : 404, {{"revoked", done}});
    });
}

}  // namespace pellacor::devnet
