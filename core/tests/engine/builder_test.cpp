/*
 * Tests the path from JSON notes and recipients to a finished transaction, signed or not. Notes
 * are normalised and converted, recipients are converted to outputs, and a plan picks inputs,
 * change and fee; signing then fills in the witnesses and the result is written as base64. Each
 * stage has a table of inputs with the errors it must give. Successful results are decoded again
 * and checked for value, fee and id, and at the end they go through the separate blob tools, which
 * must agree with the builder.
 */
#include "pellacor/engine/builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "pellacor/common/base64.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/engine/blob.hpp"
#include "engine/bridge.hpp"
#include "pellacor/engine/signing.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/txid.hpp"

namespace pellacor::engine {
namespace {

using namespace pellacor::engine::testing;

// These hashes have no private key behind them, so they serve tests that stop before signing.
// Signing tests take their owner from the vault.
const Hash kOwner = some_hash(11);
const Hash kOther = some_hash(12);
const Hash kThird = some_hash(13);

// ---- payload normalisation and deserialisation -------------------------------------------------

Json base_record() { return std_note(kOwner, 1'000, 1); }

// The record is taken by value, so a case alters its own copy and leaves the base record as it
// was.
Json with(Json j, const std::string& key, Json value) {
    j[key] = std::move(value);
    return j;
}
Json without(Json j, const std::string& key) {
    j.erase(key);
    return j;
}

TEST(Builder, NormalisationAndDeserialisationAccepts) {
    struct Case {
        const char* label;
        Json record;
    };
    // A version may be a number or text as long as it is a whole number: 1.0 passes here, while
    // 1.5 is refused in the error table below. A null noteData and a missing one both give empty
    // note data.
    const std::vector<Case> cases = {
        {"version number 1", with(base_record(), "version", 1)},
        {"version string \"1\"", with(base_record(), "version", "1")},
        {"version 1.0", with(base_record(), "version", 1.0)},
        {"noteData null", with(base_record(), "noteData", nullptr)},
        {"noteData missing", without(base_record(), "noteData")},
        {"spentOn null", with(base_record(), "spentOn", nullptr)},
        {"unknown fields ignored", with(base_record(), "lockScriptHash", "whatever")},
        {"assets 2^53 - 1", with(base_record(), "assets", MAX_SAFE_INTEGER)},
    };
    for (const Case& c : cases) {
        auto r = prepare_notes(Json::array({c.record}));
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
        ASSERT_EQ(r->size(), 1u) << c.label;
        // This holds for each accepted record, so an ignored field such as lockScriptHash must
        // leave no trace in the note data.
        EXPECT_TRUE(r->at(0).note_data.empty()) << c.label;
        EXPECT_EQ(r->at(0).version, 1u) << c.label;
        EXPECT_EQ(r->at(0).origin_page, 10u) << c.label;
    }
}

TEST(Builder, NormalisationAndConversionErrors) {
    const std::string b58_bad = "0OIl";
    // A limb must be below the prime, so a limb equal to it is the smallest value out of range.
    // The text is valid base58, which makes the range check answer and not the decoder.
    const std::string too_big = Hash{{0, 0, 0, 0, GOLDILOCKS_P}}.to_b58();
    struct Case {
        const char* label;
        Json payload;
        std::string error;
        // Set where the message ends in text that depends on the JSON library or on the printed
        // value; only the start is compared then.
        bool prefix = false;
    };
    // Notes are counted from 0, so the faulty second record is reported as note #1. Version 2
    // passes normalisation, being a whole number, and is refused one stage later by the
    // deserialiser, hence its different message.
    const std::vector<Case> cases = {
        {"not an array", Json{{"a", 1}}, "expected notes array, found ", true},
        {"element not an object", Json::array({base_record(), 5}), "expected each note to be an object, found ", true},
        {"missing version", Json::array({base_record(), without(base_record(), "version")}),
         "note #1 is missing required field 'version'"},
        {"version 1.5", Json::array({with(base_record(), "version", 1.5)}),
         "failed to normalize version for note #0: version value must be an integer, found ", true},
        {"version boolean", Json::array({with(base_record(), "version", true)}),
         "failed to normalize version for note #0: version must be a number or string, found ", true},
        {"version 2", Json::array({with(base_record(), "version", 2)}), "failed to deserialize notes: ", true},
        {"noteData array", Json::array({with(base_record(), "noteData", Json::array())}),
         "failed to normalize noteData for note #0: noteData must be an object, found ", true},
        {"assets as text", Json::array({with(base_record(), "assets", "5")}), "failed to deserialize notes: ", true},
        {"missing originPage", Json::array({without(base_record(), "originPage")}), "failed to deserialize notes: ", true},
        {"missing isCoinbase", Json::array({without(base_record(), "isCoinbase")}), "failed to deserialize notes: ", true},
        {"spent note", Json::array({base_record(), with(std_note(kOwner, 5, 2), "spentOn", "abc")}),
         "cannot spend a spent note"},
        {"negative originPage", Json::array({with(base_record(), "originPage", -1)}), "note originPage must be non-negative"},
        {"assets 2^53", Json::array({with(base_record(), "assets", MAX_SAFE_INTEGER + 1)}),
         "note assets must be a non-negative safe integer"},
        {"negative assets", Json::array({with(base_record(), "assets", -1)}),
         "note assets must be a non-negative safe integer"},
        {"firstName not base58", Json::array({with(base_record(), "firstName", b58_bad)}),
         "invalid firstName hash '0OIl': " + Hash::from_b58(b58_bad).error()},
        {"lastName above the field", Json::array({with(base_record(), "lastName", too_big)}),
         "invalid lastName hash '" + too_big + "': hash exceeds field size"},
        {"lock of wrong type", Json::array({with(base_record(), "noteData", Json{{"lock", 5}})}),
         "noteData.lock must be an object or base64 string, found ", true},
        {"other value of wrong type", Json::array({with(base_record(), "noteData", Json{{"memo", Json::object()}})}),
         "noteData.memo must be a base64 string, found ", true},
        {"bad base64", Json::array({with(base_record(), "noteData", Json{{"memo", "abc"}})}),
         "failed to decode base64 for noteData.memo: ", true},
        {"value over the size limit", Json::array({with(base_record(), "noteData", Json{{"lock", std::string(1'400'001, 'A')}})}),
         "noteData.lock exceeds size limit"},
    };
    for (const Case& c : cases) {
        auto r = prepare_notes(c.payload);
        ASSERT_FALSE(r.ok()) << c.label;
        if (c.prefix)
            EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.label << ": " << r.error();
        else
            EXPECT_EQ(r.error(), c.error) << c.label;
    }
    // At the limit the text is decoded (and fails for other reasons).
    auto at_limit = prepare_notes(Json::array({with(base_record(), "noteData", Json{{"lock", "  " + std::string(1'400'000, 'A') + "\n"}})}));
    ASSERT_FALSE(at_limit.ok());
    EXPECT_NE(at_limit.error(), "noteData.lock exceeds size limit");
    // A notes payload given as text that is not JSON.
    auto text = prepare_notes(Json("[{"));
    // The payload is a JSON string here, not an array. Its content is parsed as JSON in turn,
    // which fails with a message of its own instead of "expected notes array".
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().rfind("failed to parse notes payload: ", 0), 0u) << text.error();
}

// The cases walk inward through a lock object: its version, the data list, a primitive's kind,
// then the fields of that primitive. Only version 0 gets past the first step in this table.
TEST(Builder, LockObjectErrors) {
    const std::string h = kOwner.to_b58();
    const std::string too_big = Hash{{0, 0, 0, 0, GOLDILOCKS_P}}.to_b58();
    struct Case {
        const char* label;
        Json lock;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"version missing", Json{{"data", Json::array()}}, "lock.version missing"},
        {"version text", Json{{"version", "0"}}, "lock.version missing"},
        {"version 1", Json{{"version", 1}}, "unsupported lock version: 1"},
        {"data missing", Json{{"version", 0}}, "lock.data missing"},
        {"data empty", Json{{"version", 0}, {"data", Json::array()}}, "lock.data must contain at least one primitive"},
        {"primitive not object", Json{{"version", 0}, {"data", {5}}}, "lock primitive must be an object"},
        {"unknown primitive", Json{{"version", 0}, {"data", {Json{{"abc", 1}}}}}, "unsupported lock primitive object"},
        {"pkh not object", Json{{"version", 0}, {"data", {Json{{"pkh", 1}}}}}, "pkh primitive must be an object"},
        {"pkh.m missing", Json{{"version", 0}, {"data", {Json{{"pkh", Json{{"h", {h}}}}}}}}, "pkh.m missing"},
        {"pkh.h missing", Json{{"version", 0}, {"data", {Json{{"pkh", Json{{"m", 1}}}}}}}, "pkh.h missing"},
        {"pkh.h empty", Json{{"version", 0}, {"data", {Json{{"pkh", Json{{"m", 1}, {"h", Json::array()}}}}}}},
         "pkh.h must contain at least one hash"},
        {"pkh.h number", Json{{"version", 0}, {"data", {Json{{"pkh", Json{{"m", 1}, {"h", {1}}}}}}}},
         "pkh.h entries must be strings"},
        {"pkh.h too big", Json{{"version", 0}, {"data", {Json{{"pkh", Json{{"m", 1}, {"h", {too_big}}}}}}}},
         "invalid pk hash '" + too_big + "' in lock: hash exceeds field size"},
        {"tim not object", Json{{"version", 0}, {"data", {Json{{"tim", 1}}}}}, "tim primitive must be an object"},
        {"tim range not object", Json{{"version", 0}, {"data", {Json{{"tim", Json{{"relative", 3}}}}}}},
         "timelock range must be an object"},
        {"tim min negative", Json{{"version", 0}, {"data", {Json{{"tim", Json{{"relative", Json{{"min", -1}}}}}}}}},
         "timelock min must be non-negative"},
        {"tim max negative", Json{{"version", 0}, {"data", {Json{{"tim", Json{{"absolute", Json{{"max", -2}}}}}}}}},
         "timelock max must be non-negative"},
        {"hax not array", Json{{"version", 0}, {"data", {Json{{"hax", 1}}}}}, "hax primitive must be an array"},
        {"hax number", Json{{"version", 0}, {"data", {Json{{"hax", {1}}}}}}, "hax entries must be strings"},
        {"hax bad", Json{{"version", 0}, {"data", {Json{{"hax", {"0OIl"}}}}}},
         "invalid hax hash '0OIl' in lock: " + Hash::from_b58("0OIl").error()},
    };
    for (const Case& c : cases) {
        // The lock is placed in an otherwise good note. Its errors come back as they are, without
        // a note number or the field name in front.
        auto r = prepare_notes(Json::array({with(base_record(), "noteData", Json{{"lock", c.lock}})}));
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
}

TEST(Builder, LockFormsConvertAlike) {
    // The fixture labels name how a note carries its lock: as base64, as an object, not at all, or
    // marked as reconstructed. The last one must convert like a bare note, since that lock was not
    // stored in the note itself.
    auto fx = make_note_fixtures(kOwner, kOther, kThird, 1'000, 1);
    // A lock object and a base64 lock give the same note data; "reconstructed" is dropped.
    auto b64 = converted(fx["std-lock-b64"]);
    auto obj = converted(fx["std-lock-obj"]);
    auto bare = converted(fx["std-bare"]);
    auto rec = converted(fx["std-reconstructed"]);
    EXPECT_EQ(b64.note_data, obj.note_data);
    // The entry must exist before it is dereferenced in the next check.
    ASSERT_NE(b64.note_data.get("lock"), nullptr);
    // Comparing decoded conditions shows that the stored bytes mean the owner's single-key lock,
    // beyond the two forms being equal to each other.
    EXPECT_EQ(b64.note_data.get("lock")->to_typed<tx::LockData>()->condition, pkh_lock(kOwner));
    EXPECT_TRUE(bare.note_data.empty());
    EXPECT_TRUE(rec.note_data.empty());
    // Every primitive kind survives the lock-object form.
    tx::SpendCondition all{{tx::LockPrimitive::pkh(2, {kOwner, kOther}),
                            tx::LockPrimitive::tim({5, std::nullopt}, {std::nullopt, 900}),
                            tx::LockPrimitive::hax({kThird}), tx::LockPrimitive::brn()}};
    auto n = converted(make_note_record(all, some_hash(5), 1, 1, Json{{"lock", lock_object(all)}}, false));
    ASSERT_NE(n.note_data.get("lock"), nullptr);
    EXPECT_EQ(n.note_data.get("lock")->to_typed<tx::LockData>()->condition, all);
    // A non-number bound counts as absent.
    Json odd = lock_object(all);
    // Index 1 is the time lock, as the object keeps the order of the primitives. Its relative
    // maximum was open before, so text in that place must give the same condition as leaving it
    // out.
    odd["data"][1]["tim"]["relative"]["max"] = "x";
    auto m = converted(make_note_record(all, some_hash(5), 1, 1, Json{{"lock", odd}}, false));
    EXPECT_EQ(m.note_data.get("lock")->to_typed<tx::LockData>()->condition, all);
}

// ---- recipients ---------------------------------------------------------------------------------

TEST(Builder, RecipientErrors) {
    const std::string addr = kOther.to_b58();
    const std::string evm = "0x52908400098527886E0F7030069857D2E4169EE7";
    struct Case {
        const char* label;
        Json recipients;
        std::string error;
    };
    // The plain payment comes first in the bridge case, while the bridge tests put the deposit
    // first, so the rule on extra recipients does not depend on order. The gift of 7,000,000,000
    // is above the deposit minimum, which keeps that check from answering.
    const std::vector<Case> cases = {
        {"gift 0", Json::array({recipient(addr, 0)}), "recipient gift must be a positive safe integer"},
        {"gift 2^53", Json::array({recipient(addr, MAX_SAFE_INTEGER + 1)}), "recipient gift must be a positive safe integer"},
        {"negative gift", Json::array({Json{{"address", addr}, {"gift", -5}}}), "recipient gift must be a positive safe integer"},
        {"bridge root without destination", Json::array({recipient(BRIDGE_LOCK_ROOT_B58, 7'000'000'000)}),
         "use Bridge to Base and supply a Base destination"},
        {"bridge with a second recipient",
         Json::array({recipient(addr, 5), Json{{"address", BRIDGE_LOCK_ROOT_B58}, {"gift", 7'000'000'000}, {"bridgeEvmAddress", evm}}}),
         "bridge transactions require one deposit and no additional recipients"},
        {"address not base58", Json::array({recipient("0OIl", 5)}), Hash::from_b58("0OIl").error()},
        {"address above the field", Json::array({recipient(Hash{{0, 0, 0, 0, GOLDILOCKS_P}}.to_b58(), 5)}),
         "hash exceeds field size"},
        // Both decode to the zero hash: a lock nobody can spend.
        {"empty address", Json::array({recipient("", 5)}), builder_error::RECIPIENT_EMPTY},
        {"address \"1\"", Json::array({recipient("1", 5)}), builder_error::RECIPIENT_ZERO},
        {"address \"1111\"", Json::array({recipient("1111", 5)}), builder_error::RECIPIENT_ZERO},
        {"zero address after a good one", Json::array({recipient(addr, 5), recipient("1", 5)}), builder_error::RECIPIENT_ZERO},
    };
    for (const Case& c : cases) {
        auto rs = read_recipients(c.recipients);
        // A negative gift must survive reading, so that conversion can refuse it with the same
        // message as a gift of 0.
        ASSERT_TRUE(rs.ok()) << c.label << ": " << rs.error();
        auto r = convert_recipients(*rs);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
    // Deserialiser errors.
    EXPECT_FALSE(read_recipients(Json::object()).ok());
    EXPECT_EQ(read_recipients(Json::array({Json{{"gift", 5}}})).error(), "missing field `address`");
    EXPECT_EQ(read_recipients(Json::array({Json{{"address", addr}}})).error(), "missing field `gift`");
    // A fractional gift already fails in the reader, unlike a negative one; it must not be rounded
    // to a whole number of nicks.
    EXPECT_FALSE(read_recipients(Json::array({Json{{"address", addr}, {"gift", 1.5}}})).ok());
}

// ---- compose and sign ------------------------------------------------------------------------------

struct DecodedTx {
    std::string txid_text;
    tx::SpendsV1 spends;
};

// Decodes a wallet blob for inspection. The function returns a value, so it records failures with
// EXPECT and returns early with whatever it has; a caller then sees an empty id or no spends and
// fails its own checks.
DecodedTx decode_wallet_tx(const std::string& b64) {
    DecodedTx out;
    // The id text is a cord above the field prime: read the jam directly.
    auto bytes = base64_decode(b64);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    if (!bytes.ok()) return out;
    auto d = cue(*bytes);
    EXPECT_TRUE(d.ok()) << d.error();
    if (!d.ok()) return out;
    Noun n = d->root();
    EXPECT_TRUE(n.is_cell());
    // The head of the cell is the id as text, the tail is the spends map.
    out.txid_text = n.head().to_cord();
    auto spends = tx::SpendsV1::from_noun(n.tail());
    EXPECT_TRUE(spends.ok()) << spends.error();
    if (spends.ok()) out.spends = std::move(*spends);
    // The spends are written canonically.
    NounSlab slab;
    // The map is rebuilt from the decoded entries and compared with the tail as received. A blob
    // with the same entries in a differently shaped tree would fail here.
    EXPECT_EQ(tx::build_canonical_spends_noun(out.spends, slab), n.tail());
    return out;
}

// Value conservation and the answer's own consistency.
void check_result(const TransactionResult& r, const Json& notes, const char* label) {
    // Nothing is taken from the result on trust: id, input names and fee are worked out again from
    // the decoded blob and then compared with the fields of the answer.
    DecodedTx t = decode_wallet_tx(r.base64_tx);
    EXPECT_EQ(t.txid_text, r.tx_id) << label;
    // The id is computed from the spends, so an id that was taken before the last change to them
    // would be caught.
    auto id = tx::compute_tx_id_v1(t.spends);
    ASSERT_TRUE(id.ok()) << label;
    EXPECT_EQ(id->to_b58(), r.tx_id) << label;
    std::vector<std::string> names;
    std::uint64_t fees = 0, in = 0, out = 0;
    // A spend names its note but does not hold the note's value, so the assets are looked up in
    // the converted notes by name.
    auto prepared = prepare_notes(notes);
    ASSERT_TRUE(prepared.ok());
    for (auto& [name, spend] : t.spends.tap()) {
        names.push_back(name.to_text());
        const tx::SpendV1* v1 = spend.as_v1();
        ASSERT_NE(v1, nullptr) << label;
        fees += v1->fee;
        for (const tx::SeedV1& s : v1->seeds.tap()) out += s.gift;
        // A spend whose name is not among the given notes adds nothing to the inputs, and the
        // balance check at the end then fails.
        for (const tx::NNoteV1& n : *prepared)
            if (n.name == name) in += n.assets;
    }
    // Names are gathered in the order in which the map yields them, so input_notes must list them
    // in that order too, not in the order of the payload.
    EXPECT_EQ(names, r.input_notes) << label;
    EXPECT_EQ(fees, r.fee_paid) << label;
    // Example: inputs of 1,000 with a fee of 300 must have gifts of 700, change included. A lost
    // or invented nick breaks the equation.
    EXPECT_EQ(in, out + fees) << label;
}

// Drops the labels and keeps the records. The list mixes spendable notes with ones the owner must
// not spend, such as foreign, multisig and immature coinbase notes, so input selection is tested
// along the way.
Json fixture_notes(const Hash& owner, std::uint64_t seed) {
    auto fx = make_note_fixtures(owner, kOther, kThird, 1'000, seed);
    Json notes = Json::array();
    for (auto& [label, rec] : fx.items()) notes.push_back(rec);
    return notes;
}

TEST(Builder, ComposeUnsignedFromFixtures) {
    const Hash owner = kOwner;
    Json notes = fixture_notes(owner, 3);
    Json rs = Json::array({recipient(kOther.to_b58(), 600'000), recipient(kThird.to_b58(), 100'000)});
    // Both heights use the same notes, so a difference in the chosen inputs comes from the height
    // alone.
    for (std::optional<std::uint32_t> height : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1'000)}) {
        const char* label = height ? "height 1000" : "height unknown";
        auto r = compose_unsigned_tx(owner.to_b58(), notes, rs, height);
        ASSERT_TRUE(r.ok()) << label << ": " << r.error();
        check_result(*r, notes, label);
        DecodedTx t = decode_wallet_tx(r->base64_tx);
        // Unsigned; only the wallet's own notes are spent; coinbase only when mature.
        auto fx = make_note_fixtures(owner, kOther, kThird, 1'000, 3);
        for (auto& [name, spend] : t.spends.tap()) {
            EXPECT_TRUE(spend.as_v1()->witness.pkh_signatures.empty()) << label;
            // These three stay unspent at either height: one needs other keys, one belongs to
            // someone else, and one is a coinbase note that is not yet mature at height 1,000.
            for (const char* never : {"multisig", "foreign", "coinbase"})
                EXPECT_NE(name, converted(fx[never]).name) << label << " spent " << never;
        }
        const bool mature_spent = t.spends.contains(converted(fx["coinbase-mature"]).name);
        // Without a height the builder cannot tell whether a coinbase note is mature and leaves it
        // out. With height 1,000 the mature one is used, so the comparison goes both ways.
        EXPECT_EQ(mature_spent, height.has_value()) << label;
        // The draft has no signatures yet, but its fee must already cover them; otherwise signing
        // would make the transaction too large for the fee it pays.
        EXPECT_GE(r->fee_paid, signed_fee(t.spends, owner)) << label;
    }
}

TEST(Builder, PlanningInputErrors) {
    Json notes = fixture_notes(kOwner, 4);
    Json rs = Json::array({recipient(kOther.to_b58(), 1'000)});
    struct Case {
        const char* label;
        std::string signer;
        Json notes;
        Json recipients;
        std::string error;
    };
    // The last two cases reach the planner with well-formed input. 50,000,000 nicks are more than
    // the owner's usable fixtures hold, and the payment of 1,000 in the spent-note case is easily
    // covered without that note.
    const std::vector<Case> cases = {
        {"no notes", kOwner.to_b58(), Json::array(), rs, "notes and recipients are required"},
        {"no recipients", kOwner.to_b58(), notes, Json::array(), "notes and recipients are required"},
        {"signer above the field", Hash{{0, 0, 0, 0, GOLDILOCKS_P}}.to_b58(), notes, rs, "hash exceeds field size"},
        {"not enough", kOwner.to_b58(), notes, Json::array({recipient(kOther.to_b58(), 50'000'000)}),
         "insufficient funds for payments and network fee"},
        {"spent note not chosen", kOwner.to_b58(),
         [&] { Json n = notes; n.push_back(with(std_note(kOwner, 1, 77), "spentOn", "x")); return n; }(), rs,
         "cannot spend a spent note"},
    };
    for (const Case& c : cases) {
        auto r = compose_unsigned_tx(c.signer, c.notes, c.recipients, std::nullopt);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
}

class Signing : public ::testing::Test {
protected:
    // A signed test needs notes that belong to one of this vault's addresses, because the key to
    // sign with comes from the vault.
    const TestVault& v = test_vault();
};

// Composing and signing must plan alike. The same notes, recipients and height go through both
// paths, and their fees and inputs are compared before the signatures are checked.
TEST_F(Signing, SignedMatchesComposedAndIsFullySigned) {
    const Hash owner = pkh_of(v.address_a);
    Json notes = fixture_notes(owner, 5);
    Json rs = Json::array({recipient(v.address_b, 650'000), recipient(v.address_c, 123'456)});
    for (std::optional<std::uint32_t> height : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1'000)}) {
        const char* label = height ? "height 1000" : "height unknown";
        auto composed = compose_unsigned_tx(v.address_a, notes, rs, height);
        ASSERT_TRUE(composed.ok()) << label << ": " << composed.error();
        auto signed_r = create_and_sign_tx_with_options(v.record, v.key, "a", notes, rs, BuildOptions{false, height});
        ASSERT_TRUE(signed_r.ok()) << label << ": " << signed_r.error();
        check_result(*signed_r, notes, label);
        EXPECT_EQ(signed_r->fee_paid, composed->fee_paid) << label;
        EXPECT_EQ(signed_r->input_notes, composed->input_notes) << label;
        // The id covers the witnesses, so adding signatures gives a new one although inputs,
        // outputs and fee are the same.
        EXPECT_NE(signed_r->tx_id, composed->tx_id) << label;

        DecodedTx t = decode_wallet_tx(signed_r->base64_tx);
        // The minimum is counted over the signed spends, so this shows that the fee planned
        // beforehand was enough once the signatures were in.
        EXPECT_LE(tx::calculate_min_fee(t.spends), signed_r->fee_paid) << label;
        for (auto& [name, spend] : t.spends.tap()) {
            const tx::SpendV1& s = *spend.as_v1();
            // This must hold before entry 0 is taken below. It also shows that a spend is signed
            // once, by the single key of its lock.
            ASSERT_EQ(s.witness.pkh_signatures.size(), 1u) << label;
            auto [pkh, entry] = s.witness.pkh_signatures.tap()[0];
            EXPECT_EQ(pkh, owner) << label;
            EXPECT_TRUE(is_valid_signature(s, pkh, entry)) << label;
        }
    }
    // Without options: public outputs, height unknown.
    auto plain = create_and_sign_tx(v.record, v.key, "a", notes, rs);
    ASSERT_TRUE(plain.ok()) << plain.error();
    auto same = create_and_sign_tx_with_options(v.record, v.key, "a", notes, rs, BuildOptions{});
    ASSERT_TRUE(same.ok()) << same.error();
    // The answers of two separate signings are compared in full, blob included. Random signing
    // nonces would make them differ.
    EXPECT_EQ(plain->to_json(), same->to_json());  // signing is deterministic
}

// The builder signs the planned spends map in place and takes the signed fee
// from the plan; both must agree with signing the transaction of the plan's
// notes and spends and counting the signed spends' words.
TEST_F(Signing, InPlaceSigningAndPlannedFeeMatchTheTransactionPath) {
    // The keys are taken from the vault wallet directly, as this test calls the steps that
    // create_and_sign_tx runs together.
    auto w = vault::find_wallet(vault::read_vault_record(v.record).value(), v.key, "a");
    ASSERT_TRUE(w.ok()) << w.error();
    auto keys = signer_keys_from_wallet(*w);
    ASSERT_TRUE(keys.ok()) << keys.error();
    auto notes = prepare_notes(fixture_notes(keys->pkh, 9));
    ASSERT_TRUE(notes.ok()) << notes.error();
    struct Case {
        const char* label;
        std::vector<Recipient> recipients;
        BuildOptions options;
    };
    // The cases vary what can change the size of the spends: the number of outputs, the use of
    // mature coinbase notes through the height, and note data, which private outputs leave out.
    const std::vector<Case> cases = {
        {"one payment", {Recipient{v.address_b, 10'000, std::nullopt}}, BuildOptions{}},
        {"two payments, height 1000",
         {Recipient{v.address_b, 650'000, std::nullopt}, Recipient{v.address_c, 123'456, std::nullopt}},
         BuildOptions{false, 1'000}},
        {"private outputs", {Recipient{v.address_b, 77'777, std::nullopt}}, BuildOptions{true, 1'000}},
    };
    for (const Case& c : cases) {
        auto plan = plan_transaction(*notes, c.recipients, keys->pkh, c.options);
        ASSERT_TRUE(plan.ok()) << c.label << ": " << plan.error();
        // This is the longer path: a transaction is built from the plan and signed as a whole. Its
        // spends are the reference for the shorter path below.
        auto unsigned_tx = build_transaction_from_spends(plan->spends, plan->notes, false);
        ASSERT_TRUE(unsigned_tx.ok()) << c.label;
        auto signed_tx = sign_transaction_v1(*unsigned_tx, keys->private_key, keys->public_key);
        ASSERT_TRUE(signed_tx.ok()) << c.label;
        const tx::SpendsV1 expected = *signed_tx->spends_v1();

        // Signing in place changes the map, so a copy is signed and the plan keeps its unsigned
        // spends.
        tx::SpendsV1 spends = plan->spends;
        ASSERT_TRUE(sign_spends_in_place(spends, keys->private_key, keys->public_key, keys->pkh).ok()) << c.label;
        NounSlab slab;
        // The map signed in place is written as it is held, while the reference is rebuilt
        // canonically. Equal nouns show that adding the witnesses did not disturb the shape of the
        // map.
        EXPECT_EQ(spends.to_noun(slab), tx::build_canonical_spends_noun(expected, slab)) << c.label;
        // The plan worked out this fee before any signature existed; it must equal the minimum
        // counted over the real signed spends, to the nick.
        EXPECT_EQ(plan->signed_fee, tx::calculate_min_fee(expected)) << c.label;
        // The fee paid may be higher than the signed minimum but never lower.
        EXPECT_LE(plan->signed_fee, plan->fee) << c.label;

        // A map read from a noun is rebuilt canonically; one built by put is
        // written as held.
        auto received = tx::SpendsV1::from_noun(expected.to_noun(slab));
        ASSERT_TRUE(received.ok()) << c.label;
        EXPECT_FALSE(received->is_canonical()) << c.label;
        auto fast = finish_transaction(spends, plan->fee);
        auto slow = finish_transaction(*received, plan->fee);
        ASSERT_TRUE(fast.ok() && slow.ok()) << c.label;
        // Both routes must give the same blob and id, so the mark decides just how the map is
        // written and not what is written.
        EXPECT_EQ(fast->to_json(), slow->to_json()) << c.label;
    }
}

TEST_F(Signing, PrivateOutputsCarryNoLock) {
    Json notes = fixture_notes(pkh_of(v.address_a), 6);
    Json rs = Json::array({recipient(v.address_b, 10'000)});
    auto pub = create_and_sign_tx_with_options(v.record, v.key, "a", notes, rs, BuildOptions{false, std::nullopt});
    auto priv = create_and_sign_tx_with_options(v.record, v.key, "a", notes, rs, BuildOptions{true, std::nullopt});
    ASSERT_TRUE(pub.ok()) << pub.error();
    ASSERT_TRUE(priv.ok()) << priv.error();
    // Fee and recipients come from the same request, but the note data of the outputs differs, and
    // so does the id.
    EXPECT_NE(pub->tx_id, priv->tx_id);
    // Lock entries are counted over the seeds of all spends, since payment and change may sit in
    // different spends.
    std::size_t pub_locks = 0, priv_locks = 0;
    for (auto& [n, s] : decode_wallet_tx(pub->base64_tx).spends.tap())
        for (auto& seed : s.as_v1()->seeds.tap()) pub_locks += seed.note_data.get("lock") != nullptr;
    for (auto& [n, s] : decode_wallet_tx(priv->base64_tx).spends.tap())
        for (auto& seed : s.as_v1()->seeds.tap()) {
            priv_locks += seed.note_data.get("lock") != nullptr;
            // Private outputs are stricter than having no lock: the note data must hold nothing at
            // all, for the change as well.
            EXPECT_TRUE(seed.note_data.empty());
        }
    EXPECT_GE(pub_locks, 2u);  // payment and change
    EXPECT_EQ(priv_locks, 0u);
}

// The signing entry point checks the vault, the wallet and the lists before planning, and has its
// own messages for empty input: "no notes provided" here, against "notes and recipients are
// required" when composing.
TEST_F(Signing, Errors) {
    Json notes = fixture_notes(pkh_of(v.address_a), 7);
    Json rs = Json::array({recipient(v.address_b, 10'000)});
    struct Case {
        const char* label;
        Json vault;
        vault::VaultKey key;
        std::string nickname;
        Json notes;
        Json recipients;
        std::string error;
        bool prefix = false;
    };
    // Wallet b gets notes that belong to a. They are not an error in themselves; none of them can
    // be spent by b, so the request ends in insufficient funds. The bridge case uses address 1,
    // which avoids the refusal of the zero address.
    const std::vector<Case> cases = {
        {"vault unreadable", Json{{"kdf", 1}}, v.key, "a", notes, rs, "failed to deserialize vault: ", true},
        {"unknown wallet", v.record, v.key, "zz", notes, rs, "wallet not found"},
        {"no notes", v.record, v.key, "a", Json::array(), rs, "no notes provided"},
        {"no recipients", v.record, v.key, "a", notes, Json::array(), "no recipients provided"},
        {"notes not an array", v.record, v.key, "a", Json::object(), rs, "expected notes array, found ", true},
        {"another wallet's notes", v.record, v.key, "b", notes, rs, "insufficient funds for payments and network fee"},
        {"bridge with private outputs", v.record, v.key, "a", notes,
         Json::array({Json{{"address", BRIDGE_LOCK_ROOT_B58}, {"gift", BRIDGE_MIN_DEPOSIT}, {"bridgeEvmAddress", "0x" + std::string(39, '0') + "1"}}}),
         "bridge transactions require public outputs"},
    };
    for (const Case& c : cases) {
        // Private outputs are switched on for the whole table because the bridge case needs them.
        // The other cases fail for their own reasons before this option matters.
        auto r = create_and_sign_tx_with_options(c.vault, c.key, c.nickname, c.notes, c.recipients, BuildOptions{true, std::nullopt});
        ASSERT_FALSE(r.ok()) << c.label;
        if (c.prefix)
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.label << ": " << r.error();
        else
            EXPECT_EQ(r.error(), c.error) << c.label;
    }
}

TEST_F(Signing, WalletWhoseAddressIsNotItsKey) {
    auto w = vault::find_wallet(vault::read_vault_record(v.record).value(), v.key, "a");
    ASSERT_TRUE(w.ok()) << w.error();
    Json notes = fixture_notes(pkh_of(v.address_a), 8);
    Json rs = Json::array({recipient(v.address_b, 10'000)});
    // The wallet now holds a's private key with b's address. The builder has to derive the address
    // from the key and compare, or it would look for notes and send change under an address that
    // this key cannot sign for.
    w->public_key = v.address_b;
    auto r = build_transaction_from_api_with_options(*w, notes, rs, BuildOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "wallet address does not match signing key");
    // Text that is no valid address must be reported as such, with the decoder's reason attached,
    // and not as a mismatch with the key.
    w->public_key = "0OIl";
    r = build_transaction_from_api_with_options(*w, notes, rs, BuildOptions{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid wallet address: " + Hash::from_b58("0OIl").error());
}

TEST(Builder, MissingNoteForSpend) {
    auto notes = prepare_notes(fixture_notes(kOwner, 9));
    ASSERT_TRUE(notes.ok());
    auto plan = plan_transaction(*notes, {Recipient{kOther.to_b58(), 1'000, std::nullopt}}, kOwner, BuildOptions{});
    ASSERT_TRUE(plan.ok()) << plan.error();
    // The plan's own notes are enough to build from: each spend finds its note there by name.
    auto built = build_transaction_from_spends(plan->spends, plan->notes);
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(built->spends_v1()->size(), plan->spends.size());
    // With no notes at all, the first spend in map order is the one that is reported, which makes
    // the message predictable.
    auto missing = build_transaction_from_spends(plan->spends, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "missing note for " + plan->spends.tap()[0].first.to_text());
}

// ---- operations ---------------------------------------------------------------------------------------

TEST_F(Signing, OperationsAnswerJson) {
    OpTable table;
    register_engine_ops(table);
    OpContext ctx;
    Json notes = fixture_notes(pkh_of(v.address_a), 10);
    Json rs = Json::array({recipient(v.address_b, 10'000)});

    // The answers are compared with each other, so the operation table must pass the same height
    // on to both calls; a dropped height would change the chosen inputs.
    Json signed_r = table.call("createAndSignTxWithOptions",
                               Json{{"vault", v.record}, {"vaultKey", v.key}, {"nickname", "a"}, {"notes", notes},
                                    {"recipients", rs}, {"privateOutputs", false}, {"chainHeight", 1'000}},
                               ctx);
    ASSERT_TRUE(signed_r["success"].get<bool>()) << signed_r.dump();
    Json composed = table.call("composeUnsignedTx",
                               Json{{"signerAddress", v.address_a}, {"notes", notes}, {"recipients", rs}, {"chainHeight", 1'000}}, ctx);
    ASSERT_TRUE(composed["success"].get<bool>()) << composed.dump();
    for (const char* k : {"base64Tx", "feePaid", "txId", "inputNotes"}) EXPECT_TRUE(signed_r["data"].contains(k)) << k;
    // The fee must be a JSON number and not text, as callers read it without converting.
    EXPECT_TRUE(signed_r["data"]["feePaid"].is_number_unsigned());
    EXPECT_EQ(signed_r["data"]["feePaid"], composed["data"]["feePaid"]);
    EXPECT_EQ(signed_r["data"]["inputNotes"], composed["data"]["inputNotes"]);

    // This variant takes neither privateOutputs nor chainHeight, and it must succeed without them.
    Json plain = table.call("createAndSignTx",
                            Json{{"vault", v.record}, {"vaultKey", v.key}, {"nickname", "a"}, {"notes", notes}, {"recipients", rs}}, ctx);
    ASSERT_TRUE(plain["success"].get<bool>()) << plain.dump();

    // chainHeight is given as null here. The result is compared with a direct call that has no
    // height, so null must mean unknown and not height 0.
    Json max = table.call("maxSendAmount",
                          Json{{"senderAddress", v.address_a}, {"notes", notes}, {"recipientAddress", v.address_b},
                               {"privateOutputs", false}, {"chainHeight", nullptr}},
                          ctx);
    ASSERT_TRUE(max["success"].get<bool>()) << max.dump();
    EXPECT_TRUE(max["data"].is_number_unsigned());
    auto direct = max_send_amount(v.address_a, notes, v.address_b, false, std::nullopt);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(max["data"].get<std::uint64_t>(), *direct);

    // These two operations need no arguments and answer with plain numbers. The bridge settings
    // give the same values, 256 and 16384, as text.
    EXPECT_EQ(table.call("getMinNetworkFee", Json::object(), ctx)["data"], 256);
    EXPECT_EQ(table.call("getBaseFeePerWord", Json::object(), ctx)["data"], 16384);

    // 2^32 is 4,294,967,296, one more than a 32-bit height can hold. It has to be refused; cut to
    // 32 bits it would pass as height 0.
    Json bad_height = table.call("composeUnsignedTx",
                                 Json{{"signerAddress", v.address_a}, {"notes", notes}, {"recipients", rs}, {"chainHeight", 1ULL << 32}}, ctx);
    EXPECT_FALSE(bad_height["success"].get<bool>());
    Json err = table.call("maxSendAmount",
                          Json{{"senderAddress", Hash{{0, 0, 0, 0, GOLDILOCKS_P}}.to_b58()}, {"notes", notes},
                               {"recipientAddress", v.address_b}, {"privateOutputs", false}}, ctx);
    // chainHeight is left out of this call altogether, and the answer is still about the signer,
    // so a missing height is not an error.
    EXPECT_EQ(err, (Json{{"success", false}, {"error", "hash exceeds field size"}}));
    for (const char* zero : {"", "1"}) {
        auto refused = max_send_amount(v.address_a, notes, zero, false, std::nullopt);
        ASSERT_FALSE(refused.ok()) << "recipient '" << zero << "'";
        // *zero is the first character: for "" it is the terminating null, so the empty-address
        // error is expected, and for "1" it is not, so the zero-address error is expected.
        EXPECT_EQ(refused.error(), *zero ? builder_error::RECIPIENT_ZERO : builder_error::RECIPIENT_EMPTY);
    }

    // The note fixtures live in the test support library, not in the table.
    EXPECT_EQ(table.find("dev.noteFixtures"), nullptr);
    Json fx = make_note_fixtures(pkh_of(v.address_a), pkh_of(v.address_b), pkh_of(v.address_c), 500, 0);
    // The set holds four forms of ordinary notes, two coinbase notes, a multisig note and a
    // foreign one. A new kind must be added to this count.
    EXPECT_EQ(fx.size(), 8u);
}

}  // namespace
}  // namespace pellacor::engine

// ---- cross-checks with the blob tools ---------------------------------------------------------------

namespace pellacor::engine {
namespace {

// Runs signed results through the inspecting, converting and signing tools for blobs. These read
// the transaction from its bytes, so they confirm the builder's fee, id and inputs by another
// route.
TEST_F(Signing, BuilderOutputPassesTheBlobTools) {
    const Hash owner = pkh_of(v.address_a);
    Json notes = fixture_notes(owner, 11);
    // The fixture notes are too small for the larger cases. This note covers the payment of
    // 3,000,000,000 and also the deposit, where 7,000,000,000 - 6,553,600,000 leaves 446,400,000
    // for fee and change.
    notes.push_back(std_note(owner, 7'000'000'000, 400));
    const Json deposit = Json::array({Json{{"address", BRIDGE_LOCK_ROOT_B58}, {"gift", BRIDGE_MIN_DEPOSIT},
                                           {"bridgeEvmAddress", "0x52908400098527886e0f7030069857d2e4169ee7"}}});
    struct Case {
        const char* label;
        Json recipients;
        BuildOptions options;
    };
    // The second case also pays 77 nicks to the sender's own address, so a payment and the change
    // can share one lock and must still both be counted.
    const std::vector<Case> cases = {
        {"one recipient", Json::array({recipient(v.address_b, 1'000'000)}), BuildOptions{}},
        {"three recipients, height known",
         Json::array({recipient(v.address_b, 3'000'000'000), recipient(v.address_c, 5'000'000), recipient(v.address_a, 77)}),
         BuildOptions{false, 1'000}},
        {"private outputs", Json::array({recipient(v.address_b, 2'000'000)}), BuildOptions{true, 1'000}},
        {"bridge deposit", deposit, BuildOptions{false, 1'000}},
    };
    auto wallet = vault::find_wallet(vault::read_vault_record(v.record).value(), v.key, "a");
    ASSERT_TRUE(wallet.ok()) << wallet.error();
    // The blob signer takes the private key itself and not a vault, so the key is decoded once
    // here for the drafts below.
    auto secret = vault::decode_private_key_bytes(wallet->private_key.view());
    ASSERT_TRUE(secret.ok()) << secret.error();

    for (const Case& c : cases) {
        auto r = create_and_sign_tx_with_options(v.record, v.key, "a", notes, c.recipients, c.options);
        ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
        check_result(*r, notes, c.label);

        auto inspected = inspect_tx_jam(r->base64_tx);
        ASSERT_TRUE(inspected.ok()) << c.label << ": " << inspected.error();
        EXPECT_EQ(inspected->format, "walletTransaction") << c.label;
        EXPECT_EQ(inspected->tx_id, r->tx_id) << c.label;
        // fee_paid is optional in the summary; the explicit optional makes an absent fee a failed
        // comparison.
        EXPECT_EQ(inspected->fee_paid, std::optional<std::uint64_t>(r->fee_paid)) << c.label;
        EXPECT_EQ(inspected->spends.size(), r->input_notes.size()) << c.label;
        for (const JamSpendSummary& s : inspected->spends) {
            EXPECT_TRUE(s.is_fully_signed) << c.label << " " << s.name;
            // The list must hold exactly the sender, so an extra or repeated signer fails as well.
            EXPECT_EQ(s.signed_by, std::vector<std::string>{v.address_a}) << c.label;
        }

        auto raw_text = to_raw_tx_jam(r->base64_tx);
        ASSERT_TRUE(raw_text.ok()) << c.label << ": " << raw_text.error();
        auto raw_bytes = base64_decode(*raw_text);
        ASSERT_TRUE(raw_bytes.ok()) << c.label;
        auto raw_noun = cue(*raw_bytes);
        ASSERT_TRUE(raw_noun.ok()) << c.label;
        // The raw form has the version and id beside the spends, so it is read as a type of its
        // own and not split into head and tail like the wallet blob.
        auto raw = tx::RawTransactionV1::from_noun(raw_noun->root());
        ASSERT_TRUE(raw.ok()) << c.label << ": " << raw.error();
        EXPECT_EQ(raw->version, 1u) << c.label;
        EXPECT_EQ(raw->id.to_b58(), r->tx_id) << c.label;
        // The minimum fee is counted again on the converted spends: changing the form must not
        // make a paid fee too low.
        EXPECT_LE(tx::calculate_min_fee(raw->spends), r->fee_paid) << c.label;

        // The unsigned draft of the same inputs, signed as a blob, is the same transaction.
        if (!c.options.private_outputs) {
            // compose_unsigned_tx has no option for private outputs, so its draft always has
            // public ones. That is why the private case is left out of this comparison.
            auto draft = compose_unsigned_tx(v.address_a, notes, c.recipients, c.options.chain_height);
            ASSERT_TRUE(draft.ok()) << c.label << ": " << draft.error();
            EXPECT_EQ(draft->fee_paid, r->fee_paid) << c.label;
            EXPECT_EQ(draft->input_notes, r->input_notes) << c.label;
            auto signed_draft = sign_tx_jam_with_key(*secret, draft->base64_tx, std::nullopt);
            ASSERT_TRUE(signed_draft.ok()) << c.label << ": " << signed_draft.error();
            EXPECT_EQ(signed_draft->spends_signed, r->input_notes.size()) << c.label;
            // Equal ids need equal signatures too, since the id covers the witnesses. This works
            // because signing is deterministic and both paths plan the same inputs and fee.
            EXPECT_EQ(signed_draft->tx_id, r->tx_id) << c.label;
            // The last step compares the signed blob with the draft it came from, as a wallet
            // would before sending a transaction that was signed elsewhere.
            auto verified = verify_signed_draft(draft->base64_tx, signed_draft->base64_tx);
            EXPECT_TRUE(verified.ok()) << c.label << ": " << verified.error();
        }
    }
}

}  // namespace
}  // namespace pellacor::engine
