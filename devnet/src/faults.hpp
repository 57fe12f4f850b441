#pragma once
// Fault switches that make the service misbehave on purpose, for tests.
//
//   grpc-502       the gRPC endpoint answers 502 with an HTML page
//   grpc-json      the gRPC endpoint answers 200 with "application/json"
//   rpc-401        the next JSON-RPC request answers 401 (fires once)
//   slow[=MS]      every answer is delayed by MS milliseconds (default 2000)
//   drop-mempool   the next accepted submission is acknowledged but left out
//                  of the mempool (fires once)
//   reject         the next submission is refused even if valid (fires once)
//   grpc-error-member
//                  WalletSendTransaction refusals answer gRPC status 0 with
//                  the response's `error` member set (ErrorStatus code and
//                  message) instead of a non-zero status in the trailers

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pellacor/common/result.hpp"

namespace pellacor::devnet {

enum class Fault { Grpc502, GrpcJson, Rpc401, Slow, DropMempool, Reject, GrpcErrorMember };

// One line per switch: name and what it does, for the help text.
std::string fault_switches_help();

class Faults {
public:
    // Switches a fault on from its text form ("slow=500", "reject", ...).
    Status enable(const std::string& spec);
    Status disable(const std::string& name);
    void clear();

    bool active(Fault f) const;
    // True once for a fault that fires once, then switches it off.
    bool take(Fault f);
    std::uint64_t slow_ms() const;
    std::vector<std::string> names() const;

private:
    mutable std::mutex mu_;
    bool on_[7] = {};
    std::uint64_t slow_ms_ = 2000;
};

}  // namespace pellacor::devnet
