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

#include "note_fixtures.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The code is the exit status, or -1 when the process did not end by a normal exit. The text is
// kept byte for byte, so tests can compare the final newline too.
struct RunResult {
    int code;
    std::string out;
};

// Runs a shell-free command line through /bin/sh only to wire files; all
// arguments are fixed by the test.
RunResult run(const std::string& args, const std::string& input = "") {
    // The file is created even for empty input, so the program then meets end of file at once
    // instead of reading the standard input of the test run.
    fs::path in = fs::temp_directory_path() / ("pellacor-cli-in-" + std::to_string(std::random_device{}()));
    { std::ofstream(in) << input; }
    std::string cmd = std::string(PELLACOR_BIN_DIR) + "/pellacor-cli " + args + " < " + in.string() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // pclose waits for the command to end and returns a wait status, which has to be decoded
    // before it can be compared with an exit code. The input file is removed only after that,
    // since the shell opens it by name.
    int status = pclose(p);
    fs::remove(in);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Parsing is strict here: a line that is not JSON throws and fails the test, so this suits only
// output that must be JSON throughout.
std::vector<Json> lines(const std::string& out) {
    std::vector<Json> v;
    std::istringstream s(out);
    std::string line;
    while (std::getline(s, line)) v.push_back(Json::parse(line));
    return v;
}

// Each test gets its own data directory, and the separate processes it starts share state only
// through that directory. The fixture picks the path without creating it, so a test that puts its
// own files there must create it first.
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
    // The stored file is compared byte for byte: the keys stand in sorted order although b was
    // given first, the null is kept as a value, and no newline follows.
    EXPECT_EQ(content, "{\"a\":null,\"b\":1}");

    r = run(base() + "call desktop_storage_get '{\"keys\":[\"a\",\"zz\"]}'");
    EXPECT_EQ(r.code, 0);
    // A key stored as null comes back as null, while the unknown key zz is left out, so a caller
    // can tell the two apart.
    EXPECT_EQ(r.out, "{\"success\":true,\"data\":{\"a\":null}}\n");

    // One case for each check on a call: the operation's name, then whether the arguments parse,
    // then whether they are an object. The array [1] is valid JSON and so gets past the second
    // check.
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
    // Thirteen lines go to one process, and answer a[i] belongs to line i, counted from 0. Adding
    // or removing a line shifts every index after it.
    std::string stream =
        "{\"type\":\"vault:status\"}\n"
        "{\"type\":\"vault:lock\"}\n"
        "{\"type\":\"vault:showLogs\"}\n"
        "{\"type\":\"vault:newVault\",\"password\":\"password\"}\n"
        "{\"type\":\"vault:newVault\",\"password\":\"password\"}\n"
        "{\"type\":\"vault:status\"}\n"
        "{\"type\":\"vault:lock\"}\n"
        "{\"type\":\"vault:lock\"}\n"
        "{\"type\":\"vault:showLogs\"}\n"
        "not json\n"
        "{\"type\":\"vault:teleport\"}\n"
        "{\"type\":\"vault:unlock\",\"password\":\"password\"}\n"
        "{\"type\":\"vault:getWallets\"}\n";
    RunResult r = run(base() + "message -", stream);
    EXPECT_EQ(r.code, 1);  // some answers are failures
    auto a = lines(r.out);
    ASSERT_EQ(a.size(), 13u) << r.out;
    EXPECT_EQ(a[0]["data"], (Json{{"exists", false}, {"unlocked", false}}));
    EXPECT_EQ(a[1]["error"], "Vault is already locked");
    // Asking for the logs fails before a vault exists; the same message at a[8] succeeds once one
    // has been created.
    EXPECT_EQ(a[2]["error"], "Vault data missing");
    EXPECT_EQ(a[3], (Json{{"success", true}}));
    EXPECT_EQ(a[4]["error"], "Vault already exists");
    // Creating a vault leaves it unlocked, and the refused second newVault changes nothing about
    // that.
    EXPECT_EQ(a[5]["data"], (Json{{"exists", true}, {"unlocked", true}}));
    EXPECT_EQ(a[6], (Json{{"success", true}}));
    EXPECT_EQ(a[7]["error"], "Vault is already locked");
    // Only what succeeded is logged: the creation and the first lock make two entries, while the
    // refused newVault and the refused second lock add none. The log is also readable while the
    // vault is locked.
    ASSERT_EQ(a[8]["data"]["logs"].size(), 2u);
    EXPECT_EQ(a[8]["data"]["logs"][1]["operation"], "LOCK");
    // A line that does not parse gets its own answer and does not end the stream, so the messages
    // after it keep their places.
    EXPECT_EQ(a[9]["error"], "Invalid JSON message");
    EXPECT_EQ(a[10]["error"], "Unknown vault message type");
    // Unlocking already answers with the wallet list, and an empty vault gives an empty array
    // rather than a missing field. The getWallets that follows carries no password and relies on
    // the session staying unlocked.
    EXPECT_EQ(a[11]["data"]["wallets"], Json::array());
    EXPECT_EQ(a[12]["data"]["wallets"], Json::array());
}

