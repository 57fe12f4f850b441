#include "pellacor/tx/fee.hpp"
#include "pellacor/codec/hash_memo.hpp"

#include <algorithm>

namespace pellacor::tx {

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
    for (const auto& [name, spend] : spends.tap()) {
        const SeedsV1* seeds = spend.body.seeds_v1();
        if (!seeds) continue;
        for (const SeedV1& seed : seeds->tap()) {
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == seed.lock_root; });
            if (it == groups.end()) {
                groups.emplace_back(seed.lock_root, seed.note_data.canonical());
                continue;
            }
            for (auto& [k, v] : seed.note_data.entries()) (void)it->second.put(k, v);
        }
    }
    std::uint64_t words = 0;
    for (const auto& [root, data] : groups) {
        NounSlab slab;
        words += count_leaves_from_noun(data.to_noun(slab));
    }
    return words;
}

std::uint64_t count_witness_words(const SpendsV1& spends) {
    std::uint64_t words = 0;
    for (const auto& [name, spend] : spends.tap()) {
        NounSlab slab;
        Noun n;
        if (const SpendV1* s = spend.body.as_v1())
            n = s->witness.to_noun(slab);
        else if (const SpendV0ToV1* s = spend.body.as_legacy())
            n = s->signatures.to_noun(slab);
        else
            n = pellacor::to_noun(spend.body.as_v0()->signature, slab);
        words += count_leaves_from_noun(n);
    }
    return words;
}

std::uint64_t min_fee_for_words(std::uint64_t seed_words, std::uint64_t witness_words) {
    std::uint64_t fee = BASE_FEE_PER_WORD * seed_words + (BASE_FEE_PER_WORD * witness_words) / WITNESS_WORD_DIVISOR;
    return fee > MIN_NETWORK_FEE ? fee : MIN_NETWORK_FEE;
}

std::uint64_t calculate_min_fee(const SpendsV1& spends) {
    HashMemoScope memo;
    return min_fee_for_words(count_seed_words(spends), count_witness_words(spends));
}

}  // namespace pellacor::tx
