// The vault message handler over the real operation table.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>

#include "note_fixtures.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/messages/handler.hpp"
#include "pellacor/messages/login.hpp"
#include "storage/desktop_storage.hpp"
#include "pellacor/tx/fee.hpp"

using namespace pellacor;
namespace fs = std::filesystem;

namespace {

// Names the directory with a fresh random number, so "h" gives something like pellacor-msg-h-123,
// and tests do not share files. It is created here because some tests write wallet.json straight
// into it with an ofstream, which does not create directories. The caller removes it.
fs::path fresh_dir(const char* name) {
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / (std::string("pellacor-msg-") + name + "-" + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
}

// Reads raw bytes, so two reads can be compared to show that a file was left untouched. A file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GoogleTest builds a new fixture for each test, so each starts with an empty directory and no
// vault. dir must stay declared before handler: members are initialised in declaration order, and
// the handler's store is built from dir.
struct Fixture : ::testing::Test {
    fs::path dir = fresh_dir("h");
    VaultMessageHandler handler{make_desktop_record_store(dir)};
    void TearDown() override { fs::remove_all(dir); }

    Json send(Json m) { return handler.handle(m); }
    // Sends a message that must succeed and returns its data, or null when the answer carries
    // none. It uses EXPECT because ASSERT needs a function returning void, so a failure is
    // recorded and the test runs on. An answer without "success" counts as failed.
    Json ok(Json m) {
        Json a = send(m);
        EXPECT_TRUE(a.value("success", false)) << m.dump() << " -> " << a.dump();
        return a.contains("data") ? a["data"] : Json();
    }
    // The mirror of ok(): here the default for "success" is true, so an answer without that field
    // fails this check too. Returns an empty string when there is no error text.
    std::string error(Json m) {
        Json a = send(m);
        EXPECT_FALSE(a.value("success", true)) << m.dump() << " -> " << a.dump();
        return a.value("error", "");
    }
};

// A store whose writes can be made to fail.
struct FlakyStore : VaultRecordStore {
    // Empty stands for "no vault stored"; load() hands it back as it is, so an absent record is a
    // successful load and not an error.
    std::optional<Json> record;
    bool fail_saves = false;
    Result<std::optional<Json>> load() override { return record; }
    // The failure is decided before the record is assigned, so a refused save leaves the earlier
    // record in place, as a failed write to a store should.
    Status save(const Json& r) override {
        if (fail_saves) return Err("Unable to sync wallet data");
        record = r;
        return {};
    }
    Status erase() override {
        record.reset();
        return {};
    }
};

// The well-known BIP-39 test phrase: 23 times "abandon" and then "art", whose last word makes the
// checksum valid. The two literals are joined by the compiler, so the space ending the first one
// is needed to keep words 12 and 13 apart.
const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

}  // namespace

TEST_F(Fixture, FixedRefusalsAndUnknownTypes) {
    // These run with no vault stored. A message that has "kind" but no "type" gets the same text
    // as an unknown type. Some session messages report the lock and others the missing data, so
    // the texts also pin which check comes first.
    const std::pair<Json, const char*> cases[] = {
        {Json{{"type", "vault:exportUnlockKey"}}, "Device unlock requires an unlocked mobile vault"},
        {Json{{"type", "vault:checkDeviceKey"}}, "Unlock the wallet before confirming a payment"},
        {Json{{"type", "vault:unlockWithDeviceKey"}}, "Mobile operation required"},
        {Json{{"type", "vault:nope"}}, "Unknown vault message type"},
        {Json{{"kind", "vault:status"}}, "Unknown vault message type"},
        {Json{{"type", "vault:lock"}}, "Vault is already locked"},
        {Json{{"type", "vault:getWallets"}}, "Vault is locked"},
        {Json{{"type", "vault:sealSecret"}, {"context", "c"}, {"value", "v"}}, "Unlock your wallet first"},
        {Json{{"type", "vault:signVavaV1"}, {"nickname", "a"}, {"address", "b"}, {"message", "m"}},
         "Unlock your wallet first"},
        {Json{{"type", "vault:showLogs"}}, "Vault data missing"},
        {Json{{"type", "vault:unlock"}, {"password", "pw"}}, "Vault data missing"},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(error(message), text) << message.dump();
    // None of the refused messages may have created a record or opened a session.
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", false}, {"unlocked", false}}));
}

TEST_F(Fixture, VaultLifecycleWithSessionRules) {
    // Creating a vault answers with no data and leaves it unlocked, so no separate unlock is
    // needed before the import below.
    EXPECT_TRUE(ok(Json{{"type", "vault:newVault"}, {"password", "hunter2!"}}).is_null());
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", true}, {"unlocked", true}}));
    // The file must hold the record under its storage key but not the password in readable form.
    // The copy is kept to show that the refused second newVault changes no byte.
    std::string stored = read_file(dir / "wallet.json");
    EXPECT_NE(stored.find("quarle_vault_v1"), std::string::npos);
    EXPECT_EQ(stored.find("hunter2!"), std::string::npos);

    EXPECT_EQ(error(Json{{"type", "vault:newVault"}, {"password", "other"}}), "Vault already exists");
    EXPECT_EQ(read_file(dir / "wallet.json"), stored);

    Json w = ok(Json{{"type", "vault:importWallet"}, {"nickname", "main"}, {"key", kPhrase}})["wallet"];
    EXPECT_EQ(w["nickname"], "main");
    // session_key() holds a value only while the vault is unlocked, which the check after the lock
    // confirms.
    auto first_key = handler.session_key();
    ASSERT_TRUE(first_key.has_value());

    EXPECT_TRUE(ok(Json{{"type", "vault:lock"}}).is_null());
    EXPECT_EQ(error(Json{{"type", "vault:lock"}}), "Vault is already locked");
    EXPECT_FALSE(handler.session_key().has_value());

    // A wrong password is noticed when the wrapped key fails to unwrap. The vault stays locked,
    // and the attempt adds nothing to the log checked further down.
    EXPECT_EQ(error(Json{{"type", "vault:unlock"}, {"password", "wrong"}}), "failed to unwrap VMK");
    Json wallets = ok(Json{{"type", "vault:unlock"}, {"password", "hunter2!"}})["wallets"];
    ASSERT_EQ(wallets.size(), 1u);
    EXPECT_EQ(wallets[0]["publicKey"], w["publicKey"]);
    auto second_key = handler.session_key();

    // Unlocking again adopts a new key and releases the old one.
    ok(Json{{"type", "vault:unlock"}, {"password", "hunter2!"}});
    // Both optionals are asserted before they are dereferenced, since reading an empty one is
    // undefined.
    auto third_key = handler.session_key();
    ASSERT_TRUE(third_key && second_key);
    EXPECT_NE(*third_key, *second_key);
    OpContext ctx;
    // The operation table serves as a probe: it sees the same key slots as the handler, so "vmk
    // slot not found" shows that the replaced key was already released.
    EXPECT_EQ(operation_table().call("freeVaultKey", Json{{"vaultKey", *second_key}}, ctx)["error"],
              "vmk slot not found");

    Json logs = ok(Json{{"type", "vault:showLogs"}})["logs"];
    std::vector<std::string> ops;
    for (const auto& e : logs) ops.push_back(e["operation"]);
    // Only what succeeded is logged, in order. The second newVault, the second lock and the wrong
    // password left no entry, while the two good unlocks left one each.
    EXPECT_EQ(ops, (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "LOCK", "UNLOCK", "UNLOCK"}));

    // Suspend frees the key without a log entry; the vault reads as locked.
    ok(Json{{"type", "vault:suspend"}});
    EXPECT_EQ(operation_table().call("freeVaultKey", Json{{"vaultKey", *third_key}}, ctx)["error"],
              "vmk slot not found");
    // showLogs answers here without a session, so the log can be read while the vault is locked.
    EXPECT_EQ(ok(Json{{"type", "vault:showLogs"}})["logs"].size(), logs.size());
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", true}, {"unlocked", false}}));

    // Wiping needs no unlock: the vault is suspended at this point, and afterwards no record
    // exists.
    ok(Json{{"type", "vault:wipe"}});
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", false}, {"unlocked", false}}));
}

// The keys leave the vault only with the password typed again; a refusal
// exports nothing and leaves no export in the log.
TEST_F(Fixture, ExportWalletNeedsThePassword) {
    ok(Json{{"type", "vault:newVault"}, {"password", "hunter2!"}});
    ok(Json{{"type", "vault:importWallet"}, {"nickname", "main"}, {"key", kPhrase}});
    const Json base{{"type", "vault:exportWallet"}, {"nickname", "main"}};
    // Takes a Json and not a string, so that a case can also pass a password of the wrong type.
    auto with = [&](Json password) {
        Json m = base;
        m["password"] = std::move(password);
        return m;
    };
    auto operations = [&] {
        std::vector<std::string> ops;
        Json logs = ok(Json{{"type", "vault:showLogs"}})["logs"];
        for (const auto& e : logs) ops.push_back(e["operation"]);
        return ops;
    };
    // The vault is unlocked during all of these, so an open session alone is not enough to export.
    // A number is treated like an absent password, while an empty text is a real attempt and fails
    // at the unwrap like any wrong one.
    const std::pair<Json, const char*> refusals[] = {
        {base, "password missing"},
        {with(7), "password missing"},
        {with("wrong"), "failed to unwrap VMK"},
        {with(""), "failed to unwrap VMK"},
    };
    for (const auto& [message, text] : refusals) {
        // Uses send() instead of error() because the whole answer is needed: a refusal must not
        // carry "data" beside its error text.
        Json a = send(message);
        EXPECT_FALSE(a.value("success", true)) << message.dump();
        EXPECT_EQ(a.value("error", ""), text) << message.dump();
        EXPECT_FALSE(a.contains("data")) << message.dump();
    }
    auto before = operations();
    EXPECT_EQ(std::count(before.begin(), before.end(), "EXPORT_WALLET"), 0);

    Json w = ok(with("hunter2!"))["wallet"];
    EXPECT_FALSE(w.value("privateKey", "").empty());
    EXPECT_FALSE(w.value("extendedPrivateKey", "").empty());
    EXPECT_EQ(w["seedphrase"].size(), 24u);
    auto after = operations();
    // Guards the end() - 2 below, which would step before the start of a shorter log. The last two
    // entries show that the password check is logged before the export.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()),
              (std::vector<std::string>{"CHECK_PASSWORD", "EXPORT_WALLET"}));

