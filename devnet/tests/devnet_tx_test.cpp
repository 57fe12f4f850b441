// Transactions through the service: built by the wallet core from the
// service's own note records, submitted over gRPC-web, tracked, mined and
// spent again; and a table of bad transactions, each refused for its reason.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "devnet_process.hpp"
#include "grpc_web.hpp"
#include "nockchain/public/v2/nockchain.pb.h"
#include "pellacor/common/base64.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/noun/jam.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/txid.hpp"
#include "pellacor/vault/operations.hpp"
#include "pellacor/proto/convert.hpp"
#include "test_support.hpp"

namespace pellacor::devnet::testing {
namespace {

using proto::raw_tx_from_proto;
using proto::raw_tx_to_proto;

// Drives a running devnet service from the outside. A test funds a key, signs in for a service
// key, reads note records over JSON-RPC, turns them into a signed transaction and posts it with
// submit as a gRPC-web frame. What became of it is then read back over JSON-RPC by transaction id.
// Blocks are asked for with /devnet/mine, so the steps must keep their order: later checks count
// on exact heights and on what earlier submissions left pending or spent. The validation test
// skips the wallet builder and assembles spends by hand, so that it can break one rule at a time.
const char* GRPC_PATH = "/nockchain.public.v2.NockchainService/WalletSendTransaction";

// The defaults record how far an exchange got. An http of 0 means no HTTP answer came back, and a
// status of -1 means no grpc-status line was read, which keeps a missing status apart from 0, the
// gRPC code for success.
struct GrpcAnswer {
    int http = 0;
    int status = -1;
    std::string message;
};

// Decodes "grpc-message" (percent-encoded).
std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two characters after the percent sign; nearer the end the sign is copied
        // as it stands. In "a%20b" the sign is at index 1, "20" is read as hex 32, a space, and i
        // moves to 3 so that the loop goes on at 'b'.
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Failures here are EXPECT checks because gtest's ASSERT macros return from the function without a
// value, which a function returning GrpcAnswer does not allow. Refusals come back to the caller as
// data, so that a test can ask for one.
GrpcAnswer submit(httplib::Client& c, const std::string& key, const tx::RawTransactionV1& rt) {
    auto proto = raw_tx_to_proto(rt);
    EXPECT_TRUE(proto.ok()) << proto.error();
    // The request carries the id twice, inside the raw transaction and beside it. Both come from
    // the same converted message, so a transaction with a false id still arrives with the two
    // fields in agreement.
    nockchain::public_::v2::WalletSendTransactionRequest req;
    *req.mutable_raw_tx() = *proto;
    *req.mutable_tx_id() = proto->id();
    httplib::Headers h{{"Authorization", "Bearer " + key}, {"X-Grpc-Web", "1"}};
    auto res = c.Post(GRPC_PATH, h, grpc_data_frame(req.SerializeAsString()), "application/grpc-web+proto");
    GrpcAnswer a;
    if (!res) return a;
    a.http = res->status;
    auto frames = parse_grpc_frames(res->body);
    if (!frames.ok()) return a;
    bool acked = false;
    // gRPC-web puts the trailers into the body as a frame of their own, marked by a nonzero flag.
    // Flag 0 is the protobuf response; the status and message are taken from the other frames.
    for (const auto& f : *frames) {
        if (f.flag == 0) {
            nockchain::public_::v2::WalletSendTransactionResponse r;
            acked = r.ParseFromString(f.payload) && r.has_ack();
            continue;
        }
        std::size_t pos = 0;
        while (pos < f.payload.size()) {
            // The last line may lack its line break: find then gives npos, substr stops at the end
            // of the payload and pos is set to its size, which ends the loop. For "grpc-status: 3"
            // plus CRLF, end is 14, substr(13) leaves "3" and pos becomes 16.
            auto end = f.payload.find("\r\n", pos);
            std::string line = f.payload.substr(pos, end - pos);
            pos = end == std::string::npos ? f.payload.size() : end + 2;
            if (line.rfind("grpc-status: ", 0) == 0) a.status = std::stoi(line.substr(13));
            if (line.rfind("grpc-message: ", 0) == 0) a.message = percent_decode(line.substr(14));
        }
    }
    if (a.status == 0) {
        EXPECT_TRUE(acked) << "status 0 without an acknowledgement";
    }
    return a;
}

// The raw transaction of a builder answer (wallet form [txid spends]).
tx::RawTransactionV1 raw_of(const engine::TransactionResult& r) {
    // The wallet form's first element is the id text as a cord, which is no
    // field element, so the blob is read with cue directly.
    auto bytes = base64_decode(r.base64_tx);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    auto decoded = cue(*bytes);
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    // The tail of the pair is the spends map; the id at its head is skipped and taken from the
    // answer's base58 text instead.
    auto spends = tx::SpendsV1::from_noun(decoded->root().tail());
    EXPECT_TRUE(spends.ok()) << spends.error();
    // Not recomputed from the spends, so the service's own id check also tests the id that the
    // wallet reported.
    auto id = Hash::from_b58(r.tx_id);
    EXPECT_TRUE(id.ok());
    return tx::RawTransactionV1{1, *id, *spends};
}

// A vault holding one wallet, unlocked, as the message handler keeps it.
struct TestVault {
    vault::VaultRecord record;
    vault::VaultKey key = 0;
    std::string nickname = "main";
    std::string address;
    std::array<std::uint8_t, 32> secret{};

