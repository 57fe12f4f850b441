// The device client, the wallet steps and the operations against the
// simulated signer over its Unix socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "note_fixtures.hpp"
#include "pellacor/common/base64.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/device/device_ops.hpp"
#include "pellacor/device/socket_transport.hpp"
#include "pellacor/device/wallets.hpp"
#include "pellacor/engine/blob.hpp"
#include "pellacor/engine/builder.hpp"
#include "pellacor/vault/keys.hpp"
#include "sim_process.hpp"

using namespace pellacor;
using namespace pellacor::device;
using namespace pellacor::device::testing;

namespace {

// Standard BIP-39 test phrase (entropy of 32 zero bytes).
const std::string PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

// Builds a 64-byte seed as 128 hex digits; byte i is (start + 7*i) mod 256. With start 1 the bytes
// run 01, 08, 0f, 16 and so on. Different starts from 0 to 255 give different seeds, so tests can
// ask for distinct wallets by number.
std::string seed_hex(int start) {
    std::string s;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 64; ++i) {
        int b = (start + i * 7) & 0xFF;
        // The high half of the byte goes first, so 22 becomes "16".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Limits in milliseconds, kept short so that a missing answer fails a test within seconds. Tests
// that provoke a timeout lower the standard limit further on their own copy.
TimeLimits test_limits() {
    TimeLimits l;
    l.standard = 5000;
    l.sign_draft = 10000;
    l.user_review = 5000;
    l.reboot = 300;
    return l;
}

// Opens a client on the simulator's socket. gtest's ASSERT macros need a void function, so a
// failed connection is recorded with EXPECT and the client is returned all the same; the calls
// that follow then fail in the test itself.
std::unique_ptr<DeviceClient> connect(const SimProcess& sim, TimeLimits l = test_limits()) {
    auto c = std::make_unique<DeviceClient>(l);
    auto st = c->connect(std::make_unique<SocketTransport>(sim.socket()));
    EXPECT_TRUE(st.ok()) << st.error();
    return c;
}

// Describes the simulator as a device that sign_with_device may open by itself. The path is copied
// into the opener, so that closure does not refer back to the SimProcess. The counter is held as a
// plain pointer and must outlive the candidate.
DeviceCandidate candidate(const SimProcess& sim, std::atomic<int>* opened = nullptr) {
    std::string path = sim.socket();
    return {path, "sim", "socket", [path, opened] {
                // Counted before the transport is created, so an attempt to open that fails later
                // is counted too.
                if (opened) ++*opened;
                return std::make_unique<SocketTransport>(path);
            }};
}

// An unsigned draft spending two of the wallet's notes.
engine::TransactionResult compose_draft(const std::string& address, int spends = 2) {
    auto owner = Hash::from_b58(address);
    EXPECT_TRUE(owner.ok());
    // The receiver is a fixed hash unrelated to the wallet, so the whole gift leaves the owner's
    // address.
    Hash other = hash_atom(5);
    Json notes = Json::array();
    tx::SpendCondition lock{{tx::LockPrimitive::pkh(1, {*owner})}};
    // Each note gets its own hash, 100, 101 and so on, because the spends must refer to different
    // notes. With the default of two notes of 1000000000 each, the draft has 2000000000 to draw
    // on.
    for (int i = 0; i < spends; ++i)
        notes.push_back(engine::make_note_record(lock, hash_atom(100 + static_cast<std::uint64_t>(i)), 990,
                                                 1000000000, Json::object(), false));
    // The most the notes can send: every note is spent.
    auto most = engine::max_send_amount(address, notes, other.to_b58(), false, 1000);
    EXPECT_TRUE(most.ok()) << most.error();
    std::uint64_t gift = *most;
    // The nested braces make an array holding one object with the keys address and gift. The gift
    // is the maximum computed above with the same notes and the same last argument, 1000, which
    // keeps the two calls consistent.
    Json recipients = Json::array({{{"address", other.to_b58()}, {"gift", gift}}});
    auto r = engine::compose_unsigned_tx(address, notes, recipients, 1000);
    EXPECT_TRUE(r.ok()) << r.error();
    return *r;
}

}  // namespace

// Checks how the wallet list is put together. The three seed arguments fill slots 0, 1 and 2 in
// order, and slot 0 contributes two entries: its root key with an empty path, then a derived key.
// Slot 1 therefore lands at index 2.
TEST(SignerSim, ReadsWalletsWithSlotOrderDuplicatesAndLabels) {
    // Slots 0 and 2 hold the same seed.
    SimProcess sim(sim_binary(), {"--phrase", PHRASE, "--seed", seed_hex(1), "--phrase", PHRASE, "--label", "1=Cold"});
    auto c = connect(sim);
    auto list = read_device_wallets(*c);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_FALSE(list->locked);
    ASSERT_TRUE(list->info.has_value());
    // 131 is 128 + 2 + 1, the feature bits the simulator reports by default. Other tests pass
    // smaller values to switch single bits off.
    EXPECT_EQ(list->info->features, 131u);
    ASSERT_EQ(list->wallets.size(), 3u) << "slot 2 repeats slot 0";
    EXPECT_EQ(list->wallets[0].slot, 0);
    EXPECT_TRUE(list->wallets[0].path.empty());
    EXPECT_EQ(list->wallets[1].slot, 0);
    EXPECT_EQ(path_text(list->wallets[1].path), "m/44'/0");
    EXPECT_EQ(list->wallets[2].slot, 1);
    // The device's master key is the phrase's wallet key.
    auto wallet = vault::Wallet::from_key(PHRASE);
    ASSERT_TRUE(wallet.ok()) << wallet.error();
    // Ties the device's key derivation to the vault's: the same phrase must give the same address
    // on both sides, or signing could not match a wallet to its device.
    EXPECT_EQ(list->wallets[0].address, wallet->public_key);
    // Slot 1 has a label from the "1=Cold" argument. Slot 0 has none and falls back to the
    // generated name; the two escaped bytes there are the UTF-8 middle dot.
    EXPECT_EQ(device_wallet_name(1, list->labels), "Cold");
    EXPECT_EQ(device_wallet_name(0, list->labels), "Pellacor \xC2\xB7 slot 0");
}

// Walks one device from locked to unlocked over a single connection. Reading a locked device
// counts as success with the locked flag set and no info, so callers must look at the flag before
// using info.
TEST(SignerSim, LockedDeviceAndPin) {
    SimProcess sim(sim_binary(), {"--seed", seed_hex(3), "--pin", "2468", "--locked", "--attempts", "3"});
    auto c = connect(sim);
    auto list = read_device_wallets(*c);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_TRUE(list->locked);
    EXPECT_FALSE(list->info.has_value());
    // The refusal travels as an ordinary response, which is why get_info can be dereferenced here;
    // check_device_info turns that response into an error.
    EXPECT_EQ(check_device_info(*c->get_info()).error(), "Device is locked");
    EXPECT_EQ(c->unlock(SecretBytes::from_string("1111")).error(), "Wrong PIN");
    // The simulator starts with 3 attempts, and the one wrong PIN above leaves 2.
    EXPECT_EQ(c->get_lock_status()->attempts_remaining, 2);
    ASSERT_TRUE(c->unlock(SecretBytes::from_string("2468")).ok());
    auto after = read_device_wallets(*c);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->locked);
    // One seed gives two entries, the root key and the derived one.
    EXPECT_EQ(after->wallets.size(), 2u);
}