namespace {
// A widely published BIP-39 test phrase: 23 times the same word, then a last word that makes the
// checksum valid. Its repeated word is easy to search for in the stored file.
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
    // Each call rewrites the secrets file and starts a new process, so no session carries over and
    // every command that unlocks the vault needs the password again. The lines must stand in the
    // order the command reads them.
    auto cmd = [&](const std::string& args, const std::string& lines) {
        return run(base() + with_secrets(secrets, lines) + "--json " + args + " 3<" + secrets.string());
    };

    // Status is given no secrets at all, so it must answer without unlocking anything.
    EXPECT_EQ(Json::parse(cmd("status", "").out), (Json{{"exists", false}, {"unlocked", false}}));
    EXPECT_EQ(cmd("init", "password\n").code, 0);
    EXPECT_EQ(cmd("init", "password\n").code, 1);  // a vault exists already

    // The password is read first, then the phrase on the next line.
    RunResult imported = cmd("import-wallet main", std::string("password\n") + kPhrase + "\n");
    ASSERT_EQ(imported.code, 0) << imported.out;
    Json w = Json::parse(imported.out);
    EXPECT_EQ(w["nickname"], "main");

    RunResult address = cmd("address main", "password\n");
    // The address is read back by a new process, which shows that the import was saved and not
    // just printed.
    EXPECT_EQ(Json::parse(address.out)["publicKey"], w["publicKey"]);
    Json wallets = Json::parse(cmd("wallets", "password\n").out);
    ASSERT_EQ(wallets.size(), 1u);
    EXPECT_EQ(wallets[0]["publicKey"], w["publicKey"]);

    // Human commands say it plainly, in JSON too; call and message keep the core's text.
    EXPECT_EQ(cmd("address main", "wrong\n").out, "{\"success\":false,\"error\":\"wrong password\"}\n");

    Json pub = Json::parse(cmd("export main", "password\n").out);
    EXPECT_EQ(pub["extendedPublicKey"], w["extendedPublicKey"]);
    EXPECT_FALSE(pub.contains("privateKey"));
    EXPECT_FALSE(pub.contains("seedphrase"));
    // The second line answers the confirmation for showing secrets: "no" ends in exit code 1,
    // "yes" prints them.
    EXPECT_EQ(cmd("export main --include-secrets", "password\nno\n").code, 1);
    Json full = Json::parse(cmd("export main --include-secrets", "password\nyes\n").out);
    // A JSON string has size 1 whatever its length, so 24 also shows that the phrase comes as an
    // array of words.
    EXPECT_EQ(full["seedphrase"].size(), 24u);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with zprv.
    EXPECT_EQ(full["extendedPrivateKey"].get<std::string>().rfind("zprv", 0), 0u);

    // The secret never lands in the data directory in clear.
    std::ifstream f(dir / "wallet.json");
    std::string stored((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("abandon"), std::string::npos);
    EXPECT_EQ(stored.find(full["privateKey"].get<std::string>()), std::string::npos);

    // The log is read without a password, as it is through the message interface.
    Json log = Json::parse(cmd("log", "").out);
    std::vector<std::string> ops;
    for (const auto& e : log) ops.push_back(e["operation"]);
    // The creation entry stands first, so the oldest entry leads the list. For the other two
    // operations only their presence is checked, not their place.
    EXPECT_EQ(ops.front(), "BUILD_VAULT");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "IMPORT_WALLET"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "EXPORT_WALLET"), ops.end());
}