    // Builds an empty vault, then imports a fresh phrase into it. The record and key are taken
    // from the import result, not from the first build, because the wallet exists only in the
    // vault that the import returned.
    TestVault() {
        auto built = vault::build_vault(as_bytes("devnet password"), vault::vmk_slots(), vault::Argon2Cost{8, 1, 1});
        EXPECT_TRUE(built.ok()) << built.error();
        auto phrase = vault::Wallet::generate_key();
        EXPECT_TRUE(phrase.ok());
        auto imported = vault::import_wallet(built->vault, built->vault_key, nickname,
                                             std::string_view(reinterpret_cast<const char*>(phrase->data()), phrase->size()));
        EXPECT_TRUE(imported.ok()) << imported.error();
        record = imported->vault;
        key = imported->vault_key;
        address = imported->wallet.public_key;
        // The wallet's private key is base58 text. Its 32 decoded bytes are kept so that a test
        // can sign in through TestKey as the same owner whose notes the vault spends.
        auto w = vault::find_wallet(record, key, nickname);
        EXPECT_TRUE(w.ok());
        std::string pk(reinterpret_cast<const char*>(w->private_key.data()), w->private_key.size());
        auto bytes = vault::base58_decode(pk);
        EXPECT_TRUE(bytes.ok() && bytes->size() == 32);
        std::copy(bytes->data(), bytes->data() + 32, secret.begin());
    }
    // The key must outlive every pay call, which signs with it. Each object frees its key once, so
    // use a TestVault in place and do not copy it.
    ~TestVault() { (void)vault::free_vault_key(key); }

