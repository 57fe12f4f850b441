#pragma once
// The size and fee rule: every transaction pays at least
//   max(256, 16384 * seed words + (16384 * witness words) / 4) nicks,
// a word being one leaf (atom) of a noun.
//
//   std::uint64_t fee = calculate_min_fee(spends);

#include <cstdint>

#include "pellacor/noun/noun.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::tx {

// Floor of every transaction fee, in nicks.
inline constexpr std::uint64_t MIN_NETWORK_FEE = 256;
// Cost of one seed word, in nicks.
inline constexpr std::uint64_t BASE_FEE_PER_WORD = 16384;
// A witness word costs BASE_FEE_PER_WORD / WITNESS_WORD_DIVISOR (4096 nicks).
inline constexpr std::uint64_t WITNESS_WORD_DIVISOR = 4;
// The transaction-engine version and patch that accompany these constants.
inline constexpr std::uint64_t TX_ENGINE_VERSION = 1;
inline constexpr std::uint64_t TX_ENGINE_PATCH = 1;

inline constexpr std::uint64_t get_min_network_fee() { return MIN_NETWORK_FEE; }
inline constexpr std::uint64_t get_base_fee_per_word() { return BASE_FEE_PER_WORD; }

// Leaves of a noun: 1 for any atom, head + tail for a cell. Iterative.
std::uint64_t count_leaves_from_noun(Noun n);

// Seed words: the seeds of all spends grouped by lock root; per group the
// note data of its seeds merged (later seeds' values win) and the leaves of
// the merged map's canonical noun counted (an empty map counts 1). Only
// bodies with version-1 seeds carry note data; version-0 seeds count nothing.
std::uint64_t count_seed_words(const SpendsV1& spends);

// Leaves of a version-1 witness's noun, counted from its parts.
std::uint64_t witness_words(const Witness& w);

// Witness words: per spend the leaves of its witness noun (version 1), of
// its signature map (legacy spend) or of its optional signature (version 0).
std::uint64_t count_witness_words(const SpendsV1& spends);

// max(MIN_NETWORK_FEE, BASE_FEE_PER_WORD * S + BASE_FEE_PER_WORD * W / WITNESS_WORD_DIVISOR).
std::uint64_t min_fee_for_words(std::uint64_t seed_words, std::uint64_t witness_words);
std::uint64_t calculate_min_fee(const SpendsV1& spends);

}  // namespace pellacor::tx
