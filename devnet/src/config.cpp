/*
 * Turns the command line into a Config and builds the help text, which takes its list of fault
 * switches from the fault module. parse_args walks the arguments once from left to right and
 * returns at the first bad one, so a caller gets either a complete Config or one error. Options
 * that take a value pull it from the next argument, and whole numbers go through one strict
 * parser. When an option is repeated the last value wins, except that funds and faults accumulate
 * in order.
 */
#include "config.hpp"

#include "faults.hpp"

#include <charconv>
#include <cmath>

namespace pellacor::devnet {
namespace {

// Accepts plain decimal digits only. from_chars stops at the first character it can't use, so the
// end pointer is compared too: "80x" parses as 80 but leaves the x and gives nullopt. A sign, a
// leading space or a value of 2^64 or more also gives nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string usage_text() {
    return "usage: pellacor-devnet [--port N] [--state FILE] [--block-ms MS] [--fund ADDRESS:NICKS]...\n"
           "                       [--price USD] [--fault NAME[=MS]]... [--admin]\n"
           "\n"
           "A local stand-in for the explorer and API service: JSON-RPC at /rpc and /rpc/v1,\n"
           "sign-in at /auth/..., gRPC-web submission, on 127.0.0.1 only. It prints its base\n"
           "URL on the first line of standard output and runs until SIGINT or SIGTERM.\n"
           "\n"
           "options:\n"
           "  --port N              port on 127.0.0.1 (default 0: a free port the system picks)\n"
           "  --state FILE          keep the chain, keys and contacts in FILE, written after\n"
           "                        every change and read at start (default: memory only)\n"
           "  --block-ms MS         mine a block every MS milliseconds (default 2000; 0: only\n"
           "                        when asked with POST /devnet/mine, which needs --admin)\n"
           "  --fund ADDRESS:NICKS  give the genesis block a note of NICKS nicks (1 NOCK =\n"
           "                        65536 nicks, at most 2^53 - 1) to the base58 address;\n"
           "                        repeatable; ignored when --state names an existing file\n"
           "  --price USD           the NOCK price getTip reports (default: none)\n"
           "  --fault NAME[=MS]     switch on a fault from the start; repeatable (switches below)\n"
           "  --admin               enable the loopback admin paths: POST /devnet/mine\n"
           "                        {\"blocks\":N}, POST /devnet/fault {\"name\",\"enabled\"} or\n"
           "                        {\"clear\":true}, POST /devnet/revoke {\"id\"|\"key\"}\n"
           "  -h, --help            show this text\n"
           "\n" +
           fault_switches_help() +
           "\n"
           "Bad arguments print this text on standard error and exit with code 2.\n";
}

Result<Config> parse_args(const std::vector<std::string>& args) {
    Config cfg;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances the loop's own index, so the value is not read again as an option; call it once
        // per option. The next argument is taken whatever it looks like: "--state --admin" names a
        // file "--admin" and leaves admin off.
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return Err(a + " needs a value");
            return args[++i];
        };
        if (a == "--admin") {
            cfg.admin = true;
        } else if (a == "--port") {
            PELLACOR_ASSIGN(auto v, value());
            auto n = parse_u64(v);
            // The range is checked before the narrowing cast, because 65536 would wrap to 0, which
            // means a port picked by the system.
            if (!n || *n > 65535) return Err("invalid port: " + v);
            cfg.port = static_cast<std::uint16_t>(*n);
        } else if (a == "--state") {
            PELLACOR_ASSIGN(auto v, value());
            if (v.empty()) return Err("--state needs a file name");
            cfg.state_file = v;
        } else if (a == "--block-ms") {
            PELLACOR_ASSIGN(auto v, value());
            auto n = parse_u64(v);
            if (!n) return Err("invalid block interval: " + v);
            cfg.block_ms = *n;
        } else if (a == "--fund") {
            PELLACOR_ASSIGN(auto v, value());
            // Splits at the last colon, so "abc:500" gives address "abc" and 500 nicks. A colon in
            // first place means an empty address and is refused; nothing after the colon fails in
            // parse_u64. The address text itself is not checked here.
            auto colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) return Err("invalid --fund value (ADDRESS:NICKS): " + v);
            auto n = parse_u64(std::string_view(v).substr(colon + 1));
            // The upper limit is 2^53 - 1, within which a double holds every whole number exactly.
            if (!n || *n == 0 || *n > 9007199254740991ULL) return Err("invalid fund amount: " + v);
            cfg.funds.push_back({v.substr(0, colon), *n});
        } else if (a == "--price") {
            PELLACOR_ASSIGN(auto v, value());
            double d = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
            // from_chars also reads "inf" and "nan". A NaN would slip past d <= 0, since
            // comparisons with it are false, so isfinite is needed as well.
            if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(d) || d <= 0)
                return Err("invalid price: " + v);
            cfg.price_usd = d;
        } else if (a == "--fault") {
            PELLACOR_ASSIGN(auto v, value());
            // Stored as typed: a misspelt fault name passes here and is only refused when
            // Faults::enable reads it.
            cfg.faults.push_back(v);
        } else {
            return Err("unknown argument: " + a);
        }
    }
    return cfg;
}

}  // namespace pellacor::devnet
