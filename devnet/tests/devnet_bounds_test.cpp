// Deeply nested JSON at the service's JSON entrances, the two forms of a
// refused submission (gRPC status in the trailers, or status 0 with the
// response's `error` member), and requests made by the wallet's operation
// read and validated by the service.

#include <gtest/gtest.h>

#include "devnet_process.hpp"
#include "grpc_web.hpp"
#include "ledger.hpp"
#include "nockchain/public/v2/nockchain.pb.h"
#include "pellacor/common/base64.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/proto/convert.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/txid.hpp"
#include "test_support.hpp"

namespace pellacor::devnet::testing {
namespace {

// Far beyond the 32 levels named in the refusal text below, so a parser that recursed once per
// level without a limit would be pushed hard here.
constexpr std::size_t kDeep = 100'000;
const std::string kTooDeep = "JSON nesting is too deep (limit 32 levels)";

// The result is 2 * levels + 1 characters long: nested(2) gives "[[1]]". It is valid JSON, so
// depth is the sole reason to refuse it.
std::string nested(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(DevnetBounds, DeepJsonIsRefusedAndTheServiceLivesOn) {
    DevnetProcess dn({"--block-ms", "0", "--admin"});
    auto c = dn.client();
    // getTip needs no key and the rest of the request is well formed, so the answer can only be
    // about the nesting. It sits in `id`, a member the service has to read for its reply.
    const std::string deep_rpc = R"({"jsonrpc":"2.0","method":"getTip","params":[],"id":)" + nested(kDeep) + "}";
    for (const char* path : {"/rpc", "/rpc/v1"}) {
        auto res = c->Post(path, deep_rpc, "application/json");
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        json j = json::parse(res->body, nullptr, false);
        EXPECT_EQ(j["error"]["code"], -32700) << path;
        EXPECT_EQ(j["error"]["message"], "Parse error: " + kTooDeep) << path;
    }
    // Ordinary bad JSON keeps its usual answer.
    auto bad = c->Post("/rpc", "{nope", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(json::parse(bad->body)["error"]["message"], "Parse error");

    // These paths answer with HTTP 400 and a plain string in `error`, not with a JSON-RPC error
    // object. No key or cookie is sent, yet /auth/keys gives 400 and not 401: the body is parsed
    // before the session is looked at. /devnet/mine is reachable only because of --admin.
    const std::string deep_body = R"({"address":)" + nested(kDeep) + "}";
    for (const char* path : {"/auth/vava/challenge", "/auth/vava/token", "/auth/keys", "/devnet/mine"}) {
        auto res = c->Post(path, deep_body, "application/json");
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 400) << path;
        EXPECT_EQ(json::parse(res->body, nullptr, false)["error"], kTooDeep) << path;
    }
    // Still serving.
    EXPECT_EQ(rpc(*c, "", "getTip", json::object())["result"]["height"], 0);
}

// The defaults tell failures apart: `http` stays 0 when no HTTP answer came, and `status` stays -1
// when no trailer with a grpc-status was found.
struct GrpcReply {
    int http = 0;
    int status = -1;
    std::string data;  // payload of the data frame, when there is one
};

// Frames `message`, posts it as gRPC-web and splits the answer into its parts. It never asserts:
// on failure it returns what was filled in so far, and the caller's checks on `http` and `status`
// then fail.
GrpcReply post_grpc(httplib::Client& c, const std::string& key, const std::string& message,
                    const std::string& method = "WalletSendTransaction") {
    httplib::Headers h{{"Authorization", "Bearer " + key}, {"X-Grpc-Web", "1"}};
    auto res = c.Post(("/nockchain.public.v2.NockchainService/" + method).c_str(), h, grpc_data_frame(message),
                      "application/grpc-web+proto");
    GrpcReply r;
    if (!res) return r;
    r.http = res->status;
    auto frames = parse_grpc_frames(res->body);
    if (!frames.ok()) return r;
    for (const auto& f : *frames) {
        if (f.flag == 0) r.data = f.payload;
        // In gRPC-web, flag 0 marks a message and 0x80 the trailers. "grpc-status: " is 13
        // characters long, so "grpc-status: 3" leaves "3" for stoi, which stops at the line end
        // after the number.
        auto at = f.payload.find("grpc-status: ");
        if (f.flag == 0x80 && at != std::string::npos) r.status = std::stoi(f.payload.substr(at + 13));
    }
    return r;
}

// Runs one wallet operation by name with a fresh context, so no context is carried from one call
// to the next. The answer wraps its payload: `success` has to be checked before `data` is read.
Json op(const char* name, const Json& args) {
    OpContext ctx;
    return operation_table().call(name, args, ctx);
}

TEST(DevnetBounds, RefusalsInTrailersOrInTheErrorMember) {
    TestKey alice(90);
    DevnetProcess dn({"--block-ms", "0", "--admin"});
    auto c = dn.client();
    std::string key = sign_in(*c, alice)["key"];
    const std::string garbage("\x12\x03\xff\xff\xff", 5);

    // With no fault set, the refusal is status 3 (invalid argument) in the trailers and there is
    // no message at all.
    GrpcReply plain = post_grpc(*c, key, garbage);
    EXPECT_EQ(plain.http, 200);
    EXPECT_EQ(plain.status, 3);
    EXPECT_TRUE(plain.data.empty());

    // The same bytes now come back as status 0 with a message, so a client that looks at the
    // status alone would take this refusal for a success.
    admin(*c, "/devnet/fault", {{"name", "grpc-error-member"}});
    GrpcReply member = post_grpc(*c, key, garbage);
    EXPECT_EQ(member.http, 200);
    EXPECT_EQ(member.status, 0);
    ASSERT_FALSE(member.data.empty());
    // The wallet's reading of that answer.
    Json read = op("parseSendTransactionResponse", {{"base64", base64_encode(as_bytes(member.data))}});
    ASSERT_TRUE(read.value("success", false)) << read.dump();
    EXPECT_EQ(read["data"],
              (Json{{"accepted", false}, {"code", 1}, {"message", "invalid WalletSendTransactionRequest"}}));

    // Naming a fault with `enabled` false switches that one off, and the refusal moves back to the
    // trailers.
    admin(*c, "/devnet/fault", {{"name", "grpc-error-member"}, {"enabled", false}});
    EXPECT_EQ(post_grpc(*c, key, garbage).status, 3);

    // TransactionAccepted answers {accepted} for a known id shape, and refuses garbage.
    nockchain::public_::v2::TransactionAcceptedRequest ask;
    ask.mutable_tx_id()->set_hash(Hash{{1, 2, 3, 4, 5}}.to_b58());
    GrpcReply unknown = post_grpc(*c, key, ask.SerializeAsString(), "TransactionAccepted");
    EXPECT_EQ(unknown.status, 0);
    nockchain::public_::v2::TransactionAcceptedResponse told;
    ASSERT_TRUE(told.ParseFromString(unknown.data));
    // accepted() also returns false when the oneof is unset, so the case is checked first: the
    // service must have said "not accepted", not left the answer empty.
    EXPECT_EQ(told.result_case(), nockchain::public_::v2::TransactionAcceptedResponse::kAccepted);
    EXPECT_FALSE(told.accepted());
    EXPECT_EQ(post_grpc(*c, key, garbage, "TransactionAccepted").status, 3);
}

// A ledger holding one plain note of `alice`, and a signed transaction
// spending it, as the raw blob and the wallet blob.
struct Spendable {
    TestKey alice{91}, bob{92};
    Ledger ledger;
    tx::RawTransactionV1 raw;

    // Uses EXPECT because gtest's ASSERT macros contain a return statement and do not compile in a
    // constructor, nor in the lambda below, which returns a value.
    Spendable() {
        EXPECT_TRUE(ledger.init_genesis({FundRequest{alice.address, 5'000'000}}, now_ms()).ok());
        json plain = json::array();
        auto records = ledger.notes_by_address(alice.address);
        for (const auto& r : records.value())
            if (!r["isCoinbase"].get<bool>()) plain.push_back(r);
        auto notes = engine::prepare_notes(plain);
        EXPECT_TRUE(notes.ok() && !notes->empty());
        const tx::NNoteV1 note = notes->front();
        const tx::SpendCondition lock{{tx::LockPrimitive::pkh(1, {alice.pkh()})}};
        // Builds and signs a complete spend of the note for a given fee. The rest of the note goes
        // to bob with no change output, so gift + fee equals the note's assets; the fee must not
        // exceed them or the subtraction goes wrong. Seeds and fee are set before signing because
        // the signer takes the finished spend.
        auto build = [&](std::uint64_t fee) {
            tx::SpendV1 s;
            s.witness.lock_merkle_proof = *tx::build_lock_merkle_proof(lock, 1);
            tx::SeedV1 sd;
            sd.lock_root = tx::SpendCondition{{tx::LockPrimitive::pkh(1, {bob.pkh()})}}.to_hash();
            sd.gift = note.assets - fee;
            sd.parent_hash = note.to_hash();
            EXPECT_TRUE(s.seeds.put(sd).ok());
            s.fee = fee;
            tx::SpendsV1 spends;
            EXPECT_TRUE(spends.put(note.name, *tx::sign_spend_v1(s, T8::from_be32(alice.sk), alice.pk)).ok());
            return spends;
        };
        tx::SpendsV1 spends = build(tx::calculate_min_fee(build(1000)));
        raw = tx::RawTransactionV1{1, *tx::compute_tx_id_v1(spends), spends};
    }
    std::string raw_blob() const {
        NounSlab slab;
        return base64_encode(jam(raw.to_noun(slab)));
    }
    // The wallet's form is a pair of the base58 id and the spends, where raw_blob() jams the whole
    // raw transaction.
    std::string wallet_blob() const {
        NounSlab slab;
        return base64_encode(
            jam(slab.cell(slab.cord(raw.id.to_b58()), tx::build_canonical_spends_noun(raw.spends, slab))));
    }
};

TEST(DevnetBounds, WalletRequestIsReadAndAcceptedByTheLedger) {
    Spendable s;
    Faults faults;
    std::vector<tx::RawTransactionV1> read;
    for (const std::string& blob : {s.wallet_blob(), s.raw_blob()}) {
        Json made = op("toSendTransactionRequest", {{"base64Jam", blob}});
        ASSERT_TRUE(made.value("success", false)) << made.dump();
        EXPECT_EQ(made["data"]["txId"], s.raw.id.to_b58());
        auto bytes = base64_decode(made["data"]["request"].get<std::string>());
        ASSERT_TRUE(bytes.ok());
        auto back = proto::read_send_request(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        ASSERT_TRUE(back.ok()) << back.error();
        NounSlab slab;
        // Comparing the jammed bytes covers the whole transaction: whichever blob went in, the
        // request must carry the same raw transaction.
        EXPECT_EQ(base64_encode(jam(back->to_noun(slab))), s.raw_blob());
        auto checked = s.ledger.check(*back);
        ASSERT_TRUE(checked.ok()) << checked.error();
        EXPECT_EQ(checked->id, s.raw.id.to_b58());
        // Moved out last, because the round trip and the ledger check above still read it.
        read.push_back(std::move(back).value());
    }
    // Only the first of the two equal transactions is submitted, hence one mempool entry. `faults`
    // is left at its defaults.
    SubmitResult r = s.ledger.submit(read.front(), faults, now_ms());
    EXPECT_EQ(r.status, GrpcStatus::Ok) << r.message;
    EXPECT_EQ(r.tx_id, s.raw.id.to_b58());
    EXPECT_EQ(s.ledger.metrics()["mempoolSize"], 1);
}

}  // namespace
}  // namespace pellacor::devnet::testing