    ok(Json{{"type", "vault:lock"}});
    // The right password does not replace a session: once locked, the export is refused before the
    // password can help.
    EXPECT_EQ(error(with("hunter2!")), "Vault is locked");
}

TEST_F(Fixture, InvalidStoredRecordIsReportedAndPreserved) {
    // This is valid JSON under the right key but an incomplete record, so the refusal comes from
    // reading the record and not from parsing the file.
    const char* bad = R"({"quarle_vault_v1":{"kdf":{"kdfType":"Argon2id"},"log":[],"data":"x"}})";
    {
        // The temporary stream is flushed and closed at the end of the statement, before a message
        // reads the file. The handler was built before this file existed, so the record has to be
        // read when a message arrives.
        std::ofstream(dir / "wallet.json") << bad;
    }
    // newVault is in the list because treating an unreadable record as "no vault" would overwrite
    // it.
    for (const char* type : {"vault:status", "vault:newVault", "vault:unlock", "vault:showLogs"})
        EXPECT_EQ(error(Json{{"type", type}, {"password", "pw"}}), "Stored vault is invalid; preserve its data for recovery")
            << type;
    EXPECT_EQ(read_file(dir / "wallet.json"), bad);
    // Wiping must work without being able to read the record, as it is the way out of this state.
    ok(Json{{"type", "vault:wipe"}});
    EXPECT_EQ(ok(Json{{"type", "vault:status"}})["exists"], false);
}

