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
