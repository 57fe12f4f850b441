// Transaction blobs: decoding of every form, spend validation, summaries,
// signing through the vault, draft verification and form conversion.

#include "pellacor/engine/blob.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/fee.hpp"
#include "signing_test_util.hpp"

namespace pellacor::engine {
namespace {

using namespace sigtest;
using testing::test_vault;

// Decoded from the vault's base58 address on the first call and kept in a function-local static,
// so the returned reference stays good for the whole test run and test_vault() is not touched
// during static initialization. value() leaves no room for an error: the fixture address has to
// decode.
const Hash& pkh_a() {
    static const Hash h = Hash::from_b58(test_vault().address_a).value();
    return h;
}
const Hash& pkh_b() {
    static const Hash h = Hash::from_b58(test_vault().address_b).value();
    return h;
}
const Hash& pkh_c() {
    static const Hash h = Hash::from_b58(test_vault().address_c).value();
    return h;
}

// Parses the stored record again on every call, so each signing call in these tests starts from a
// fresh copy and no test can see changes made to a record by another.
vault::VaultRecord record() { return vault::read_vault_record(test_vault().record).value(); }

// Any two of the vault's wallets a, b and c can satisfy this lock, so one signature leaves a spend
// partly signed. The signing tests rely on that middle state.
tx::SpendCondition lock_2of3() { return multi_lock(2, {pkh_a(), pkh_b(), pkh_c()}); }
// The lock that most test outputs pay to. Its key hash is a made-up digest, and the output test
// looks for exactly digest_of(900) in the summary, so the two must change together.
tx::SpendCondition dest_lock() { return multi_lock(1, {digest_of(900)}); }

// A draft: spend 0 a 2-of-3 of a, b, c; spend 1 under a alone; spend 2 under c alone.
tx::SpendsV1 draft_spends(std::uint64_t gift = 1000, std::uint64_t fee = 300) {
    // With the default fee the spends pay 300 + 256 + 256 = 812, a total that several tests check.
    // The last number of each entry is the index that name_under() takes to rebuild the same note
    // name. Wallet a can sign spends 0 and 1, b only spend 0, and c spends 0 and 2; the expected
    // counts in the selection test follow from this.
    return make_spends({
        {lock_2of3(), {seed_to(dest_lock(), gift, 1), seed_to(multi_lock(1, {pkh_a()}), 50, 2)}, fee, 0},
        {multi_lock(1, {pkh_a()}), {seed_to(dest_lock(), 500, 3)}, 256, 1},
        {multi_lock(1, {pkh_c()}), {seed_to(dest_lock(), 700, 4)}, 256, 2},
    });
}

// The id is whatever the caller passes and is not computed from the content, which lets a test
// prove that the decoder reports the carried id. The blob has no spends, and its fee total of 77
// is expected not to show up as a paid fee in the summary.
std::string raw_v0_blob(const Hash& id) {
    tx::RawTransactionV0 v0;
    v0.id = id;
    v0.total_fees = 77;
    NounSlab slab;
    return blob_of(v0.to_noun(slab));
}

// Signs with one of the vault's wallets and returns the signed blob. A failure is recorded with
// EXPECT and gives an empty string, since gtest's ASSERT macros cannot be used in a function that
// returns a value; this also lets the helper be called inside case tables. On failure count is
// left as it was. Without a selection, every spend the wallet can sign is signed.
std::string sign_with(const char* nickname, const std::string& blob,
                      std::optional<std::vector<std::string>> selection = std::nullopt,
                      std::size_t* count = nullptr) {
    auto r = sign_tx_jam(record(), test_vault().key, nickname, blob, selection);
    EXPECT_TRUE(r.ok()) << nickname << ": " << (r.ok() ? "" : r.error());
    if (!r.ok()) return "";
    if (count) *count = r->spends_signed;
    return r->base64_tx;
}

// Looks a spend up by name, because its position in the summary is not something a test should
// count on. The pointer leads into r.spends, so it is good only while r lives unchanged; it is
// null when no spend has the name, and callers assert on that before using it.
const JamSpendSummary* spend_named(const JamInspectResult& r, const std::string& name) {
    for (const auto& s : r.spends)
        if (s.name == name) return &s;
    return nullptr;
}

// ---- decoding --------------------------------------------------------------------

TEST(DecodeTx, EveryFormWithSurroundingWhitespace) {
    const tx::SpendsV1 spends = draft_spends();
    // The id every form must report. It is computed from the spends, so the case whose wallet
    // transaction carries the text "wrong" passes only if the decoder works the id out again
    // instead of repeating the carried one.
    const std::string id = id_of(spends).to_b58();
    NounSlab slab;
    struct Case {
        const char* label;
        std::string blob;
        const char* format;
        TxForm form;
    };
    // A bundle and a plain wallet transaction share the format text "walletTransaction"; only the
    // form value tells them apart. Code that needs to keep a bundle's extra nouns therefore has to
    // look at the form.
    const std::vector<Case> cases = {
        {"wallet transaction", wallet_blob(spends), "walletTransaction", TxForm::WalletTransaction},
        {"wallet transaction with a wrong txid", wallet_blob(spends, "wrong"), "walletTransaction",
         TxForm::WalletTransaction},
        {"bundle", bundle_blob(spends, 1, slab.cord("a"), slab.tuple({Noun::direct(1), Noun::direct(2)}), slab),
         "walletTransaction", TxForm::WalletBundle},
        {"raw v1", raw_v1_blob(spends), "rawTransactionV1", TxForm::RawV1},
    };
    for (const auto& c : cases) {
        // Four forms times four paddings give 16 runs. The padding goes on both ends, and the
        // trimmed text must equal the blob exactly, so nothing but the outer white space may be
        // removed.
        for (const char* pad : {"", " ", "\n", " \r\n\t"}) {
            SCOPED_TRACE(std::string(c.label) + " padded '" + pad + "'");
            const std::string text = std::string(pad) + c.blob + pad;
            auto d = decode_tx(text);
            ASSERT_TRUE(d.ok()) << d.error();
            EXPECT_EQ(d->form, c.form);
            EXPECT_EQ(d->trimmed, c.blob);
            auto r = inspect_tx_jam(text);
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->format, c.format);
            EXPECT_EQ(r->tx_id, id);
            EXPECT_EQ(r->fee_paid, std::optional<std::uint64_t>(300 + 256 + 256));
            EXPECT_EQ(r->spends.size(), 3u);
        }
    }
}

// A V0 transaction can be read but not taken apart: its id is passed through, its outputs and
// spends stay empty, and the fee is absent. In JSON the absent fee means no feePaid key at all,
// not a null. Converting to raw gives back the same text without the newline.
TEST(DecodeTx, RawV0IsReadWithItsCarriedId) {
    const std::string blob = raw_v0_blob(digest_of(31));
    auto r = inspect_tx_jam(" " + blob + "\n");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->format, "rawTransactionV0");
    EXPECT_EQ(r->tx_id, digest_of(31).to_b58());
    EXPECT_TRUE(r->outputs.empty());
    EXPECT_TRUE(r->spends.empty());
    EXPECT_FALSE(r->fee_paid.has_value());
    const Json j = r->to_json();
    EXPECT_FALSE(j.contains("feePaid"));
    auto raw = to_raw_tx_jam(blob + "\n");
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(*raw, blob);
}

