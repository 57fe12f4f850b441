// Fresh and draft signing of version-1 spends, and the valid-signature test.

#include "pellacor/engine/signing.hpp"

#include <gtest/gtest.h>

#include "signing_test_util.hpp"

namespace pellacor::engine {
namespace {

using namespace sigtest;

// The key is derived once, on the first call, and lives until the program ends. That lets the
// tests keep references and the case table keep pointers to it.
const SignerKeys& alice() {
    static const SignerKeys k = test_signer(1);
    return k;
}
const SignerKeys& bob() {
    static const SignerKeys k = test_signer(2);
    return k;
}
const SignerKeys& carol() {
    static const SignerKeys k = test_signer(3);
    return k;
}

// Every signature entry of every v1 spend, as (spend name, entry pkh).
std::vector<std::pair<std::string, std::string>> entries_of(const tx::SpendsV1& spends) {
    std::vector<std::pair<std::string, std::string>> out;
    // Spends with another body version are passed over silently. Entries come in the maps' own
    // order, so a caller comparing against a list written by hand has to sort both.
    for (const auto& [name, spend] : spends.tap())
        if (const auto* b = spend.body.as_v1())
            for (const auto& [pkh, e] : b->witness.pkh_signatures.tap()) out.emplace_back(name.to_text(), pkh.to_b58());
    return out;
}

TEST(SignerKeys, FromSecretDerivesKeyAndPkh) {
    const SignerKeys& a = alice();
    EXPECT_EQ(a.private_key.size(), 32u);
    EXPECT_EQ(a.pkh, a.public_key.to_hash());
    EXPECT_NE(a.pkh, bob().pkh);
    // One byte short of the 32 required.
    auto short_key = signer_keys_from_secret(SecretBytes(31));
    ASSERT_FALSE(short_key.ok());
    EXPECT_EQ(short_key.error(), "Invalid private key");
}

TEST(SignerKeys, WalletKeyErrorsPassThrough) {
    vault::Wallet w;  // no private key
    auto k = signer_keys_from_wallet(w);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error(), "wallet is missing a private key");
}

TEST(SignDigest, SecretAtOrAboveGroupOrderFails) {
    // The order itself is the smallest secret that is too large, so this tests the exact limit.
    // The public key does not belong to the secret, but the call is refused for the secret's size.
    SecretBytes n(cheetah_order_be32().data(), 32);
    auto sig = sign_digest(n, alice().public_key, digest_of(9));
    ASSERT_FALSE(sig.ok());
    EXPECT_EQ(sig.error(), "Secret key must be less than curve order");
}

// A v1 transaction of two inputs, the first already carrying bob's signature.
tx::Transaction two_input_transaction() {
    // Only alice is listed, so bob's signature on the first input does not belong to this lock. It
    // is there to show what signing does with entries it finds.
    const auto lock = multi_lock(1, {alice().pkh});
    ZMap<tx::NName, tx::InputV1> inputs;
    for (std::uint64_t i = 0; i < 2; ++i) {
        tx::InputV1 in;
        in.note.origin_page = 10 + i;
        in.note.name = name_under(lock, i);
        in.note.assets = 5000 + i;
        in.spend = spend_under(lock, {seed_to(lock, 4000, 20 + i), seed_to(multi_lock(1, {bob().pkh}), 700, 30 + i)}, 300);
        if (i == 0) {
            auto sig = sign_digest(bob().private_key, bob().public_key, in.spend.compute_sig_hash());
            EXPECT_TRUE(sig.ok());
            EXPECT_TRUE(in.spend.witness.pkh_signatures.put(bob().pkh, {bob().public_key, *sig}).ok());
        }
        EXPECT_TRUE(inputs.put(in.note.name, in).ok());
    }
    tx::Transaction t;
    // An arbitrary id, not computed from the inputs. If signing recomputed the id, the comparison
    // at the end of the next test would show it.
    t.id = digest_of(77);
    t.inputs = std::move(inputs);
    return t;
}

// Signing a transaction starts afresh: bob's entry is dropped, and each input ends up with alice's
// alone. This differs from sign_spends_v1, which adds to the signatures already present.
TEST(SignTransactionV1, EverySpendGetsExactlyTheSignersEntry) {
    tx::Transaction t = two_input_transaction();
    auto signed_tx = sign_transaction_v1(t, alice().private_key, alice().public_key);
    ASSERT_TRUE(signed_tx.ok()) << signed_tx.error();
    // Points into t, which the call leaves as it was, so it can serve as the reference for the
    // signed result.
    const auto* before = t.inputs_v1();
    const auto* after = signed_tx->inputs_v1();
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(after->size(), 2u);
    for (const auto& [name, in] : after->tap()) {
        SCOPED_TRACE(name.to_text());
        const tx::InputV1* orig = before->get(name);
        ASSERT_NE(orig, nullptr);
        EXPECT_EQ(in.note, orig->note);
        EXPECT_EQ(in.spend.seeds, orig->spend.seeds);
        EXPECT_EQ(in.spend.fee, orig->spend.fee);
        EXPECT_EQ(in.spend.witness.lock_merkle_proof, orig->spend.witness.lock_merkle_proof);
        ASSERT_EQ(in.spend.witness.pkh_signatures.size(), 1u);
        const auto* e = in.spend.witness.pkh_signatures.get(alice().pkh);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->pubkey, alice().public_key);
        EXPECT_TRUE(is_valid_signature(in.spend, alice().pkh, *e));
        // The digest leaves the signatures out. If it covered them, storing a signature would
        // change the very message it was made for.
        EXPECT_EQ(in.spend.compute_sig_hash(), orig->spend.compute_sig_hash());
    }
    EXPECT_EQ(signed_tx->id, t.id);
}