// A stored record is read in full before anything uses it: one that does not
// read is reported whatever part of it is wrong, and is left as it was.
TEST_F(Fixture, StoredRecordThatDoesNotReadIsInvalidAndPreserved) {
    ok(Json{{"type", "vault:newVault"}, {"password", "hunter2!"}});
    // A second storage over the handler's own directory lets the test change the record behind the
    // handler's back.
    storage::DesktopStorage storage(dir);
    const Json good = (*storage.get({VAULT_STORAGE_KEY}))[VAULT_STORAGE_KEY];
    // Each entry damages one part of a sound record, so a case fails for that part alone. The last
    // one replaces the whole object with its own text.
    const std::pair<const char*, std::function<void(Json&)>> cases[] = {
        {"unknown log operation", [](Json& r) { r["log"].push_back(Json{{"timestamp", 1}, {"operation", "TELEPORT"}}); }},
        {"log timestamp as text", [](Json& r) { r["log"][0]["timestamp"] = "1"; }},
        {"unknown key derivation", [](Json& r) { r["kdf"]["kdfType"] = "scrypt"; }},
        {"negative memory cost", [](Json& r) { r["kdf"]["m"] = -1; }},
        {"wrapped key without its tag", [](Json& r) { r["wrappedVmk"].erase("tag"); }},
        {"data as a number", [](Json& r) { r["data"] = 5; }},
        {"the record as JSON text", [](Json& r) { r = r.dump(); }},
    };
    for (const auto& [name, spoil] : cases) {
        // Starts from a fresh copy of the good record, so damage does not add up from case to
        // case.
        Json bad = good;
        spoil(bad);
        ASSERT_TRUE(storage.set(Json{{VAULT_STORAGE_KEY, bad}}).ok()) << name;
        // Read after the damaged record is stored, so the comparison below covers only what the
        // messages do.
        const std::string before = read_file(dir / "wallet.json");
        // The password is the right one and the session from newVault is still open, so neither
        // can be the cause of the refusal. Even lock and getWallets report the record first.
        for (const char* type : {"vault:status", "vault:newVault", "vault:unlock", "vault:showLogs", "vault:getWallets",
                                 "vault:lock", "vault:checkPassword"})
            EXPECT_EQ(error(Json{{"type", type}, {"password", "hunter2!"}}),
                      "Stored vault is invalid; preserve its data for recovery")
                << name << ", " << type;
        EXPECT_EQ(read_file(dir / "wallet.json"), before) << name;
    }
    // With the good record back, getWallets works without another unlock: the refused messages,
    // lock among them, did not end the session.
    ASSERT_TRUE(storage.set(Json{{VAULT_STORAGE_KEY, good}}).ok());
    EXPECT_TRUE(ok(Json{{"type", "vault:getWallets"}})["wallets"].empty());
}