// Follows one transaction through separate processes: compose a draft without secrets, inspect it,
// sign it with the imported wallet, inspect the result, then verify it against the draft and
// convert it. The steps depend on each other's output, so ASSERT stops the test where going on
// would make no sense.
TEST_F(Cli, OfflineSigningRound) {
    fs::create_directories(dir);
    fs::path secrets = dir / "secrets";
    auto cmd = [&](const std::string& args, const std::string& lines) {
        return run(base() + with_secrets(secrets, lines) + "--json " + args + " 3<" + secrets.string());
    };
    ASSERT_EQ(cmd("init", "password\n").code, 0);
    ASSERT_EQ(cmd("import-wallet cold", std::string("password\n") + kPhrase + "\n").code, 0);
    std::string address = Json::parse(cmd("address cold", "password\n").out)["publicKey"];

    // An unsigned draft made elsewhere (online, without keys) for this address.
    const pellacor::Hash pkh = pellacor::Hash::from_b58(address).value();
    // All three hashes are the wallet's own, and the signing step below expects this one wallet to
    // sign every spend.
    Json fixtures = pellacor::engine::make_note_fixtures(pkh, pkh, pkh, 1000, 0);
    // The extra braces around the recipient make an array holding one object; with one pair fewer,
    // nlohmann::json would turn the pairs into a plain object.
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
    // Without this check an empty list would let the loop below pass without looking at anything.
    ASSERT_FALSE(before["spends"].empty());
    for (const auto& s : before["spends"]) EXPECT_FALSE(s["isFullySigned"].get<bool>());

    RunResult signed_run = cmd("sign cold " + draft_file.string(), "password\n");
    ASSERT_EQ(signed_run.code, 0) << signed_run.out;
    Json signed_tx = Json::parse(signed_run.out);
    // Every spend listed by the earlier inspection must be signed, not just some of them.
    EXPECT_EQ(signed_tx["spendsSigned"], before["spends"].size());

    Json after = Json::parse(run(base() + "--json inspect -", signed_tx["base64Tx"].get<std::string>()).out);
    // The id is compared with one reported by a separate process that sees only the signed text.
    EXPECT_EQ(after["txId"], signed_tx["txId"]);
    for (const auto& s : after["spends"]) EXPECT_TRUE(s["isFullySigned"].get<bool>()) << s.dump();

    // A wallet that owns none of the spends signs nothing: a failure, not "signed 0".
    const char* kOtherPhrase =
        "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful "
        "legal winner thank year wave sausage worth title";
    // The second wallet goes into the same vault, so the refusal below comes from the choice of
    // wallet and not from a missing name or a wrong password.
    ASSERT_EQ(cmd("import-wallet other", std::string("password\n") + kOtherPhrase + "\n").code, 0);
    RunResult none = cmd("sign other " + draft_file.string(), "password\n");
    EXPECT_EQ(none.code, 1) << none.out;
    // Parsing without exceptions lets the next line fail with the raw output shown when the answer
    // is not JSON.
    Json none_answer = Json::parse(none.out, nullptr, false);
    ASSERT_TRUE(none_answer.is_object()) << none.out;
    EXPECT_EQ(none_answer["success"], false);
    EXPECT_NE(none_answer["error"].get<std::string>().find("owns none of the spends"), std::string::npos);

    // The readable inspection names the fee, the notes spent and the recipient's address.
    RunResult readable = run(base() + "inspect " + draft_file.string());
    EXPECT_EQ(readable.code, 0);
    EXPECT_NE(readable.out.find("fee:     "), std::string::npos) << readable.out;
    EXPECT_EQ(readable.out.find("not stated"), std::string::npos) << readable.out;
    // The count comes from the JSON inspection of the same draft, so the two forms of output must
    // agree.
    EXPECT_NE(readable.out.find("notes spent: " + std::to_string(before["spends"].size())), std::string::npos);
    EXPECT_NE(readable.out.find("to " + address), std::string::npos) << readable.out;

    Json verify{{"draftBase64", draft}, {"signedBase64", signed_tx["base64Tx"]}};
    EXPECT_EQ(run(base() + "call verifySignedDraft -", verify.dump()).code, 0);
    RunResult raw = run(base() + "to-raw -", signed_tx["base64Tx"].get<std::string>());
    EXPECT_EQ(raw.code, 0);
    EXPECT_FALSE(raw.out.empty());
}