// Each row starts its own simulator with one unsuitable property. Both properties lead to the same
// message, so the row name is printed to tell failures apart.
TEST(SignerSim, InfoChecks) {
    struct Case { const char* name; std::vector<std::string> args; const char* error; };
    std::vector<Case> cases = {
        {"protocol 2", {"--proto-v", "2"}, "The device does not support the Nockchain wallet protocol"},
        {"no wallet feature", {"--features", "2"}, "The device does not support the Nockchain wallet protocol"},
    };
    for (auto& c : cases) {
        auto args = c.args;
        // A seed is added to each row so that the refusal comes from the property under test and
        // not from an empty device.
        args.insert(args.end(), {"--seed", seed_hex(9)});
        SimProcess sim(sim_binary(), args);
        auto client = connect(sim);
        auto r = check_device_info(*client->get_info());
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // The last two checks need no device: hand-made responses show that a wrong response type and
    // an error code each get their own text.
    EXPECT_EQ(check_device_info(Response{rsp::Pong{}}).error(), "Unexpected device information response");
    EXPECT_EQ(check_device_info(Response{rsp::Err{259}}).error(), "Wrong public key");
}

// The simulator swallows the ping, so request id 1 gets no answer. The next request goes out under
// a new id, and the lost one must not block it.
TEST(SignerSim, TimeoutThenOtherIdsKeepWorking) {
    SimProcess sim(sim_binary(), {"--seed", seed_hex(2), "--drop", "Ping"});
    TimeLimits l = test_limits();
    // Shortened so the test waits a quarter of a second; the figure reappears in the expected
    // error text.
    l.standard = 250;
    auto c = connect(sim, l);
    auto r = c->ping();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Request timeout after 250ms (msgId: 1)");
    auto info = c->get_info();
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_TRUE(std::holds_alternative<rsp::Info>(*info));
}

// The answer is held back for 300 ms while the client gives up after 100 ms. With the further 300
// ms of sleep, about 400 ms have passed, so the answer should have arrived after its request was
// already abandoned.
TEST(SignerSim, LateAnswerGoesToBacklogAndHarmsNothing) {
    SimProcess sim(sim_binary(), {"--seed", seed_hex(2), "--late", "GetLockStatus=300"});
    TimeLimits l = test_limits();
    l.standard = 100;
    auto c = connect(sim, l);
    EXPECT_EQ(c->get_lock_status().error(), "Request timeout after 100ms (msgId: 1)");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The late answer waits under id 1; nothing asks for it.
    auto late = c->wait_for(1, [](const Response& r) { return std::holds_alternative<rsp::OkLockStatus>(r); }, 500);
    EXPECT_TRUE(late.ok()) << late.error();
    // A fresh request must still get its own answer, not the leftover one.
    EXPECT_TRUE(c->ping().ok());
}

// Bad frames mixed into the traffic must not cost any real data: the list still has the two
// entries that one seed gives.
TEST(SignerSim, MalformedFramesAreDropped) {
    SimProcess sim(sim_binary(), {"--seed", seed_hex(2), "--malformed"});
    auto c = connect(sim);
    auto list = read_device_wallets(*c);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->wallets.size(), 2u);
}

