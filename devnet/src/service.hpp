#pragma once
// The HTTP service: JSON-RPC, sign-in, gRPC-web submission and the loopback
// admin paths, over one ledger, with an optional block timer.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "config.hpp"
#include "faults.hpp"
#include "ledger.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pellacor::devnet {

class Service {
public:
    explicit Service(Config cfg);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Loads the state file (or creates the genesis), binds 127.0.0.1 and
    // starts serving and mining in background threads.
    Status start();
    // Stops serving and mining; the state was saved after the last change.
    void stop();
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Handlers, public for in-process use by tests and benchmarks.
    // One JSON-RPC request body; `auth` is the Authorization header.
    // Returns the HTTP status and body.
    std::pair<int, std::string> handle_rpc(const std::string& body, const std::string& auth);
    // One gRPC-web WalletSendTransaction body; returns status, content type, body.
    struct HttpAnswer {
        int status;
        std::string content_type;
        std::string body;
    };
    HttpAnswer handle_send_transaction(const std::string& body, const std::string& content_type,
                                       const std::string& auth);
    // One gRPC-web TransactionAccepted body: {accepted} is true while the
    // transaction waits in the mempool and once it is in a block.
    HttpAnswer handle_transaction_accepted(const std::string& body, const std::string& auth);

    Ledger& ledger() { return ledger_; }
    Faults& faults() { return faults_; }
    AuthStore& auth() { return auth_; }

private:
    void routes();
    void mine_loop();
    Status save();
    struct Methods;  // the handler of each JSON-RPC method
    nlohmann::json call(const nlohmann::json& id, const std::string& method, const nlohmann::json& params,
                        const std::string& address);
    void admin_routes();

    Config cfg_;
    Faults faults_;
    AuthStore auth_;
    Ledger ledger_;
    std::unique_ptr<httplib::Server> server_;
    std::thread server_thread_, miner_thread_;
    std::mutex save_mu_;
    std::mutex stop_mu_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    int port_ = 0;
};

}  // namespace pellacor::devnet