namespace {
// Runs a program of the build with fixed arguments; stderr only.
RunResult run_program(const std::string& program, const std::string& args) {
    // The order of redirections matters: 2>&1 first sends standard error into the pipe, then
    // >/dev/null drops standard output alone. Swapped, both would be dropped and the text would
    // always be empty.
    std::string cmd = std::string(PELLACOR_BIN_DIR) + "/" + program + " " + args + " 2>&1 >/dev/null </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
}  // namespace

// Every program answers a bad command line with what is wrong, its usage and
// exit code 2 (never an uncaught exception).
TEST(Programs, BadArgumentsGiveUsageAndExitCode2) {
    // Reading goes on until the program closes its standard error, so every case must be refused
    // at startup. A program that accepted its arguments and kept running would hold the test up.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pellacor-signer-sim", "--socket /tmp/none --features abc"},
        {"pellacor-signer-sim", "--socket /tmp/none --attempts 300"},
        {"pellacor-signer-sim", "--socket /tmp/none --label x=main"},
        {"pellacor-signer-sim", "--socket /tmp/none --late GetInfo=soon"},
        {"pellacor-signer-sim", "--socket /tmp/none --approve maybe"},
        {"pellacor-signer-sim", "--socket"},
        {"pellacor-signer-sim", "--frobnicate"},
        {"pellacor-signer-sim", ""},
        {"pellacor-cli", "--frobnicate status"},
        {"pellacor-cli", ""},
        {"pellacor-devnet", "--port 99999"},
        {"pellacor-devnet", "--block-ms"},
        {"pellacor-devnet", "--frobnicate"},
    };
    for (const auto& [program, args] : cases) {
        RunResult r = run_program(program, args);
        EXPECT_EQ(r.code, 2) << program << " " << args << ": " << r.out;
        // The usage text must carry the program's own name, so one program's text cannot stand in
        // for another's.
        EXPECT_NE(r.out.find("usage: " + program), std::string::npos) << program << " " << args << ": " << r.out;
        // This is what the GNU C++ runtime prints when an exception goes uncaught.
        EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << program << " " << args;
    }
}

// A command line the tool cannot run exits with 2 and says so on standard
// error, --json or not; a command that fails exits with 1 and reports on
// standard error, or as an answer envelope on standard output under --json.
TEST_F(Cli, FailuresKeepTheirExitCodesAndWhereTheyReport) {
    fs::create_directories(dir);
    fs::path secrets = dir / "secrets";
    fs::path err_file = dir / "stderr";
    const std::string missing = (dir / "no-such-blob").string();
    const std::string sign_usage = "usage: pellacor-cli sign NAME FILE|- [--spend FIRST/LAST]...\n";
    const std::string unlocking = "Unlocking the vault (deriving the key from the password)...\n";
    struct Case {
        std::string args;
        std::string secret_lines;
        int code;
        std::string out;
        std::string err_start;  // standard error starts with this text
    };
    // No case creates a vault, so all of them see the same empty state. With an empty secrets file
    // "wallets" fails with "no input"; given a password it gets as far as the missing vault, so
    // the password is read before the vault is looked for. The last case uses both streams: the
    // progress line stays on standard error while the error goes into the envelope.
    const std::vector<Case> cases = {
        {"address", "", 2, "", "pellacor-cli: usage: pellacor-cli address NAME\n"},
        {"--json address", "", 2, "", "pellacor-cli: usage: pellacor-cli address NAME\n"},
        {"--json sign main", "", 2, "", "pellacor-cli: " + sign_usage},
        {"sign main - --frob", "", 2, "", "pellacor-cli: unknown argument --frob\n" + sign_usage},
        {"--json teleport", "", 2, "", "pellacor-cli: unknown command teleport\nusage: pellacor-cli [options]"},
        {"call", "", 2, "", "pellacor-cli: usage: pellacor-cli call OPERATION [JSON|-]\n"},
        {"inspect " + missing, "", 1, "", "pellacor-cli: cannot read " + missing + "\n"},
        {"--json to-raw " + missing, "", 1, "{\"success\":false,\"error\":\"cannot read " + missing + "\"}\n", ""},
        {"wallets", "", 1, "", "pellacor-cli: no input\n"},
        {"--json wallets", "", 1, "{\"success\":false,\"error\":\"no input\"}\n", ""},
        {"wallets", "password\n", 1, "", unlocking + "pellacor-cli: there is no vault yet (run 'pellacor-cli init')\n"},
        {"--json address main", "password\n", 1,
         "{\"success\":false,\"error\":\"there is no vault yet (run 'pellacor-cli init')\"}\n", unlocking},
    };
    for (const Case& c : cases) {
        { std::ofstream(secrets) << c.secret_lines; }
        // Standard error goes to a file and standard output to the pipe, so each can be checked on
        // its own; run() would discard the first.
        std::string cmd = std::string(PELLACOR_BIN_DIR) + "/pellacor-cli " + base() + "--password-fd 3 " + c.args +
                          " 3<" + secrets.string() + " 2>" + err_file.string() + " </dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        RunResult r{-1, ""};
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
        int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream f(err_file);
        std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(r.code, c.code) << c.args << ": " << err;
        EXPECT_EQ(r.out, c.out) << c.args;
        // An empty err_start means that standard error must be empty, not that anything will do,
        // since every text starts with the empty one. Otherwise only the start is compared, which
        // lets the unknown-command case leave out the rest of the usage text.
        if (c.err_start.empty()) EXPECT_EQ(err, "") << c.args;
        else EXPECT_EQ(err.substr(0, c.err_start.size()), c.err_start) << c.args << ": " << err;
    }
}

