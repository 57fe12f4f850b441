// The vault message handler over the real operation table.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "pellacor/common/ops.hpp"
#include "pellacor/messages/handler.hpp"

using namespace pellacor;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const char* name) {
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / (std::string("pellacor-msg-") + name + "-" + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Fixture : ::testing::Test {
    fs::path dir = fresh_dir("h");
    VaultMessageHandler handler{operation_table(), make_desktop_record_store(operation_table(), dir)};
    void TearDown() override { fs::remove_all(dir); }

    Json send(Json m) { return handler.handle(m); }
    Json ok(Json m) {
        Json a = send(m);
        EXPECT_TRUE(a.value("success", false)) << m.dump() << " -> " << a.dump();
        return a.contains("data") ? a["data"] : Json();
    }
    std::string error(Json m) {
        Json a = send(m);
        EXPECT_FALSE(a.value("success", true)) << m.dump() << " -> " << a.dump();
        return a.value("error", "");
    }
};

// A store whose writes can be made to fail.
struct FlakyStore : VaultRecordStore {
    std::optional<Json> record;
    bool fail_saves = false;
    Result<std::optional<Json>> load() override { return record; }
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

const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

}  // namespace

TEST_F(Fixture, FixedRefusalsAndUnknownTypes) {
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
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", false}, {"unlocked", false}}));
}

TEST_F(Fixture, VaultLifecycleWithSessionRules) {
    EXPECT_TRUE(ok(Json{{"type", "vault:newVault"}, {"password", "hunter2!"}}).is_null());
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", true}, {"unlocked", true}}));
    std::string stored = read_file(dir / "wallet.json");
    EXPECT_NE(stored.find("quarle_vault_v1"), std::string::npos);
    EXPECT_EQ(stored.find("hunter2!"), std::string::npos);

    EXPECT_EQ(error(Json{{"type", "vault:newVault"}, {"password", "other"}}), "Vault already exists");
    EXPECT_EQ(read_file(dir / "wallet.json"), stored);

    Json w = ok(Json{{"type", "vault:importWallet"}, {"nickname", "main"}, {"key", kPhrase}})["wallet"];
    EXPECT_EQ(w["nickname"], "main");
    auto first_key = handler.session_key();
    ASSERT_TRUE(first_key.has_value());

    EXPECT_TRUE(ok(Json{{"type", "vault:lock"}}).is_null());
    EXPECT_EQ(error(Json{{"type", "vault:lock"}}), "Vault is already locked");
    EXPECT_FALSE(handler.session_key().has_value());

    EXPECT_EQ(error(Json{{"type", "vault:unlock"}, {"password", "wrong"}}), "failed to unwrap VMK");
    Json wallets = ok(Json{{"type", "vault:unlock"}, {"password", "hunter2!"}})["wallets"];
    ASSERT_EQ(wallets.size(), 1u);
    EXPECT_EQ(wallets[0]["publicKey"], w["publicKey"]);
    auto second_key = handler.session_key();

    // Unlocking again adopts a new key and releases the old one.
    ok(Json{{"type", "vault:unlock"}, {"password", "hunter2!"}});
    auto third_key = handler.session_key();
    ASSERT_TRUE(third_key && second_key);
    EXPECT_NE(*third_key, *second_key);
    OpContext ctx;
    EXPECT_EQ(operation_table().call("freeVaultKey", Json{{"vaultKey", *second_key}}, ctx)["error"],
              "vmk slot not found");

    Json logs = ok(Json{{"type", "vault:showLogs"}})["logs"];
    std::vector<std::string> ops;
    for (const auto& e : logs) ops.push_back(e["operation"]);
    EXPECT_EQ(ops, (std::vector<std::string>{"BUILD_VAULT", "IMPORT_WALLET", "LOCK", "UNLOCK", "UNLOCK"}));

    // Suspend frees the key without a log entry; the vault reads as locked.
    ok(Json{{"type", "vault:suspend"}});
    EXPECT_EQ(operation_table().call("freeVaultKey", Json{{"vaultKey", *third_key}}, ctx)["error"],
              "vmk slot not found");
    EXPECT_EQ(ok(Json{{"type", "vault:showLogs"}})["logs"].size(), logs.size());
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", true}, {"unlocked", false}}));

    ok(Json{{"type", "vault:wipe"}});
    EXPECT_EQ(ok(Json{{"type", "vault:status"}}), (Json{{"exists", false}, {"unlocked", false}}));
}

// The keys leave the vault only with the password typed again; a refusal
// exports nothing and leaves no export in the log.
TEST_F(Fixture, ExportWalletNeedsThePassword) {
    ok(Json{{"type", "vault:newVault"}, {"password", "hunter2"}});
    ok(Json{{"type", "vault:importWallet"}, {"nickname", "main"}, {"key", kPhrase}});
    const Json base{{"type", "vault:exportWallet"}, {"nickname", "main"}};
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
    const std::pair<Json, const char*> refusals[] = {
        {base, "password missing"},
        {with(7), "password missing"},
        {with("wrong"), "failed to unwrap VMK"},
        {with(""), "failed to unwrap VMK"},
    };
    for (const auto& [message, text] : refusals) {
        Json a = send(message);
        EXPECT_FALSE(a.value("success", true)) << message.dump();
        EXPECT_EQ(a.value("error", ""), text) << message.dump();
        EXPECT_FALSE(a.contains("data")) << message.dump();
    }
    auto before = operations();
    EXPECT_EQ(std::count(before.begin(), before.end(), "EXPORT_WALLET"), 0);

    Json w = ok(with("hunter2"))["wallet"];
    EXPECT_FALSE(w.value("privateKey", "").empty());
    EXPECT_FALSE(w.value("extendedPrivateKey", "").empty());
    EXPECT_EQ(w["seedphrase"].size(), 24u);
    auto after = operations();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()),
              (std::vector<std::string>{"CHECK_PASSWORD", "EXPORT_WALLET"}));

    ok(Json{{"type", "vault:lock"}});
    EXPECT_EQ(error(with("hunter2")), "Vault is locked");
}