// Secret fields are taken only as texts, and a refusal changes nothing.
TEST_F(Fixture, SecretFieldsMustBeTexts) {
    // The number has eight digits, so it is refused for its type and not its length. An absent
    // field gets its own text, and "short" has 5 characters against the required 8; "hunter2!" has
    // exactly 8.
    EXPECT_EQ(error(Json{{"type", "vault:newVault"}, {"password", 12345678}}), "Argument password must be a string");
    EXPECT_EQ(error(Json{{"type", "vault:newVault"}}), "Missing argument: password");
    EXPECT_EQ(error(Json{{"type", "vault:newVault"}, {"password", "short"}}), "Password must be at least 8 characters");
    EXPECT_EQ(ok(Json{{"type", "vault:status"}})["exists"], false);
    ok(Json{{"type", "vault:newVault"}, {"password", "hunter2!"}});
    const std::string stored = read_file(dir / "wallet.json");
    // A null counts as present with the wrong type, and an array holding the right password is not
    // unpacked. Only a field that is not there at all gives "Missing argument".
    const std::pair<Json, const char*> cases[] = {
        {Json{{"type", "vault:unlock"}, {"password", nullptr}}, "Argument password must be a string"},
        {Json{{"type", "vault:checkPassword"}, {"password", Json::array({"hunter2!"})}}, "Argument password must be a string"},
        {Json{{"type", "vault:importWallet"}, {"nickname", "main"}, {"key", 7}}, "Argument key must be a string"},
        {Json{{"type", "vault:importWallet"}, {"nickname", "main"}}, "Missing argument: key"},
        {Json{{"type", "vault:sealSecret"}, {"context", "pin"}, {"value", Json::object()}}, "Argument value must be a string"},
        {Json{{"type", "vault:openSecret"}, {"context", "pin"}, {"envelope", 1}}, "Argument envelope must be a string"},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(error(message), text) << message.dump();
    // Neither the stored record nor the session may change: the refused unlock, for one, must not
    // drop the key in use.
    EXPECT_EQ(read_file(dir / "wallet.json"), stored);
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", true}, {"unlocked", true}}));
}

// The sign-in signs with the wallet's key without exporting it: the
// signature verifies for the wallet's address and the log is unchanged.
TEST_F(Fixture, SignInAndSealedSecretsUseTheSession) {
    ok(Json{{"type", "vault:newVault"}, {"password", "hunter2!"}});
    const std::string address =
        ok(Json{{"type", "vault:importWallet"}, {"nickname", "main"}, {"key", kPhrase}})["wallet"]["publicKey"];
    // Taken after the import, so the comparison at the end of the refusals shows that neither
    // signing nor a refused signing is logged.
    const Json logs = ok(Json{{"type", "vault:showLogs"}})["logs"];
    const Json sign{{"type", "vault:signVavaV1"}, {"nickname", "main"}, {"address", address}, {"message", "sign in 42"}};
    Json signed_in = ok(sign);
    EXPECT_TRUE(verify_login_signature(address, "sign in 42", signed_in.value("signature", ""),
                                       signed_in.value("public_key", ""))
                    .ok())
        << signed_in.dump();
    // The same signature and public key against a message that differs in one digit, which shows
    // that the signature covers the message text.
    EXPECT_FALSE(verify_login_signature(address, "sign in 43", signed_in.value("signature", ""),
                                        signed_in.value("public_key", ""))
                     .ok());
    // A null value removes the field and any other value replaces it, so with("message", nullptr)
    // tests an absent message and not a null one.
    auto with = [&](const char* key, Json value) {
        Json m = sign;
        if (value.is_null()) m.erase(key);
        else m[key] = std::move(value);
        return m;
    };
    // The address must belong to the wallet named by the nickname. Here a field of the wrong type,
    // such as 5, gets the same "missing" text as an absent one.
    const std::pair<Json, const char*> refusals[] = {
        {with("nickname", "nobody"), "wallet not found"},
        {with("address", "not the wallet's address"), "Signing address mismatch"},
        {with("message", nullptr), "message missing"},
        {with("address", 5), "address missing"},
    };
    for (const auto& [message, text] : refusals) EXPECT_EQ(error(message), text) << message.dump();
    EXPECT_EQ(ok(Json{{"type", "vault:showLogs"}})["logs"], logs);

    Json envelope = ok(Json{{"type", "vault:sealSecret"}, {"context", "pin"}, {"value", "1234 5678"}});
    ASSERT_TRUE(envelope.is_string());
    EXPECT_EQ(envelope.get<std::string>().find("1234"), std::string::npos);
    EXPECT_EQ(ok(Json{{"type", "vault:openSecret"}, {"context", "pin"}, {"envelope", envelope}}), "1234 5678");
    // The context is bound into the envelope: the same envelope that opened under "pin" fails
    // authentication under "other", so a secret sealed for one use cannot be opened as another.
    EXPECT_EQ(error(Json{{"type", "vault:openSecret"}, {"context", "other"}, {"envelope", envelope}}),
              "Secret authentication failed");
    ok(Json{{"type", "vault:suspend"}});
    EXPECT_EQ(error(Json{{"type", "vault:openSecret"}, {"context", "pin"}, {"envelope", envelope}}),
              "Unlock your wallet first");
}

// The transaction messages answer exactly as the operations do for the
// stored record and the session's key, and refuse bad fields the same way.
TEST_F(Fixture, TransactionMessagesAnswerAsTheOperations) {
    ok(Json{{"type", "vault:newVault"}, {"password", "hunter2!"}});
    const std::string owner =
        ok(Json{{"type", "vault:importWallet"}, {"nickname", "main"}, {"key", kPhrase}})["wallet"]["publicKey"];
    Json words = ok(Json{{"type", "vault:generateKey"}})["mnemonic"];
    ASSERT_EQ(words.size(), 24u);
    std::string phrase;
    // Joins the words with single spaces, adding one before each word but the first, to get the
    // form importWallet takes as a key.
    for (const auto& w : words) phrase += (phrase.empty() ? "" : " ") + w.get<std::string>();
    const std::string other =
        ok(Json{{"type", "vault:importWallet"}, {"nickname", "other"}, {"key", phrase}})["wallet"]["publicKey"];

    OpContext ctx{dir};
    // Calls an operation directly, adding the two arguments the handler supplies itself: the
    // stored record, read anew at each call, and the session's key. It needs an unlocked vault,
    // since the key is dereferenced without a check.
    auto table = [&](const char* op, Json args) {
        Json record = operation_table().call("desktop_storage_get", Json{{"keys", {VAULT_STORAGE_KEY}}}, ctx);
        args["vault"] = record["data"][VAULT_STORAGE_KEY];
        args["vaultKey"] = *handler.session_key();
        return operation_table().call(op, args, ctx);
    };
    const Hash owner_pkh = Hash::from_b58(owner).value();
    const Hash other_pkh = Hash::from_b58(other).value();
    const Json fixtures = engine::make_note_fixtures(owner_pkh, other_pkh, other_pkh, 500, 0);
    Json notes = Json::array();
    for (const auto& [label, note] : fixtures.items()) notes.push_back(note);
    const Json recipients = Json::array({Json{{"address", other}, {"gift", std::uint64_t{1'000'000}}}});
    const Json payment{{"nickname", "main"}, {"notes", notes}, {"recipients", recipients}};
    Json options = payment;
    options["privateOutputs"] = true;
    options["chainHeight"] = 1'000;
    Json draft = table("composeUnsignedTx",
                       Json{{"signerAddress", owner}, {"notes", notes}, {"recipients", recipients}, {"chainHeight", 1'000}});
    ASSERT_TRUE(draft.value("success", false)) << draft.dump();
    // The messages take the transaction as base64Jam, while the operations return it as base64Tx.
    // The draft is unsigned, so it can be given to the signing messages.
    const Json blob{{"nickname", "main"}, {"base64Jam", draft["data"]["base64Tx"]}};
    Json selected = blob;
    selected["selectedSpends"] = draft["data"]["inputNotes"];

    // The name is used twice: "signTxJam" is called in the table as it stands and sent to the
    // handler as "vault:signTxJam".
    const std::pair<const char*, Json> same[] = {
        {"createAndSignTx", payment},      {"createAndSignTxWithOptions", options}, {"signTxJam", blob},
        {"signTxJamSelected", selected},   {"inspectTxJam", blob},                  {"toRawTxJam", blob},
        {"toWalletTxJam", blob},
    };
    for (const auto& [op, fields] : same) {
        Json message = fields;
        message["type"] = std::string("vault:") + op;
        Json expected = table(op, fields);
        // Without this check two equal errors would pass as agreement. The answers are then
        // compared whole, signed transactions included, so signing the same input twice has to
        // give the same result.
        ASSERT_TRUE(expected.value("success", false)) << op << ": " << expected.dump();
        EXPECT_EQ(handler.handle(message), expected) << op;
    }
    Json signed_tx = ok(Json{{"type", "vault:signTxJam"}, {"nickname", "main"}, {"base64Jam", draft["data"]["base64Tx"]}});
    Json inspected = ok(Json{{"type", "vault:inspectTxJam"}, {"base64Jam", signed_tx["base64Tx"]}});
    // The loop below would pass without checking anything if the list of spends were empty.
    ASSERT_FALSE(inspected["spends"].empty());
    for (const auto& spend : inspected["spends"]) EXPECT_TRUE(spend["isFullySigned"].get<bool>()) << spend.dump();

    // Fees are answered as decimal text and not as JSON numbers, hence to_string on the expected
    // side.
    EXPECT_EQ(ok(Json{{"type", "vault:getMinNetworkFee"}}), (Json{{"fee", std::to_string(tx::get_min_network_fee())}}));
    EXPECT_EQ(ok(Json{{"type", "vault:getBaseFeePerWord"}}),
              (Json{{"fee", std::to_string(tx::get_base_fee_per_word())}}));

    // Takes the message by value, so the shared payloads stay intact for later cases. As above, a
    // null value removes the field.
    auto but = [](Json m, const char* type, const char* key, Json value) {
        m["type"] = type;
        if (value.is_null()) m.erase(key);
        else m[key] = std::move(value);
        return m;
    };
    // 1ULL << 32 is 4294967296, one more than the largest unsigned 32-bit value, so it must be
    // refused and not cut down to 0.
    const std::pair<Json, const char*> refusals[] = {
        {but(options, "vault:createAndSignTxWithOptions", "chainHeight", 1ULL << 32),
         "Argument chainHeight must be an unsigned 32-bit integer"},
        {but(options, "vault:createAndSignTxWithOptions", "privateOutputs", "yes"), "Argument privateOutputs must be a boolean"},
        {but(payment, "vault:createAndSignTx", "notes", nullptr), "Missing argument: notes"},
        {but(payment, "vault:createAndSignTx", "nickname", "nobody"), "wallet not found"},
        {but(selected, "vault:signTxJamSelected", "selectedSpends", "all"), "Argument selectedSpends must be an array of strings"},
        {but(blob, "vault:toRawTxJam", "base64Jam", 3), "Argument base64Jam must be a string"},
    };
    for (const auto& [message, text] : refusals) EXPECT_EQ(error(message), text) << message.dump();
    ok(Json{{"type", "vault:lock"}});
    // Everything in this message is valid, so the lock is the only reason left for the refusal.
    EXPECT_EQ(error(but(payment, "vault:createAndSignTx", "nickname", "main")), "Vault is locked");
}

TEST(VaultMessages, StorageFailureAfterUnlockKeepsTheSession) {
    auto store = std::make_unique<FlakyStore>();
    // The handler owns the store from the next line on; this pointer only lets the test switch
    // failures on and off, and is valid as long as the handler lives.
    FlakyStore* raw = store.get();
    VaultMessageHandler handler(std::move(store));
    ASSERT_TRUE(handler.handle(Json{{"type", "vault:newVault"}, {"password", "password"}})["success"].get<bool>());
    auto before = handler.session_key();
    raw->fail_saves = true;
    // The password is right, so the failure comes from saving the record, which a successful
    // unlock does as well. The new key may replace the old one only once that save has succeeded.
    Json a = handler.handle(Json{{"type", "vault:unlock"}, {"password", "password"}});
    EXPECT_EQ(a["error"], "Unable to sync wallet data");
    EXPECT_EQ(handler.session_key(), before);
    // The session still works with the key it had.
    raw->fail_saves = false;
    EXPECT_TRUE(handler.handle(Json{{"type", "vault:getWallets"}})["success"].get<bool>());
}

// Checks that the worker takes messages one at a time: the first creates a vault, whose key
// derivation takes time, and the quick ones behind it must not overtake it.
TEST(VaultMessages, WorkerAnswersInOrderWhileTheFirstIsSlow) {
    fs::path dir = fresh_dir("w");
    VaultWorker worker(std::make_unique<VaultMessageHandler>(make_desktop_record_store(dir)));
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const char* tag) {
        // tag is captured by value because it is a parameter of the outer lambda and is gone by
        // the time the answer comes; m and order outlive that call. The entries read "new:ok" or
        // "bogus:" followed by the error text.
        return [&, tag](Json answer) {
            std::lock_guard lock(m);
            order.push_back(std::string(tag) + (answer.value("success", false) ? std::string(":ok") : std::string(":") + answer.value("error", "")));
        };
    };
    worker.post(Json{{"type", "vault:newVault"}, {"password", "password"}}, record("new"));
    worker.post(Json{{"type", "vault:bogus"}}, record("bogus"));
    auto last = worker.post(Json{{"type", "vault:status"}});
    // Waits for the last message. As answers come in posting order, both callbacks have then run,
    // and the status can already show the vault made by the first message.
    Json status = last.get();
    EXPECT_EQ(status["data"], (Json{{"exists", true}, {"unlocked", true}}));
    // order is written from the callbacks, so the test takes the same mutex to read it.
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"new:ok", "bogus:Unknown vault message type"}));
    fs::remove_all(dir);
}

// The interface reaches the core directly only through this list; every
// other operation goes through the message handler.
TEST(OperationTable, StatelessListIsExactlyWhatTheInterfaceCalls) {
    auto names = operation_table().names(OpGroup::Stateless);
    // Sorted so that the order of registration does not matter. The expected names must therefore
    // stay in alphabetical order when one is added.
    std::sort(names.begin(), names.end());
    // Compares the exact list, so an operation added to this group or taken out of it fails here
    // until the list is changed too. The operations that need a vault key, such as
    // createAndSignTx, are not in it.
    EXPECT_EQ(names, (std::vector<std::string>{"cheetahPkhB58", "composeUnsignedTx", "inspectTxJam", "maxSendAmount",
                                               "parseSendTransactionResponse", "toRawTxJam", "toSendTransactionRequest",
                                               "toWalletTxJam", "verifyBridgeIntent", "verifySignedDraft"}));
}
