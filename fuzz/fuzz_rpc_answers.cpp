// The JSON-RPC answers the wallet reads: a response envelope whose "result"
// holds the explorer's note records (getNotesByAddress). The records go
// through the same normalisation and conversion as a send, and the largest
// send amount is computed from them; every input answers with a value or an
// error text, and an amount that comes back can be planned.
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "pellacor/engine/builder.hpp"

using namespace pellacor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json answer = nlohmann::json::parse(data, data + size, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return 0;
    auto it = answer.find("result");
    if (it == answer.end()) return 0;
    const nlohmann::json& notes = *it;
    (void)engine::prepare_notes(notes);
    static const std::string me = Hash{{7, 7, 7, 7, 7}}.to_b58();
    static const std::string other = Hash{{9, 9, 9, 9, 9}}.to_b58();
    auto max = engine::max_send_amount(me, notes, other, false, 1000);
    if (max.ok() && *max > 0) {
        nlohmann::json recipients = nlohmann::json::array({{{"address", other}, {"gift", *max}}});
        if (!engine::compose_unsigned_tx(me, notes, recipients, 1000).ok()) std::abort();
    }
    return 0;
}
