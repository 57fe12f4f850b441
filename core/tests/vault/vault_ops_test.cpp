// The vault operations as the operation table exposes them: JSON arguments
// and results with the message protocol's member names.

#include <gtest/gtest.h>

#include <string>

#include "pellacor/common/bytes.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/vault/operations.hpp"

namespace pellacor {
namespace {

const std::string kPhrase =
    "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage merge "
    "menu certain dynamic aim trip fantasy master unveil";

// Gives each test a fresh operation table and a newly built vault. The slot table is shared by the
// whole process, though, so key numbers depend on which tests ran earlier; tests must use `key` or
// compare relatively, never expect a literal number.
class VaultOpTable : public ::testing::Test {
protected:
    void SetUp() override {
        register_vault_ops(table);
        // A vault with a cheap key derivation, in the process's slot table
        // that the operations use.
        std::string_view password = "pw";
        auto built = vault::build_vault(as_bytes(password), vault::vmk_slots(), vault::Argon2Cost{8, 1, 1});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty record or key 0.
        ASSERT_TRUE(built.ok()) << built.error();
        record = vault::vault_record_to_json(built->vault);
        key = built->vault_key;
    }

    // Runs an operation that should succeed and returns its data. The check is EXPECT because
    // ASSERT cannot be used in a function that returns a value; after a failure the caller goes on
    // with whatever data there is, or null.
    Json ok(const std::string& op, const Json& args) {
        Json answer = table.call(op, args, ctx);
        EXPECT_EQ(answer["success"], true) << op << ": " << answer.dump();
        return answer.value("data", Json());
    }

    // The counterpart of ok() for refusals: returns the error text, or an empty string if there is
    // none, which then fails the caller's comparison.
    std::string fails(const std::string& op, const Json& args) {
        Json answer = table.call(op, args, ctx);
        EXPECT_EQ(answer["success"], false) << op;
        return answer.value("error", "");
    }

    // Reduces a log to its operation names in order, so tests need not know the other members of
    // an entry.
    std::vector<std::string> log_ops(const Json& log) {
        std::vector<std::string> out;
        for (const auto& e : log) out.push_back(e["operation"]);
        return out;
    }

    OpTable table;
    OpContext ctx;
    Json record;
    std::uint32_t key = 0;
};

TEST_F(VaultOpTable, RegisteredGroups) {
    for (const char* name : {"generateKey", "buildVault", "unlockVault", "lockVault", "checkPassword", "importWallet",
                             "renameWallet", "deleteWallet", "getPubkey", "getWallets", "exportWallet", "sealSecret",
                             "openSecret", "freeVaultKey", "exportVmk", "unlockVaultWithVmk"}) {
        // The pointer is asserted before use because find may return null for an unregistered
        // name.
        const OpEntry* e = table.find(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->group, OpGroup::Wallet) << name;
    }
    const OpEntry* dev = table.find("dev.walletFromKey");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->group, OpGroup::Diagnostic);
}

TEST_F(VaultOpTable, WalletLifecycle) {
    Json imported = ok("importWallet", {{"vault", record}, {"vaultKey", key}, {"nickname", "main"}, {"key", kPhrase}});
    EXPECT_EQ(imported["vaultKey"], key);
    EXPECT_EQ(imported["wallet"]["nickname"], "main");
    // Three members against the ten of an exported wallet below, so an import answer that also
    // carried the seed phrase would fail here.
    EXPECT_EQ(imported["wallet"].size(), 3u);
    // Operations hand back the changed vault instead of altering the caller's copy. Each later
    // step must start from the newest record, or the rename would not find the imported wallet.
    record = imported["vault"];

    // Argument names of the rename operation.
    Json renamed = ok("renameWallet",
                      {{"vault", record}, {"vaultKey", key}, {"oldNickname", "main"}, {"newNickname", "savings"}});
    EXPECT_EQ(renamed["wallet"]["nickname"], "savings");
    EXPECT_EQ(renamed["wallet"]["publicKey"], imported["wallet"]["publicKey"]);
    record = renamed["vault"];

    Json wallets = ok("getWallets", {{"vault", record}, {"vaultKey", key}});
    ASSERT_EQ(wallets["wallets"].size(), 1u);
    EXPECT_EQ(wallets["wallets"][0]["nickname"], "savings");

    Json pub = ok("getPubkey", {{"vault", record}, {"vaultKey", key}, {"nickname", "savings"}});
    EXPECT_EQ(pub["wallet"]["extendedPublicKey"], imported["wallet"]["extendedPublicKey"]);

    Json exported = ok("exportWallet", {{"vault", record}, {"vaultKey", key}, {"nickname", "savings"}});
    Json direct = ok("dev.walletFromKey", {{"key", kPhrase}});
    // Deriving straight from the phrase gives the reference value, so this shows that storing,
    // renaming and exporting the wallet lose nothing.
    EXPECT_EQ(exported["wallet"], direct);
    EXPECT_EQ(direct.size(), 10u);
    EXPECT_EQ(direct["seedphrase"].size(), 24u);

    Json deleted = ok("deleteWallet", {{"vault", record}, {"vaultKey", key}, {"nickname", "savings"}});
    EXPECT_EQ(deleted["deleted"], true);
    record = deleted["vault"];

    Json locked = ok("lockVault", {{"vault", record}, {"vaultKey", key}});
    // getWallets, getPubkey and exportWallet also ran, yet add no entries: the log lists the
    // changes to the vault and the lock, in call order.
    EXPECT_EQ(log_ops(locked["log"]), (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "RENAME_WALLET",
                                                                 "DELETE_WALLET", "LOCK"}));
    EXPECT_EQ(locked.size(), 1u);
    // Locking releases the slot, so the same key is refused the second time.
    EXPECT_EQ(fails("lockVault", {{"vault", record}, {"vaultKey", key}}), "vmk slot not found");

