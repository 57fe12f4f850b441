#pragma once
// Bridge deposits to the Base network: the bridge's constants, the Base
// destination encoding, and the conversion of a deposit recipient into the
// output that pays the bridge lock.
//
//   Result<Output> out = bridge_deposit_output(BRIDGE_LOCK_ROOT_B58, gift, "0xabc…");
//   // out->lock_root = bridge_lock_root(); out->note_data = {"bridge": [0 [%base [d0 [d1 d2]]]]}

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/engine/planner.hpp"
#include "pellacor/noun/noun.hpp"
#include "pellacor/tx/note.hpp"

namespace pellacor::engine {

// ---- constants -----------------------------------------------------------------------

// Lock root of the bridge's spend condition (base58 digest text).
inline constexpr const char* BRIDGE_LOCK_ROOT_B58 = "AcsPkuhXQoGeEsF91yynpm1kcW17PQ2Z1MEozgx7YnDPkZwrtzLuuqd";
// The bridge signers, in this order.
inline constexpr std::array<const char*, 5> DEZE_BRIDGE_ADDRESSES = {
    "AD6Mw1QUnPUrnVpyj2gW2jT6Jd6WsuZQmPn79XpZoFEocuvV12iDkvh",
    "6KrZT5hHLY1fva9AUDeGtZu5Jznm4RDLYfjcGjuU49nWoNym5ZeX5X5",
    "CDLzgKWAKFXYABkuQaMwbttDSTDMh3Wy2Eoq2XiArsyxn7vScNHupBb",
    "7E47xYNVEyt7jGmLsiChUHnyw88AfBvzJfXfEQkPmMo2ZWsdcPudwmV",
    "3xSyK6RQUaYzE8YDUamkpKRHALxaYo8E7eppawwE4sP35c3PASc6koq",
};
// Signatures the bridge lock requires.
inline constexpr std::uint64_t DEZE_BRIDGE_THRESHOLD = 3;
// Smallest deposit: 100,000 NOCK.
inline constexpr std::uint64_t BRIDGE_MIN_DEPOSIT = 6'553'600'000ULL;
// Bridge protocol fee per started NOCK, in nicks.
inline constexpr std::uint64_t BRIDGE_PROTOCOL_FEE_PER_NOCK = 195;
// The note-data key of the destination.
inline constexpr const char* BRIDGE_NOTE_DATA_KEY = "bridge";

// The transaction-engine settings handed to an outside output listing:
// {"tx_engine_version":1,"tx_engine_patch":1,"min_fee":"256",
//  "cost_per_word":"16384","witness_word_div":4}.
nlohmann::json DUVUDE_TX_ENGINE_SETTINGS();

// The bridge's spend condition: one pkh primitive, m = 3, the five signers.
tx::SpendCondition bridge_lock();
// The decoded BRIDGE_LOCK_ROOT_B58.
const Hash& bridge_lock_root();

// ---- error texts --------------------------------------------------------------------------

namespace bridge_error {
inline constexpr const char* ONE_DEPOSIT_ONLY = "bridge transactions require one deposit and no additional recipients";
inline constexpr const char* CANONICAL_ROOT_REQUIRED = "bridge recipient must use the canonical bridge lock root";
inline constexpr const char* ONE_BRIDGE_RECIPIENT = "only one bridge recipient is supported per transaction";
inline constexpr const char* MIN_DEPOSIT = "bridge deposit requires at least 100,000 NOCK";
inline constexpr const char* EVM_NOT_ASCII = "EVM address must be hexadecimal ASCII";
inline constexpr const char* ZERO_DESTINATION = "bridge destination cannot be the zero address";
inline constexpr const char* USE_BRIDGE = "use Bridge to Base and supply a Base destination";
inline constexpr const char* PUBLIC_OUTPUTS_REQUIRED = "bridge transactions require public outputs";
}  // namespace bridge_error

// ---- destination ------------------------------------------------------------------------

// The destination noun [0 [%base [d0 [d1 d2]]]] of a Base address given as
// text ("0x" + 40 hex digits, or the 40 digits alone), built in `slab`.
// Errors: "invalid EVM address '<text>': expected 40 hex characters, got N",
// "EVM address must be hexadecimal ASCII", "invalid EVM address '<text>': <error>",
// "bridge destination cannot be the zero address". The checksum of mixed-case
// addresses is not checked here.
Result<Noun> encode_bridge_destination(std::string_view evm_address, NounSlab& slab);

// The deposit output of one bridge recipient: address must be the canonical
// lock root text, gift at least BRIDGE_MIN_DEPOSIT, destination as above.
// The caller has already checked that the recipient stands alone and its
// gift is a positive safe integer.
Result<Output> bridge_deposit_output(std::string_view address, std::uint64_t gift, std::string_view evm_address);

}  // namespace pellacor::engine
