#pragma once
// The wallet core's check of a signed bridge deposit against what the user
// reviewed, run before every submission: every output of the transaction is
// either one of the reviewed outputs (same lock root and note data) or change
// to the signer's standard lock, the reviewed outputs receive exactly their
// amounts, and the fees add up to the reviewed fee.
//
//   PELLACOR_TRY(verify_bridge_intent(blob, signer_address, recipients, fee));

#include <cstdint>
#include <string_view>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/engine/builder.hpp"

namespace pellacor::engine {

namespace bridge_intent_error {
inline constexpr const char* ONE_DESTINATION = "one bridge destination is required";
inline constexpr const char* V1_OUTPUTS = "bridge requires V1 outputs";
inline constexpr const char* OUTPUT_SOURCE = "unexpected bridge output source";
inline constexpr const char* UNREVIEWED = "transaction contains an unreviewed output or bridge destination";
inline constexpr const char* MISMATCH = "bridge transaction does not match the reviewed amounts and fee";
inline constexpr const char* FEE_OVERFLOW = "fee overflow";
inline constexpr const char* OUTPUT_OVERFLOW = "output overflow";
}  // namespace bridge_intent_error

// Returns: nothing when the blob (any form `to_raw_tx_jam` reads) pays exactly
//          the reviewed recipients (converted as the builder converts them),
//          change only to the standard lock of `signer_address` (with its
//          "lock" entry), and fees summing to `expected_fee`. Errors, in check
//          order: the signer-address decoding texts ("hash exceeds field
//          size"), "one bridge destination is required", the recipient
//          conversion texts, the blob decoding texts, "bridge requires V1
//          outputs", "fee overflow", "unexpected bridge output source",
//          "output overflow", "transaction contains an unreviewed output or
//          bridge destination", "bridge transaction does not match the
//          reviewed amounts and fee".
Status verify_bridge_intent(std::string_view base64_tx, std::string_view signer_address,
                            const std::vector<Recipient>& recipients, std::uint64_t expected_fee);

}  // namespace pellacor::engine
