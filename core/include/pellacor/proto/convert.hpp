#pragma once
// The network's protobuf form of a raw version-1 transaction and the typed
// raw transaction [1 id spends], both ways, and the messages of the
// service's WalletSendTransaction call built on them. The wallet makes its
// submission request here; the devnet reads requests here.
//
//   PELLACOR_ASSIGN(SendRequest r, send_request_of(raw));          // r.bytes on the wire
//   PELLACOR_ASSIGN(tx::RawTransactionV1 back, read_send_request(r.bytes));
//   PELLACOR_ASSIGN(SendOutcome o, read_send_response(bytes));

#include <cstdint>
#include <string>
#include <string_view>

#include "nockchain/common/v2/blockchain.pb.h"
#include "nockchain/public/v2/nockchain.pb.h"
#include "pellacor/common/result.hpp"
#include "pellacor/noun/noun.hpp"
#include "pellacor/tx/spend.hpp"

namespace pellacor::proto {

// The typed raw transaction; its spends, seeds, note data and signature maps
// are built canonically, so its noun as held is the canonical one. Errors
// name the missing or malformed member.
Result<tx::RawTransactionV1> raw_tx_from_proto(const nockchain::common::v2::RawTransaction& tx);

// The protobuf form of a raw version-1 transaction (version-1 witness spends
// and legacy spends), with the lock-proof version marker lmp_version =
// 1819047270 (the cord "full") on every full-form proof and left unset on
// the others.
Result<nockchain::common::v2::RawTransaction> raw_tx_to_proto(const tx::RawTransactionV1& tx);

// ---- WalletSendTransaction ---------------------------------------------------

struct SendRequest {
    std::string bytes;  // the serialized nockchain.public.v2.WalletSendTransactionRequest
    std::string tx_id;  // base58 id of the raw transaction
};

// The request {tx_id: the raw transaction's id, raw_tx}. Errors: those of raw_tx_to_proto.
Result<SendRequest> send_request_of(const tx::RawTransactionV1& tx);

// Reads a serialized request back into the typed raw transaction. Errors:
// "invalid WalletSendTransactionRequest", "raw_tx is required", those of
// raw_tx_from_proto, "tx_id does not match the raw transaction's id".
Result<tx::RawTransactionV1> read_send_request(std::string_view bytes);
// The same for a request already parsed.
Result<tx::RawTransactionV1> read_send_request(const nockchain::public_::v2::WalletSendTransactionRequest& request);

// What a WalletSendTransactionResponse says: accepted (ack), or refused
// through its `error` member with the ErrorStatus code and message.
struct SendOutcome {
    bool accepted = false;
    int code = 0;
    std::string message;
};

// Errors: "invalid WalletSendTransactionResponse" (bytes that do not parse,
// or neither ack nor error set).
Result<SendOutcome> read_send_response(std::string_view bytes);

}  // namespace pellacor::proto