    // Signs a payment to one recipient out of the given note records. The fee and the inputs are
    // the builder's choice, so callers compare against fee_paid and input_notes instead of fixed
    // numbers.
    Result<engine::TransactionResult> pay(const json& notes, const std::string& to, std::uint64_t gift,
                                          std::uint64_t height) {
        json recipients = json::array({{{"address", to}, {"gift", gift}}});
        engine::BuildOptions opts;
        opts.chain_height = static_cast<std::uint32_t>(height);
        return engine::create_and_sign_tx_with_options(vault::vault_record_to_json(record), key, nickname, notes,
                                                  recipients, opts);
    }
};

// Asked afresh before each build, because mining moves the height that pay hands to the builder.
std::uint64_t tip(httplib::Client& c) { return rpc(c, "", "getTip", json::object())["result"]["height"]; }

TEST(DevnetTransactions, SendTrackMineAndSpendTheChange) {
    TestVault alice;
    TestKey bob(40);
    DevnetProcess dn({"--block-ms", "0", "--admin", "--fund", alice.address + ":20000000"});
    auto c = dn.client();
    // Signing in with the vault's own secret ties the service key to the address that was funded.
    std::string key = sign_in(*c, TestKey(alice.secret))["key"];

    json notes = rpc(*c, key, "getNotesByAddress", {{"address", alice.address}})["result"];
    ASSERT_EQ(notes.size(), 4u);
    auto built = alice.pay(notes, bob.address, 6000000, tip(*c));
    ASSERT_TRUE(built.ok()) << built.error();
    GrpcAnswer a = submit(*c, key, raw_of(*built));
    EXPECT_EQ(a.http, 200);
    ASSERT_EQ(a.status, 0) << a.message;

    json sub = rpc(*c, key, "getTransactionSubmission", {{"txId", built->tx_id}})["result"];
    EXPECT_EQ(sub["status"], "accepted");
    EXPECT_EQ(sub["tracked"], true);
    EXPECT_EQ(sub["checkFailed"], false);
    json mp = rpc(*c, key, "getMempoolTransactionByTxid", {{"transactionId", built->tx_id}})["result"];
    EXPECT_EQ(mp["transaction"]["id"], built->tx_id);
    EXPECT_EQ(rpc(*c, key, "getTransactionById", {{"id", built->tx_id}}, "/rpc")["result"]["status"], "pending");
    // Submitting the same transaction again is acknowledged, not a double spend.
    EXPECT_EQ(submit(*c, key, raw_of(*built)).status, 0);

    admin(*c, "/devnet/mine", json::object());
    EXPECT_EQ(rpc(*c, key, "getTransactionSubmission", {{"txId", built->tx_id}})["result"]["status"], "confirmed");
    EXPECT_EQ(rpc(*c, key, "getMempoolTransactionByTxid", {{"transactionId", built->tx_id}})["error"]["message"],
              "Transaction not found in mempool");
    json detail = rpc(*c, key, "getTransactionById", {{"id", built->tx_id}}, "/rpc")["result"];
    EXPECT_EQ(detail["blockHeight"], 1);
    EXPECT_EQ(detail["fee"], built->fee_paid);

    json hist = rpc(*c, key, "getTransactionsByAddress", {{"address", alice.address}}, "/rpc")["result"];
    ASSERT_GE(hist["transactions"].size(), 2u);
    // The newest entry is expected first: the send of block 1 stands ahead of the funding, which
    // is why at least two entries are required above.
    const json& sent = hist["transactions"][0];
    EXPECT_EQ(sent["txId"], built->tx_id);
    EXPECT_EQ(sent["type"], "sent");
    EXPECT_EQ(sent["amount"], 6000000);
    EXPECT_EQ(sent["fee"], built->fee_paid);
    EXPECT_EQ(sent["blockHeight"], 1);
    EXPECT_EQ(sent["counterparties"], json::array({bob.address}));
    EXPECT_EQ(sent["inputs"].size(), built->input_notes.size());
    json bob_hist = rpc(*c, key, "getTransactionsByAddress", {{"address", bob.address}}, "/rpc")["result"];
    ASSERT_EQ(bob_hist["transactions"].size(), 1u);
    EXPECT_EQ(bob_hist["transactions"][0]["type"], "received");
    EXPECT_EQ(bob_hist["transactions"][0]["counterparties"], json::array({alice.address}));

    json bob_notes = rpc(*c, key, "getNotesByAddress", {{"address", bob.address}})["result"];
    ASSERT_EQ(bob_notes.size(), 1u);
    EXPECT_EQ(bob_notes[0]["assets"], 6000000);
    EXPECT_EQ(bob_notes[0]["originPage"], 1);
    json after = rpc(*c, key, "getNotesByAddress", {{"address", alice.address}})["result"];
    // The sum covers untouched notes and change together, so it holds whichever inputs the builder
    // picked: 20000000 funded, less 6000000 paid and the fee, with nothing lost or made.
    std::uint64_t balance = 0;
    for (const auto& n : after) balance += n["assets"].get<std::uint64_t>();
    EXPECT_EQ(balance, 20000000 - 6000000 - built->fee_paid);
    // input_notes names a note as "first/last", so the same text is put together from each record
    // before comparing. A spent note must be gone from the owner's list.
    for (const auto& spent : built->input_notes)
        for (const auto& n : after)
            EXPECT_NE(n["firstName"].get<std::string>() + "/" + n["lastName"].get<std::string>(), spent);

    // Spend the change: the notes the first transaction gave back to alice.
    json change = json::array();
    // Notes made by the first mined block have originPage 1, which tells the change from funded
    // notes that were not spent. Passing nothing else to pay forces the second transaction to
    // spend an output of the first.
    for (const auto& n : after)
        if (n["originPage"] == 1) change.push_back(n);
    ASSERT_FALSE(change.empty());
    auto second = alice.pay(change, bob.address, 100000, tip(*c));
    ASSERT_TRUE(second.ok()) << second.error() << "; first fee " << built->fee_paid << "; change " << change.dump();
    GrpcAnswer a2 = submit(*c, key, raw_of(*second));
    ASSERT_EQ(a2.status, 0) << a2.message;
    admin(*c, "/devnet/mine", json::object());
    EXPECT_EQ(rpc(*c, key, "getTransactionSubmission", {{"txId", second->tx_id}})["result"]["status"], "confirmed");
    json bob_after = rpc(*c, key, "getNotesByAddress", {{"address", bob.address}})["result"];
    EXPECT_EQ(bob_after.size(), 2u);
}

TEST(DevnetTransactions, FaultsOnSubmission) {
    TestVault alice;
    TestKey bob(41);
    DevnetProcess dn({"--block-ms", "0", "--admin", "--fund", alice.address + ":2000000"});
    auto c = dn.client();
    std::string key = sign_in(*c, TestKey(alice.secret))["key"];
    json notes = rpc(*c, key, "getNotesByAddress", {{"address", alice.address}})["result"];

    // "reject": a valid transaction is refused once, and its status says so.
    admin(*c, "/devnet/fault", {{"name", "reject"}});
    // The same t1 serves the whole test. A refusal must therefore not stick to its id, or the next
    // submission could not be acknowledged.
    auto t1 = alice.pay(notes, bob.address, 1000, tip(*c));
    ASSERT_TRUE(t1.ok()) << t1.error();
    GrpcAnswer r = submit(*c, key, raw_of(*t1));
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(rpc(*c, key, "getTransactionSubmission", {{"txId", t1->tx_id}})["result"]["status"], "rejected");

    // "drop-mempool": acknowledged, tracked, but never in the mempool.
    admin(*c, "/devnet/fault", {{"name", "drop-mempool"}});
    GrpcAnswer d = submit(*c, key, raw_of(*t1));
    EXPECT_EQ(d.status, 0) << d.message;
    EXPECT_EQ(rpc(*c, key, "getTransactionSubmission", {{"txId", t1->tx_id}})["result"]["status"], "acknowledged");
    EXPECT_EQ(rpc(*c, key, "getMempoolTransactionByTxid", {{"transactionId", t1->tx_id}})["error"]["message"],
              "Transaction not found in mempool");
    // Mining a block shows that the dropped transaction is not waiting elsewhere: it is still
    // unknown by id afterwards.
    admin(*c, "/devnet/mine", json::object());
    EXPECT_EQ(rpc(*c, key, "getTransactionById", {{"id", t1->tx_id}}, "/rpc")["error"]["message"],
              "Transaction not found");

    // Without a key the gRPC endpoint answers 401 (the client then signs in again).
    GrpcAnswer no_key = submit(*c, "hm_nothing", raw_of(*t1));
    // A bad key is refused at the HTTP level, unlike a bad transaction, which comes back as HTTP
    // 200 with a gRPC status.
    EXPECT_EQ(no_key.http, 401);
}

// Once a transaction is pending, only the same bytes again are answered with
// its id: every one-bit mutant of it is decoded and checked, and refused,
// and none of them touches the record of the real one.
TEST(DevnetTransactions, MutantsOfAPendingTransactionAreRefused) {
    TestVault alice;
    TestKey bob(42);
    DevnetProcess dn({"--block-ms", "0", "--admin", "--fund", alice.address + ":2000000"});
    auto c = dn.client();
    std::string key = sign_in(*c, TestKey(alice.secret))["key"];
    json notes = rpc(*c, key, "getNotesByAddress", {{"address", alice.address}})["result"];
    auto built = alice.pay(notes, bob.address, 5000, tip(*c));
    ASSERT_TRUE(built.ok()) << built.error();
    const tx::RawTransactionV1 raw = raw_of(*built);
    NounSlab slab;
    // The raw form is the triple of version, id and spends, not the pair that the wallet builder
    // returns. These exact bytes are the base of each mutant and are sent again at the end.
    const Bytes bytes = jam(slab.tuple({slab.atom(raw.version), raw.id.to_noun(slab), raw.spends.to_noun(slab)}));

    auto send = [&](const Bytes& b) { return rpc(*c, key, "submitTransaction", {{"rawTransaction", base64_encode(b)}}); };
    json first = send(bytes);
    ASSERT_TRUE(first.contains("result")) << first.dump();
    EXPECT_EQ(first["result"]["txId"], built->tx_id);

    // The fixed seed repeats the sequence of draws, but the wallet is new in each run, so the
    // bytes being changed differ. The failure text names the bit for that reason.
    std::mt19937 rng(2112);
    const std::size_t bits = bytes.size() * 8;
    int answered_ok = 0;
    for (int i = 0; i < 150; ++i) {
        Bytes m = bytes;
        const std::size_t bit = rng() % bits;
        // Flips one bit and keeps the length. Bit 13, for example, is byte 1 with mask 1 << 5, or
        // 0x20. Draws may repeat a position.
        m[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        json a = send(m);
        if (a.contains("result")) ++answered_ok;
        EXPECT_TRUE(a.contains("error")) << "bit " << bit << ": " << a.dump();
    }
    EXPECT_EQ(answered_ok, 0);

    // The real transaction is still pending, and sending it again is still fine.
    EXPECT_EQ(rpc(*c, key, "getTransactionSubmission", {{"txId", built->tx_id}})["result"]["status"], "accepted");
    json again = send(bytes);
    ASSERT_TRUE(again.contains("result")) << again.dump();
    EXPECT_EQ(again["result"]["txId"], built->tx_id);
    EXPECT_EQ(submit(*c, key, raw).status, 0);
    admin(*c, "/devnet/mine", json::object());
    EXPECT_EQ(rpc(*c, key, "getTransactionSubmission", {{"txId", built->tx_id}})["result"]["status"], "confirmed");
}

// ---- bad transactions ------------------------------------------------------------------------

struct Spender {
    // The three parts need not belong together. Pairing a note with a foreign signer or a foreign
    // condition is how some of the refused cases are made.
    tx::NNoteV1 note;
    TestKey signer;
    tx::SpendCondition condition;  // the condition the witness proves
};

// What to spoil in a signed spend.
enum class Tamper { None, FlipSignature, KeyUnderAnotherPkh };

// One spend of `sp.note` paying `to_root` `assets - fee - short_by`, signed by
// `sp.signer`, with the fee set to the minimum plus `fee_delta`.
tx::RawTransactionV1 one_spend_tx(const Spender& sp, const Hash& to_root, std::int64_t fee_delta,
                                  std::uint64_t short_by, Tamper tamper = Tamper::None) {
    // Called twice, since the minimum fee is worked out from a finished, signed spend: once with a
    // provisional fee of 1000 to measure it, then with the real one. Tampering happens in both
    // rounds, so the measured shape is the one sent.
    auto build = [&](std::uint64_t fee) {
        tx::SpendV1 s;
        s.witness.lock_merkle_proof = *tx::build_lock_merkle_proof(sp.condition, 1);
        tx::SeedV1 seed;
        seed.lock_root = to_root;
        // The gift absorbs any change of fee, so a fee_delta alone leaves the sums right. With
        // assets 100000, fee 3000 and short_by 1 the gift is 96999, and gift plus fee comes to
        // 99999, one short.
        seed.gift = sp.note.assets - fee - short_by;
        seed.parent_hash = sp.note.to_hash();
        EXPECT_TRUE(s.seeds.put(seed).ok());
        s.fee = fee;
        // Signed after the seeds and the fee are in place and before any tampering, so that a
        // spoilt entry is the one thing wrong with the spend.
        auto signed_spend = tx::sign_spend_v1(s, T8::from_be32(sp.signer.sk), sp.signer.pk);
        EXPECT_TRUE(signed_spend.ok()) << signed_spend.error();
        tx::Spend spend = *signed_spend;
        if (tamper != Tamper::None) {
            tx::PkhSignatures& sigs = spend.as_v1()->witness.pkh_signatures;
            // These are copies, so a change takes effect only through the put below. There is one
            // signer and hence one entry, at index 0.
            auto [pkh, value] = sigs.tap().at(0);
            if (tamper == Tamper::FlipSignature) {
                value.signature.sig.limbs[0] ^= 1;
            } else {
                // The map is emptied first. Otherwise the good entry would stay beside the one
                // filed under the altered hash.
                sigs = tx::PkhSignatures();
                pkh.d[0] ^= 1;
            }
            EXPECT_TRUE(sigs.put(pkh, value).ok());
        }
        tx::SpendsV1 spends;
        EXPECT_TRUE(spends.put(sp.note.name, spend).ok());
        return spends;
    };
    std::uint64_t fee = tx::calculate_min_fee(build(1000));
    // The sum is done in signed arithmetic because fee_delta may be negative: a minimum of 3000
    // with -1 gives 2999.
    tx::SpendsV1 spends = build(static_cast<std::uint64_t>(static_cast<std::int64_t>(fee) + fee_delta));
    // The id is computed over the final spends, tampered or not, so an id mismatch cannot hide the
    // rule under test.
    return tx::RawTransactionV1{1, *tx::compute_tx_id_v1(spends), spends};
}

TEST(DevnetValidation, EachRuleRefusesItsTransaction) {
    TestKey alice(50), bob(51), mallory(52);
    DevnetProcess dn({"--block-ms", "0", "--admin", "--fund", alice.address + ":10000000"});
    auto c = dn.client();
    std::string key = sign_in(*c, alice)["key"];
    json records = rpc(*c, key, "getNotesByAddress", {{"address", alice.address}})["result"];
    auto notes = engine::prepare_notes(records);
    ASSERT_TRUE(notes.ok()) << notes.error();
    std::optional<tx::NNoteV1> plain, coinbase;
    // Relies on prepare_notes keeping the order of the records, since isCoinbase is read from the
    // record and the typed note from the same index.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i]["isCoinbase"].get<bool>())
            coinbase = (*notes)[i];
        else if (!plain)
            plain = (*notes)[i];
    }
    ASSERT_TRUE(plain && coinbase);

    tx::SpendCondition alice_lock{{tx::LockPrimitive::pkh(1, {alice.pkh()})}};
    tx::SpendCondition mallory_lock{{tx::LockPrimitive::pkh(1, {mallory.pkh()})}};
    // Must equal the lock the coinbase note was made with, key part first and then the timelock.
    // Otherwise the proof would fail against the note's name before the timelock was looked at.
    tx::SpendCondition coinbase_lock = alice_lock;
    coinbase_lock.primitives.push_back(tx::LockPrimitive::tim(tx::TimelockRange{100, std::nullopt}, {}));
    const Hash to_bob = tx::SpendCondition{{tx::LockPrimitive::pkh(1, {bob.pkh()})}}.to_hash();

    tx::NNoteV1 unknown = *plain;
    // Keeps the first name, which belongs to the lock, and changes the last, so the lock still
    // fits but no such note is in the ledger.
    unknown.name = tx::NName::of(plain->name.first(), bob.pkh());

    tx::RawTransactionV1 wrong_id = one_spend_tx({*plain, alice, alice_lock}, to_bob, 0, 0);
    wrong_id.id = bob.pkh();

    // Each case breaks one rule and keeps the rest consistent, so the expected text shows which
    // check refused it. In "wrong signer" mallory's signature is good but the lock wants alice; in
    // "wrong lock proof" her signature fits her own condition, which is not the note's.
    struct Case {
        const char* name;
        tx::RawTransactionV1 tx;
        std::string expect;  // part of the error text
    } cases[] = {
        {"bad signature", one_spend_tx({*plain, alice, alice_lock}, to_bob, 0, 0, Tamper::FlipSignature),
         "invalid signature by"},
        {"key under another pkh", one_spend_tx({*plain, alice, alice_lock}, to_bob, 0, 0, Tamper::KeyUnderAnotherPkh),
         "holds another public key"},
        {"wrong signer", one_spend_tx({*plain, mallory, alice_lock}, to_bob, 0, 0), "valid signature(s) from its lock"},
        {"fee one nick under", one_spend_tx({*plain, alice, alice_lock}, to_bob, -1, 0), "below the minimum fee"},
        {"gifts not adding up", one_spend_tx({*plain, alice, alice_lock}, to_bob, 0, 1), "do not equal its assets"},
        {"unknown note", one_spend_tx({unknown, alice, alice_lock}, to_bob, 0, 0), "unknown note"},
        {"wrong lock proof", one_spend_tx({*plain, mallory, mallory_lock}, to_bob, 0, 0),
         "lock Merkle proof does not match the name"},
        {"id not matching", wrong_id, "transaction id does not match its spends"},
        {"immature coinbase", one_spend_tx({*coinbase, alice, coinbase_lock}, to_bob, 0, 0),
         "is timelocked until height 100"},
    };
    for (const auto& cs : cases) {
        GrpcAnswer a = submit(*c, key, cs.tx);
        EXPECT_EQ(a.http, 200) << cs.name;
        // 3 is INVALID_ARGUMENT in gRPC. The text is checked as well, since all these cases share
        // the code.
        EXPECT_EQ(a.status, 3) << cs.name << ": " << a.message;
        EXPECT_NE(a.message.find(cs.expect), std::string::npos) << cs.name << ": " << a.message;
        // Looked up by the id the transaction claims, which for "id not matching" is the false
        // one.
        EXPECT_EQ(rpc(*c, key, "getTransactionSubmission", {{"txId", cs.tx.id.to_b58()}})["result"]["status"],
                  "rejected")
            << cs.name;
    }

    // Double spend: the first spend enters the mempool, a second one of the
    // same note is refused, before and after the block.
    GrpcAnswer first = submit(*c, key, one_spend_tx({*plain, alice, alice_lock}, to_bob, 0, 0));
    ASSERT_EQ(first.status, 0) << first.message;
    // The fee is one higher so that the id differs. An identical transaction would be acknowledged
    // as a repeat and would not test the double spend; the later attempt uses 2 for the same
    // reason.
    GrpcAnswer again = submit(*c, key, one_spend_tx({*plain, alice, alice_lock}, to_bob, 1, 0));
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.message.find("already spent by a pending transaction"), std::string::npos) << again.message;
    admin(*c, "/devnet/mine", json::object());
    GrpcAnswer late = submit(*c, key, one_spend_tx({*plain, alice, alice_lock}, to_bob, 2, 0));
    EXPECT_NE(late.message.find("is already spent"), std::string::npos) << late.message;

    // The coinbase note matures at height 100.
    admin(*c, "/devnet/mine", {{"blocks", 99}});
    GrpcAnswer mature = submit(*c, key, one_spend_tx({*coinbase, alice, coinbase_lock}, to_bob, 0, 0));
    EXPECT_EQ(mature.status, 0) << mature.message;
}

}  // namespace
}  // namespace pellacor::devnet::testing