TEST(SignerSim, AddressBookShowAddressAndReboot) {
    SimProcess sim(sim_binary(), {"--seed", seed_hex(4), "--approve", "manual"});
    auto c = connect(sim);
    std::vector<AddressBookEntry> book;
    // The hashes differ in their last limb, so the twelve addresses are distinct. The comparison
    // below is between vectors, so the order of the entries has to survive the round trip too.
    for (int i = 0; i < 12; ++i) book.push_back({"Friend " + std::to_string(i), Hash{{1, 2, 3, 4, static_cast<std::uint64_t>(i)}}.to_b58()});
    ASSERT_TRUE(c->set_address_book(book).ok());
    auto back = c->get_address_book();
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, book);

    // With manual approval show_address blocks until someone decides, so it runs on a second
    // thread while this one plays the user. The future is declared after the simulator and the
    // client; if the test returns early, its destructor waits for the task before those two go
    // away.
    auto shown = std::async(std::launch::async, [&] { return c->show_address(0, {}); });
    ASSERT_TRUE(sim.control_when_pending("approve"));
    // Taking the result ends the first request before the second starts, so the two threads do not
    // use the client at the same time.
    EXPECT_TRUE(shown.get().ok());
    auto refused = std::async(std::launch::async, [&] { return c->show_address(0, {}); });
    ASSERT_TRUE(sim.control_when_pending("reject"));
    EXPECT_EQ(refused.get().error(), "Rejected by user");

    EXPECT_TRUE(c->reboot().ok()) << "the simulator restarts without answering";
}

