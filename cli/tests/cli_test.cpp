// The command-line wallet, run as a user would run it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct RunResult {
    int code;
    std::string out;
};

// Runs a shell-free command line through /bin/sh only to wire files; all
// arguments are fixed by the test.
RunResult run(const std::string& args, const std::string& input = "") {
    fs::path in = fs::temp_directory_path() / ("pellacor-cli-in-" + std::to_string(std::random_device{}()));
    { std::ofstream(in) << input; }
    std::string cmd = std::string(PELLACOR_BIN_DIR) + "/pellacor-cli " + args + " < " + in.string() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    fs::remove(in);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::vector<Json> lines(const std::string& out) {
    std::vector<Json> v;
    std::istringstream s(out);
    std::string line;
    while (std::getline(s, line)) v.push_back(Json::parse(line));
    return v;
}

struct Cli : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("pellacor-cli-" + std::to_string(std::random_device{}()));
    std::string base() { return "--data-dir " + dir.string() + " "; }
    void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

TEST_F(Cli, CallPrintsOneEnvelopeLine) {
    RunResult r = run(base() + "call desktop_storage_set '{\"items\":{\"b\":1,\"a\":null}}'");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "{\"success\":true}\n");
    std::ifstream f(dir / "wallet.json");
    std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "{\"a\":null,\"b\":1}");

    r = run(base() + "call desktop_storage_get '{\"keys\":[\"a\",\"zz\"]}'");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "{\"success\":true,\"data\":{\"a\":null}}\n");

    const std::pair<const char*, const char*> errors[] = {
        {"call no.such.op '{}'", "Unknown operation: no.such.op"},
        {"call desktop_storage_get '{bad'", "Invalid JSON arguments"},
        {"call desktop_storage_get '[1]'", "Arguments must be a JSON object"},
    };
    for (auto [args, text] : errors) {
        r = run(base() + args);
        EXPECT_EQ(r.code, 1) << args;
        EXPECT_EQ(Json::parse(r.out), (Json{{"success", false}, {"error", text}})) << args;
    }
}

TEST_F(Cli, MessageStreamKeepsTheSessionAndOrder) {
    std::string stream =
        "{\"type\":\"vault:status\"}\n"
        "{\"type\":\"vault:lock\"}\n"
        "{\"type\":\"vault:showLogs\"}\n"
        "{\"type\":\"vault:newVault\",\"password\":\"pw\"}\n"
        "{\"type\":\"vault:newVault\",\"password\":\"pw\"}\n"
        "{\"type\":\"vault:status\"}\n"
        "{\"type\":\"vault:lock\"}\n"
        "{\"type\":\"vault:lock\"}\n"
        "{\"type\":\"vault:showLogs\"}\n"
        "not json\n"
        "{\"type\":\"vault:teleport\"}\n"
        "{\"type\":\"vault:unlock\",\"password\":\"pw\"}\n"
        "{\"type\":\"vault:getWallets\"}\n";
    RunResult r = run(base() + "message -", stream);
    EXPECT_EQ(r.code, 1);  // some answers are failures
    auto a = lines(r.out);
    ASSERT_EQ(a.size(), 13u) << r.out;
    EXPECT_EQ(a[0]["data"], (Json{{"exists", false}, {"unlocked", false}}));
    EXPECT_EQ(a[1]["error"], "Vault is already locked");
    EXPECT_EQ(a[2]["error"], "Vault data missing");
    EXPECT_EQ(a[3], (Json{{"success", true}}));
    EXPECT_EQ(a[4]["error"], "Vault already exists");
    EXPECT_EQ(a[5]["data"], (Json{{"exists", true}, {"unlocked", true}}));
    EXPECT_EQ(a[6], (Json{{"success", true}}));
    EXPECT_EQ(a[7]["error"], "Vault is already locked");
    ASSERT_EQ(a[8]["data"]["logs"].size(), 2u);
    EXPECT_EQ(a[8]["data"]["logs"][1]["operation"], "LOCK");
    EXPECT_EQ(a[9]["error"], "Invalid JSON message");
    EXPECT_EQ(a[10]["error"], "Unknown vault message type");
    EXPECT_EQ(a[11]["data"]["wallets"], Json::array());
    EXPECT_EQ(a[12]["data"]["wallets"], Json::array());
}

namespace {
const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

// Secrets go through a descriptor, never through argv.
std::string with_secrets(const fs::path& file, const std::string& lines) {
    { std::ofstream(file) << lines; }
    return "--password-fd 3 ";
}
}  // namespace

