#pragma once
// Command-line configuration of the local explorer service.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pellacor/common/result.hpp"

namespace pellacor::devnet {

struct FundRequest {
    std::string address;  // base58 public-key hash
    std::uint64_t nicks = 0;
};

struct Config {
    std::uint16_t port = 0;             // 0: the system picks a free port
    std::string state_file;             // empty: memory only
    std::uint64_t block_ms = 2000;      // 0: blocks only on POST /devnet/mine
    std::vector<FundRequest> funds;
    std::optional<double> price_usd;    // NOCK price reported by getTip
    std::vector<std::string> faults;    // fault switches active from the start
    bool admin = false;                 // enables the loopback admin paths
};

// Parses argv (without the program name). Errors name the offending argument.
Result<Config> parse_args(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace pellacor::devnet