// Checks a raw digest signature outside the device, with the library's own verifier and the public
// key the device reports.
TEST(SignerSim, SignHashVerifiesWithTheSlotKey) {
    SimProcess sim(sim_binary(), {"--phrase", PHRASE});
    auto c = connect(sim);
    auto sig = c->sign_hash(0, {}, {1, 2, 3, 4, 5});
    ASSERT_TRUE(sig.ok()) << sig.error();
    auto info = check_device_info(*c->get_info());
    // The first listed key is the one for slot 0 with an empty path, matching the arguments given
    // to sign_hash.
    const auto& e = info->cheetah_pubs[0];
    SchnorrPubkey pk;
    for (int i = 0; i < 6; ++i) {
        pk.point.x.c[static_cast<std::size_t>(i)] = e.x[static_cast<std::size_t>(i)];
        pk.point.y.c[static_cast<std::size_t>(i)] = e.y[static_cast<std::size_t>(i)];
    }
    // The coordinates describe an ordinary point, so the infinity flag has to be cleared for the
    // verifier to use them.
    pk.point.inf = false;
    SchnorrSignature s;
    s.chal.limbs = sig->chal;
    s.sig.limbs = sig->sig;
    EXPECT_TRUE(schnorr_verify_digest(pk, Hash{{1, 2, 3, 4, 5}}, s));
    // The same signature against a digest whose last limb is 6 instead of 5 must fail, which shows
    // that the check above really depends on the digest.
    EXPECT_FALSE(schnorr_verify_digest(pk, Hash{{1, 2, 3, 4, 6}}, s));
}

// --- signing a draft --------------------------------------------------------

TEST(SignWithDevice, SignsOnTheDeviceHoldingTheWallet) {
    // The phrase sits in slot 1 behind another seed, so signing succeeds only if the slot is found
    // by address and not assumed to be 0.
    SimProcess sim(sim_binary(), {"--seed", seed_hex(10), "--phrase", PHRASE});
    auto wallet = vault::Wallet::from_key(PHRASE);
    auto draft = compose_draft(wallet->public_key);
    auto r = sign_with_device({candidate(sim)}, wallet->public_key, draft.base64_tx, test_limits());
    ASSERT_TRUE(r.ok()) << r.error();
    // Compares the signed result with the draft that was sent, so a device that signed something
    // else would not pass.
    EXPECT_TRUE(engine::verify_signed_draft(draft.base64_tx, r->signed_tx).ok());
    auto inspected = engine::inspect_tx_jam(r->signed_tx);
    ASSERT_TRUE(inspected.ok());
    // compose_draft spends two notes by default, and each spend needs its own complete signature
    // from this wallet.
    EXPECT_EQ(inspected->spends.size(), 2u);
    for (const auto& s : inspected->spends) {
        EXPECT_TRUE(s.is_fully_signed);
        EXPECT_EQ(s.signed_by, std::vector<std::string>{wallet->public_key});
    }
    EXPECT_EQ(r->tx_id, inspected->tx_id);
    EXPECT_NE(r->tx_id, draft.tx_id) << "the id covers the signatures";
}

// A locked candidate is passed over and the next one gets its turn. Its own error is reported when
// no other candidate can sign.
TEST(SignWithDevice, SecondDeviceSignsWhenTheFirstIsLocked) {
    SimProcess locked(sim_binary(), {"--phrase", PHRASE, "--locked", "--pin", "1234"});
    SimProcess holder(sim_binary(), {"--phrase", PHRASE});
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    auto draft = compose_draft(address);
    auto r = sign_with_device({candidate(locked), candidate(holder)}, address, draft.base64_tx, test_limits());
    ASSERT_TRUE(r.ok()) << r.error();
    // Alone, the locked one says why.
    auto alone = sign_with_device({candidate(locked)}, address, draft.base64_tx, test_limits());
    EXPECT_EQ(alone.error(), "Unlock your Pellacor in Hardware Wallet and try again");
}

