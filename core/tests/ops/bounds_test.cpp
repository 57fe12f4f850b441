// Deeply nested JSON at every entrance of the core: the operation table, the
// vault message handler, notes given as JSON text, and the desktop storage.
// Each refuses with the bound's text instead of recursing into the value.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "pellacor/common/json_bounded.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/messages/handler.hpp"
#include "pellacor/storage/desktop_storage.hpp"

using namespace pellacor;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDeep = 100'000;

std::string nested_text(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// Built by the unbounded (iterative) parser; moved, never copied.
Json nested(std::size_t levels) { return Json::parse(nested_text(levels)); }

const std::string kTooDeep = "JSON nesting is too deep (limit 128 levels)";

// An address (the base58 text of a digest).
const std::string kAddress = Hash{{11, 12, 13, 14, 15}}.to_b58();

fs::path fresh_dir() {
    return fs::temp_directory_path() / ("pellacor-bounds-" + std::to_string(std::random_device{}()));
}

}  // namespace

TEST(JsonBounds, EveryOperationRefusesDeepArguments) {
    struct Case {
        const char* op;
        const char* member;  // where the deep value goes
        Json rest;
    } cases[] = {
        {"composeUnsignedTx", "notes", Json{{"signerAddress", kAddress}, {"recipients", Json::array()}, {"chainHeight", 1}}},
        {"maxSendAmount", "notes", Json{{"senderAddress", kAddress}, {"recipientAddress", kAddress}, {"chainHeight", 1}}},
        {"verifyBridgeIntent", "recipients", Json{{"base64Tx", "AA=="}, {"signerAddress", kAddress}, {"expectedFee", 1}}},
        {"createAndSignTxWithOptions", "notes", Json{{"nickname", "a"}, {"recipients", Json::array()}, {"vaultKey", 1}}},
        {"desktop_storage_set", "items", Json::object()},
    };
    OpContext ctx{fresh_dir()};
    for (auto& c : cases) {
        Json args = c.rest;
        args[c.member] = nested(kDeep);
        Json answer = operation_table().call(c.op, args, ctx);
        EXPECT_EQ(answer.value("success", true), false) << c.op;
        EXPECT_EQ(answer.value("error", ""), kTooDeep) << c.op;
    }
    EXPECT_FALSE(fs::exists(ctx.data_dir / "wallet.json"));
}

// Within the bound, values still reach the operations, and their error texts
// name a nested value without printing it.
TEST(JsonBounds, ErrorTextsDoNotPrintNestedValues) {
    Json note = Json{{"version", 1}, {"originPage", 1}, {"firstName", "x"}, {"lastName", "y"}, {"assets", 1}};
    note["noteData"] = nested(JSON_MAX_DEPTH - 4);
    note["version"] = nested(20);
    Json args{{"senderAddress", kAddress}, {"recipientAddress", kAddress}, {"chainHeight", 1}};
    args["notes"] = Json::array();
    args["notes"].push_back(std::move(note));
    OpContext ctx;
    for (const char* op : {"maxSendAmount", "composeUnsignedTx"}) {
        Json a = args;
        a["signerAddress"] = kAddress;
        a["recipients"] = Json::array({Json{{"address", kAddress}, {"gift", 1}}});
        Json answer = operation_table().call(op, a, ctx);
        ASSERT_FALSE(answer.value("success", true)) << op;
        std::string error = answer.value("error", "");
        EXPECT_LT(error.size(), 300u) << op << ": " << error;
        EXPECT_EQ(error.find("[[[["), std::string::npos) << op << ": " << error;
    }
}

TEST(JsonBounds, NotesGivenAsJsonText) {
    OpContext ctx;
    Json args{{"senderAddress", kAddress}, {"recipientAddress", kAddress}, {"chainHeight", 1},
              {"notes", nested_text(kDeep)}};
    Json answer = operation_table().call("maxSendAmount", args, ctx);
    EXPECT_EQ(answer.value("error", ""), "failed to parse notes payload: " + kTooDeep);
}

TEST(JsonBounds, MessageHandlerRefusesDeepMessages) {
    fs::path dir = fresh_dir();
    VaultMessageHandler handler(make_desktop_record_store(dir));
    for (const char* type : {"vault:createAndSignTxWithOptions", "vault:createAndSignTx", "vault:newVault"}) {
        Json m{{"type", type}, {"nickname", "a"}, {"recipients", Json::array()}};
        m["notes"] = nested(kDeep);
        Json answer = handler.handle(m);
        EXPECT_EQ(answer.value("success", true), false) << type;
        EXPECT_EQ(answer.value("error", ""), kTooDeep) << type;
    }
    fs::remove_all(dir);
}

// The storage takes only what it can write and read back; a refused value
// leaves the file as it was, and later writes keep working.
TEST(JsonBounds, StorageRefusesValuesItCouldNotWriteBack) {
    fs::path dir = fresh_dir();
    storage::DesktopStorage store(dir);
    ASSERT_TRUE(store.set(Json{{"kept", {1, 2}}}).ok());
    std::string before;
    {
        std::ifstream in(dir / "wallet.json");
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct Case {
        const char* name;
        Json value;
        const char* error;  // prefix
    } cases[] = {
        {"100,000 levels", nested(kDeep), JSON_ERR_TOO_DEEP},
        {"one level more than the file can hold", nested(JSON_MAX_DEPTH), JSON_ERR_TOO_DEEP},
        {"not finite", Json(std::numeric_limits<double>::infinity()), JSON_ERR_NOT_STORABLE},
        {"not UTF-8", Json(std::string("\xc3\x28")), JSON_ERR_NOT_STORABLE},
    };
    for (auto& c : cases) {
        Json items = Json::object();
        items["bad"] = std::move(c.value);
        Status st = store.set(items);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().rfind(c.error, 0), 0u) << c.name << ": " << st.error();
        std::ifstream in(dir / "wallet.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before) << c.name;
    }
    // As deep as the file allows is written and read back whole.
    Json deepest = nested(JSON_MAX_DEPTH - 1);
    Json items = Json::object();
    items["deep"] = deepest;
    ASSERT_TRUE(store.set(items).ok());
    auto got = store.get({"deep", "kept"});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE((*got)["deep"] == deepest);
    EXPECT_TRUE(store.set(Json{{"later", true}}).ok());

    // A file nested beyond the bound (not written here) reads as unreadable, never crashes.
    {
        std::ofstream(dir / "wallet.json") << "{\"x\":" << nested_text(kDeep) << "}";
    }
    EXPECT_EQ(store.get({"x"}).error(), storage::ERR_UNREADABLE);
    fs::remove_all(dir);
}