    // lockVault answers with the log alone, not a vault, so the caller has to put it back into the
    // record to keep the LOCK entry.
    record["log"] = locked["log"];
    Json unlocked = ok("unlockVault", {{"password", "pw"}, {"vault", record}});
    // Unlocking takes a new slot, and keys are not reused, so the number must exceed the locked
    // one. The exact value depends on earlier tests.
    EXPECT_GT(unlocked["vaultKey"].get<std::uint32_t>(), key);
    EXPECT_TRUE(unlocked["wallets"].empty());
    // Only the letter case differs. The wrong password shows up as a VMK that cannot be unwrapped.
    EXPECT_EQ(fails("unlockVault", {{"password", "PW"}, {"vault", record}}), "failed to unwrap VMK");

    Json checked = ok("checkPassword", {{"password", "pw"}, {"vault", unlocked["vault"]}, {"vaultKey", unlocked["vaultKey"]}});
    EXPECT_EQ(checked["matches"], true);
    EXPECT_EQ(checked.size(), 2u);
}

TEST_F(VaultOpTable, SessionsAndSecrets) {
    Json envelope = ok("sealSecret", {{"vaultKey", key}, {"context", "c"}, {"value", "v"}});
    ASSERT_TRUE(envelope.is_string());
    EXPECT_EQ(ok("openSecret", {{"vaultKey", key}, {"context", "c"}, {"envelope", envelope}}), "v");
    // The context is bound to the sealed value: the same key and envelope with "d" instead of "c"
    // fail authentication rather than return other text.
    EXPECT_EQ(fails("openSecret", {{"vaultKey", key}, {"context", "d"}, {"envelope", envelope}}),
              "Secret authentication failed");

    Json vmk = ok("exportVmk", {{"vaultKey", key}});
    ASSERT_TRUE(vmk.is_string());
    // 32 bytes in padded base64 take 11 groups of 4 characters, which is 44.
    EXPECT_EQ(vmk.get<std::string>().size(), 44u);
    Json session = ok("unlockVaultWithVmk", {{"vmk", vmk}, {"vault", record}});
    // The session starts from the fixture's record, so its log is the build entry plus one for
    // this unlock. Sealing, opening and exporting were given no record to log in.
    EXPECT_EQ(log_ops(session["vault"]["log"]), (std::vector<std::string>{"BUILD_VAULT", "UNLOCK_SESSION"}));

    Json freed = table.call("freeVaultKey", {{"vaultKey", session["vaultKey"]}}, ctx);
    // Calls the table directly to compare the whole envelope: a successful answer without a result
    // has no "data" member, which ok() would hide by returning null.
    EXPECT_EQ(freed, Json({{"success", true}}));
    EXPECT_EQ(fails("freeVaultKey", {{"vaultKey", session["vaultKey"]}}), "vmk slot not found");
}

TEST_F(VaultOpTable, ArgumentErrors) {
    // 4294967297 is 2^32 + 1. Narrowed to 32 bits it would become 1, the first key a slot table
    // issues, so it must be refused before any such conversion.
    EXPECT_EQ(fails("getWallets", {{"vault", record}, {"vaultKey", 4294967297ull}}), "vmk slot not found");
    EXPECT_EQ(fails("buildVault", Json::object()), "Missing argument: password");
    EXPECT_EQ(fails("importWallet", {{"vault", record}, {"vaultKey", key}, {"nickname", "n"}, {"key", 5}}),
              "Argument key must be a string");
    Json broken = record;
    broken.erase("wrappedVmk");
    // rfind with position 0 can match only at the start, making this a prefix test; the rest of
    // the message is left open.
    EXPECT_EQ(fails("getWallets", {{"vault", broken}, {"vaultKey", key}}).rfind("failed to deserialize vault: ", 0), 0u);
    // The record may also arrive as JSON text.
    Json as_text = ok("getWallets", {{"vault", record.dump()}, {"vaultKey", key}});
    EXPECT_TRUE(as_text["wallets"].empty());
}

TEST_F(VaultOpTable, GenerateKey) {
    Json words = ok("generateKey", Json::object());
    ASSERT_TRUE(words.is_array());
    ASSERT_EQ(words.size(), 24u);
    std::string phrase;
    // The joined phrase ends in a space, so the wallet derivation has to accept trailing
    // whitespace and still return the same 24 words.
    for (const auto& w : words) phrase += w.get<std::string>() + " ";
    Json wallet = ok("dev.walletFromKey", {{"key", phrase}});
    EXPECT_EQ(wallet["seedphrase"], words);
}

}  // namespace
}  // namespace pellacor