// A spends map with one spend under `lock` whose spend or name is altered.
tx::SpendsV1 altered(const std::function<void(tx::NName&, tx::Spend&)>& change) {
    // Starts from a name and a spend that fit together, so a case that makes one change fails for
    // that change alone. The change runs before put() because the name is the map's key and must
    // have its final value by then.
    const auto lock = multi_lock(1, {pkh_a()});
    tx::NName name = name_under(lock, 0);
    tx::Spend spend = tx::Spend::v1(spend_under(lock, {seed_to(dest_lock(), 10, 1)}, 256));
    change(name, spend);
    tx::SpendsV1 s;
    EXPECT_TRUE(s.put(name, spend).ok());
    return s;
}

// Returns a reference into the spend's own body, so writing through it alters the spend. The spend
// must have a v1 body, since the pointer from as_v1() is used without a test.
tx::LockMerkleProof& proof_of(tx::Spend& s) { return s.body.as_v1()->witness.lock_merkle_proof; }

TEST(DecodeTx, ErrorTexts) {
    const tx::SpendsV1 spends = draft_spends();
    NounSlab slab;
    const auto lock = multi_lock(1, {pkh_a()});
    const Hash lock_root = lock.to_hash();

    // Two-level lock tree: the condition at axis 2 under root H(cond, sibling).
    const Hash sibling = digest_of(55);
    // Hash order follows the tree: the left child is hashed first. The condition's own hash on the
    // left puts it at axis 2, with the sibling at axis 3.
    const Hash two_level_root = hash_ten_cell(lock_root, sibling);

    struct Case {
        const char* label;
        std::string blob;
        std::string error;
    };
    // A tree of 2^41 nodes that jams to a few hundred bytes (every level shared).
    Noun shared = slab.cell(Noun(), Noun());
    // Each pass uses the same cell for both children, so the number of leaves doubles while the
    // slab gains one cell. Starting from 2 leaves, 40 passes give 2^41 leaves held in just 41
    // cells. A decoder that unfolded the sharing would never finish, so the limit has to stop it
    // before that.
    for (int i = 0; i < 40; ++i) shared = slab.cell(shared, shared);

    // The inputs are picked so that one check at a time is reached. The oversized text is one
    // character above the limit and uses only valid base64 symbols; "QUJD=" has five characters,
    // so its length is refused; in "QU*D" the length is fine and the star, ASCII 42, sits at
    // offset 2. Empty text passes base64 and fails only at cueing. Many wallet blobs carry the id
    // "x", which is not itself reported as an error.
    const std::vector<Case> cases = {
        {"too long", std::string(TX_BLOB_MAX_CHARS + 1, 'A'), "transaction exceeds size limit"},
        {"shared tree beyond any blob's size", blob_of(shared), "noun exceeds size limit"},
        {"bad base64 length", "QUJD=", "failed to decode base64 jam: Invalid input length."},
        {"bad base64 symbol", "QU*D", "failed to decode base64 jam: Invalid symbol 42, offset 2."},
        {"nothing to cue", "", std::string("failed to cue jammed noun: ") + CUE_TRUNCATED},
        {"atom", blob_of(Noun::direct(42)),
         "unrecognized noun shape; cannot decode as wallet transaction or raw transaction"},
        {"raw v1 version 2", raw_v1_blob(spends, 2), "invalid raw transaction version or ID"},
        {"raw v1 wrong id", raw_v1_blob(spends, 1, digest_of(3)), "invalid raw transaction version or ID"},
        {"bundle version 2", bundle_blob(spends, 2, Noun(), Noun(), slab), "unsupported wallet transaction version"},
        {"no spends", blob_of(slab.cell(slab.cord("txid"), Noun())), "transaction has no spends"},
        {"name of one digest", wallet_blob(altered([](tx::NName& n, tx::Spend&) { n.hashes.pop_back(); }), "x"),
         "invalid input note name"},
        {"name of three digests",
         wallet_blob(altered([](tx::NName& n, tx::Spend&) { n.hashes.push_back(digest_of(1)); }), "x"),
         "invalid input note name"},
        {"witness spend with version 2", wallet_blob(altered([](tx::NName&, tx::Spend& s) { s.version = 2; }), "x"),
         "invalid spend version"},
        {"axis 0", wallet_blob(altered([](tx::NName&, tx::Spend& s) { proof_of(s).axis = 0; }), "x"),
         "invalid proof axis"},
        {"stub proof off axis 1",
         wallet_blob(altered([&](tx::NName&, tx::Spend& s) {
                         // A proof marked as not full is allowed at axis 1 only. The root and path
                         // here are those of the two-level tree, yet the axis is what gets
                         // reported, so this rule is applied before the root is compared with the
                         // name.
                         proof_of(s).full = false;
                         proof_of(s).axis = 2;
                         proof_of(s).proof = {two_level_root, {sibling}};
                     }),
                     "x"),
         "invalid proof axis"},
        {"path longer than the axis",
         wallet_blob(altered([&](tx::NName&, tx::Spend& s) { proof_of(s).proof.path = {sibling}; }), "x"),
         "invalid proof path"},
        {"path shorter than the axis",
         wallet_blob(altered([&](tx::NName&, tx::Spend& s) { proof_of(s).axis = 2; }), "x"),
         "invalid input lock proof"},
        {"wrong root", wallet_blob(altered([](tx::NName&, tx::Spend& s) { proof_of(s).proof.root = digest_of(8); }), "x"),
         "invalid input lock proof"},
        {"name under another lock",
         wallet_blob(altered([](tx::NName& n, tx::Spend&) { n.hashes[0] = tx::NName::first_v1(digest_of(6)); }), "x"),
         "invalid input lock proof"},
        {"atom above the field", wallet_blob(altered([](tx::NName&, tx::Spend& s) { s.body.as_v1()->fee = GOLDILOCKS_P; }), "x"),
         "noun atom exceeds field size"},
    };
    // The exact text is compared because callers receive these messages as the result.
    // SCOPED_TRACE adds the label to a failure, which matters since all cases share the same
    // assertion lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = inspect_tx_jam(c.blob);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }

    // The two-level tree itself is a valid proof: the name lies under its root.
    auto ok = altered([&](tx::NName& n, tx::Spend& s) {
        // Three things must agree for a deeper proof: the axis, the path with one digest per
        // level, and the note name, which is derived from the tree's root and no longer from the
        // lock's own hash. Leaving the old name in place would give "invalid input lock proof".
        proof_of(s).axis = 2;
        proof_of(s).proof = {two_level_root, {sibling}};
        n.hashes[0] = tx::NName::first_v1(two_level_root);
    });
    EXPECT_TRUE(inspect_tx_jam(wallet_blob(ok)).ok());
    // The mirror case. Axis 3 is the right child, so the sibling is hashed first and the condition
    // second. Together with the axis 2 case this shows that the verifier picks the hashing side
    // from the axis; a fixed order would pass only one of them.
    auto ok_odd = altered([&](tx::NName& n, tx::Spend& s) {
        const Hash root = hash_ten_cell(sibling, lock_root);
        proof_of(s).axis = 3;
        proof_of(s).proof = {root, {sibling}};
        n.hashes[0] = tx::NName::first_v1(root);
    });
    EXPECT_TRUE(inspect_tx_jam(wallet_blob(ok_odd)).ok());
}

