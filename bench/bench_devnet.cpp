// pellacor-devnet: submission validation against the bare signature checks,
// and many clients reading notes at once.

#include <benchmark/benchmark.h>

#include "alternate.hpp"
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "chain.hpp"
#include "ledger.hpp"
#include "pellacor/messages/login.hpp"
#include "nockchain/public/v2/nockchain.pb.h"
#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/tx/fee.hpp"
#include "pellacor/tx/txid.hpp"
#include "pellacor/vault/base58.hpp"
#include "pellacor/proto/convert.hpp"
#include "service.hpp"
#include "timefmt.hpp"

namespace dn = pellacor::devnet;
using nlohmann::json;
using pellacor::Hash;

namespace {

// A key pair fixed by its label. The secret is read as a big-endian number, so the label is its
// lowest byte and labels 1, 2 and 7 give three different keys on every run.
struct Key {
    std::array<std::uint8_t, 32> sk{};
    pellacor::SchnorrPubkey pk;
    explicit Key(std::uint8_t label) {
        sk[0] = 0x31;
        sk[31] = label;
        pk = pellacor::SchnorrPubkey{pellacor::cheetah_pub_from_sk(sk)};
    }
    Hash pkh() const { return pk.to_hash(); }
    // Encodes the bytes passed in, not the key itself; the login below uses it for both the
    // signature and the public key.
    std::string b58(std::span<const std::uint8_t> bytes) const {
        auto t = pellacor::vault::base58_encode(bytes);
        return std::string(reinterpret_cast<const char*>(t.data()), t.size());
    }
};

// A ledger with 40 notes of one key and 1- and 10-spend transactions of them,
// in their wire form.
struct Fixture {
    // alice owns and signs for the notes; bob only receives.
    Key alice{1}, bob{2};
    dn::Ledger ledger;
    // Kept as serialized bytes so that the timed path includes parsing them.
    std::string request_1, request_10;
    // What the signature checks alone need: key, digest, signature per spend.
    struct Sig {
        // The digest is stored ready-made, so the signature baseline spends no time hashing the
        // spend.
        pellacor::SchnorrPubkey pk;
        Hash digest;
        pellacor::SchnorrSignature sig;
    };
    std::vector<Sig> sigs_1, sigs_10;

    Fixture() {
        std::vector<dn::FundRequest> funds(10, dn::FundRequest{alice.pkh().to_b58(), 100'000'000});
        // The constructor has no benchmark state through which to report an error, so a failed
        // setup ends the process.
        if (!ledger.init_genesis(funds, dn::now_ms()).ok()) std::abort();
        auto records = ledger.notes_by_address(alice.pkh().to_b58());
        // Coinbase records are left out: build() gives every note it receives the same single-key
        // lock proof.
        json plain = json::array();
        for (const auto& r : records.value())
            if (!r["isCoinbase"].get<bool>()) plain.push_back(r);
        auto notes = pellacor::engine::prepare_notes(plain);
        if (!notes.ok() || notes->size() < 10) std::abort();
        build(std::vector<pellacor::tx::NNoteV1>(notes->begin(), notes->begin() + 1), request_1, sigs_1);
        build(std::vector<pellacor::tx::NNoteV1>(notes->begin() + 1, notes->begin() + 11), request_10, sigs_10);
    }

