/*
 * Runs the vault operations as a caller would, from building a vault to locking it. An operation
 * takes the current record and a key number, and returns a new record with one more log entry; the
 * caller must adopt that record or the change is lost. The decrypted vault keys stay in a VmkSlots
 * table, which the operations find by number and which changes when a vault is built, unlocked,
 * locked or freed. Tests therefore check three things together: the returned data, the log, and
 * which key numbers still work.
 */
#include "pellacor/vault/operations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pellacor/common/base64.hpp"
#include "pellacor/common/bytes.hpp"
#include "vault/seal.hpp"

namespace pellacor::vault {
namespace {

// Cheap Argon2 cost so the tests stay fast; one test checks the default.
constexpr Argon2Cost kCheap{8, 1, 1};

// Two valid phrases with different keys, so that both can be stored in one vault. Importing the
// same phrase twice is refused.
const std::string kPhraseA =
    "clutch inmate mango seek attract credit illegal popular term loyal fiber output trumpet lucky garbage merge "
    "menu certain dynamic aim trip fantasy master unveil";
const std::string kPhraseB =
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
    "maple dilemma loan word shrug inflict delay length";

// The span does not own its bytes, so the text must outlive the call. The tests pass literals,
// which do.
std::span<const std::uint8_t> pw(std::string_view s) { return as_bytes(s); }

// Keeps the order of the log, so comparisons check the sequence of operations as well as their
// kinds.
std::vector<std::string> ops_of(const std::vector<LogEntry>& log) {
    std::vector<std::string> out;
    for (const auto& e : log) out.emplace_back(vault_op_name(e.operation));
    return out;
}

// Sorted so that tests do not depend on the order in which wallets are returned. Expected lists
// must be in byte order, where capitals come before small letters.
std::vector<std::string> names_of(const std::vector<WalletSummary>& wallets) {
    std::vector<std::string> out;
    for (const auto& w : wallets) out.push_back(w.nickname);
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test its own vault and slot table. Google Test creates a new fixture object per test,
// so key numbers start again and nothing carries over.
class VaultOps : public ::testing::Test {
protected:
    void SetUp() override {
        auto built = build_vault(pw("correct horse"), slots, kCheap);
        // A fatal failure here makes Google Test skip the test body, so no test runs on an unset
        // record or key.
        ASSERT_TRUE(built.ok()) << built.error();
        record = built->vault;
        key = built->vault_key;
    }

    // Imports and adopts the new record.
    WalletSummary import(const std::string& nickname, const std::string& text) {
        auto r = import_wallet(record, key, nickname, text, slots);
        EXPECT_TRUE(r.ok()) << nickname << ": " << r.error();
        // On failure the old record stays in place and an empty summary is returned. EXPECT is
        // used above because ASSERT cannot leave a function that returns a value.
        if (!r.ok()) return {};
        record = r->vault;
        return r->wallet;
    }

    // The slot table changes in place, whereas record changes only when a test assigns the result
    // of an operation to it.
    VmkSlots slots;
    VaultRecord record;
    VaultKey key = 0;
};

TEST_F(VaultOps, BuildVault) {
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(ops_of(record.log), std::vector<std::string>{"BUILD_VAULT"});
    EXPECT_EQ(record.kdf.kdf_type, KdfType::Argon2id);
    EXPECT_EQ(record.kdf.m, kCheap.m);
    auto wallets = get_wallets(record, key, slots);
    // A new vault already holds encrypted data that opens to an empty list, so reading it is not
    // an error.
    ASSERT_TRUE(wallets.ok()) << wallets.error();
    EXPECT_TRUE(wallets->wallets.empty());
}

// The one test that pays for the real cost: 131072 KiB is 128 MiB for each derivation. The values
// are read from the JSON form because that is what gets stored, and changing a default must show
// up here. A 32-byte salt takes 44 Base64 characters.
TEST(VaultOpsDefaults, BuildVaultWritesDefaultParameters) {
    VmkSlots slots;
    auto built = build_vault(pw("pw"), slots);
    ASSERT_TRUE(built.ok()) << built.error();
    Json j = vault_record_to_json(built->vault);
    EXPECT_EQ(j["kdf"]["kdfType"], "Argon2id");
    EXPECT_EQ(j["kdf"]["m"], 131072);
    EXPECT_EQ(j["kdf"]["t"], 3);
    EXPECT_EQ(j["kdf"]["p"], 1);
    EXPECT_EQ(j["kdf"]["salt"].get<std::string>().size(), 44u);
}

TEST_F(VaultOps, UnlockAndLock) {
    auto wrong = unlock_vault(pw("wrong horse"), record, slots);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "failed to unwrap VMK");
    // A failed unlock must not leave a slot behind; the one counted is from SetUp. The next
    // successful unlock gets number 2, so the failure used up no number either.
    EXPECT_EQ(slots.size(), 1u);

    import("main", kPhraseA);
    auto unlocked = unlock_vault(pw("correct horse"), record, slots);
    ASSERT_TRUE(unlocked.ok()) << unlocked.error();
    EXPECT_EQ(unlocked->vault_key, 2u);
    // Unlocking adds a log entry but leaves the encrypted data as it was.
    EXPECT_EQ(unlocked->vault.data, record.data);
    EXPECT_EQ(ops_of(unlocked->vault.log), (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "UNLOCK"}));
    EXPECT_EQ(names_of(unlocked->wallets), std::vector<std::string>{"main"});