// ---- summaries --------------------------------------------------------------------

TEST(Summaries, OutputsGroupedByLockRoot) {
    const auto other = multi_lock(1, {digest_of(901)});
    tx::SpendCondition timelock_only{{tx::LockPrimitive::tim({5, std::nullopt}, {})}};
    // Four seeds that must merge into three outputs. The two gifts to dest_lock() come from
    // different spends, 100 + 250 = 350, and only the first carries lock data, which is enough for
    // the merged output to show its lock. The false argument leaves the lock data out, so the
    // output to the other lock has a root and a gift but no lock.
    const tx::SpendsV1 spends = make_spends({
        {multi_lock(1, {pkh_a()}), {seed_to(dest_lock(), 100, 1), seed_to(other, 5, 2, false)}, 256, 0},
        {multi_lock(1, {pkh_b()}), {seed_to(dest_lock(), 250, 3, false), seed_to(timelock_only, 9, 4)}, 256, 1},
    });
    auto r = inspect_tx_jam(wallet_blob(spends));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->outputs.size(), 3u);
    std::vector<std::string> roots;
    for (const auto& o : r->outputs) roots.push_back(o.lock_root);
    // Outputs are ordered by the base58 text of their lock root. That order depends on hash
    // values, so the loop below finds each output by its root and not by its index.
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
    for (const auto& o : r->outputs) {
        if (o.lock_root == dest_lock().to_hash().to_b58()) {
            EXPECT_EQ(o.gift, 350u);
            ASSERT_TRUE(o.lock && o.lock->pkh);
            EXPECT_EQ(o.lock->pkh->m, 1u);
            EXPECT_EQ(o.lock->pkh->pubkey_hashes, std::vector<std::string>{digest_of(900).to_b58()});
        } else if (o.lock_root == other.to_hash().to_b58()) {
            EXPECT_EQ(o.gift, 5u);
            EXPECT_FALSE(o.lock.has_value());
        } else {
            EXPECT_EQ(o.lock_root, timelock_only.to_hash().to_b58());
            ASSERT_TRUE(o.lock.has_value());
            // A known lock without a key-hash condition still appears as a lock, only with no pkh
            // part. This differs from an unknown lock, where the whole lock is absent, and readers
            // of the summary have to handle both.
            EXPECT_FALSE(o.lock->pkh.has_value());
        }
    }
    const Json j = r->to_json();
    // Lock and pkh are optional keys in the JSON, hence the contains() tests, while lockRoot and
    // gift must be there for each output. The gift has to be an unsigned number, so a change to
    // text would break this.
    for (const auto& o : j["outputs"]) {
        EXPECT_FALSE(o["lockRoot"].get<std::string>().empty());
        EXPECT_TRUE(o["gift"].is_number_unsigned());
        if (o.contains("lock") && o["lock"].contains("pkh")) {
            EXPECT_TRUE(o["lock"]["pkh"]["m"].is_number());
            EXPECT_TRUE(o["lock"]["pkh"]["pubkeyHashes"].is_array());
        }
    }
}

