// The protobuf form of raw transactions read back into the typed form: the
// typed maps and sets must come out canonical (same noun, same id, same jam
// as the wallet's own), whatever their sizes; and validation of the typed
// form must agree with validation of the same transaction's noun.

#include <gtest/gtest.h>

#include "ledger.hpp"
#include "pellacor/common/base64.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/txid.hpp"
#include "pellacor/proto/convert.hpp"
#include "test_support.hpp"
#include "timefmt.hpp"

namespace pellacor::devnet::testing {
namespace {

using proto::raw_tx_from_proto;
using proto::raw_tx_to_proto;

Hash digest(std::uint64_t tag) {
    std::vector<std::uint64_t> v{tag, tag * 7 + 1};
    return digest_of(v);
}

tx::SeedV1 seed(std::uint64_t tag, std::uint64_t gift, bool with_note_data) {
    tx::SeedV1 s;
    s.lock_root = digest(tag);
    s.gift = gift;
    s.parent_hash = digest(tag + 100);
    if (with_note_data) {
        EXPECT_TRUE(s.note_data.put_lock(tx::SpendCondition{{tx::LockPrimitive::pkh(1, {digest(tag + 200)})}}).ok());
        NounSlab slab;
        EXPECT_TRUE(s.note_data.put("memo", UntypedNoun(slab.cell(slab.atom(tag), slab.atom(42)))).ok());
    }
    return s;
}

// A spend whose witness holds the given condition and one signature entry
// per key (signatures need not verify here).
tx::Spend spend(const tx::SpendCondition& cond, const std::vector<TestKey*>& signers, std::vector<tx::SeedV1> seeds,
                std::uint64_t fee) {
    tx::SpendV1 s;
    s.witness.lock_merkle_proof = *tx::build_lock_merkle_proof(cond, 1);
    for (TestKey* k : signers) {
        tx::PkhSignatureValue v{k->pk, SchnorrSignature{}};
        v.signature.chal.limbs[0] = k->sk[31];
        EXPECT_TRUE(s.witness.pkh_signatures.put(k->pkh(), v).ok());
    }
    for (auto& sd : seeds) EXPECT_TRUE(s.seeds.put(std::move(sd)).ok());
    s.fee = fee;
    return tx::Spend::v1(std::move(s));
}

TEST(DevnetProtoConvert, TypedFormComesBackCanonical) {
    TestKey a(70), b(71), c(72);
    tx::SpendCondition one_key{{tx::LockPrimitive::pkh(1, {a.pkh()})}};
    tx::SpendCondition two_keys{{tx::LockPrimitive::pkh(2, {a.pkh(), b.pkh(), c.pkh()}),
                                 tx::LockPrimitive::tim(tx::TimelockRange{5, std::nullopt}, tx::TimelockRange{std::nullopt, 900})}};
    tx::SpendCondition hax_lock{{tx::LockPrimitive::hax({digest(1)}), tx::LockPrimitive::hax({digest(2), digest(3)})}};

    struct Case {
        const char* name;
        std::vector<std::pair<tx::NName, tx::Spend>> spends;
    } cases[] = {
        {"one spend, one bare seed, one signer", {{tx::NName::of(digest(10), digest(11)), spend(one_key, {&a}, {seed(1, 500, false)}, 300)}}},
        {"one seed with note data", {{tx::NName::of(digest(12), digest(13)), spend(one_key, {&a}, {seed(2, 500, true)}, 300)}}},
        {"several seeds, several signers",
         {{tx::NName::of(digest(14), digest(15)),
           spend(two_keys, {&a, &b, &c}, {seed(3, 1, false), seed(4, 2, true), seed(5, 3, false)}, 300)}}},
        {"several spends, hash locks",
         {{tx::NName::of(digest(16), digest(17)), spend(hax_lock, {}, {seed(6, 9, false)}, 1)},
          {tx::NName::of(digest(18), digest(19)), spend(one_key, {&a}, {seed(7, 9, false)}, 2)},
          {tx::NName::of(digest(20), digest(21)), spend(two_keys, {&b}, {seed(8, 9, true), seed(9, 9, false)}, 3)}}},
    };
    for (const auto& cs : cases) {
        tx::SpendsV1 spends;
        for (const auto& [name, sp] : cs.spends) ASSERT_TRUE(spends.put(name, sp).ok()) << cs.name;
        tx::RawTransactionV1 rt{1, *tx::compute_tx_id_v1(spends), spends};

        auto proto = raw_tx_to_proto(rt);
        ASSERT_TRUE(proto.ok()) << cs.name << ": " << proto.error();
        nockchain::common::v2::RawTransaction wire;
        ASSERT_TRUE(wire.ParseFromString(proto->SerializeAsString())) << cs.name;
        auto back = raw_tx_from_proto(wire);
        ASSERT_TRUE(back.ok()) << cs.name << ": " << back.error();

        NounSlab slab;
        // The maps as held are the canonical spends noun.
        EXPECT_TRUE(back->spends.to_noun(slab) == tx::build_canonical_spends_noun(rt.spends, slab)) << cs.name;
        EXPECT_EQ(jam(back->to_noun(slab)), jam(rt.to_noun(slab))) << cs.name;
        auto id = tx::compute_tx_id_v1(back->spends);
        ASSERT_TRUE(id.ok()) << cs.name;
        EXPECT_EQ(*id, rt.id) << cs.name;
        for (const auto& [name, sp] : back->spends.tap()) {
            const tx::Spend* original = rt.spends.get(name);
            ASSERT_NE(original, nullptr) << cs.name;
            EXPECT_EQ(sp.as_v1()->compute_sig_hash(), original->as_v1()->compute_sig_hash()) << cs.name;
            EXPECT_EQ(sp.as_v1()->witness.lock_merkle_proof.to_hash(),
                      original->as_v1()->witness.lock_merkle_proof.to_hash())
                << cs.name;
        }
    }
}

// A ledger holding notes of one key, and a signed one-spend transaction of
// one of them with the standard lock proof, or with `proof` when given.
struct OneSpend {
    TestKey alice{80}, bob{81};
    Ledger ledger;
    tx::NNoteV1 note;
    tx::SpendCondition lock{{tx::LockPrimitive::pkh(1, {alice.pkh()})}};