    auto locked = lock_vault(unlocked->vault, unlocked->vault_key, slots);
    ASSERT_TRUE(locked.ok()) << locked.error();
    EXPECT_EQ(ops_of(locked->log), (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "UNLOCK", "LOCK"}));
    // Locking removed the slot, so the same call fails the second time even though its record is
    // unchanged. The slot table decides this, not the log.
    auto again = lock_vault(unlocked->vault, unlocked->vault_key, slots);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "vmk slot not found");
    // The key of the first session still works.
    EXPECT_TRUE(get_wallets(record, key, slots).ok());
}

TEST_F(VaultOps, CheckPassword) {
    auto ok = check_password(pw("correct horse"), record, key, slots);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_TRUE(ok->matches);
    EXPECT_EQ(ops_of(ok->vault.log), (std::vector<std::string>{"BUILD_VAULT", "CHECK_PASSWORD"}));

    // The trailing space makes this a different password: passwords are not trimmed.
    auto wrong = check_password(pw("correct horse "), record, key, slots);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "failed to unwrap VMK");

    // Number 77 was not handed out, so the call fails even though the password is right.
    auto unknown = check_password(pw("correct horse"), record, 77, slots);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "vmk slot not found");

    // A key unlocked from another vault does not match this record.
    auto other = build_vault(pw("correct horse"), slots, kCheap);
    ASSERT_TRUE(other.ok());
    // The password does open this record, but the slot holds the key of the other vault. That is
    // reported as a successful call with matches false, unlike a wrong password, which is an
    // error. Callers have to test both.
    auto mismatch = check_password(pw("correct horse"), record, other->vault_key, slots);
    ASSERT_TRUE(mismatch.ok()) << mismatch.error();
    EXPECT_FALSE(mismatch->matches);
}

TEST_F(VaultOps, ImportWallet) {
    const std::string before = record.data;
    WalletSummary a = import("main", kPhraseA);
    EXPECT_EQ(a.nickname, "main");
    EXPECT_EQ(a.extended_public_key.substr(0, 4), "zpub");
    EXPECT_NE(record.data, before);

    auto standalone = Wallet::from_key(kPhraseA);
    ASSERT_TRUE(standalone.ok());
    EXPECT_EQ(a.public_key, standalone->public_key);
    const std::string zprv(standalone->extended_private_key.view());

    // Shows the order of the checks: nickname first, then the key text, then whether the key is
    // already stored. Bad text under a taken nickname therefore reports the nickname. Duplicates
    // are found by key and not by text, so the "zprv" of a stored phrase is refused as well, and
    // the message names the wallet that has it.
    struct Case {
        const char* name;
        std::string nickname, text, error;
    } cases[] = {
        {"same phrase, second nickname", "second", kPhraseA, "wallet main already uses that private key"},
        {"its zprv, second nickname", "second", zprv, "wallet main already uses that private key"},
        {"existing nickname is checked before the key", "main", "not a key at all", "wallet already exists"},
        {"existing nickname, valid other key", "main", kPhraseB, "wallet already exists"},
        {"invalid key text", "second", "not a key at all",
         "invalid seed phrase: mnemonic has an invalid word count: 5. Word count must be 12, 15, 18, 21, or 24"},
        {"12 words", "second", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                               "abandon about",
         "expected 24 mnemonic words, received 12"},
    };
    for (const auto& c : cases) {
        auto r = import_wallet(record, key, c.nickname, c.text, slots);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    auto unknown = import_wallet(record, 999, "x", kPhraseB, slots);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "vmk slot not found");

    WalletSummary b = import("Second wallet ✓", kPhraseB);
    EXPECT_NE(b.public_key, a.public_key);
    auto all = get_wallets(record, key, slots);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(names_of(all->wallets), (std::vector<std::string>{"Second wallet ✓", "main"}));
    // The refused imports above left no trace: two successes give two entries.
    EXPECT_EQ(ops_of(record.log), (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "IMPORT_WALLET"}));
}

