/*
 * Compares a bridge transaction with the payment the user reviewed. The recipients become outputs
 * through the builder's own conversion, and each output is reduced to a key of lock root and
 * note-data hash. The decoded transaction is then walked spend by spend, matching every seed to a
 * reviewed key or to the signer's change. Matched gifts and fees are summed on the way, and the
 * sums are compared only after the whole walk.
 */
#include "engine/bridge_intent.hpp"
#include "pellacor/codec/hash_memo.hpp"

#include <algorithm>

#include "pellacor/common/base64.hpp"
#include "pellacor/engine/blob.hpp"
#include "pellacor/engine/planner.hpp"
#include "pellacor/noun/jam.hpp"

namespace pellacor::engine {

namespace {

// An output's identity: its lock root and the hash of its note data.
struct OutputKey {
    Hash lock_root;
    Hash note_data_hash;
    friend bool operator==(const OutputKey&, const OutputKey&) = default;
};

}  // namespace

Status verify_bridge_intent(std::string_view base64_tx, std::string_view signer_address,
                            const std::vector<Recipient>& recipients, std::uint64_t expected_fee) {
    HashMemoScope memo;
    using namespace bridge_intent_error;
    PELLACOR_ASSIGN(Hash signer, decode_field_hash(signer_address));
    const auto destinations = std::count_if(recipients.begin(), recipients.end(),
                                            [](const Recipient& r) { return r.bridge_evm_address.has_value(); });
    if (destinations != 1) return Err(ONE_DESTINATION);
    PELLACOR_ASSIGN(std::vector<Output> reviewed, convert_recipients(recipients));

    std::vector<OutputKey> keys;
    for (const Output& o : reviewed) keys.push_back({o.lock_root, o.note_data.to_hash()});
    // The zero amount is a filler, because the key holds only the lock root and the note-data
    // hash.
    const Output change = payment(signer, 0, false);
    const OutputKey change_key{change.lock_root, change.note_data.to_hash()};

    PELLACOR_ASSIGN(std::string raw_text, to_raw_tx_jam(base64_tx));
    PELLACOR_ASSIGN(std::vector<std::uint8_t> bytes, base64_decode(raw_text));
    PELLACOR_ASSIGN(NounSlab slab, cue(bytes));
    PELLACOR_ASSIGN(tx::RawTransactionV1 raw, tx::RawTransactionV1::from_noun(slab.root()));

    std::uint64_t fee_total = 0;
    std::vector<std::uint64_t> tally(reviewed.size(), 0);
    for (const auto& [name, spend] : raw.spends.tap()) {
        const tx::SeedsV1* seeds = spend.body.seeds_v1();
        if (!seeds) return Err(V1_OUTPUTS);
        const std::uint64_t fee = spend.body.fee();
        if (fee_total > UINT64_MAX - fee) return Err(FEE_OVERFLOW);
        fee_total += fee;
        for (const tx::SeedV1& seed : seeds->tap()) {
            if (seed.output_source) return Err(OUTPUT_SOURCE);
            const OutputKey key{seed.lock_root, seed.note_data.to_hash()};
            auto it = std::find(keys.begin(), keys.end(), key);
            if (it != keys.end()) {
                // Several spends may fund one output, so gifts are summed per key: seeds of 60 and
                // 40 satisfy a reviewed amount of 100.
                std::uint64_t& t = tally[static_cast<std::size_t>(it - keys.begin())];
                if (t > UINT64_MAX - seed.gift) return Err(OUTPUT_OVERFLOW);
                t += seed.gift;
                continue;
            }
            // Change is recognised by its key alone and its amount is not tallied.
            if (key == change_key) continue;
            return Err(UNREVIEWED);
        }
    }
    if (fee_total != expected_fee) return Err(MISMATCH);
    // An output that no seed pays keeps a tally of 0 and fails here, since converted gifts are at
    // least 1.
    for (std::size_t i = 0; i < reviewed.size(); ++i)
        if (tally[i] != reviewed[i].amount) return Err(MISMATCH);
    return {};
}

}  // namespace pellacor::engine
