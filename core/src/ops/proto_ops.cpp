// Submission messages of the network as exported operations: the
// WalletSendTransactionRequest of a transaction blob, and what a
// WalletSendTransactionResponse says.

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/engine/blob.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/proto/convert.hpp"

namespace pellacor {

namespace {

// {base64Jam}: a wallet-form or raw blob; converted to the raw form first
// (as toRawTxJam does), then to the request. Answers {request, txId}.
Result<Json> to_send_request_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string blob, arg_string(args, "base64Jam"));
    PELLACOR_ASSIGN(std::string raw_blob, engine::to_raw_tx_jam(blob));
    PELLACOR_ASSIGN(engine::DecodedTx decoded, engine::decode_tx(raw_blob));
    if (decoded.form != engine::TxForm::RawV1)
        return Err("toSendTransactionRequest does not support V0 raw transactions");
    tx::RawTransactionV1 raw{decoded.raw_version, decoded.carried_id, std::move(decoded.spends)};
    PELLACOR_ASSIGN(proto::SendRequest request, proto::send_request_of(raw));
    return Json{{"request", base64_encode(as_bytes(request.bytes))}, {"txId", request.tx_id}};
}

// {base64}: the protobuf bytes of a WalletSendTransactionResponse.
Result<Json> parse_send_response_op(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string text, arg_string(args, "base64"));
    auto bytes = base64_decode(text);
    if (!bytes.ok()) return Err("failed to decode base64 response: " + bytes.error());
    std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    PELLACOR_ASSIGN(proto::SendOutcome outcome, proto::read_send_response(view));
    if (outcome.accepted) return Json{{"accepted", true}};
    return Json{{"accepted", false}, {"code", outcome.code}, {"message", outcome.message}};
}

}  // namespace

void register_proto_ops(OpTable& table) {
    table.add("toSendTransactionRequest", OpGroup::Stateless, to_send_request_op);
    table.add("parseSendTransactionResponse", OpGroup::Stateless, parse_send_response_op);
}

}  // namespace pellacor
