#pragma once
// The network's protobuf form of a raw version-1 transaction and the typed
// raw transaction [1 id spends].

#include "nockchain/common/v2/blockchain.pb.h"
#include "pellacor/common/result.hpp"
#include "pellacor/noun/noun.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::devnet {

// The typed raw transaction; its spends, seeds, note data and signature maps
// are built canonically, so its noun as held is the canonical one. Errors
// name the missing or malformed member.
Result<tx::RawTransactionV1> raw_tx_from_proto(const nockchain::common::v2::RawTransaction& tx);

// The protobuf form of a raw version-1 transaction (version-1 witness spends
// and legacy spends), with the full-proof marker set where the proof is full.
Result<nockchain::common::v2::RawTransaction> raw_tx_to_proto(const tx::RawTransactionV1& tx);

}  // namespace pellacor::devnet