// The wallet exported later must contain the "zprv" exactly as it was entered and no phrase, while
// its address equals that of the wallet made from the words.
TEST_F(VaultOps, ImportedZprvKeepsItsText) {
    auto phrase_wallet = Wallet::from_key(kPhraseA);
    ASSERT_TRUE(phrase_wallet.ok());
    const std::string zprv(phrase_wallet->extended_private_key.view());
    WalletSummary s = import("imported", zprv);
    EXPECT_EQ(s.public_key, phrase_wallet->public_key);
    EXPECT_EQ(s.extended_public_key, phrase_wallet->extended_public_key);
    auto exported = export_wallet(record, key, "imported", slots);
    ASSERT_TRUE(exported.ok()) << exported.error();
    EXPECT_EQ(exported->wallet.extended_private_key.view(), zprv);
    EXPECT_FALSE(exported->wallet.seedphrase.has_value());
}

TEST_F(VaultOps, RenameWallet) {
    import("A", kPhraseA);
    import("C", kPhraseB);

    // Renaming a wallet to its own name is allowed if it exists, and the data is still encrypted
    // anew, so it differs. This result is not adopted, which is why the log at the end shows a
    // single rename.
    auto same = rename_wallet(record, key, "A", "A", slots);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(same->wallet.nickname, "A");
    EXPECT_NE(same->vault.data, record.data);

    // A taken target name is reported before a missing source. When both names are the same, the
    // target check does not apply and a missing wallet is reported as not found. Names are
    // compared with case.
    struct Case {
        const char* name;
        std::string from, to, error;
    } cases[] = {
        {"target exists, source missing", "B", "C", "nickname already exists"},
        {"target exists, source present", "A", "C", "nickname already exists"},
        {"source missing", "B", "D", "wallet not found"},
        {"same name, missing", "B", "B", "wallet not found"},
        {"case matters", "a", "D", "wallet not found"},
    };
    for (const auto& c : cases) {
        auto r = rename_wallet(record, key, c.from, c.to, slots);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }

    auto moved = rename_wallet(record, key, "A", "B", slots);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->wallet.nickname, "B");
    EXPECT_EQ(moved->vault_key, key);
    // From here on the tests need the new record; the old one still has the wallet under its
    // former name.
    record = moved->vault;
    auto old_name = get_pubkey(record, key, "A", slots);
    ASSERT_FALSE(old_name.ok());
    EXPECT_EQ(old_name.error(), "wallet not found");
    auto new_name = get_pubkey(record, key, "B", slots);
    ASSERT_TRUE(new_name.ok());
    EXPECT_EQ(new_name->wallet.public_key, moved->wallet.public_key);
    EXPECT_EQ(ops_of(new_name->vault.log), (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "IMPORT_WALLET",
                                                                      "RENAME_WALLET", "GET_PUBKEY"}));
}

// Removing the last wallet must leave a vault that still opens and lists nothing. The key of a
// deleted wallet no longer counts as a duplicate, so its phrase can be imported under another
// name.
TEST_F(VaultOps, DeleteLastWallet) {
    import("only", kPhraseA);
    auto deleted = delete_wallet(record, key, "only", slots);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_TRUE(deleted->deleted);
    record = deleted->vault;
    auto wallets = get_wallets(record, key, slots);
    ASSERT_TRUE(wallets.ok());
    EXPECT_TRUE(wallets->wallets.empty());
    auto again = delete_wallet(record, key, "only", slots);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "wallet not found");
    // The same phrase may be imported again once its wallet is gone.
    import("back", kPhraseA);
    EXPECT_EQ(ops_of(record.log),
              (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "DELETE_WALLET", "IMPORT_WALLET"}));
}

