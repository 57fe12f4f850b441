// The builder's JSON inputs: the input is a JSON array [notes, recipients]
// (anything else is used as both). Conversion, planning and composing must
// answer with a transaction or an error text, never crash; a composed
// transaction's fee covers what its size requires.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "pellacor/engine/builder.hpp"
#include "pellacor/engine/planner.hpp"

using namespace pellacor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded()) return 0;
    const nlohmann::json notes = j.is_array() && j.size() == 2 ? j[0] : j;
    const nlohmann::json recipients = j.is_array() && j.size() == 2 ? j[1] : j;
    static const Hash signer{{1, 2, 3, 4, 5}};
    (void)engine::normalize_notes_payload(notes);
    (void)engine::read_recipients(recipients);
    auto plan = engine::plan_transaction(notes, recipients, signer, engine::BuildOptions{});
    if (plan.ok() && engine::signed_fee(plan->spends, signer) > plan->fee) std::abort();
    const std::string address = signer.to_b58();
    (void)engine::compose_unsigned_tx(address, notes, recipients, 1000);
    (void)engine::max_send_amount(address, notes, address, false, 1000);
    return 0;
}
