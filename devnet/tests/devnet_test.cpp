// The service frame over HTTP: sign-in, API keys, JSON-RPC shapes, contacts,
// admin paths, faults and the state file. Each test starts its own
// pellacor-devnet on 127.0.0.1 with a free port.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "devnet_process.hpp"
#include "pellacor/common/base64.hpp"
#include "test_support.hpp"

namespace pellacor::devnet::testing {
namespace {

// Formats the value of --fund, "address:amount". Base58 has no colon, so the separator is
// unambiguous.
std::string fund(const TestKey& k, std::uint64_t nicks) { return k.address + ":" + std::to_string(nicks); }

// The price travels beside `result` in the answer, not inside it. With --block-ms 0 no timer
// mines, so the tip is still the genesis block at height 0.
TEST(DevnetFrame, TipAnswersWithoutKeyAndCarriesPrice) {
    DevnetProcess dn({"--block-ms", "0", "--price", "0.42"});
    auto c = dn.client();
    // The price feed's request: id "price", method "getTip", empty params, no key.
    auto res = c->Post("/rpc", R"({"jsonrpc":"2.0","id":"price","method":"getTip","params":[]})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json j = json::parse(res->body);
    EXPECT_EQ(j["id"], "price");
    EXPECT_DOUBLE_EQ(j["price"].get<double>(), 0.42);
    EXPECT_EQ(j["result"]["height"], 0);
    EXPECT_TRUE(j["result"]["blockId"].is_string());
}

// The same parameters go to each method, though some want others (getMempoolTransactionByTxid
// reads `transactionId`). A 401 regardless shows that the key is checked before the parameters.
TEST(DevnetFrame, EveryOtherMethodNeedsALiveKey) {
    TestKey k(1);
    DevnetProcess dn({"--block-ms", "0", "--fund", fund(k, 1000)});
    auto c = dn.client();
    for (const char* path : {"/rpc", "/rpc/v1"}) {
        for (const char* method : {"getNotesByAddress", "getNotes", "getTransactionsByAddress", "getBlockchainMetrics",
                                   "getAddressBook", "getTransactionSubmission", "getMempoolTransactionByTxid"}) {
            json none = rpc(*c, "", method, {{"address", k.address}}, path);
            // rpc() reports a refusal made by HTTP status under `_status`; ordinary JSON-RPC
            // answers, errors included, do not have that member.
            EXPECT_EQ(none["_status"], 401) << path << " " << method << " without key";
            // This key has the right "hm_" prefix but was never issued, so a check of the form
            // alone would let it through.
            json bogus = rpc(*c, "hm_0123456789", method, {{"address", k.address}}, path);
            EXPECT_EQ(bogus["_status"], 401) << path << " " << method << " with an unknown key";
        }
    }
}

// Errors of JSON-RPC itself come with HTTP 200 and a code in the body. The cases go from the
// outside in: unreadable JSON (-32700), not a valid request (-32600), unknown method (-32601), bad
// parameters (-32602), and a valid call that finds nothing (-32000).
TEST(DevnetFrame, JsonRpcErrorObjects) {
    TestKey k(2);
    DevnetProcess dn({"--block-ms", "0"});
    auto c = dn.client();
    // The later cases need a live key, or a 401 would hide the code under test.
    std::string key = sign_in(*c, k)["key"];
    httplib::Headers h{{"Authorization", "Bearer " + key}};
    struct Case {
        const char* name;
        std::string body;
        int code;
    } cases[] = {
        {"not json", "{oops", -32700},
        {"no method", R"({"jsonrpc":"2.0","id":1})", -32600},
        {"wrong version", R"({"jsonrpc":"1.0","id":1,"method":"getTip"})", -32600},
        {"unknown method", R"({"jsonrpc":"2.0","id":1,"method":"noSuchMethod","params":[]})", -32601},
        {"params not an object", R"({"jsonrpc":"2.0","id":1,"method":"getNotesByAddress","params":[5]})", -32602},
        {"missing address", R"({"jsonrpc":"2.0","id":1,"method":"getNotesByAddress","params":[{}]})", -32602},
        {"bad address", R"({"jsonrpc":"2.0","id":1,"method":"getNotesByAddress","params":[{"address":"0OIl"}]})",
         -32602},
        {"block out of range", R"({"jsonrpc":"2.0","id":1,"method":"getBlockByHeight","params":[{"height":99}]})",
         -32000},
    };
    // `params` is an array whose first element is the parameter object, so [5] fails as "not an
    // object" and [{}] as "address missing". Height 99 is a valid number, but only block 0 exists,
    // hence the server error code.
    for (const auto& cs : cases) {
        auto res = c->Post("/rpc/v1", h, cs.body, "application/json");
        ASSERT_TRUE(res) << cs.name;
        EXPECT_EQ(res->status, 200) << cs.name;
        json j = json::parse(res->body, nullptr, false);
        EXPECT_EQ(j["jsonrpc"], "2.0") << cs.name;
        EXPECT_EQ(j["error"]["code"], cs.code) << cs.name << ": " << res->body;
        EXPECT_TRUE(j["error"]["message"].is_string()) << cs.name;
        EXPECT_FALSE(j.contains("result")) << cs.name;
    }
    // A batch answers each member with its own id.
    auto res = c->Post("/rpc", h,
                       R"([{"jsonrpc":"2.0","id":7,"method":"getTip","params":[]},)"
                       R"({"jsonrpc":"2.0","id":8,"method":"getBlockByHeight","params":[{"height":0}]}])",
                       "application/json");
    ASSERT_TRUE(res);
    json b = json::parse(res->body);
    ASSERT_TRUE(b.is_array());
    // The answers are expected in the order of the requests: b[0] belongs to id 7, and b[1] holds
    // the genesis block asked for by id 8.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0]["id"], 7);
    EXPECT_EQ(b[1]["result"]["height"], 0);
}

// The wallet signs `message` as received, so its text is pinned down to the last line break. It is
// rebuilt here from the separate fields of the answer, which proves that text and fields agree.
TEST(DevnetSignIn, ChallengeCarriesTheMessageToSign) {
    TestKey k(3);
    DevnetProcess dn({"--block-ms", "0"});
    auto c = dn.client();
    json ch = post_json(*c, "/auth/vava/challenge",
                        {{"address", k.address}, {"account_type", "v1"}, {"origin", TEST_ORIGIN}}, 200);
    for (const char* m : {"challenge_id", "nonce", "issued_at", "expires_at", "address", "account_type", "message"})
        EXPECT_TRUE(ch[m].is_string()) << m;
    auto issued = parse_iso(ch["issued_at"].get<std::string>());
    auto expires = parse_iso(ch["expires_at"].get<std::string>());
    ASSERT_TRUE(issued && expires);
    EXPECT_GT(*expires, now_ms());
    // One second of leeway, so rounding between the two clock readings does not fail the test.
    EXPECT_LE(*issued, now_ms() + 1000);
    // The issue time is written in the message by format_iso_s from the parsed `issued_at` value,
    // so the comparison does not depend on how the field itself spells the time.
    std::string expect = "Harrowmere Vava authentication\nAddress: " + k.address + "\nOrigin: " + TEST_ORIGIN +
                         "\nChallenge: " + ch["nonce"].get<std::string>() +
                         "\nIssued At: " + format_iso_s(*issued);
    EXPECT_EQ(ch["message"], expect);
    EXPECT_EQ(ch["address"], k.address);
    EXPECT_EQ(ch["account_type"], "v1");

    // Malformed challenge requests.
    post_json(*c, "/auth/vava/challenge", {{"address", k.address}, {"account_type", "v0"}, {"origin", "x"}}, 400);
    post_json(*c, "/auth/vava/challenge", {{"address", "not base58 0"}, {"account_type", "v1"}, {"origin", "x"}}, 400);
    post_json(*c, "/auth/vava/challenge", {{"address", k.address}, {"account_type", "v1"}}, 400);
}

// The answer holds the secret `key`, sent as the bearer token, and a separate `api_key` record.
// Revoking takes the record's `id`, not the key.
TEST(DevnetSignIn, KeyLifecycle) {
    TestKey k(4);
    DevnetProcess dn({"--block-ms", "0", "--admin"});
    auto c = dn.client();
    json answer = sign_in(*c, k);
    std::string key = answer["key"];
    EXPECT_EQ(key.substr(0, 3), "hm_");
    EXPECT_TRUE(answer["api_key"]["id"].is_string());
    EXPECT_TRUE(parse_iso(answer["api_key"]["expires_at"].get<std::string>()).has_value());
    // The key has to work once before it is revoked; otherwise the 401 below would prove nothing.
    EXPECT_TRUE(rpc(*c, key, "getBlockchainMetrics", json::object()).contains("result"));

    // Revoked through the admin path: 401 from then on.
    admin(*c, "/devnet/revoke", {{"id", answer["api_key"]["id"]}});
    EXPECT_EQ(rpc(*c, key, "getBlockchainMetrics", json::object())["_status"], 401);
}

// Each attempt differs from a working sign-in in one respect, so each refusal has one possible
// cause.
TEST(DevnetSignIn, FailuresAreRefused) {
    TestKey alice(5), mallory(6);
    DevnetProcess dn({"--block-ms", "0"});
    auto c = dn.client();

    // A signature over another text.
    EXPECT_EQ(session_for(*c, alice, alice, 401, /*tamper_message=*/true), "");
    // A valid signature by another key, claimed for alice's address.
    EXPECT_EQ(session_for(*c, alice, mallory, 401), "");
    // A challenge is good for one attempt only.
    {
        json ch = post_json(*c, "/auth/vava/challenge",
                            {{"address", alice.address}, {"account_type", "v1"}, {"origin", TEST_ORIGIN}}, 200);
        // A complete, correct token request, built by hand so that exactly the same body can be
        // sent twice.
        json tok = {{"address", alice.address},   {"account_type", "v1"},        {"challenge_id", ch["challenge_id"]},
                    {"nonce", ch["nonce"]},        {"message", ch["message"]},   {"origin", TEST_ORIGIN},
                    {"signature", alice.sign_message_b58(ch["message"])}, {"public_key", alice.public_key_b58()}};
        // The first use succeeds and the identical second one gets 401. Nothing but the used-up
        // challenge has changed between them, so a captured request cannot be replayed.
        post_json(*c, "/auth/vava/token", tok, 200);
        post_json(*c, "/auth/vava/token", tok, 401);
    }
    // Keys need the session cookie.
    json body = {{"name", "Pellacor desktop"}, {"networks", {"mainnet"}},
                 {"expires_at", format_iso_ms(now_ms() + 3600 * 1000)}};
    post_json(*c, "/auth/keys", body, 401);
    post_json(*c, "/auth/keys", body, 401, {{"Cookie", "hm_session=00ff"}});

    // A key that expires as requested.
    json short_key = sign_in(*c, alice, format_iso_ms(now_ms() + 1500));
    std::string key = short_key["key"];
    EXPECT_TRUE(rpc(*c, key, "getBlockchainMetrics", json::object()).contains("result"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    EXPECT_EQ(rpc(*c, key, "getBlockchainMetrics", json::object())["_status"], 401);

    // An expiry in the past is refused.
    std::string cookie = session_for(*c, alice, alice);
    body["expires_at"] = format_iso_ms(now_ms() - 1000);
    post_json(*c, "/auth/keys", body, 400, {{"Cookie", cookie}});
}

// One --fund entry becomes four notes whose lock data comes in different forms, so a client meets
// each form it must read. The test checks the shape of each note, counts the forms and checks that
// the four amounts add up to the sum funded.
TEST(DevnetRpc, NotesAreNoteRecords) {
    TestKey k(7);
    DevnetProcess dn({"--block-ms", "0", "--fund", fund(k, 1'000'000)});
    auto c = dn.client();
    std::string key = sign_in(*c, k)["key"];
    json r = rpc(*c, key, "getNotesByAddress", {{"address", k.address}});
    ASSERT_TRUE(r["result"].is_array()) << r.dump();
    const json& notes = r["result"];
    ASSERT_EQ(notes.size(), 4u);
    // Compared as a whole set, so an added member fails the test just as a missing one does.
    const std::set<std::string> members = {"version",  "originPage", "firstName", "lastName",
                                           "noteData", "assets",     "isCoinbase"};
    std::uint64_t total = 0;
    int jam_locks = 0, object_locks = 0, reconstructed = 0, coinbase = 0;
    for (const auto& n : notes) {
        std::set<std::string> got;
        for (const auto& [name, v] : n.items()) got.insert(name);
        EXPECT_EQ(got, members) << n.dump();
        EXPECT_EQ(n["version"], 1);
        EXPECT_EQ(n["originPage"], 0);
        EXPECT_TRUE(Hash::from_b58(n["firstName"].get<std::string>()).ok());
        EXPECT_TRUE(Hash::from_b58(n["lastName"].get<std::string>()).ok());
        total += n["assets"].get<std::uint64_t>();
        if (n["isCoinbase"].get<bool>()) ++coinbase;
        const json& lock = n["noteData"]["lock"];
        // The lock is a base64 jam string, an object marked "reconstructed", or an object that
        // spells out the lock. The marked form is tested before the general one because it is an
        // object too and would otherwise be counted there.
        if (lock.is_string()) {
            ++jam_locks;
            auto bytes = base64_decode(lock.get<std::string>());
            ASSERT_TRUE(bytes.ok());
            auto info = read_lock_data(*bytes);
            ASSERT_TRUE(info.ok()) << info.error();
            ASSERT_EQ(info->pkhs.size(), 1u);
            EXPECT_EQ(info->pkhs[0].to_b58(), k.address);
            // A note's first name follows from its lock root. Recomputing it from the decoded lock
            // shows that the lock data really belongs to this note and not merely to this address.
            EXPECT_EQ(first_name_for(info->root).to_b58(), n["firstName"]);
        } else if (lock.is_object() && lock.value("source", "") == "reconstructed") {
            ++reconstructed;
        } else if (lock.is_object()) {
            ++object_locks;
            EXPECT_EQ(lock["version"], 0);
            // One signature out of a single key hash, which is the owner's address.
            EXPECT_EQ(lock["data"][0]["pkh"]["m"], 1);
            EXPECT_EQ(lock["data"][0]["pkh"]["h"][0], k.address);
        }
    }
    EXPECT_EQ(total, 1'000'000u);
    // The forms add up to 1 + 1 + 2 = 4, the number of notes, so none has a lock of an unexpected
    // kind. The coinbase flag is counted separately and overlaps with one of the forms.
    EXPECT_EQ(jam_locks, 1);
    EXPECT_EQ(object_locks, 1);
    EXPECT_EQ(reconstructed, 2);
    EXPECT_EQ(coinbase, 1);

    // The same notes through the version-0 method, with their sum.
    json v0 = rpc(*c, key, "getNotes", {{"address", k.address}}, "/rpc");
    EXPECT_EQ(v0["result"]["nicks"], 1'000'000);
    EXPECT_EQ(v0["result"]["notes"], notes);
    // Another address owns nothing.
    EXPECT_EQ(rpc(*c, key, "getNotesByAddress", {{"address", TestKey(8).address}})["result"], json::array());
}

// Walks the read methods a wallet uses for its history on a fresh chain, then mines three blocks
// by hand to check heights and links. The timer is off, so the heights are exact.
TEST(DevnetRpc, HistoryStatusMempoolMetricsBlocks) {
    TestKey k(9);
    DevnetProcess dn({"--block-ms", "0", "--admin", "--fund", fund(k, 5000)});
    auto c = dn.client();
    std::string key = sign_in(*c, k)["key"];

    json h = rpc(*c, key, "getTransactionsByAddress", {{"address", k.address}, {"limit", 10}}, "/rpc")["result"];
    ASSERT_TRUE(h["transactions"].is_array()) << h.dump();
    // The genesis funding counts as one received transaction of the full 5000, though the address
    // owns notes under two first names.
    ASSERT_EQ(h["transactions"].size(), 1u);
    ASSERT_EQ(h["ownedFirstNames"].size(), 2u);
    const json& g = h["transactions"][0];
    for (const char* m : {"txId", "type", "amount", "fee", "timestamp", "blockHeight", "counterparties", "inputs",
                          "outputs"})
        EXPECT_TRUE(g.contains(m)) << m;
    EXPECT_EQ(g["type"], "received");
    EXPECT_EQ(g["amount"], 5000);
    EXPECT_EQ(g["blockHeight"], 0);
    // The service gives seconds while now_ms() gives milliseconds, hence the division. The
    // accepted window runs from ten minutes ago to one second ahead.
    EXPECT_LE(g["timestamp"].get<std::int64_t>(), now_ms() / 1000 + 1);
    EXPECT_GT(g["timestamp"].get<std::int64_t>(), now_ms() / 1000 - 600);
    ASSERT_FALSE(g["outputs"].empty());
    for (const auto& o : g["outputs"]) {
        EXPECT_TRUE(o["note"]["name"]["firstName"].is_string());
        EXPECT_TRUE(o["note"]["assets"].is_number());
        EXPECT_TRUE(o["seeds"].is_array());
    }

    json detail = rpc(*c, key, "getTransactionById", {{"id", g["txId"]}}, "/rpc")["result"];
    EXPECT_EQ(detail["txId"], g["txId"]);
    EXPECT_EQ(detail["status"], "confirmed");
    EXPECT_EQ(detail["blockHeight"], 0);
    EXPECT_EQ(rpc(*c, key, "getTransactionById", {{"id", "1111"}}, "/rpc")["error"]["message"],
              "Transaction not found");

    // Asking after an unknown submission is not an error: the answer says `tracked` false, and
    // `checkFailed` false shows that the lookup itself worked. The mempool query below does answer
    // an unknown id with an error.
    json sub = rpc(*c, key, "getTransactionSubmission", {{"txId", "abc"}})["result"];
    EXPECT_EQ(sub["tracked"], false);
    EXPECT_EQ(sub["checkFailed"], false);
    EXPECT_TRUE(sub["status"].is_string());

    json mp = rpc(*c, key, "getMempoolTransactionByTxid", {{"transactionId", "abc"}});
    EXPECT_EQ(mp["error"]["message"], "Transaction not found in mempool");

    json m = rpc(*c, key, "getBlockchainMetrics", json::object(), "/rpc")["result"];
    for (const char* f : {"blockHeight", "totalTransactions", "totalAddresses", "networkHashrate", "difficulty",
                          "lastBlockTime"})
        EXPECT_TRUE(m[f].is_number()) << f;

    // Three blocks on top of genesis put the tip at 3, and the call returns the new height at
    // once, with no waiting for a timer.
    EXPECT_EQ(admin(*c, "/devnet/mine", {{"blocks", 3}})["height"], 3);
    json b = rpc(*c, key, "getBlockByHeight", {{"height", 2}}, "/rpc")["result"];
    EXPECT_EQ(b["height"], 2);
    json b1 = rpc(*c, key, "getBlockByHeight", {{"height", 1}}, "/rpc")["result"];
    // Block 2 must name block 1 as its parent; this is the check that the blocks form a chain and
    // are not merely numbered.
    EXPECT_EQ(b["parentId"], b1["blockId"]);
    EXPECT_EQ(rpc(*c, key, "getTip", {{"includeTransactions", false}})["result"]["height"], 3);
}

// Two users on one service, told apart only by their keys: no call here names the owner of a
// contact list.
TEST(DevnetRpc, ContactsBelongToTheSignedInAddress) {
    TestKey alice(10), bob(11);
    DevnetProcess dn({"--block-ms", "0"});
    auto c = dn.client();
    std::string ka = sign_in(*c, alice)["key"], kb = sign_in(*c, bob)["key"];
    EXPECT_EQ(rpc(*c, ka, "getAddressBook", json::object())["result"]["entries"], json::array());
    // The spaces around both values are sent on purpose; the list must show them trimmed, or the
    // same address could be stored twice.
    json saved = rpc(*c, ka, "saveAddressAlias", {{"address", " " + bob.address + " "}, {"alias", " Bob "}});
    ASSERT_TRUE(saved.contains("result")) << saved.dump();
    json list = rpc(*c, ka, "getAddressBook", json::object())["result"]["entries"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["alias"], "Bob");
    EXPECT_EQ(list[0]["address"], bob.address);
    EXPECT_TRUE(list[0]["id"].is_string());
    // Saving the same address again renames it.
    rpc(*c, ka, "saveAddressAlias", {{"address", bob.address}, {"alias", "Robert"}});
    list = rpc(*c, ka, "getAddressBook", json::object())["result"]["entries"];
    // Still one entry: the address identifies a contact, and the second save replaced its alias.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["alias"], "Robert");
    // Bob sees none of alice's contacts and cannot delete them.
    EXPECT_EQ(rpc(*c, kb, "getAddressBook", json::object())["result"]["entries"], json::array());
    // Bob sends the real id of alice's contact, so knowing an id is not enough to delete it. The
    // successful delete by alice further down shows that the entry was still there.
    EXPECT_TRUE(rpc(*c, kb, "deleteAddressAlias", {{"id", list[0]["id"]}}).contains("error"));
    EXPECT_TRUE(rpc(*c, ka, "saveAddressAlias", {{"address", ""}, {"alias", "x"}}).contains("error"));
    EXPECT_TRUE(rpc(*c, ka, "deleteAddressAlias", {{"id", list[0]["id"]}}).contains("result"));
    EXPECT_EQ(rpc(*c, ka, "getAddressBook", json::object())["result"]["entries"], json::array());
}

// Each method's refusal: a fault in the parameters is "invalid params", any
// other refusal (nothing found, a rejected transaction) a server error; the
// text is the one raised.
TEST(DevnetRpc, RefusalsKeepTheirCodeAndText) {
    TestKey alice(12);
    DevnetProcess dn({"--block-ms", "0"});
    auto c = dn.client();
    std::string key = sign_in(*c, alice)["key"];
    const std::string long_alias(600, 'a');
    // The message names the first character that base58 lacks: '0' at byte 0 of "0OIl". The
    // repeated prefix is part of the text raised and is compared as it stands.
    const std::string bad_address = "invalid address: Invalid base58: Invalid base58: invalid character '0' at byte 0";
    // The rows fix where one kind of refusal ends and the next begins. Height -1 can never be
    // valid (-32602), while 5 is valid but absent (-32000). An address of one space counts as
    // missing. "AAAA" cannot be read as a noun, so the parameter is at fault; "Ag==" can, and
    // fails only when read as a transaction.
    struct Case {
        const char* method;
        json params;
        int code;
        std::string message;
    } cases[] = {
        {"getNotes", json::object(), -32602, "address is required"},
        {"getTransactionsByAddress", {{"address", "0OIl"}}, -32602, bad_address},
        {"getNotesByAddress", {{"address", "0OIl"}}, -32602, bad_address},
        {"getBlockByHeight", {{"height", -1}}, -32602, "height must be a non-negative integer"},
        {"getBlockByHeight", {{"height", 5}}, -32000, "Block not found"},
        {"getTransactionById", {{"id", "nope"}}, -32000, "Transaction not found"},
        {"getMempoolTransactionByTxid", {{"transactionId", "nope"}}, -32000, "Transaction not found in mempool"},
        {"saveAddressAlias", {{"address", alice.address}}, -32602, "address and alias are required"},
        {"saveAddressAlias", {{"address", " "}, {"alias", "x"}}, -32602, "address and alias are required"},
        {"saveAddressAlias", {{"address", alice.address}, {"alias", long_alias}}, -32602,
         "address or alias is too long"},
        {"deleteAddressAlias", {{"id", "contact_404"}}, -32000, "Contact not found"},
        {"submitTransaction", {{"rawTransaction", "AAAA"}}, -32602, "invalid noun for rawTransaction: cue: truncated buffer"},
        // The jam of the atom 0: a noun, but no transaction.
        {"submitTransaction", {{"rawTransaction", "Ag=="}}, -32000,
         "not a raw version-1 transaction: Expected cell, found atom"},
    };
    // No `_status` means the refusal came as a JSON-RPC error and not as an HTTP one. The error
    // object is compared whole, so an extra member such as `data` would fail as well.
    for (const Case& cs : cases) {
        json answer = rpc(*c, key, cs.method, cs.params);
        EXPECT_FALSE(answer.contains("_status")) << cs.method << " " << cs.params.dump() << ": " << answer.dump();
        EXPECT_EQ(answer["error"], (json{{"code", cs.code}, {"message", cs.message}}))
            << cs.method << " " << cs.params.dump() << ": " << answer.dump();
        EXPECT_FALSE(answer.contains("result")) << cs.method;
    }
}

// Without --admin the path answers 404, as if it did not exist.
TEST(DevnetAdmin, OffUnlessAskedFor) {
    DevnetProcess dn({"--block-ms", "0"});
    auto c = dn.client();
    auto res = c->Post("/devnet/mine", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

// The body is refused by its content type with 415. A web page can post a form to another origin
// without a preflight request, but not application/json, so this rule keeps such pages from
// driving the admin paths.
TEST(DevnetAdmin, RefusesNonJsonBodies) {
    DevnetProcess dn({"--block-ms", "0", "--admin"});
    auto c = dn.client();
    auto res = c->Post("/devnet/mine", "blocks=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 415);
}

// At 100 ms per block, 700 ms allow about seven blocks. Asking for three leaves room for a slow
// start or a loaded machine.
TEST(DevnetAdmin, BlockTimerMines) {
    DevnetProcess dn({"--block-ms", "100"});
    auto c = dn.client();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto res = c->Post("/rpc", R"({"jsonrpc":"2.0","id":1,"method":"getTip","params":[]})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_GE(json::parse(res->body)["result"]["height"].get<int>(), 3);
}

// A fault can be set at start by --fault or later through the admin path, and both ways are used
// here. Signing in does not use up rpc-401: it is still armed for the first RPC call after it.
TEST(DevnetFaults, SwitchedByFlagAndAdminPath) {
    TestKey k(12);
    DevnetProcess dn({"--block-ms", "0", "--admin", "--fault", "rpc-401"});
    auto c = dn.client();
    std::string key = sign_in(*c, k)["key"];
    // rpc-401 fires once.
    EXPECT_EQ(rpc(*c, key, "getBlockchainMetrics", json::object())["_status"], 401);
    EXPECT_TRUE(rpc(*c, key, "getBlockchainMetrics", json::object()).contains("result"));

    const std::string grpc = "/nockchain.public.v2.NockchainService/WalletSendTransaction";
    httplib::Headers h{{"Authorization", "Bearer " + key}, {"X-Grpc-Web", "1"}};
    admin(*c, "/devnet/fault", {{"name", "grpc-502"}});
    // Five zero bytes are one empty gRPC-web frame: a flag byte of 0 and a four-byte length of 0.
    auto r502 = c->Post(grpc.c_str(), h, std::string(5, '\0'), "application/grpc-web+proto");
    ASSERT_TRUE(r502);
    EXPECT_EQ(r502->status, 502);
    // An HTML page in place of a gRPC answer, as a proxy in front of a service would send; a
    // client must not try to read frames from it.
    EXPECT_NE(r502->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(r502->body.find("<html>"), std::string::npos);

    // `clear` together with `name` replaces the active fault in one request. If grpc-502 stayed
    // on, the status below could not be 200.
    admin(*c, "/devnet/fault", {{"clear", true}, {"name", "grpc-json"}});
    auto rjson = c->Post(grpc.c_str(), h, std::string(5, '\0'), "application/grpc-web+proto");
    ASSERT_TRUE(rjson);
    EXPECT_EQ(rjson->status, 200);
    // Matching only at position 0 is a prefix test, so a charset after the media type is allowed.
    EXPECT_EQ(rjson->get_header_value("Content-Type").rfind("application/json", 0), 0u);

    // This fault carries its own value after the equals sign, a delay in milliseconds. Only the
    // lower bound is checked, since a loaded machine may take longer.
    admin(*c, "/devnet/fault", {{"clear", true}, {"name", "slow=400"}});
    auto t0 = std::chrono::steady_clock::now();
    rpc(*c, key, "getBlockchainMetrics", json::object());
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 400);
    // The answer lists the faults still active, so an empty list proves the reset.
    json cleared = admin(*c, "/devnet/fault", {{"clear", true}});
    EXPECT_EQ(cleared["faults"], json::array());
    admin(*c, "/devnet/fault", {{"name", "no-such-fault"}}, 400);
}

// Runs the service twice on one state file and compares what a client sees. Chain, notes, contacts
// and API keys must come back, the last shown by using the first run's key without signing in
// again.
TEST(DevnetState, SurvivesRestart) {
    TestKey k(13);
    // The process id in the name keeps test runs side by side from sharing a state file.
    auto dir = std::filesystem::temp_directory_path() / ("devnet-state-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "state.json").string();
    std::string key;
    json notes_before;
    {
        DevnetProcess dn({"--block-ms", "0", "--admin", "--state", file, "--fund", fund(k, 777777)});
        auto c = dn.client();
        key = sign_in(*c, k)["key"];
        admin(*c, "/devnet/mine", {{"blocks", 2}});
        rpc(*c, key, "saveAddressAlias", {{"address", k.address}, {"alias", "me"}});
        // Read after mining, so this is the last state before the stop and can be compared with
        // the second run as it is.
        notes_before = rpc(*c, key, "getNotesByAddress", {{"address", k.address}})["result"];
        // Stopped by hand rather than by the destructor, to check that the service handles SIGTERM
        // and exits with 0 instead of being killed by it.
        EXPECT_EQ(dn.stop(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    // A temporary file left beside the state file would mean that a write was not finished.
    EXPECT_FALSE(std::filesystem::exists(dir / ".state.json.tmp"));
    {
        // Funds given again are ignored: the state file holds the chain.
        DevnetProcess dn({"--block-ms", "0", "--state", file, "--fund", fund(TestKey(14), 5)});
        auto c = dn.client();
        EXPECT_EQ(rpc(*c, key, "getTip", json::object())["result"]["height"], 2);
        // Unlike getTip, this call needs a live key, so it tests the stored key as well as the
        // stored notes.
        EXPECT_EQ(rpc(*c, key, "getNotesByAddress", {{"address", k.address}})["result"], notes_before);
        EXPECT_EQ(rpc(*c, key, "getAddressBook", json::object())["result"]["entries"][0]["alias"], "me");
    }
    std::filesystem::remove_all(dir);
}

// SIGTERM stops the service at once, even while a keep-alive client holds a
// connection (an orderly close would wait for it to time out, 5 s) and the
// block timer writes the state file; the state it leaves loads again.
TEST(DevnetState, StopsAtOnceAndLeavesAWholeStateFile) {
    TestKey k(15);
    auto dir = std::filesystem::temp_directory_path() / ("devnet-stop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "state.json").string();
    {
        DevnetProcess dn({"--block-ms", "5", "--state", file, "--fund", fund(k, 777777)});
        auto c = dn.client();
        c->set_keep_alive(true);
        // Setting keep-alive opens nothing by itself; this request makes the connection that is
        // still held when the service is told to stop.
        ASSERT_TRUE(rpc(*c, "", "getTip", json::object()).contains("result"));
        // At 5 ms per block the state file is written almost without pause, so the signal is
        // likely to arrive close to a write.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a few blocks written
        const auto start = std::chrono::steady_clock::now();
        // `c` is still in scope here, so its connection is not closed by the client before the
        // service exits.
        EXPECT_EQ(dn.stop(), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        // Far below the keep-alive time-out; generous for a loaded machine.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1500);
    }
    {
        DevnetProcess dn({"--block-ms", "0", "--state", file});
        auto c = dn.client();
        // The second run gets no --fund and no timer, so a height above 0 can only come from the
        // file. The exact height depends on timing and is not checked.
        EXPECT_GT(rpc(*c, "", "getTip", json::object())["result"]["height"].get<int>(), 0);
    }
    std::filesystem::remove_all(dir);
}

// A service that rejects its flags exits without printing an address, and the DevnetProcess
// constructor turns that into a runtime_error. The three cases are a fund without an amount, an
// unknown fault name, and a fund with the right form but an address that is not base58.
TEST(DevnetFrame, BadFlagsAreRefused) {
    EXPECT_THROW(DevnetProcess({"--fund", "nocolon"}), std::runtime_error);
    EXPECT_THROW(DevnetProcess({"--fault", "nonsense"}), std::runtime_error);
    EXPECT_THROW(DevnetProcess({"--fund", "0OIl:5"}), std::runtime_error);
}

}  // namespace
}  // namespace pellacor::devnet::testing
