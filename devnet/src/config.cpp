#include "config.hpp"

#include "faults.hpp"

#include <charconv>
#include <cmath>

namespace pellacor::devnet {
namespace {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string usage_text() {
    return "usage: pellacor-devnet [--port N] [--state FILE] [--block-ms MS] "
           "[--fund ADDRESS:NICKS]... [--price USD] [--fault NAME]... [--admin]\n" +
           fault_switches_help();
}

Result<Config> parse_args(const std::vector<std::string>& args) {
    Config cfg;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return Err(a + " needs a value");
            return args[++i];
        };
        if (a == "--admin") {
            cfg.admin = true;
        } else if (a == "--port") {
            PELLACOR_ASSIGN(auto v, value());
            auto n = parse_u64(v);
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
            auto colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) return Err("invalid --fund value (ADDRESS:NICKS): " + v);
            auto n = parse_u64(std::string_view(v).substr(colon + 1));
            if (!n || *n == 0 || *n > 9007199254740991ULL) return Err("invalid fund amount: " + v);
            cfg.funds.push_back({v.substr(0, colon), *n});
        } else if (a == "--price") {
            PELLACOR_ASSIGN(auto v, value());
            double d = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
            if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(d) || d <= 0)
                return Err("invalid price: " + v);
            cfg.price_usd = d;
        } else if (a == "--fault") {
            PELLACOR_ASSIGN(auto v, value());
            cfg.faults.push_back(v);
        } else {
            return Err("unknown argument: " + a);
        }
    }
    return cfg;
}

}  // namespace pellacor::devnet