TEST_F(VaultOps, ExportAndLookups) {
    import("main", kPhraseA);
    auto exported = export_wallet(record, key, "main", slots);
    ASSERT_TRUE(exported.ok()) << exported.error();
    EXPECT_EQ(ops_of(exported->vault.log), (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "EXPORT_WALLET"}));
    auto fresh = Wallet::from_key(kPhraseA);
    ASSERT_TRUE(fresh.ok());
    // The wallet made directly from the phrase is the reference, so this shows that storing and
    // decrypting loses no field.
    EXPECT_EQ(exported->wallet.to_json(), fresh->to_json());
    ASSERT_TRUE(exported->wallet.seedphrase.has_value());
    EXPECT_EQ(exported->wallet.seedphrase->view(), kPhraseA);
    // Reads do not re-encrypt.
    EXPECT_EQ(exported->vault.data, record.data);

    // Lookups need the exact nickname: other case, an empty name or a trailing space finds
    // nothing.
    for (const char* missing : {"Main", "", "main "}) {
        auto a = export_wallet(record, key, missing, slots);
        ASSERT_FALSE(a.ok()) << missing;
        EXPECT_EQ(a.error(), "wallet not found");
        auto b = get_pubkey(record, key, missing, slots);
        ASSERT_FALSE(b.ok()) << missing;
        EXPECT_EQ(b.error(), "wallet not found");
    }
    // Number 55 was not handed out in this test. Reading and writing operations alike must refuse
    // it, even though the record and nickname are valid.
    for (auto result : {get_wallets(record, 55, slots).ok(), export_wallet(record, 55, "main", slots).ok(),
                        get_pubkey(record, 55, "main", slots).ok(), delete_wallet(record, 55, "main", slots).ok(),
                        rename_wallet(record, 55, "main", "x", slots).ok()})
        EXPECT_FALSE(result);
}

TEST_F(VaultOps, KeySlotOperations) {
    import("main", kPhraseA);
    auto vmk = export_vmk(key, slots);
    ASSERT_TRUE(vmk.ok()) << vmk.error();
    // The exported key is 32 bytes as Base64 text: 11 groups of four characters.
    EXPECT_EQ(vmk->size(), 44u);

    auto session = unlock_vault_with_vmk(vmk->view(), record, slots);
    ASSERT_TRUE(session.ok()) << session.error();
    // Unlocking with the exported key needs no password and opens a second slot, so the two
    // sessions can be ended separately. The log records it under a name of its own.
    EXPECT_NE(session->vault_key, key);
    EXPECT_EQ(names_of(session->wallets), std::vector<std::string>{"main"});
    EXPECT_EQ(ops_of(session->vault.log), (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "UNLOCK_SESSION"}));

    auto other = build_vault(pw("x"), slots, kCheap);
    ASSERT_TRUE(other.ok());
    auto other_vmk = export_vmk(other->vault_key, slots);
    ASSERT_TRUE(other_vmk.ok());

    // 31, 32 and 33 bytes all take 44 Base64 characters, so the length must be checked after
    // decoding. The last row has the right size and fails only when the data is decrypted, which
    // is how a key from another vault is noticed.
    struct Case {
        const char* name;
        std::string vmk, error;
    } cases[] = {
        {"31 bytes", base64_encode(std::vector<std::uint8_t>(31, 9)), "VMK must be exactly 32 bytes"},
        {"33 bytes", base64_encode(std::vector<std::uint8_t>(33, 9)), "VMK must be exactly 32 bytes"},
        {"not Base64", "***", "failed to decode VMK: Invalid input length."},
        {"another vault's VMK", std::string(other_vmk->view()), "failed to decrypt vault data"},
    };
    for (const auto& c : cases) {
        auto r = unlock_vault_with_vmk(c.vmk, record, slots);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }

    // Freeing takes no record and so adds no log entry, unlike lock_vault. Afterwards the number
    // is dead for freeing and exporting alike.
    ASSERT_TRUE(free_vault_key(session->vault_key, slots).ok());
    auto twice = free_vault_key(session->vault_key, slots);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error(), "vmk slot not found");
    auto gone = export_vmk(session->vault_key, slots);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "vmk slot not found");
}

// A sealed secret belongs to the vault's key and not to the slot number. Locking makes it
// unreadable through the old number, and unlocking with the password brings the same key back
// under a new number that opens it.
TEST_F(VaultOps, SealedSecretSurvivesLockAndUnlock) {
    auto sealed = seal_secret(key, "ctx", "api-key", slots);
    ASSERT_TRUE(sealed.ok());
    auto locked = lock_vault(record, key, slots);
    ASSERT_TRUE(locked.ok());
    auto refused = open_secret(key, "ctx", *sealed, slots);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "vmk slot not found");
    // Just the log is taken over, since locking does not alter the encrypted wallets.
    record.log = locked->log;
    auto unlocked = unlock_vault(pw("correct horse"), record, slots);
    ASSERT_TRUE(unlocked.ok());
    // The same context text is passed as when sealing, together with the key number from the new
    // session.
    auto opened = open_secret(unlocked->vault_key, "ctx", *sealed, slots);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->view(), "api-key");
}

}  // namespace
}  // namespace pellacor::vault