// The signing call waits for the decision, so it runs on another thread. The lambda holds
// references to locals, which stay alive because get() is reached before they are destroyed.
TEST(SignWithDevice, RejectionOnTheDevice) {
    SimProcess sim(sim_binary(), {"--phrase", PHRASE, "--approve", "manual"});
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    auto draft = compose_draft(address);
    auto f = std::async(std::launch::async,
                        [&] { return sign_with_device({candidate(sim)}, address, draft.base64_tx, test_limits()); });
    ASSERT_TRUE(sim.control_when_pending("reject"));
    EXPECT_EQ(f.get().error(), "Rejected by user");
}

TEST(SignWithDevice, ApprovalOnTheDevice) {
    SimProcess sim(sim_binary(), {"--phrase", PHRASE, "--approve", "manual"});
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    auto draft = compose_draft(address);
    auto f = std::async(std::launch::async,
                        [&] { return sign_with_device({candidate(sim)}, address, draft.base64_tx, test_limits()); });
    ASSERT_TRUE(sim.control_when_pending("approve"));
    // A future's result can be taken once, so it is stored before being checked.
    auto r = f.get();
    ASSERT_TRUE(r.ok()) << r.error();
}

// The second simulator holds the same phrase and could sign, so an untouched counter proves there
// was no fallback. Once a user has been asked on one device, losing it ends the operation, unlike
// a locked device, which is skipped.
TEST(SignWithDevice, UnplugDuringApprovalTriesNoOtherDevice) {
    SimProcess first(sim_binary(), {"--phrase", PHRASE, "--approve", "manual"});
    SimProcess second(sim_binary(), {"--phrase", PHRASE});
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    auto draft = compose_draft(address);
    // Atomic because the opener runs on the signing thread while this thread reads the count.
    std::atomic<int> second_opened{0};
    auto f = std::async(std::launch::async, [&] {
        return sign_with_device({candidate(first), candidate(second, &second_opened)}, address, draft.base64_tx,
                              test_limits());
    });
    // Polls up to 1000 times with 5 ms pauses, about 5 seconds, so that the unplug falls inside
    // the approval and not during the connection.
    for (int i = 0; i < 1000 && first.control("status") != "pending"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(first.control("unplug"), "ok");
    EXPECT_EQ(f.get().error(), "Device disconnected");
    EXPECT_EQ(second_opened.load(), 0);
}

// The simulator drops the link by itself when asked to sign, so no second thread is needed. The
// error is the same as for an unplug during approval.
TEST(SignWithDevice, DisconnectInTheMiddleOfSigning) {
    SimProcess sim(sim_binary(), {"--phrase", PHRASE, "--disconnect-on-sign"});
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    auto draft = compose_draft(address);
    EXPECT_EQ(sign_with_device({candidate(sim)}, address, draft.base64_tx, test_limits()).error(), "Device disconnected");
}

TEST(SignWithDevice, CandidateFailures) {
    SimProcess plain(sim_binary(), {"--phrase", PHRASE, "--seed", seed_hex(20)});
    // 129 is the default 131 without the bit of value 2, and the missing bit is what produces the
    // message about drafts.
    SimProcess no_drafts(sim_binary(), {"--phrase", PHRASE, "--features", "129"});
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    auto draft = compose_draft(address);
    // The key that the device lists only under a non-empty path.
    auto c = connect(plain);
    auto wallets = device_wallets(*check_device_info(*c->get_info()));
    // Ends the listing connection before sign_with_device opens its own to the same simulator.
    c->disconnect();
    ASSERT_EQ(path_text(wallets->at(1).path), "m/44'/0");
    // A real key of this device, yet signing with it is refused below: a match counts only for an
    // entry with an empty path.
    std::string derived = wallets->at(1).address;

    struct Case { const char* name; std::vector<DeviceCandidate> cands; std::string address; const char* error; };
    // Each row leaves no usable candidate for a different reason. In the last row the transport's
    // own text comes through unchanged, including the socket path and the system's reason.
    std::vector<Case> cases = {
        {"none", {}, address, "Open Hardware Wallet and connect your Pellacor first"},
        {"path only", {candidate(plain)}, derived, "This Pellacor does not contain the signing wallet"},
        {"no drafts", {candidate(no_drafts)}, address, "Device does not support transaction drafts"},
        {"unknown wallet", {candidate(plain)}, hash_atom(77).to_b58(), "This Pellacor does not contain the signing wallet"},
        {"cannot connect", {{"/nonexistent", "x", "socket", [] { return std::make_unique<SocketTransport>("/tmp/pellacor-no-such.sock"); }}},
         address, "Failed to open signer at /tmp/pellacor-no-such.sock: No such file or directory"},
    };
    for (auto& k : cases) {
        auto r = sign_with_device(k.cands, k.address, draft.base64_tx, test_limits());
        ASSERT_FALSE(r.ok()) << k.name;
        EXPECT_EQ(r.error(), k.error) << k.name;
    }
}

// Replaces the checks made after signing, so that bad results can be produced while the simulator
// itself signs normally.
TEST(SignWithDevice, IncompleteTransactionIsRefused) {
    SimProcess sim(sim_binary(), {"--phrase", PHRASE});
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    auto draft = compose_draft(address);
    DraftChecks checks;
    checks.verify = [](const std::string&, const std::string&) -> Status { return {}; };
    // One spend signed and one not: a single unsigned spend is enough to refuse the whole
    // transaction.
    checks.inspect = [](const std::string&) -> Result<DraftInspection> { return DraftInspection{"x", {true, false}}; };
    EXPECT_EQ(sign_with_device({candidate(sim)}, address, draft.base64_tx, test_limits(), checks).error(),
              "Device returned an incomplete transaction");
    // An empty list needs its own check, since a test that all spends are signed would be true for
    // no spends at all.
    checks.inspect = [](const std::string&) -> Result<DraftInspection> { return DraftInspection{"x", {}}; };
    EXPECT_EQ(sign_with_device({candidate(sim)}, address, draft.base64_tx, test_limits(), checks).error(),
              "Device returned an incomplete transaction");
    // The inspection still returns the empty list here, but the reported error is the one from
    // verify, so that failure takes precedence and its text is passed on as it is.
    checks.verify = [](const std::string&, const std::string&) -> Status {
        return Err("signed transaction differs from the approved draft");
    };
    EXPECT_EQ(sign_with_device({candidate(sim)}, address, draft.base64_tx, test_limits(), checks).error(),
              "signed transaction differs from the approved draft");
}

// --- operations -------------------------------------------------------------

TEST(DeviceOps, AllInTheDeviceGroup) {
    // The page's gate lets OpGroup::Device through and runs it on the one
    // device queue: none of these may land in another group.
    OpTable table;
    register_device_ops(table);
    auto names = table.names(OpGroup::Device);
    // Sorted so that the comparison does not depend on the order of registration.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"listDevices", "lockDevice", "readDeviceWallets", "showDeviceAddress",
                                               "signWithDevice", "unlockDevice"}));
    for (OpGroup other : {OpGroup::Wallet, OpGroup::Stateless, OpGroup::Storage, OpGroup::Diagnostic})
        EXPECT_TRUE(table.names(other).empty());
}