TEST(SignTransactionV1, RefusesVersionZero) {
    tx::Transaction t;
    // The map is empty, so the refusal rests on the version of the inputs and not on anything
    // inside them.
    t.inputs = ZMap<tx::NName, tx::InputV0>();
    auto r = sign_transaction_v1(t, alice().private_key, alice().public_key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "expected v1 transaction");
}

TEST(SignSpendsInPlace, GivesTheSpendsOfTheSignedTransaction) {
    // The two-input transaction (one input already signed by bob) and its
    // spends map signed in place must agree spend for spend, noun for noun.
    tx::Transaction t = two_input_transaction();
    auto signed_tx = sign_transaction_v1(t, alice().private_key, alice().public_key);
    ASSERT_TRUE(signed_tx.ok()) << signed_tx.error();
    std::optional<tx::SpendsV1> expected = signed_tx->spends_v1();
    ASSERT_TRUE(expected.has_value());

    // A copy of the original spends, still with bob's entry, so signing in place has to remove it
    // too in order to match.
    tx::SpendsV1 spends = *t.spends_v1();
    ASSERT_TRUE(sign_spends_in_place(spends, alice().private_key, alice().public_key, alice().pkh).ok());
    NounSlab slab;
    EXPECT_EQ(spends.to_noun(slab), expected->to_noun(slab));
    EXPECT_EQ(entries_of(spends), entries_of(*expected));
    // Values are changed inside an existing map here, and this checks that its tree still has the
    // canonical form.
    EXPECT_TRUE(spends.is_canonical());
}

