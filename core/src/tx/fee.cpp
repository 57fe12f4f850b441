/*
 * Computes the minimum fee of a set of spends by counting the leaves of the nouns they contribute.
 * Seed note data is first merged by lock root and then counted, while witnesses are counted apart
 * and weigh less through a divisor. Witness sizes are mostly worked out arithmetically from the
 * typed values, so those formulas must stay in step with the to_noun methods. Both totals meet in
 * min_fee_for_words, which also applies the network floor.
 */
#include "pellacor/tx/fee.hpp"
#include "pellacor/codec/hash_memo.hpp"

#include <algorithm>
#include <optional>

namespace pellacor::tx {

// Walks the noun with an explicit stack, so deep nouns do not use up the call stack. A subtree
// shared in memory is counted each time it is reached; [1 2 3] gives 3 and a lone ~ gives 1.
std::uint64_t count_leaves_from_noun(Noun n) {
    std::uint64_t count = 0;
    std::vector<Noun> work{n};
    while (!work.empty()) {
        Noun x = work.back();
        work.pop_back();
        if (x.is_atom()) {
            ++count;
        } else {
            work.push_back(x.tail());
            work.push_back(x.head());
        }
    }
    return count;
}

std::uint64_t count_seed_words(const SpendsV1& spends) {
    HashMemoScope memo;
    // Groups in order of first appearance; a later seed's entry replaces an
    // earlier one with the same key.
    std::vector<std::pair<Hash, NoteData>> groups;
    spends.for_each([&](const NName&, const Spend& spend) {
        const SeedsV1* seeds = spend.body.seeds_v1();
        if (!seeds) return;
        seeds->for_each([&](const SeedV1& seed) {
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == seed.lock_root; });
            if (it == groups.end()) {
                // The first seed of a lock root contributes its note data as a canonical copy, so
                // the merging below does not alter the seed itself.
                groups.emplace_back(seed.lock_root, seed.note_data.canonical());
                return;
            }
            for (auto& [k, v] : seed.note_data.entries()) (void)it->second.put(k, v);
        });
    });
    std::uint64_t words = 0;
    for (const auto& [root, data] : groups) {
        NounSlab slab;
        words += count_leaves_from_noun(data.to_noun(slab));
    }
    return words;
}

namespace {

// Leaves of the nouns of a witness's parts, counted from the typed values:
// what count_leaves_from_noun gives for their to_noun, without building it.
constexpr std::uint64_t HASH_WORDS = 5;
constexpr std::uint64_t PUBKEY_WORDS = 6 + 6 + 1;        // [x y inf]
constexpr std::uint64_t SIGNATURE_WORDS = 8 + 8;         // [chal sig]

// A tree noun: its entries, and a ~ under each of the size + 1 free branches.
template <class Tree>
std::uint64_t tree_words(const Tree& t, std::uint64_t entry_words) {
    // A binary tree of n entries has n + 1 empty branches. Two digests of 5 words take 2 * 5 + 2 +
    // 1 = 13 words, and an empty tree takes 1.
    return t.size() * entry_words + t.size() + 1;
}

std::uint64_t words(const std::optional<std::uint64_t>& v) { return v ? 2 : 1; }  // [~ v] or ~
std::uint64_t words(const TimelockRange& r) { return words(r.min) + words(r.max); }

std::uint64_t words(const LockPrimitive& p) {
    std::uint64_t data = 1;  // burn: ~
    // The leading 1 is the atom m, which stands before the set of hashes.
    if (const Pkh* k = p.as_pkh())
        data = 1 + tree_words(k->h, HASH_WORDS);
    else if (const Tim* t = p.as_tim())
        data = words(t->relative) + words(t->absolute);
    else if (const Hax* x = p.as_hax())
        data = tree_words(x->hashes, HASH_WORDS);
    return 1 + data;  // [tag data]
}

std::uint64_t words(const LockMerkleProof& lmp) {
    std::uint64_t condition = 1;  // the list's ~
    for (const LockPrimitive& p : lmp.spend_condition.primitives) condition += words(p);
    // Root digest, then the path's digests, then the ~ ending the path list. An empty path gives 5
    // + 0 + 1 = 6.
    const std::uint64_t proof = HASH_WORDS + lmp.proof.path.size() * HASH_WORDS + 1;
    // The optional 1 is the leading version atom of a full proof; the 1 in the middle is the axis.
    return (lmp.full ? 1 : 0) + condition + 1 + proof;
}

}  // namespace

std::uint64_t witness_words(const Witness& w) {
    std::uint64_t hax = 0;
    if (!w.hax.empty()) {
        NounSlab slab;
        hax = count_leaves_from_noun(w.hax.to_noun(slab));
    } else {
        hax = 1;
    }
    // One signature entry is 5 + 13 + 16 = 34 words, so a map holding one takes 34 + 1 + 1 = 36.
    // The final 1 is the tim atom.
    return words(w.lock_merkle_proof) + tree_words(w.pkh_signatures, HASH_WORDS + PUBKEY_WORDS + SIGNATURE_WORDS) +
           hax + 1;
}

std::uint64_t count_witness_words(const SpendsV1& spends) {
    std::uint64_t words = 0;
    spends.for_each([&](const NName&, const Spend& spend) {
        if (const SpendV1* s = spend.body.as_v1()) {
            words += witness_words(s->witness);
            return;
        }
        NounSlab slab;
        Noun n;
        if (const SpendV0ToV1* s = spend.body.as_legacy())
            n = s->signatures.to_noun(slab);
        else
            n = pellacor::to_noun(spend.body.as_v0()->signature, slab);
        words += count_leaves_from_noun(n);
    });
    return words;
}

std::uint64_t min_fee_for_words(std::uint64_t seed_words, std::uint64_t witness_words) {
    // The division applies to the witness part alone, after its multiplication, and rounds down.
    // With both counts at zero the floor is returned.
    std::uint64_t fee = BASE_FEE_PER_WORD * seed_words + (BASE_FEE_PER_WORD * witness_words) / WITNESS_WORD_DIVISOR;
    return fee > MIN_NETWORK_FEE ? fee : MIN_NETWORK_FEE;
}

std::uint64_t calculate_min_fee(const SpendsV1& spends) {
    HashMemoScope memo;
    return min_fee_for_words(count_seed_words(spends), count_witness_words(spends));
}

}  // namespace pellacor::tx