TEST_F(Cli, HumanCommandsOverOneVault) {
    fs::create_directories(dir);
    fs::path secrets = dir / "secrets";
    auto cmd = [&](const std::string& args, const std::string& lines) {
        return run(base() + with_secrets(secrets, lines) + "--json " + args + " 3<" + secrets.string());
    };

    EXPECT_EQ(Json::parse(cmd("status", "").out), (Json{{"exists", false}, {"unlocked", false}}));
    EXPECT_EQ(cmd("init", "pw\n").code, 0);
    EXPECT_EQ(cmd("init", "pw\n").code, 1);  // a vault exists already

    RunResult imported = cmd("import-wallet main", std::string("pw\n") + kPhrase + "\n");
    ASSERT_EQ(imported.code, 0) << imported.out;
    Json w = Json::parse(imported.out);
    EXPECT_EQ(w["nickname"], "main");

    RunResult address = cmd("address main", "pw\n");
    EXPECT_EQ(Json::parse(address.out)["publicKey"], w["publicKey"]);
    Json wallets = Json::parse(cmd("wallets", "pw\n").out);
    ASSERT_EQ(wallets.size(), 1u);
    EXPECT_EQ(wallets[0]["publicKey"], w["publicKey"]);

    EXPECT_EQ(cmd("address main", "wrong\n").out, "{\"success\":false,\"error\":\"failed to unwrap VMK\"}\n");

    Json pub = Json::parse(cmd("export main", "pw\n").out);
    EXPECT_EQ(pub["extendedPublicKey"], w["extendedPublicKey"]);
    EXPECT_FALSE(pub.contains("privateKey"));
    EXPECT_FALSE(pub.contains("seedphrase"));
    EXPECT_EQ(cmd("export main --include-secrets", "pw\nno\n").code, 1);
    Json full = Json::parse(cmd("export main --include-secrets", "pw\nyes\n").out);
    EXPECT_EQ(full["seedphrase"].size(), 24u);
    EXPECT_EQ(full["extendedPrivateKey"].get<std::string>().rfind("zprv", 0), 0u);

    // The secret never lands in the data directory in clear.
    std::ifstream f(dir / "wallet.json");
    std::string stored((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("abandon"), std::string::npos);
    EXPECT_EQ(stored.find(full["privateKey"].get<std::string>()), std::string::npos);

    Json log = Json::parse(cmd("log", "").out);
    std::vector<std::string> ops;
    for (const auto& e : log) ops.push_back(e["operation"]);
    EXPECT_EQ(ops.front(), "BUILD_VAULT");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "IMPORT_WALLET"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "EXPORT_WALLET"), ops.end());
}

TEST_F(Cli, OfflineSigningRound) {
    fs::create_directories(dir);
    fs::path secrets = dir / "secrets";
    auto cmd = [&](const std::string& args, const std::string& lines) {
        return run(base() + with_secrets(secrets, lines) + "--json " + args + " 3<" + secrets.string());
    };
    ASSERT_EQ(cmd("init", "pw\n").code, 0);
    ASSERT_EQ(cmd("import-wallet cold", std::string("pw\n") + kPhrase + "\n").code, 0);
    std::string address = Json::parse(cmd("address cold", "pw\n").out)["publicKey"];

    // An unsigned draft made elsewhere (online, without keys) for this address.
    Json fixtures = Json::parse(run(base() + "call dev.noteFixtures '" +
                                    Json{{"owner", address}, {"other", address}, {"third", address}, {"tip", 1000}}.dump() +
                                    "'").out)["data"];
    Json compose_args{{"signerAddress", address},
                      {"notes", {fixtures["std-bare"], fixtures["std-lock-b64"]}},
                      {"recipients", {{{"address", address}, {"gift", 655360}}}},
                      {"chainHeight", 1000}};
    RunResult composed = run(base() + "call composeUnsignedTx -", compose_args.dump());
    ASSERT_EQ(composed.code, 0) << composed.out;
    std::string draft = Json::parse(composed.out)["data"]["base64Tx"];

    fs::path draft_file = dir / "draft.b64";
    { std::ofstream(draft_file) << draft << "\n"; }
    Json before = Json::parse(run(base() + "--json inspect " + draft_file.string()).out);
    ASSERT_FALSE(before["spends"].empty());
    for (const auto& s : before["spends"]) EXPECT_FALSE(s["isFullySigned"].get<bool>());

    RunResult signed_run = cmd("sign cold " + draft_file.string(), "pw\n");
    ASSERT_EQ(signed_run.code, 0) << signed_run.out;
    Json signed_tx = Json::parse(signed_run.out);
    EXPECT_EQ(signed_tx["spendsSigned"], before["spends"].size());

    Json after = Json::parse(run(base() + "--json inspect -", signed_tx["base64Tx"].get<std::string>()).out);
    EXPECT_EQ(after["txId"], signed_tx["txId"]);
    for (const auto& s : after["spends"]) EXPECT_TRUE(s["isFullySigned"].get<bool>()) << s.dump();

    Json verify{{"draftBase64", draft}, {"signedBase64", signed_tx["base64Tx"]}};
    EXPECT_EQ(run(base() + "call verifySignedDraft -", verify.dump()).code, 0);
    RunResult raw = run(base() + "to-raw -", signed_tx["base64Tx"].get<std::string>());
    EXPECT_EQ(raw.code, 0);
    EXPECT_FALSE(raw.out.empty());
}