TEST(SignSpendsInPlace, Errors) {
    struct Case {
        const char* label;
        tx::SpendsV1 spends;
        std::size_t key_size;
        std::string error;
    };
    // The other spends are valid version-1 ones, so a single legacy body is enough to make the
    // whole call fail.
    tx::SpendsV1 with_legacy = *two_input_transaction().spends_v1();
    tx::Spend legacy;
    legacy.body = tx::SpendBody{tx::SpendV0ToV1{}};
    ASSERT_TRUE(with_legacy.put(tx::NName::of(digest_of(5), digest_of(6)), legacy).ok());
    const std::vector<Case> cases = {
        {"legacy spend among them", with_legacy, 32, "unexpected spend body version"},
        {"short private key", *two_input_transaction().spends_v1(), 31, "Invalid private key"},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy, because the call writes into the map it is given.
        tx::SpendsV1 spends = c.spends;
        // Takes the first key_size bytes of alice's key: all 32 give the real key, 31 give one of
        // the wrong length.
        SecretBytes key(alice().private_key.data(), c.key_size);
        auto r = sign_spends_in_place(spends, key, alice().public_key, alice().pkh);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
}

// A draft: spend 0 under alice alone; spend 1 a 2-of-3 of alice, bob, carol;
// spend 2 with two pkh primitives, carol listed only in the second.
tx::SpendsV1 draft() {
    // The outputs go to a lock of none of the signers, so only the input locks decide who signs.
    const auto out = multi_lock(1, {digest_of(400)});
    tx::SpendCondition two_prims{{tx::LockPrimitive::pkh(1, {bob().pkh}), tx::LockPrimitive::pkh(1, {carol().pkh})}};
    // The last number in each row is the index that goes into the spend's name; name_of has to use
    // the same one.
    return make_spends({
        {multi_lock(1, {alice().pkh}), {seed_to(out, 100, 1)}, 256, 0},
        {multi_lock(2, {alice().pkh, bob().pkh, carol().pkh}), {seed_to(out, 200, 2)}, 300, 1},
        {two_prims, {seed_to(out, 300, 3)}, 400, 2},
    });
}

// Rebuilds the name of a spend in draft() from its lock and index. Since the name depends on the
// lock, the conditions here have to be kept in step with those in draft(), and the index must be
// below 3.
std::string name_of(std::uint64_t index) {
    const tx::SpendCondition conds[] = {
        multi_lock(1, {alice().pkh}),
        multi_lock(2, {alice().pkh, bob().pkh, carol().pkh}),
        tx::SpendCondition{{tx::LockPrimitive::pkh(1, {bob().pkh}), tx::LockPrimitive::pkh(1, {carol().pkh})}},
    };
    return name_under(conds[index], index).to_text();
}

TEST(SignSpendsV1, SignsWhereTheKeyIsListed) {
    struct Case {
        const char* label;
        const SignerKeys* key;
        // Without a selection every spend is considered; with one, only those whose name text is
        // in the set.
        std::optional<std::set<std::string>> selection;
        std::size_t count;
        std::vector<std::uint64_t> signed_spends;  // indexes into draft()
    };
    // A selection narrows the choice but does not force a signature: naming a spend that does not
    // list the key, or one that does not exist, gives a count of 0 and no error. Carol's case
    // shows that every pkh primitive of a lock is searched, not just the first.
    const std::vector<Case> cases = {
        {"alice everywhere", &alice(), std::nullopt, 2, {0, 1}},
        {"bob everywhere", &bob(), std::nullopt, 2, {1, 2}},
        {"carol only in second primitive", &carol(), std::nullopt, 2, {1, 2}},
        {"unlisted key", nullptr, std::nullopt, 0, {}},
        {"selection of one", &alice(), std::set<std::string>{name_of(1)}, 1, {1}},
        {"selection naming nothing", &alice(), std::set<std::string>{"nope/nope"}, 0, {}},
        {"selection of unlisted spend", &alice(), std::set<std::string>{name_of(2)}, 0, {}},
    };
    const SignerKeys stranger = test_signer(9);
    const tx::SpendsV1 d = draft();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A null key in the table stands for the stranger, who appears in no lock of the draft.
        const SignerKeys& k = c.key ? *c.key : stranger;
        auto r = sign_spends_v1(d, k.private_key, k.public_key, k.pkh, c.selection);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->count, c.count);
        std::vector<std::pair<std::string, std::string>> expected;
        for (auto i : c.signed_spends) expected.emplace_back(name_of(i), k.pkh.to_b58());
        auto got = entries_of(r->spends);
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        // When nothing is signed the result must be identical to the draft, down to its id.
        if (c.count == 0) EXPECT_EQ(id_of(r->spends), id_of(d));
        for (const auto& [name, spend] : r->spends.tap()) {
            const auto* b = spend.body.as_v1();
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(spend.version, 1u);
            for (const auto& [pkh, e] : b->witness.pkh_signatures.tap()) EXPECT_TRUE(is_valid_signature(*b, pkh, e));
        }
    }
}

// The count is the number of spends signed by this call, not of entries added, so it is the same
// on the second run although the map does not grow.
TEST(SignSpendsV1, SameKeyTwiceKeepsOneEntryAndCount) {
    auto once = sign_spends_v1(draft(), alice().private_key, alice().public_key, alice().pkh);
    ASSERT_TRUE(once.ok());
    auto twice = sign_spends_v1(once->spends, alice().private_key, alice().public_key, alice().pkh);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(once->count, twice->count);
    EXPECT_EQ(entries_of(once->spends), entries_of(twice->spends));
    // Signatures are deterministic: the whole map is the same.
    EXPECT_EQ(id_of(once->spends), id_of(twice->spends));
}