TEST(DeviceOps, ListReadShowAndSign) {
    SimProcess sim(sim_binary(), {"--phrase", PHRASE, "--label", "0=Daily"});
    // The signer list and the limits are set through free functions, apart from the table, so they
    // are in place before the first call and the list is emptied again at the end.
    set_simulated_signers({sim.socket()});
    set_operation_limits(test_limits());
    OpTable table;
    register_device_ops(table);
    OpContext ctx;
    auto list = table.call("listDevices", Json::object(), ctx);
    ASSERT_TRUE(list["success"].get<bool>()) << list.dump();
    // The simulator's socket path doubles as the device id.
    EXPECT_EQ(list["data"]["devices"][0]["id"], sim.socket());

    auto wallets = table.call("readDeviceWallets", Json::object(), ctx);
    ASSERT_TRUE(wallets["success"].get<bool>()) << wallets.dump();
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    EXPECT_EQ(wallets["data"]["wallets"][0]["address"], address);
    EXPECT_EQ(wallets["data"]["wallets"][0]["name"], "Daily");
    EXPECT_EQ(wallets["data"]["wallets"][1]["pathText"], "m/44'/0");
    EXPECT_EQ(wallets["data"]["locked"], false);
    EXPECT_EQ(wallets["data"]["seedLoaded"], true);

    // An empty path array asks for the slot's root key.
    auto shown = table.call("showDeviceAddress", Json{{"slot", 0}, {"path", Json::array()}}, ctx);
    EXPECT_TRUE(shown["success"].get<bool>()) << shown.dump();
    // Slots fit in one byte, so 300 is refused with the range in the message.
    auto bad_slot = table.call("showDeviceAddress", Json{{"slot", 300}}, ctx);
    EXPECT_EQ(bad_slot["error"], "slot must be 0-255");

    auto draft = compose_draft(address);
    auto signed_tx = table.call("signWithDevice", Json{{"address", address}, {"draft", draft.to_json()}}, ctx);
    ASSERT_TRUE(signed_tx["success"].get<bool>()) << signed_tx.dump();
    // The fee is expected to match the draft's, since signing must not change what was agreed.
    EXPECT_EQ(signed_tx["data"]["feePaid"], draft.fee_paid);
    EXPECT_TRUE(engine::verify_signed_draft(draft.base64_tx, signed_tx["data"]["signedTx"].get<std::string>()).ok());
    set_simulated_signers({});
}

