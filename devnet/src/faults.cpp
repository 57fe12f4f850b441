/*
 * Holds the fault switches as one flag per Fault value, plus the delay used by the slow fault, all
 * guarded by one mutex. Text names are turned into Fault values through a single table, which also
 * serves to list the active ones. Lasting faults are queried with active, while those that fire
 * once are consumed with take.
 */
#include "faults.hpp"

#include <charconv>

namespace pellacor::devnet {
namespace {

struct Named {
    const char* name;
    Fault fault;
};
// A fault missing from this table can't be switched on by name or listed. The enum value is the
// index into on_, so a new fault also needs that array to be large enough.
constexpr Named kNames[] = {
    {"grpc-502", Fault::Grpc502}, {"grpc-json", Fault::GrpcJson},       {"rpc-401", Fault::Rpc401},
    {"slow", Fault::Slow},        {"drop-mempool", Fault::DropMempool}, {"reject", Fault::Reject},
    {"grpc-error-member", Fault::GrpcErrorMember},
};

Result<Fault> lookup(const std::string& name) {
    for (const auto& n : kNames)
        if (name == n.name) return n.fault;
    return Err("unknown fault: " + name);
}

}  // namespace

std::string fault_switches_help() {
    return "fault switches (--fault NAME, or POST /devnet/fault with --admin):\n"
           "  grpc-502           the gRPC endpoint answers 502 with an HTML page\n"
           "  grpc-json          the gRPC endpoint answers 200 with application/json\n"
           "  rpc-401            the next JSON-RPC request answers 401 (once)\n"
           "  slow[=MS]          every answer is delayed by MS milliseconds (default 2000)\n"
           "  drop-mempool       the next accepted submission is acknowledged but kept out of the mempool (once)\n"
           "  reject             the next submission is refused even if valid (once)\n"
           "  grpc-error-member  submission refusals answer gRPC status 0 with the response's error member set\n";
}

// "slow=500" splits into the name "slow" and 500 ms. Plain "slow" sets the delay back to 2000,
// even after an earlier "slow=500".
Status Faults::enable(const std::string& spec) {
    std::string name = spec;
    std::uint64_t ms = 2000;
    if (auto eq = spec.find('='); eq != std::string::npos) {
        name = spec.substr(0, eq);
        std::string v = spec.substr(eq + 1);
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
        // Only slow takes a value, so "reject=1" is an error, as are "slow=" and anything above
        // 600000 ms (ten minutes). All checks come before the lock, so a refused setting changes
        // nothing.
        if (name != "slow" || v.empty() || ec != std::errc() || p != v.data() + v.size() || ms > 600000)
            return Err("invalid fault setting: " + spec);
    }
    PELLACOR_ASSIGN(Fault f, lookup(name));
    std::lock_guard lock(mu_);
    on_[static_cast<int>(f)] = true;
    if (f == Fault::Slow) slow_ms_ = ms;
    return {};
}

// Takes the bare name only: "slow=500" is unknown here.
Status Faults::disable(const std::string& name) {
    PELLACOR_ASSIGN(Fault f, lookup(name));
    std::lock_guard lock(mu_);
    on_[static_cast<int>(f)] = false;
    return {};
}

void Faults::clear() {
    std::lock_guard lock(mu_);
    for (bool& b : on_) b = false;
}

bool Faults::active(Fault f) const {
    std::lock_guard lock(mu_);
    return on_[static_cast<int>(f)];
}

// Reading and clearing happen under one lock, so of two simultaneous requests only one gets true.
// Calling active and then disable would let both fire.
bool Faults::take(Fault f) {
    std::lock_guard lock(mu_);
    bool was = on_[static_cast<int>(f)];
    on_[static_cast<int>(f)] = false;
    return was;
}

std::uint64_t Faults::slow_ms() const {
    std::lock_guard lock(mu_);
    return slow_ms_;
}

std::vector<std::string> Faults::names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& n : kNames)
        if (on_[static_cast<int>(n.fault)]) out.push_back(n.name);
    return out;
}

}  // namespace pellacor::devnet