    // Overwrites request but appends to sigs, so sigs must arrive empty. The transaction is made
    // twice: once with a token fee to learn the minimum, then with the fee it will carry.
    void build(const std::vector<pellacor::tx::NNoteV1>& notes, std::string& request, std::vector<Sig>& sigs) {
        namespace tx = pellacor::tx;
        // Must be the lock the notes were funded under, because each spend's witness proves this
        // condition.
        tx::SpendCondition lock{{tx::LockPrimitive::pkh(1, {alice.pkh()})}};
        Hash to = tx::SpendCondition{{tx::LockPrimitive::pkh(1, {bob.pkh()})}}.to_hash();
        // Builds and signs one spend per note, each paying its own fee.
        auto make = [&](std::uint64_t fee_each) {
            tx::SpendsV1 spends;
            for (const auto& n : notes) {
                tx::SpendV1 s;
                s.witness.lock_merkle_proof = *tx::build_lock_merkle_proof(lock, 1);
                tx::SeedV1 seed;
                seed.lock_root = to;
                // Gift plus fee equals the note's assets, so each spend balances by itself: 100
                // with a fee of 3 gives 97. A fee above the assets would wrap around, as the
                // subtraction is unsigned.
                seed.gift = n.assets - fee_each;
                seed.parent_hash = n.to_hash();
                (void)s.seeds.put(seed);
                // Seeds and fee must be complete before the spend is passed on for signing; the
                // digest collected below is recomputed from the finished spend.
                s.fee = fee_each;
                (void)spends.put(n.name, *tx::sign_spend_v1(s, pellacor::T8::from_be32(alice.sk), alice.pk));
            }
            return spends;
        };
        // The trial spends are fully signed, so the minimum is calculated on a transaction of the
        // same shape as the final one.
        std::uint64_t min = tx::calculate_min_fee(make(1));
        // Division rounds down, so the added 1 keeps the total above min: 25 over 10 notes gives 3
        // each, 30 in all.
        tx::SpendsV1 spends = make(min / notes.size() + 1);
        tx::RawTransactionV1 rt{1, *tx::compute_tx_id_v1(spends), spends};
        // Collects one entry per signature in the witnesses. The lock has a single key, so that is
        // one per spend, and the baseline repeats the signature checks of this same transaction.
        for (const auto& [name, spend] : spends.tap())
            for (const auto& [pkh, v] : spend.as_v1()->witness.pkh_signatures.tap())
                sigs.push_back(Sig{v.pubkey, spend.as_v1()->compute_sig_hash(), v.signature});
        nockchain::public_::v2::WalletSendTransactionRequest req;
        *req.mutable_raw_tx() = *pellacor::proto::raw_tx_to_proto(rt);
        request = req.SerializeAsString();
    }
};

// Built on first use and kept for the process, so repeated calls of a benchmark reuse it. Callers
// fetch it before their loop, which keeps the setup out of the timing.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The whole path of a submission: parse the request bytes, decode the typed
// transaction and validate it against the ledger. An empty text on success.
std::string validate_submission(Fixture& f, const std::string& bytes) {
    // As the service does it: one arena for the request, one hash memo over
    // decoding and validation.
    google::protobuf::Arena arena;
    // Local to the call, so its scope ends with this submission and the next iteration starts a
    // new one. It must be declared before decoding to cover both steps.
    pellacor::HashMemoScope memo;
    // The arena owns the request, so it is never deleted by hand and must not be used after the
    // return.
    auto& req = *google::protobuf::Arena::CreateMessage<nockchain::public_::v2::WalletSendTransactionRequest>(&arena);
    if (!req.ParseFromString(bytes)) return "parse";
    auto raw = pellacor::proto::raw_tx_from_proto(req.raw_tx());
    if (!raw.ok()) return raw.error();
    auto r = f.ledger.check(*raw);
    if (!r.ok()) return r.error();
    benchmark::DoNotOptimize(r);
    return {};
}

// The same transaction's signature verifications alone.
bool check_signatures(const std::vector<Fixture::Sig>& sigs) {
    bool all = true;
    // The verification stands left of && so that it runs even after an earlier failure; swapped,
    // the loop would skip the remaining checks and time less work.
    for (const auto& s : sigs) all = pellacor::schnorr_verify_digest(s.pk, s.digest, s.sig) && all;
    return all;
}

void BM_ValidateSubmission(benchmark::State& state) {
    Fixture& f = fixture();
    // An argument of 1 picks the single-spend request; any other value picks the one with 10
    // spends.
    const std::string& bytes = state.range(0) == 1 ? f.request_1 : f.request_10;
    for (auto _ : state) {
        const std::string error = validate_submission(f, bytes);
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    // A rate is the count divided by the measured time: 200 iterations in 0.5 s give 400. A
    // 10-spend request still counts as one transaction.
    state.counters["tx_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateSubmission)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_SignatureChecksOnly(benchmark::State& state) {
    Fixture& f = fixture();
    const auto& sigs = state.range(0) == 1 ? f.sigs_1 : f.sigs_10;
    for (auto _ : state)
        if (!check_signatures(sigs)) state.SkipWithError("signature");
    state.counters["tx_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignatureChecksOnly)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The two above alternated (see alternate.hpp): "ratio" is the validation's
// time over the signature checks' time.
void BM_ValidationAgainstSignatureChecks(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string& bytes = state.range(0) == 1 ? f.request_1 : f.request_10;
    const auto& sigs = state.range(0) == 1 ? f.sigs_1 : f.sigs_10;
    // Uses the default thread CPU clock, which fits because both pieces are called directly on
    // this thread.
    pellacor::bench::alternate(state,
                               {"validate_us",
                                [&] {
                                    const std::string error = validate_submission(f, bytes);
                                    if (!error.empty()) state.SkipWithError(error.c_str());
                                    return error.empty();
                                }},
                               {"signatures_us", [&] {
                                    const bool ok = check_signatures(sigs);
                                    if (!ok) state.SkipWithError("signature");
                                    return ok;
                                }});
}
BENCHMARK(BM_ValidationAgainstSignatureChecks)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// 100 clients on loopback reading "getNotesByAddress" for 20 seconds.
void BM_NotesByAddressLoad(benchmark::State& state) {
    // Separate from the fixture: this load runs against its own service, funded for this key.
    Key alice(7);
    std::string address = alice.pkh().to_b58();
    dn::Config cfg;
    cfg.block_ms = 0;
    cfg.funds = {dn::FundRequest{address, 5'000'000}};
    dn::Service service(cfg);
    if (!service.start().ok()) return state.SkipWithError("start");
    httplib::Client c("127.0.0.1", service.port());
    // Sign in once; every client uses the key.
    auto ch = json::parse(c.Post("/auth/vava/challenge",
                                 json{{"address", address}, {"account_type", "v1"}, {"origin", "bench"}}.dump(),
                                 "application/json")
                              ->body);
    std::string message = ch["message"];
    // The signature covers the server's message exactly as received, and the same text is sent
    // back with its challenge id and nonce.
    auto sig = *pellacor::schnorr_sign_digest(pellacor::T8::from_be32(alice.sk), alice.pk, pellacor::login_message_digest(message));
    // The wire signature is 64 bytes: the challenge in the first 32 and the response scalar in the
    // last 32, both big-endian.
    std::array<std::uint8_t, 64> raw{};
    auto cb = sig.chal.to_be32(), sb = sig.sig.to_be32();
    std::copy(cb.begin(), cb.end(), raw.begin());
    std::copy(sb.begin(), sb.end(), raw.begin() + 32);
    json tok = {{"address", address}, {"account_type", "v1"}, {"challenge_id", ch["challenge_id"]},
                {"nonce", ch["nonce"]}, {"message", message}, {"signature", alice.b58(raw)},
                {"public_key", alice.b58(alice.pk.to_bytes97())}, {"origin", "bench"}};
    auto tr = c.Post("/auth/vava/token", tok.dump(), "application/json");
    std::string cookie = tr->get_header_value("Set-Cookie");
    // Keeps just the name=value part: "sid=abc; Path=/" becomes "sid=abc". Without a semicolon the
    // whole text stays.
    cookie = cookie.substr(0, cookie.find(';'));
    auto kr = c.Post("/auth/keys", {{"Cookie", cookie}}, json{{"name", "bench"}}.dump(), "application/json");
    std::string key = json::parse(kr->body)["key"];
    const std::string body =
        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "getNotesByAddress"}, {"params", {{{"address", address}}}}}.dump();

    constexpr int CLIENTS = 100;
    const auto duration = std::chrono::seconds(20);
    for (auto _ : state) {
        // The threads capture these by reference, so they must all be joined before this iteration
        // ends.
        std::atomic<std::uint64_t> ok{0}, errors{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < CLIENTS; ++i)
            threads.emplace_back([&] {
                // One client per thread, kept alive, so the load is 100 lasting connections and
                // not a new connection per request.
                httplib::Client cl("127.0.0.1", service.port());
                cl.set_keep_alive(true);
                cl.set_read_timeout(30, 0);
                httplib::Headers h{{"Authorization", "Bearer " + key}};
                // Relaxed order is enough, since the flag only ends the loop and publishes no
                // other data. It is read between requests, so a request under way is finished and
                // counted.
                while (!stop.load(std::memory_order_relaxed)) {
                    auto r = cl.Post("/rpc/v1", h, body, "application/json");
                    // The body is checked as well as the status, so an RPC error sent with status
                    // 200 counts as an error. The match is on exact text and depends on the reply
                    // having no space after the colon.
                    bool good = r && r->status == 200 && r->body.find("\"result\":[") != std::string::npos;
                    (good ? ok : errors).fetch_add(1, std::memory_order_relaxed);
                    if (!good && std::getenv("BENCH_DEVNET_VERBOSE"))
                        std::fprintf(stderr, "error: %s\n",
                                     r ? std::to_string(r->status).c_str() : httplib::to_string(r.error()).c_str());
                }
            });
        std::this_thread::sleep_for(duration);
        stop = true;
        for (auto& t : threads) t.join();
        // Taken after the joins, so it covers the last requests too and can exceed 20 seconds.
        // Dividing by it keeps the rate honest: 410,000 good replies in 20.5 s give 20,000 per
        // second.
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(secs);
        state.counters["requests_per_s"] = static_cast<double>(ok.load()) / secs;
        state.counters["requests"] = static_cast<double>(ok.load());
        state.counters["errors"] = static_cast<double>(errors.load());
    }
    service.stop();
}
// One iteration, because each already lasts 20 seconds and the library would otherwise choose the
// count itself. Manual time makes it report the value given to SetIterationTime.
BENCHMARK(BM_NotesByAddressLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