TEST_F(Fixture, InvalidStoredRecordIsReportedAndPreserved) {
    const char* bad = R"({"quarle_vault_v1":{"kdf":{"kdfType":"Argon2id"},"log":[],"data":"x"}})";
    {
        std::ofstream(dir / "wallet.json") << bad;
    }
    for (const char* type : {"vault:status", "vault:newVault", "vault:unlock", "vault:showLogs"})
        EXPECT_EQ(error(Json{{"type", type}, {"password", "pw"}}), "Stored vault is invalid; preserve its data for recovery")
            << type;
    EXPECT_EQ(read_file(dir / "wallet.json"), bad);
    ok(Json{{"type", "vault:wipe"}});
    EXPECT_EQ(ok(Json{{"type", "vault:status"}})["exists"], false);
}

TEST(VaultMessages, StorageFailureAfterUnlockKeepsTheSession) {
    auto store = std::make_unique<FlakyStore>();
    FlakyStore* raw = store.get();
    VaultMessageHandler handler(operation_table(), std::move(store));
    ASSERT_TRUE(handler.handle(Json{{"type", "vault:newVault"}, {"password", "password"}})["success"].get<bool>());
    auto before = handler.session_key();
    raw->fail_saves = true;
    Json a = handler.handle(Json{{"type", "vault:unlock"}, {"password", "password"}});
    EXPECT_EQ(a["error"], "Unable to sync wallet data");
    EXPECT_EQ(handler.session_key(), before);
    // The session still works with the key it had.
    raw->fail_saves = false;
    EXPECT_TRUE(handler.handle(Json{{"type", "vault:getWallets"}})["success"].get<bool>());
}

TEST(VaultMessages, WorkerAnswersInOrderWhileTheFirstIsSlow) {
    fs::path dir = fresh_dir("w");
    VaultWorker worker(std::make_unique<VaultMessageHandler>(operation_table(),
                                                             make_desktop_record_store(operation_table(), dir)));
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const char* tag) {
        return [&, tag](Json answer) {
            std::lock_guard lock(m);
            order.push_back(std::string(tag) + (answer.value("success", false) ? std::string(":ok") : std::string(":") + answer.value("error", "")));
        };
    };
    worker.post(Json{{"type", "vault:newVault"}, {"password", "password"}}, record("new"));
    worker.post(Json{{"type", "vault:bogus"}}, record("bogus"));
    auto last = worker.post(Json{{"type", "vault:status"}});
    Json status = last.get();
    EXPECT_EQ(status["data"], (Json{{"exists", true}, {"unlocked", true}}));
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"new:ok", "bogus:Unknown vault message type"}));
    fs::remove_all(dir);
}

// The interface reaches the core directly only through this list; every
// other operation goes through the message handler.
TEST(OperationTable, StatelessListIsExactlyWhatTheInterfaceCalls) {
    auto names = operation_table().names(OpGroup::Stateless);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cheetahPkhB58", "composeUnsignedTx", "inspectTxJam", "maxSendAmount",
                                               "parseSendTransactionResponse", "toRawTxJam", "toSendTransactionRequest",
                                               "toWalletTxJam", "verifyBridgeIntent", "verifySignedDraft"}));
}