// Each operation uses its own connection, so lock state and attempt count have to live in the
// device between calls.
TEST(DeviceOps, UnlockAndLockWithThePin) {
    SimProcess sim(sim_binary(), {"--seed", seed_hex(3), "--pin", "2468", "--locked", "--attempts", "3"});
    set_simulated_signers({sim.socket()});
    set_operation_limits(test_limits());
    OpTable table;
    register_device_ops(table);
    OpContext ctx;
    // Despite its name this returns the whole data object and reads the device afresh each time,
    // so it gives the lock flag as well as the remaining attempts.
    auto locked = [&] { return table.call("readDeviceWallets", Json::object(), ctx)["data"]; };
    ASSERT_EQ(locked()["locked"], true);

    struct Case { Json args; const char* error; };
    // The first three rows are stopped while the arguments are checked: absent, a number instead
    // of a string, and empty. Only "1111" is tried on the device, which takes the count from 3 to
    // 2.
    const Case refused[] = {{Json::object(), "Missing argument: pin"},
                            {Json{{"pin", 2468}}, "Argument pin must be a string"},
                            {Json{{"pin", ""}}, "Enter your PIN to unlock"},
                            {Json{{"pin", "1111"}}, "Wrong PIN"}};
    for (const auto& c : refused) {
        auto r = table.call("unlockDevice", c.args, ctx);
        EXPECT_EQ(r["error"], c.error) << c.args.dump();
    }
    EXPECT_EQ(locked()["attemptsRemaining"], 2) << "only the wrong PIN reached the device";

    auto ok = table.call("unlockDevice", Json{{"pin", "2468"}}, ctx);
    ASSERT_TRUE(ok["success"].get<bool>()) << ok.dump();
    EXPECT_EQ(locked()["locked"], false) << "the device stays unlocked after the link closes";
    ASSERT_TRUE(table.call("lockDevice", Json::object(), ctx)["success"].get<bool>());
    EXPECT_EQ(locked()["locked"], true);
    set_simulated_signers({});
}