    OneSpend() {
        EXPECT_TRUE(ledger.init_genesis({FundRequest{alice.address, 10'000'000}}, now_ms()).ok());
        auto records = ledger.notes_by_address(alice.address);
        json plain = json::array();
        for (const auto& r : records.value())
            if (!r["isCoinbase"].get<bool>()) plain.push_back(r);
        auto notes = engine::prepare_notes(plain);
        EXPECT_TRUE(notes.ok() && !notes->empty());
        note = notes->front();
    }

    tx::RawTransactionV1 make(std::optional<tx::LockMerkleProof> proof = std::nullopt) const {
        auto build = [&](std::uint64_t fee) {
            tx::SpendV1 s;
            s.witness.lock_merkle_proof = proof ? *proof : *tx::build_lock_merkle_proof(lock, 1);
            tx::SeedV1 sd;
            sd.lock_root = tx::SpendCondition{{tx::LockPrimitive::pkh(1, {bob.pkh()})}}.to_hash();
            sd.gift = note.assets - fee;
            sd.parent_hash = note.to_hash();
            EXPECT_TRUE(s.seeds.put(sd).ok());
            s.fee = fee;
            tx::SpendsV1 spends;
            EXPECT_TRUE(spends.put(note.name, *tx::sign_spend_v1(s, T8::from_be32(alice.sk), alice.pk)).ok());
            return spends;
        };
        tx::SpendsV1 spends = build(tx::calculate_min_fee(build(1000)));
        return tx::RawTransactionV1{1, *tx::compute_tx_id_v1(spends), spends};
    }
};

// Through the wire form, as the service decodes it.
Result<TxRecord> check_wire(const Ledger& ledger, const tx::RawTransactionV1& rt) {
    auto proto = raw_tx_to_proto(rt);
    if (!proto.ok()) return Err(proto.error());
    PELLACOR_ASSIGN(tx::RawTransactionV1 back, raw_tx_from_proto(*proto));
    return ledger.check(back);
}

TEST(DevnetProtoConvert, TypedAndNounValidationAgree) {
    OneSpend f;
    tx::RawTransactionV1 rt = f.make();
    NounSlab slab;
    auto typed = check_wire(f.ledger, rt);
    auto noun = f.ledger.check(rt.to_noun(slab));
    ASSERT_TRUE(typed.ok()) << typed.error();
    ASSERT_TRUE(noun.ok()) << noun.error();
    EXPECT_EQ(typed->id, rt.id.to_b58());
    EXPECT_EQ(noun->id, typed->id);
    EXPECT_EQ(typed->fee, noun->fee);
    ASSERT_EQ(typed->spends.size(), 1u);
    ASSERT_EQ(typed->spends[0].seeds.size(), 1u);
    EXPECT_EQ(typed->spends[0].seeds[0].output, noun->spends[0].seeds[0].output);
    EXPECT_EQ(typed->spends[0].signers, std::vector<Hash>{f.alice.pkh()});
}

// The ledger knows the note's lock; a proof that carries the same condition
// but claims another place in the lock tree, or another root, is still refused.
TEST(DevnetProtoConvert, KnownLockDoesNotExcuseABadProof) {
    OneSpend f;
    tx::LockMerkleProof standard = *tx::build_lock_merkle_proof(f.lock, 1);

    tx::LockMerkleProof deeper = standard;  // same condition, axis 2 under a made-up sibling
    deeper.axis = 2;
    deeper.proof.path = {digest(5)};

    tx::LockMerkleProof other_root = standard;  // proof that does not reach its root
    other_root.proof.root = digest(6);

    tx::LockMerkleProof stub = standard;  // the stub form of the right proof is fine
    stub.full = false;

    struct Case {
        const char* name;
        tx::LockMerkleProof proof;
        std::string expect;  // empty: accepted
    } cases[] = {
        {"standard", standard, ""},
        {"stub form", stub, ""},
        {"wrong axis and path", deeper, "invalid lock Merkle proof for note"},
        {"wrong root", other_root, "invalid lock Merkle proof for note"},
    };
    for (const auto& cs : cases) {
        auto r = check_wire(f.ledger, f.make(cs.proof));
        if (cs.expect.empty()) {
            EXPECT_TRUE(r.ok()) << cs.name << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << cs.name;
            EXPECT_NE(r.error().find(cs.expect), std::string::npos) << cs.name << ": " << r.error();
        }
    }
}

// Submission by noun (JSON-RPC) and by typed form (gRPC-web) share one path:
// the same texts, and the kept jam is the canonical raw transaction's.
TEST(DevnetProtoConvert, SubmitKeepsTheCanonicalJam) {
    OneSpend f;
    Faults faults;
    NounSlab slab;

    SubmitResult bad = f.ledger.submit(slab.atom(7), {}, faults, now_ms());
    EXPECT_EQ(bad.status, GrpcStatus::InvalidArgument);
    EXPECT_EQ(bad.message.rfind("not a raw version-1 transaction: ", 0), 0u) << bad.message;

    tx::RawTransactionV1 rt = f.make();
    auto proto = raw_tx_to_proto(rt);
    ASSERT_TRUE(proto.ok());
    auto typed = raw_tx_from_proto(*proto);
    ASSERT_TRUE(typed.ok()) << typed.error();
    SubmitResult ok = f.ledger.submit(*typed, faults, now_ms());
    ASSERT_EQ(ok.status, GrpcStatus::Ok) << ok.message;
    EXPECT_EQ(ok.tx_id, rt.id.to_b58());
    EXPECT_EQ(f.ledger.submission(ok.tx_id)["status"], "accepted");

    // The same transaction as a noun is acknowledged again, not entered twice.
    Noun raw = rt.to_noun(slab);
    SubmitResult again = f.ledger.submit(raw, jam(raw), faults, now_ms());
    EXPECT_EQ(again.status, GrpcStatus::Ok) << again.message;
    EXPECT_EQ(f.ledger.metrics()["mempoolSize"], 1);

    json state = f.ledger.to_json();
    bool found = false;
    for (const auto& t : state["txs"])
        if (t["id"] == ok.tx_id) {
            found = true;
            EXPECT_EQ(t["raw"], base64_encode(jam(raw)));
        }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace pellacor::devnet::testing
