#pragma once
// Explorer note records for tests and benchmarks: the notes a wallet would
// read from the explorer, built from spend conditions.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "pellacor/crypto/tip5.hpp"
#include "pellacor/tx/note.hpp"

namespace pellacor::engine {

using Json = nlohmann::json;

// Explorer note records (NoteV1Object) for the wallet of `owner` (its pkh),
// with distinct last names derived from `seed`:
//   "std-lock-b64":  standard lock, "lock" entry as base64 jam, assets 3276800 (50 NOCK)
//   "std-bare":      standard lock, no note data, assets 2621440 (40 NOCK)
//   "std-lock-obj":  standard lock, "lock" entry as a lock object, 1966080 (30 NOCK)
//   "std-reconstructed": standard lock, lock object with "source":"reconstructed", 1310720 (20 NOCK)
//   "coinbase":      coinbase variant lock, isCoinbase, origin page `tip - 99`
//                    (not yet mature at `tip`), assets 5242880 (80 NOCK)
//   "coinbase-mature": the same at origin page `tip - 100`, 3932160 (60 NOCK)
//   "multisig":      2-of-3 pkh lock (owner and `other`, `third`) with its
//                    "lock" entry, 4587520 (70 NOCK)
//   "foreign":       standard lock of `other`, 5898240 (90 NOCK)
// Every record has "originPage" (tip - 10 unless stated), "version" 1.
// Returns {label: record}.
Json make_note_fixtures(const Hash& owner, const Hash& other, const Hash& third, std::uint64_t tip,
                        std::uint64_t seed);

// One explorer record: the note named [first_v1(root of `lock`), last], with
// note data `note_data` (JSON, as the explorer sends it).
Json make_note_record(const tx::SpendCondition& lock, const Hash& last, std::uint64_t origin_page,
                      std::uint64_t assets, const Json& note_data, bool is_coinbase);

// The JSON lock object of a spend condition ({"version":0,"data":[…]}).
Json lock_object(const tx::SpendCondition& lock);

}  // namespace pellacor::engine