// Each signer works on the result of the one before, as when a draft is passed around. Earlier
// entries stay valid only because later ones do not alter the digest.
TEST(SignSpendsV1, SignaturesOfSuccessiveSignersAllStayValid) {
    const tx::SpendsV1 d = draft();
    auto a = sign_spends_v1(d, alice().private_key, alice().public_key, alice().pkh);
    ASSERT_TRUE(a.ok());
    auto ab = sign_spends_v1(a->spends, bob().private_key, bob().public_key, bob().pkh);
    ASSERT_TRUE(ab.ok());
    auto abc = sign_spends_v1(ab->spends, carol().private_key, carol().public_key, carol().pkh);
    ASSERT_TRUE(abc.ok());
    const auto before = d.tap();
    const auto after = abc->spends.tap();
    ASSERT_EQ(before.size(), after.size());
    // Pairing by index relies on both maps yielding their spends in the same order, which holds
    // because signing changes no names.
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto* b0 = before[i].second.body.as_v1();
        const auto* b1 = after[i].second.body.as_v1();
        EXPECT_EQ(b0->compute_sig_hash(), b1->compute_sig_hash());
    }
    // Two signatures would satisfy this lock, but all three are present and all three must be
    // reported; counting does not stop at the threshold.
    const tx::SpendV1* multisig = abc->spends.get(name_under(multi_lock(2, {alice().pkh, bob().pkh, carol().pkh}), 1))->body.as_v1();
    std::vector<std::string> want = {alice().pkh.to_b58(), bob().pkh.to_b58(), carol().pkh.to_b58()};
    // The lists are compared in order, so valid_signers has to return its base58 texts in
    // ascending order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(valid_signers(*multisig), want);
}

TEST(ValidSignature, EntryMustMatchItsPkhAndVerify) {
    tx::SpendV1 s = spend_under(multi_lock(1, {alice().pkh}), {seed_to(multi_lock(1, {bob().pkh}), 5, 1)}, 256);
    // Taken before any signature is stored; it is still the right digest for the entries added at
    // the end of the test.
    const Hash digest = s.compute_sig_hash();
    auto sig = sign_digest(alice().private_key, alice().public_key, digest);
    ASSERT_TRUE(sig.ok());
    tx::PkhSignatureValue good{alice().public_key, *sig};
    tx::PkhSignatureValue flipped = good;
    // Changes the lowest bit of one limb, leaving the key and the rest of the signature as they
    // were.
    flipped.signature.sig.limbs[0] ^= 1;
    tx::PkhSignatureValue other_key{bob().public_key, *sig};
    auto other_digest = sign_digest(alice().private_key, alice().public_key, digest_of(77));
    ASSERT_TRUE(other_digest.ok());
    // A genuine signature by the right key, but made for another message.
    tx::PkhSignatureValue wrong_message{alice().public_key, *other_digest};

    struct Case {
        const char* label;
        Hash pkh;
        tx::PkhSignatureValue entry;
        bool valid;
    };
    // An entry has to pass two separate tests. Alice's good entry under bob's pkh verifies but
    // fails because her key does not hash to that pkh; bob's key under bob's pkh hashes correctly
    // but fails because alice made the signature.
    const std::vector<Case> cases = {
        {"valid entry", alice().pkh, good, true},
        {"stored under another pkh", bob().pkh, good, false},
        {"one bit of the response flipped", alice().pkh, flipped, false},
        {"public key of another signer", alice().pkh, other_key, false},
        {"pkh of the entry's key but foreign signature", bob().pkh, other_key, false},
        {"signature over another digest", alice().pkh, wrong_message, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(is_valid_signature(digest, c.pkh, c.entry), c.valid);
        // The overload taking the spend computes the digest itself and has to agree with the one
        // that is handed it.
        EXPECT_EQ(is_valid_signature(s, c.pkh, c.entry), c.valid);
    }

    // valid_signers leaves out the entry stored under a foreign pkh.
    ASSERT_TRUE(s.witness.pkh_signatures.put(alice().pkh, good).ok());
    // The map accepts the entry without checking it, so filtering is left to valid_signers, which
    // must then list alice once and bob not at all.
    ASSERT_TRUE(s.witness.pkh_signatures.put(bob().pkh, good).ok());
    EXPECT_EQ(valid_signers(s), std::vector<std::string>{alice().pkh.to_b58()});
}

}  // namespace
}  // namespace pellacor::engine