// Human commands speak plainly; the password rule is the interface's.
TEST_F(Cli, HumanTextsAndThePasswordRule) {
    fs::create_directories(dir);
    fs::path secrets = dir / "secrets";
    auto human = [&](const std::string& args, const std::string& lines) {
        // Standard error too: that is where human commands report.
        { std::ofstream(secrets) << lines; }
        std::string cmd = std::string(PELLACOR_BIN_DIR) + "/pellacor-cli " + base() + "--password-fd 3 " + args + " 3<" +
                          secrets.string() + " 2>&1 </dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        int status = pclose(p);
        return RunResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    };
    // The first input is an empty password and the second has 7 characters, one short of the
    // limit. The output must match exactly, so no progress line may come before the refusal.
    for (const char* short_password : {"\n", "seven77\n"}) {
        RunResult r = human("init", short_password);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "pellacor-cli: Password must be at least 8 characters\n");
    }
    // The same rule through the message interface, with the core's text.
    RunResult m = run(base() + "message '{\"type\":\"vault:newVault\",\"password\":\"\"}'");
    EXPECT_EQ(m.code, 1);
    EXPECT_EQ(Json::parse(m.out)["error"], "Password must be at least 8 characters");

    // With exactly 8 characters this is the shortest password the rule accepts. It also shows that
    // the refused attempts left no vault behind, because init fails when one exists.
    ASSERT_EQ(human("init", "password\n").code, 0);
    RunResult wrong = human("wallets", "not the password\n");
    EXPECT_EQ(wrong.code, 1);
    // One progress line, then the error once, in plain words.
    EXPECT_EQ(wrong.out,
              "Unlocking the vault (deriving the key from the password)...\npellacor-cli: wrong password\n");

    RunResult version = human("--version", "");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("pellacor-cli ", 0), 0u) << version.out;

    // The list is asked for without a data directory, so it must not depend on a vault.
    RunResult list = run("call --list");
    EXPECT_EQ(list.code, 0);
    std::istringstream lines(list.out);
    std::string line;
    int count = 0;
    bool has_build = false;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_NE(line.find(' '), std::string::npos) << line;  // a name, then what it is
        // The space after the name makes the match cover the whole name, so a longer one that
        // merely starts with buildVault does not count.
        if (line.rfind("buildVault ", 0) == 0) has_build = true;
    }
    // Only a lower bound is checked, so adding operations does not break the test.
    EXPECT_GT(count, 20);
    EXPECT_TRUE(has_build);
}
