// Diagnostic operations on the transaction model: lock roots, and what the
// core reads from a raw transaction or a spends map (ids, signing digests,
// sizes and the minimum fee).
#include "pellacor/common/ops.hpp"
#include "pellacor/noun/jam.hpp"
#include "noun/json.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/note.hpp"
#include "pellacor/tx/spend.hpp"
#include "pellacor/tx/txid.hpp"

namespace pellacor {

namespace {

using namespace tx;

// The JSON becomes a noun held in the local slab, which is decoded to a typed condition and
// hashed; a failed argument lookup, conversion or decode returns early.
Result<Json> op_spend_condition_hash(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(const Json* j, arg_member(args, "condition"));
    NounSlab slab;
    PELLACOR_ASSIGN(Noun n, noun_from_json(*j, slab));
    PELLACOR_ASSIGN(SpendCondition c, SpendCondition::from_noun(n));
    return Json{{"b58", c.to_hash().to_b58()}};
}

// The per-spend summary and the size figures shared by both answers.
void describe_spends(const SpendsV1& spends, Json& out) {
    Json list = Json::array();
    for (const auto& [name, spend] : spends.tap())
        list.push_back({{"name", name.to_text()}, {"sigHash", spend.body.sig_hash().to_b58()}, {"fee", spend.body.fee()}});
    out["spends"] = std::move(list);
    // Words are counted over the whole map, so minFee is one figure for the transaction, while the
    // fees listed above are per spend.
    std::uint64_t seed_words = count_seed_words(spends);
    std::uint64_t witness_words = count_witness_words(spends);
    out["seedWords"] = seed_words;
    out["witnessWords"] = witness_words;
    out["minFee"] = min_fee_for_words(seed_words, witness_words);
}

Result<Json> op_raw_tx_info(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string text, arg_string(args, "base64"));
    PELLACOR_ASSIGN(DecodedNoun d, decode_base64(text, "base64"));
    PELLACOR_ASSIGN(RawTransaction raw, RawTransaction::from_noun(d.noun()));
    Json out = Json::object();
    if (const RawTransactionV1* t = raw.as_v1()) {
        // The id is recomputed from the spends and reported beside the one the transaction
        // carries. The two are not compared here, so a mismatch shows up in the answer, not as an
        // error.
        PELLACOR_ASSIGN(Hash computed, compute_tx_id_v1(t->spends));
        out["version"] = t->version;
        out["id"] = t->id.to_b58();
        out["computedId"] = computed.to_b58();
        describe_spends(t->spends, out);
        return out;
    }
    // Reached only when as_v1 gave null; the dereference relies on the transaction then being
    // version 0.
    const RawTransactionV0& t = *raw.as_v0();
    SpendsV1 spends;
    // Version 0 inputs are wrapped as spends so that describe_spends serves both versions. This
    // answer has no computedId, since the id walk accepts only version 1 spends.
    for (const auto& [name, input] : t.inputs.tap()) PELLACOR_TRY(spends.put(name, Spend{0, SpendBody{input.spend}}));
    out["version"] = 0;
    out["id"] = t.id.to_b58();
    describe_spends(spends, out);
    return out;
}

Result<Json> op_spends_info(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string text, arg_string(args, "base64"));
    PELLACOR_ASSIGN(DecodedNoun d, decode_base64(text, "base64"));
    PELLACOR_ASSIGN(SpendsV1 spends, SpendsV1::from_noun(d.noun()));
    // Hashes the noun as received, not the decoded map; this overload puts it in canonical form
    // itself. An atom over 64 bits in a hashed leaf gives the zero id, not an error.
    PELLACOR_ASSIGN(Hash computed, compute_tx_id_v1(d.noun()));
    Json out = Json::object();
    out["computedId"] = computed.to_b58();
    describe_spends(spends, out);
    return out;
}

}  // namespace

// The handlers have internal linkage, so other sources reach them only through this table.
void register_tx_ops(OpTable& table) {
    table.add("dev.spendConditionHash", OpGroup::Diagnostic, op_spend_condition_hash);
    table.add("dev.rawTxInfo", OpGroup::Diagnostic, op_raw_tx_info);
    table.add("dev.spendsInfo", OpGroup::Diagnostic, op_spends_info);
}

}  // namespace pellacor