TEST(Summaries, OutputAndFeeErrors) {
    const auto lock = multi_lock(1, {pkh_a()});
    // Builds a spend whose seed has no lock data of its own and then stores the given noun under
    // the "lock" key, so the test decides what the decoder finds there. The seed still pays to
    // dest_lock(), which is what makes another lock's data a mismatch.
    auto with_lock_value = [&](Noun value, NounSlab& slab) {
        tx::SeedV1 s = seed_to(dest_lock(), 10, 1, false);
        EXPECT_TRUE(s.note_data.put("lock", UntypedNoun(value)).ok());
        (void)slab;
        return make_spends({{lock, {s}}});
    };
    NounSlab slab;
    struct Case {
        const char* label;
        tx::SpendsV1 spends;
        std::string error;
    };
    // In the overflow cases each amount is below the field size and passes on its own; only the
    // sum fails. Both gifts go to the same lock root and add up to 2p - 3, which no longer fits in
    // 64 bits, p being 2^64 - 2^32 + 1. The fee case keeps the gifts at 1, so the output total
    // cannot fail first.
    const std::vector<Case> cases = {
        {"lock entry that is not lock data", with_lock_value(Noun::direct(5), slab),
         "failed to decode lock-data noun: Expected cell, found atom"},
        {"lock data of another lock", with_lock_value(tx::LockData{multi_lock(1, {digest_of(3)})}.to_noun(slab), slab),
         "output lock data does not match its lock root"},
        {"gifts overflow", make_spends({{lock, {seed_to(dest_lock(), GOLDILOCKS_P - 1, 1)}, 256, 0},
                                        {multi_lock(1, {pkh_b()}), {seed_to(dest_lock(), GOLDILOCKS_P - 2, 2)}, 256, 1}}),
         "output amount overflow"},
        {"fees overflow", make_spends({{lock, {seed_to(dest_lock(), 1, 1)}, GOLDILOCKS_P - 1, 0},
                                       {multi_lock(1, {pkh_b()}), {seed_to(dest_lock(), 1, 2)}, GOLDILOCKS_P - 1, 1}}),
         "fee overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = inspect_tx_jam(wallet_blob(c.spends));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Summaries, FullySignedRule) {
    const auto sk = [](std::uint8_t k) { return test_signer(k); };
    // The case table holds pointers to these keys, so they are named locals that outlive it.
    const SignerKeys k1 = sk(1), k2 = sk(2), k3 = sk(3);
    struct Case {
        const char* label;
        tx::SpendCondition lock;
        std::vector<const SignerKeys*> signers;
        bool fully;
        std::size_t signed_by;
    };
    // A spend counts as fully signed when it has at least one pkh primitive and each of them has
    // its m signatures, with m between 1 and the number of keys. A hash lock or a burn keeps the
    // answer false whatever is signed, while a timelock has no effect. Signers are counted even
    // when the answer is false: with m = 0 and one signature, signed_by has one entry and the
    // spend is still not fully signed.
    const std::vector<Case> cases = {
        {"1-of-1 signed", multi_lock(1, {k1.pkh}), {&k1}, true, 1},
        {"1-of-1 unsigned", multi_lock(1, {k1.pkh}), {}, false, 0},
        {"2-of-3 with one", multi_lock(2, {k1.pkh, k2.pkh, k3.pkh}), {&k1}, false, 1},
        {"2-of-3 with two", multi_lock(2, {k1.pkh, k2.pkh, k3.pkh}), {&k1, &k3}, true, 2},
        {"m = 0", multi_lock(0, {k1.pkh}), {&k1}, false, 1},
        {"m above the key count", multi_lock(2, {k1.pkh}), {&k1}, false, 1},
        {"with a hash lock", tx::SpendCondition{{tx::LockPrimitive::pkh(1, {k1.pkh}), tx::LockPrimitive::hax({digest_of(1)})}},
         {&k1}, false, 1},
        {"with a burn", tx::SpendCondition{{tx::LockPrimitive::pkh(1, {k1.pkh}), tx::LockPrimitive::brn()}}, {&k1}, false, 1},
        {"with a timelock", tx::SpendCondition{{tx::LockPrimitive::pkh(1, {k1.pkh}), tx::LockPrimitive::tim({1, std::nullopt}, {})}},
         {&k1}, true, 1},
        {"two pkh primitives, one satisfied",
         tx::SpendCondition{{tx::LockPrimitive::pkh(1, {k1.pkh}), tx::LockPrimitive::pkh(1, {k2.pkh})}}, {&k1}, false, 1},
        {"two pkh primitives, both satisfied",
         tx::SpendCondition{{tx::LockPrimitive::pkh(1, {k1.pkh}), tx::LockPrimitive::pkh(1, {k2.pkh})}}, {&k1, &k2}, true, 2},
        {"no pkh primitive", tx::SpendCondition{{tx::LockPrimitive::tim({1, std::nullopt}, {})}}, {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tx::SpendsV1 spends = make_spends({{c.lock, {seed_to(dest_lock(), 10, 1)}, 256, 0}});
        // The digest shown for comparison with a signer is the one signatures sign,
        // and signing does not change it.
        const std::string digest = spends.tap().begin()->second.body.as_v1()->compute_sig_hash().to_b58();
        for (const SignerKeys* k : c.signers) {
            auto s = sign_spends_v1(spends, k->private_key, k->public_key, k->pkh);
            ASSERT_TRUE(s.ok());
            // Signing returns a new spends map, which replaces the old one so that the next signer
            // adds to the signatures already there.
            spends = std::move(s->spends);
        }
        auto sums = summarize_spends(spends);
        ASSERT_EQ(sums.size(), 1u);
        EXPECT_EQ(sums[0].is_fully_signed, c.fully);
        EXPECT_EQ(sums[0].signed_by.size(), c.signed_by);
        // For a spend the lock is shown only if it has a pkh primitive. This is unlike an output,
        // whose timelock-only lock is shown without the pkh part.
        EXPECT_EQ(sums[0].lock.has_value(), c.lock.first_pkh() != nullptr);
        EXPECT_EQ(sums[0].signing_digest, digest);
    }
}

TEST(Summaries, SignatureUnderForeignPkhIsLeftOut) {
    const SignerKeys k1 = test_signer(1), k2 = test_signer(2);
    tx::SpendsV1 spends = make_spends({{multi_lock(1, {k2.pkh}), {seed_to(dest_lock(), 10, 1)}, 256, 0}});
    auto [name, spend] = spends.tap()[0];
    // The signature itself is genuine: k1 signs the right digest with its own key. The one thing
    // wrong is that it is then stored under k2's key hash, to which k1's public key does not
    // belong. The blob still decodes; the entry is just not counted as a signer.
    auto sig = sign_digest(k1.private_key, k1.public_key, spend.body.as_v1()->compute_sig_hash());
    ASSERT_TRUE(sig.ok());
    ASSERT_TRUE(spend.body.as_v1()->witness.pkh_signatures.put(k2.pkh, {k1.public_key, *sig}).ok());
    // The binding above copies the name and spend out of the map, so the changed spend is put back
    // under the same name before the blob is built.
    ASSERT_TRUE(spends.put(name, spend).ok());
    auto r = inspect_tx_jam(wallet_blob(spends));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->spends.size(), 1u);
    EXPECT_TRUE(r->spends[0].signed_by.empty());
    EXPECT_FALSE(r->spends[0].is_fully_signed);
}

// ---- signing through the vault ------------------------------------------------------

TEST(SignTxJam, TwoOfThreeBecomesFullySignedWithTwoWallets) {
    const tx::SpendsV1 draft = make_spends({{lock_2of3(), {seed_to(dest_lock(), 1000, 1)}, 300, 0}});
    const std::string name = name_under(lock_2of3(), 0).to_text();
    NounSlab slab;
    struct Case {
        const char* label;
        std::string blob;
        const char* format;
        std::uint64_t spends_axis;  // where the spends sit in the answer's noun
    };
    // In a noun the children of axis n are 2n and 2n + 1. A wallet transaction is a pair with the
    // spends as its tail, axis 3. A raw transaction has them as the third item, axis 7. In a
    // bundle more items follow, so they are the head of axis 7, which is axis 14.
    const std::vector<Case> cases = {
        {"wallet transaction", wallet_blob(draft, "stale"), "walletTransaction", 3},
        {"bundle", bundle_blob(draft, 1, slab.cord("extra"), Noun::direct(9), slab), "walletTransaction", 14},
        {"raw v1", raw_v1_blob(draft), "rawTransactionV1", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts at a value the test never expects, so the later check for 1 shows that
        // sign_with() really wrote the count.
        std::size_t count = 9;
        auto once = sign_tx_jam(record(), test_vault().key, "a", c.blob, std::nullopt);
        ASSERT_TRUE(once.ok()) << once.error();
        EXPECT_EQ(once->format, c.format);
        EXPECT_EQ(once->spends_signed, 1u);
        // The id is computed again from the spends inside the answer. The wallet draft carries
        // "stale" as its id, so this also shows that signing does not pass an old id along.
        EXPECT_EQ(once->tx_id, id_of(spends_in_blob(once->base64_tx, c.spends_axis)).to_b58());

        auto after_a = inspect_tx_jam(once->base64_tx);
        ASSERT_TRUE(after_a.ok()) << after_a.error();
        EXPECT_EQ(after_a->format, c.format);
        const JamSpendSummary* s = spend_named(*after_a, name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->signed_by, std::vector<std::string>{pkh_a().to_b58()});
        EXPECT_FALSE(s->is_fully_signed);
        // With one of two signatures the content still matches the draft, so the refusal must name
        // the missing signature and not a difference.
        auto not_yet = verify_signed_draft(c.blob, once->base64_tx);
        ASSERT_FALSE(not_yet.ok());
        EXPECT_EQ(not_yet.error(), "transaction is not fully signed");

        // Wallet b signs the blob that a returned, not the draft. The result has two signers, so
        // signing must keep the signatures that are already present.
        const std::string twice = sign_with("b", once->base64_tx, std::nullopt, &count);
        EXPECT_EQ(count, 1u);
        auto after_b = inspect_tx_jam(twice);
        ASSERT_TRUE(after_b.ok()) << after_b.error();
        s = spend_named(*after_b, name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->signed_by.size(), 2u);
        EXPECT_TRUE(s->is_fully_signed);
        EXPECT_TRUE(verify_signed_draft(c.blob, twice).ok());
    }
    // The bundle keeps its extra nouns.
    const std::string signed_bundle = sign_with("a", cases[1].blob);
    auto bytes = base64_decode(signed_bundle);
    auto cued = cue(*bytes);
    ASSERT_TRUE(cued.ok());
    // The bundle's version is at axis 2 and its two extra nouns are at 30 and 31, the children of
    // axis 15 behind the spends at 14. Signing replaces the spends, and a rebuild that dropped or
    // moved the extras would show up here.
    EXPECT_EQ(cued->root().slot(2)->as_u64(), std::optional<std::uint64_t>(1));
    EXPECT_EQ(cued->root().slot(30)->to_cord(), "extra");
    EXPECT_EQ(cued->root().slot(31)->as_u64(), std::optional<std::uint64_t>(9));
}

TEST(SignTxJam, SelectionAndErrors) {
    const tx::SpendsV1 draft = draft_spends();
    const std::string blob = wallet_blob(draft);
    const std::string n0 = name_under(lock_2of3(), 0).to_text();
    const std::string n1 = name_under(multi_lock(1, {pkh_a()}), 1).to_text();
    const std::string n2 = name_under(multi_lock(1, {pkh_c()}), 2).to_text();
    struct Case {
        const char* label;
        const char* nickname;
        std::optional<std::vector<std::string>> selection;
        std::size_t count;
        std::vector<std::string> signed_spends;
    };
    // A selection narrows what is signed but does not force it: asking a for the spend under c, or
    // for a name that matches nothing, succeeds with a count of 0. Selected names are trimmed and
    // blank ones are dropped, so the padded n1 next to an empty string signs one spend.
    const std::vector<Case> cases = {
        {"a, all", "a", std::nullopt, 2, {n0, n1}},
        {"c, all", "c", std::nullopt, 2, {n0, n2}},
        {"a, one selected (trimmed)", "a", std::vector<std::string>{"  " + n1 + "\n", ""}, 1, {n1}},
        {"a, selected spend it cannot sign", "a", std::vector<std::string>{n2}, 0, {}},
        {"a, names matching nothing", "a", std::vector<std::string>{"x/y"}, 0, {}},
        {"b, only on the multisig", "b", std::nullopt, 1, {n0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = sign_tx_jam(record(), test_vault().key, c.nickname, blob, c.selection);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->spends_signed, c.count);
        auto i = inspect_tx_jam(r->base64_tx);
        ASSERT_TRUE(i.ok()) << i.error();
        std::vector<std::string> got;
        for (const auto& s : i->spends)
            if (!s.signed_by.empty()) got.push_back(s.name);
        std::vector<std::string> want = c.signed_spends;
        // Both lists are sorted since the summary's order comes from the spends map and not from
        // the order in which the test names them.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        if (c.count == 0) {
            // With no signature added the content is that of the draft, so the id must be the
            // draft's as well.
            EXPECT_EQ(r->tx_id, id_of(draft).to_b58());
        }
    }

    struct ErrCase {
        const char* label;
        const char* nickname;
        std::string blob;
        std::optional<std::vector<std::string>> selection;
        std::string error;
    };
    // A selection that is empty, or empty once blanks are dropped, is an error, whereas no
    // selection at all means every spend. Treating the two alike would sign everything for a
    // caller who had picked nothing. V0 is refused with the same text whether or not spends are
    // selected.
    const std::vector<ErrCase> errors = {
        {"empty selection", "a", blob, std::vector<std::string>{}, "select at least one spend to sign"},
        {"blank selection", "a", blob, std::vector<std::string>{" ", "\t"}, "select at least one spend to sign"},
        {"unknown wallet", "zed", blob, std::nullopt, "wallet not found"},
        {"raw v0", "a", raw_v0_blob(digest_of(4)), std::nullopt, "signTxJam does not yet support V0 raw transactions"},
        {"raw v0 selected", "a", raw_v0_blob(digest_of(4)), std::vector<std::string>{n1},
         "signTxJam does not yet support V0 raw transactions"},
        {"not a blob", "a", "@@", std::nullopt, "failed to decode base64 jam: Invalid input length."},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.label);
        auto r = sign_tx_jam(record(), test_vault().key, c.nickname, c.blob, c.selection);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // The vault key passed here is a number that refers to a slot, not key bytes. Adding 1000
    // points it at a slot that does not exist, and the call must fail there even though the
    // record, wallet and blob are good.
    auto bad_key = sign_tx_jam(record(), test_vault().key + 1000, "a", blob, std::nullopt);
    ASSERT_FALSE(bad_key.ok());
    EXPECT_EQ(bad_key.error(), "vmk slot not found");
}

// ---- draft verification -----------------------------------------------------------------

TEST(VerifySignedDraft, RefusesChangedCopies) {
    // Single-signer drafts, so one wallet signs them fully.
    auto single = [](std::uint64_t gift, std::uint64_t fee, bool extra_spend) {
        // Each draft differs from the base in one respect only: the gift, the fee or one more
        // spend. The extra spend uses index 1 so that it gets its own note name and does not
        // replace the first one in the map.
        std::vector<DraftSpend> items = {{multi_lock(1, {pkh_a()}), {seed_to(dest_lock(), gift, 1)}, fee, 0}};
        if (extra_spend) items.push_back({multi_lock(1, {pkh_a()}), {seed_to(dest_lock(), 5, 2)}, 256, 1});
        return make_spends(items);
    };
    const std::string draft = wallet_blob(single(1000, 300, false));
    struct Case {
        const char* label;
        std::string signed_blob;
        std::string error;  // empty: accepted
    };
    // The changed copies are fully signed, so the difference is the only ground for refusing them;
    // being off by 1 in the gift or the fee is enough. The form does not matter, as a signed raw
    // blob is accepted against a wallet draft. "!!!!" has a valid length, so its first symbol,
    // ASCII 33, is what gets reported.
    const std::vector<Case> cases = {
        {"same draft signed", sign_with("a", draft), ""},
        {"same draft signed, raw form", sign_with("a", raw_v1_blob(single(1000, 300, false))), ""},
        {"unsigned copy", draft, "transaction is not fully signed"},
        {"output changed", sign_with("a", wallet_blob(single(1001, 300, false))),
         "signed transaction differs from the approved draft"},
        {"fee changed", sign_with("a", wallet_blob(single(1000, 301, false))),
         "signed transaction differs from the approved draft"},
        {"spend added", sign_with("a", wallet_blob(single(1000, 300, true))),
         "signed transaction differs from the approved draft"},
        {"raw v0", raw_v0_blob(digest_of(1)), "expected v1 transaction"},
        {"garbage", "!!!!", "failed to decode base64 jam: Invalid symbol 33, offset 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = verify_signed_draft(draft, c.signed_blob);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The same rule on the other side: the draft must be v1 too, even when the signed copy is
    // good.
    auto v0_draft = verify_signed_draft(raw_v0_blob(digest_of(1)), sign_with("a", draft));
    ASSERT_FALSE(v0_draft.ok());
    EXPECT_EQ(v0_draft.error(), "expected v1 transaction");
}

// ---- conversion -------------------------------------------------------------------------

TEST(Convert, RawAndWalletRoundTrip) {
    const tx::SpendsV1 spends = draft_spends();
    const std::string id = id_of(spends).to_b58();
    NounSlab slab;
    const std::string bundle = bundle_blob(spends, 1, slab.cord("a"), Noun::direct(2), slab);

    // Surrounding white space is ignored (built by appending: GCC 12 warns, wrongly, about "\n" + string).
    std::string padded("\n");
    padded.append(wallet_blob(spends, "stale")).append(" ");
    auto raw = to_raw_tx_jam(padded);
    ASSERT_TRUE(raw.ok()) << raw.error();
    // Compared as text, so the conversion must encode the same noun in the same way as the helper
    // does. The raw blob is checked against an id computed from the spends, which means the stale
    // wallet id must not be copied into it.
    EXPECT_EQ(*raw, raw_v1_blob(spends));
    auto raw_again = to_raw_tx_jam(" " + *raw + "\n");
    ASSERT_TRUE(raw_again.ok());
    EXPECT_EQ(*raw_again, *raw);  // a raw blob comes back as given, trimmed

    auto wallet = to_wallet_tx_jam(*raw);
    ASSERT_TRUE(wallet.ok()) << wallet.error();
    EXPECT_EQ(*wallet, wallet_blob(spends));  // txid repaired, same spends
    auto wallet_id = inspect_tx_jam(*wallet);
    ASSERT_TRUE(wallet_id.ok());
    EXPECT_EQ(wallet_id->tx_id, id);

    auto repaired = to_wallet_tx_jam(wallet_blob(spends, "stale"));
    ASSERT_TRUE(repaired.ok());
    EXPECT_EQ(*repaired, wallet_blob(spends));

    auto bundle_raw = to_raw_tx_jam(bundle);
    ASSERT_TRUE(bundle_raw.ok());
    // A raw transaction has no place for a bundle's two extra nouns, so this conversion loses
    // them: the result equals the raw blob of the bare spends. Turning that raw blob back would
    // give a plain wallet transaction, not the bundle.
    EXPECT_EQ(*bundle_raw, raw_v1_blob(spends));
    auto bundle_wallet = to_wallet_tx_jam(bundle);
    ASSERT_TRUE(bundle_wallet.ok());
    EXPECT_EQ(*bundle_wallet, bundle);  // stays a bundle

    struct ErrCase {
        const char* label;
        bool to_raw;
        std::string blob;
        std::string error;
    };
    // The converters report blank input in their own words, while inspecting an empty text ends in
    // a cueing error. V0 is refused only on the way to the wallet form; to_raw_tx_jam() accepts
    // it, because it is a raw transaction already.
    const std::vector<ErrCase> errors = {
        {"raw of empty", true, "", "transaction payload is missing"},
        {"raw of blank", true, " \n\t", "transaction payload is missing"},
        {"wallet of empty", false, "  ", "transaction payload is missing"},
        {"wallet of raw v0", false, raw_v0_blob(digest_of(2)), "toWalletTxJam does not yet support V0 raw transactions"},
        {"raw of atom", true, blob_of(Noun::direct(1)),
         "unrecognized noun shape; cannot decode as wallet transaction or raw transaction"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.label);
        auto r = c.to_raw ? to_raw_tx_jam(c.blob) : to_wallet_tx_jam(c.blob);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

// ---- with the builder ----------------------------------------------------------------

TEST(WithBuilder, BuiltTransactionsPassTheBlobTools) {
    const Hash a = Hash::from_b58(test_vault().address_a).value();
    // No single note covers the 6,000,000,123 to be paid, as the largest is 5,000,000,000. The
    // builder has to combine at least two inputs, so the tools below work on a transaction with
    // more than a trivial input choice.
    const Json notes = Json::array({testing::std_note(a, 5'000'000'000, 1), testing::std_note(a, 4'000'000'000, 2),
                                    testing::std_note(a, 3'000'000'000, 3)});
    const Json recipients = Json::array({testing::recipient(test_vault().address_b, 6'000'000'000),
                                         testing::recipient(test_vault().address_c, 123)});

    auto built = create_and_sign_tx_with_options(test_vault().record, test_vault().key, "a", notes, recipients, BuildOptions{});
    ASSERT_TRUE(built.ok()) << built.error();
    auto inspected = inspect_tx_jam(built->base64_tx);
    ASSERT_TRUE(inspected.ok()) << inspected.error();
    EXPECT_EQ(inspected->tx_id, built->tx_id);
    EXPECT_EQ(inspected->fee_paid, std::optional<std::uint64_t>(built->fee_paid));
    ASSERT_FALSE(inspected->spends.empty());
    for (const auto& s : inspected->spends) EXPECT_TRUE(s.is_fully_signed) << s.name;
    auto raw = to_raw_tx_jam(built->base64_tx);
    ASSERT_TRUE(raw.ok());
    tx::SpendsV1 raw_spends = spends_in_blob(*raw, 7);
    EXPECT_EQ(id_of(raw_spends).to_b58(), built->tx_id);
    // The minimum is computed from the finished spends with their signatures in place, so the fee
    // the builder chose beforehand has to cover the signed size as well.
    EXPECT_LE(tx::calculate_min_fee(raw_spends), built->fee_paid);

    auto draft = compose_unsigned_tx(test_vault().address_a, notes, recipients, std::nullopt);
    ASSERT_TRUE(draft.ok()) << draft.error();
    // Composing needs an address and no vault, yet it must pick the same notes and the same fee as
    // the builder that signs. The equal ids further down depend on this.
    EXPECT_EQ(draft->fee_paid, built->fee_paid);
    EXPECT_EQ(draft->input_notes, built->input_notes);
    const std::string signed_draft = sign_with("a", draft->base64_tx);
    EXPECT_TRUE(verify_signed_draft(draft->base64_tx, signed_draft).ok());
    auto signed_inspected = inspect_tx_jam(signed_draft);
    ASSERT_TRUE(signed_inspected.ok());
    EXPECT_EQ(signed_inspected->tx_id, built->tx_id);  // deterministic signatures
    // A copy signed by a wallet that cannot sign it stays unsigned.
    auto by_b = verify_signed_draft(draft->base64_tx, sign_with("b", draft->base64_tx));
    // Signing with b does not fail; it returns the draft with nothing added, as in the selection
    // test. The refusal therefore comes from the verifier, which finds no signatures.
    ASSERT_FALSE(by_b.ok());
    EXPECT_EQ(by_b.error(), "transaction is not fully signed");
}

// ---- operations -------------------------------------------------------------------------

TEST(BlobOps, ShapesThroughTheTable) {
    OpTable table;
    register_engine_ops(table);
    OpContext ctx;
    const tx::SpendsV1 spends = draft_spends();
    const std::string blob = wallet_blob(spends);

    Json inspected = table.call("inspectTxJam", Json{{"base64Jam", blob}}, ctx);
    ASSERT_TRUE(inspected["success"].get<bool>()) << inspected.dump();
    const Json& d = inspected["data"];
    EXPECT_EQ(d["format"], "walletTransaction");
    EXPECT_EQ(d["txId"], id_of(spends).to_b58());
    // The sum of the draft's three fees, 300 + 256 + 256. It changes with the defaults of
    // draft_spends().
    EXPECT_EQ(d["feePaid"], 812);
    for (const auto& s : d["spends"]) {
        EXPECT_FALSE(s["name"].get<std::string>().empty());
        EXPECT_TRUE(s["signedBy"].is_array());
        EXPECT_TRUE(s["isFullySigned"].is_boolean());
        EXPECT_FALSE(s["signingDigest"].get<std::string>().empty());
        // Holds for this draft because all three of its locks have a pkh primitive; a spend
        // without one has no lock key. ASSERT stops the test before the next line reads into a
        // missing object.
        ASSERT_TRUE(s.contains("lock"));
        EXPECT_TRUE(s["lock"]["pkh"]["m"].is_number());
    }

    Json signed_json = table.call("signTxJam",
                                  Json{{"vault", test_vault().record}, {"vaultKey", test_vault().key},
                                       {"nickname", "a"}, {"base64Jam", blob}},
                                  ctx);
    ASSERT_TRUE(signed_json["success"].get<bool>()) << signed_json.dump();
    EXPECT_EQ(signed_json["data"]["format"], "walletTransaction");
    // Wallet a holds a key for the 2-of-3 spend and for its own, not for the one under c.
    EXPECT_EQ(signed_json["data"]["spendsSigned"], 2);
    EXPECT_TRUE(signed_json["data"]["txId"].is_string());

    Json selected = table.call("signTxJamSelected",
                               Json{{"vault", test_vault().record}, {"vaultKey", test_vault().key}, {"nickname", "a"},
                                    {"base64Jam", blob}, {"selectedSpends", Json::array()}},
                               ctx);
    // An empty list reaches the signer as an empty selection and must not turn into "all spends".
    // The whole answer is compared, so a failed call has these two keys and no data key.
    EXPECT_EQ(selected, (Json{{"success", false}, {"error", "select at least one spend to sign"}}));

    Json raw = table.call("toRawTxJam", Json{{"base64Jam", blob}}, ctx);
    ASSERT_TRUE(raw["success"].get<bool>());
    EXPECT_EQ(raw["data"], raw_v1_blob(spends));
    Json wallet = table.call("toWalletTxJam", Json{{"base64Jam", raw["data"]}}, ctx);
    // Going to raw and back gives the identical text, because the draft's wallet blob already
    // carries the right id and has no extra nouns to lose.
    EXPECT_EQ(wallet["data"], blob);

    // The same unsigned blob is given on both sides, so there is no difference to report and the
    // missing signatures decide the outcome.
    Json verified = table.call("verifySignedDraft", Json{{"draftBase64", blob}, {"signedBase64", blob}}, ctx);
    EXPECT_EQ(verified, (Json{{"success", false}, {"error", "transaction is not fully signed"}}));

    // Pins the operation names that callers use, since a lookup of an unknown name gives a null
    // pointer. verifyBridgeIntent is only looked up here and not called.
    for (const char* op : {"inspectTxJam", "signTxJam", "signTxJamSelected", "verifySignedDraft", "toRawTxJam",
                           "toWalletTxJam", "verifyBridgeIntent"})
        EXPECT_NE(table.find(op), nullptr) << op;
    // The operation that takes the vault and its key belongs to the wallet group, and the one that
    // needs just a blob is stateless. Moving either to another group has to be a deliberate
    // change.
    EXPECT_EQ(table.find("signTxJam")->group, OpGroup::Wallet);
    EXPECT_EQ(table.find("inspectTxJam")->group, OpGroup::Stateless);
}

}  // namespace
}  // namespace pellacor::engine