// --- command line -------------------------------------------------------------

namespace {

// Runs the command-line program and returns its standard output. The arguments pass through the
// shell unquoted, so callers must give plain words and paths without spaces. Error output is
// dropped to keep the JSON parseable. If the program cannot be started the result is empty, which
// the callers' parse reports as discarded.
std::string run_cli(const std::string& args) {
    std::string cmd = std::string(PELLACOR_BIN_DIR) + "/pellacor-cli --json " + args + " 2>/dev/null";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

TEST(DeviceCli, WalletsAndSignThroughTheSimulator) {
    SimProcess sim(sim_binary(), {"--phrase", PHRASE});
    std::string address = vault::Wallet::from_key(PHRASE)->public_key;
    // The last argument turns exceptions off, so output that is not JSON gives a discarded value
    // that the next line can assert on.
    auto wallets = Json::parse(run_cli("device --sim " + sim.socket() + " wallets"), nullptr, false);
    ASSERT_FALSE(wallets.is_discarded());
    ASSERT_TRUE(wallets.value("success", false)) << wallets.dump();
    EXPECT_EQ(wallets["data"]["wallets"][0]["address"], address);

    auto draft = compose_draft(address);
    Json file = draft.to_json();
    // The sign command takes both the draft and the signing wallet from this one file, so the
    // address is added to the draft's JSON.
    file["address"] = address;
    // Derived from the socket path, so simulators with different sockets get different draft
    // files.
    std::string path = sim.socket() + ".draft.json";
    {
        // The inner scope closes the stream, which flushes the file before the separate program
        // reads it.
        std::ofstream out(path);
        out << file.dump();
    }
    auto signed_tx = Json::parse(run_cli("device --sim " + sim.socket() + " sign " + path), nullptr, false);
    ::unlink(path.c_str());
    ASSERT_FALSE(signed_tx.is_discarded());
    ASSERT_TRUE(signed_tx.value("success", false)) << signed_tx.dump();
    EXPECT_TRUE(engine::verify_signed_draft(draft.base64_tx, signed_tx["data"]["signedTx"].get<std::string>()).ok());
    EXPECT_EQ(signed_tx["data"]["inputNotes"], file["inputNotes"]);

    // 256 is the first value past the allowed range. The command line has its own wording for
    // this, different from the operation's.
    auto bad = Json::parse(run_cli("device --sim " + sim.socket() + " show-address 256"), nullptr, false);
    EXPECT_EQ(bad.value("error", ""), "SLOT must be a number from 0 to 255");
}

TEST(DeviceCli, DeviceOperationsAreInTheProgramsTable) {
    SimProcess sim(sim_binary(), {"--phrase", PHRASE});
    // "call" reaches them like any other operation; the simulator comes from
    // the process's environment, as in the desktop program.
    std::string listed = "\n" + run_cli("call --list");
    for (const char* op : {"listDevices", "readDeviceWallets", "showDeviceAddress", "unlockDevice", "lockDevice",
                           "signWithDevice"})
        EXPECT_NE(listed.find(std::string("\n") + op + " "), std::string::npos) << op;
    ::setenv("PELLACOR_SIGNER_SIM", sim.socket().c_str(), 1);
    // The child process inherits the variable set just above, and it is removed right after so
    // that later tests do not see it.
    auto devices = Json::parse(run_cli("call listDevices"), nullptr, false);
    ::unsetenv("PELLACOR_SIGNER_SIM");
    ASSERT_FALSE(devices.is_discarded());
    ASSERT_TRUE(devices.value("success", false)) << devices.dump();
    // Exactly one device is expected, the simulator named in the environment.
    ASSERT_EQ(devices["data"]["devices"].size(), 1u);
    EXPECT_EQ(devices["data"]["devices"][0]["id"], sim.socket());
    EXPECT_EQ(devices["data"]["devices"][0]["transport"], "socket");
}
