// JSON given to the command-line wallet on stdin or as an argument is
// bounded: a deeply nested text is refused with the bound's text, and the
// messages after it are still answered.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The code is the exit status, or -1 when the run did not end by a normal exit. One value is kept
// per output line; a line that is not JSON becomes a discarded value instead of throwing, so the
// count still matches the output.
struct Ran {
    int code;
    std::vector<Json> lines;
};

Ran run_cli(const std::string& args, const std::string& input) {
    // One random tag names both the input file and the data directory, so a run does not pick up a
    // vault left by another.
    const std::string tag = std::to_string(std::random_device{}());
    fs::path in = fs::temp_directory_path() / ("pellacor-cli-bounds-in-" + tag);
    fs::path dir = fs::temp_directory_path() / ("pellacor-cli-bounds-" + tag);
    { std::ofstream(in) << input; }
    std::string cmd = std::string(PELLACOR_BIN_DIR) + "/pellacor-cli --data-dir " + dir.string() + " " + args + " < " +
                      in.string() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = pclose(p);
    fs::remove(in);
    fs::remove_all(dir);
    Ran r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
    std::istringstream s(out);
    std::string line;
    while (std::getline(s, line)) r.lines.push_back(Json::parse(line, nullptr, false));
    return r;
}

// For example, nested(2) gives [[1]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

const Json kTooDeep{{"success", false}, {"error", "JSON nesting is too deep (limit 128 levels)"}};

}  // namespace

TEST(CliJsonBounds, DeepInputIsRefusedWithTheBoundsText) {
    // The nesting sits under the extra key x, so apart from its depth, far past the limit of 128,
    // the message is a well-formed vault:status.
    const std::string deep_message = R"({"type":"vault:status","x":)" + nested(100'000) + "}";
    struct Case {
        const char* name;
        std::string args, input;
        std::vector<Json> expect;
    } cases[] = {
        {"message stream", "message -", deep_message + "\n{\"type\":\"vault:status\"}\n{bad\n",
         {kTooDeep,
          Json{{"success", true}, {"data", {{"exists", false}, {"unlocked", false}}}},
          Json{{"success", false}, {"error", "Invalid JSON message"}}}},
        {"call with arguments on stdin", "call desktop_storage_get -", R"({"keys":)" + nested(100'000) + "}",
         {kTooDeep}},
    };
    for (const auto& c : cases) {
        Ran r = run_cli(c.args, c.input);
        // One refused answer is enough for exit code 1, even though the vault:status in the middle
        // succeeds.
        EXPECT_EQ(r.code, 1) << c.name;
        // A wrong count stops the test here, because the loop below indexes r.lines by the
        // expected answers.
        ASSERT_EQ(r.lines.size(), c.expect.size()) << c.name;
        for (std::size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(r.lines[i], c.expect[i]) << c.name << " #" << i;
    }
}
