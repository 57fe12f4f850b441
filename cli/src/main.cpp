// pellacor-cli: the command-line wallet over the core's operation table.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pellacor/common/ops.hpp"
#include "pellacor/common/paths.hpp"

namespace {

using pellacor::Json;

void usage() {
    std::fputs(
        "usage: pellacor-cli [--data-dir DIR] call OPERATION [JSON|-]\n"
        "\n"
        "  call   runs one core operation; the arguments are one JSON object,\n"
        "         given as the argument or read from standard input with '-'\n"
        "         (no argument means {}). Prints {\"success\":...} on one line.\n",
        stderr);
}

void print_line(const Json& j) {
    std::string out = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int cmd_call(const std::vector<std::string>& rest, pellacor::OpContext& ctx) {
    if (rest.empty()) {
        usage();
        return 2;
    }
    const std::string& op = rest[0];
    std::string text = "{}";
    if (rest.size() >= 2) {
        if (rest[1] == "-")
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        else
            text = rest[1];
    }
    Json args = Json::parse(text, nullptr, false);
    if (args.is_discarded()) {
        print_line(Json{{"success", false}, {"error", "Invalid JSON arguments"}});
        return 1;
    }
    Json answer = pellacor::operation_table().call(op, args, ctx);
    print_line(answer);
    return answer.value("success", false) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> data_dir;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        if (args[i] == "--data-dir" && i + 1 < args.size()) {
            data_dir = args[i + 1];
            i += 2;
        } else if (args[i] == "--help") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "pellacor-cli: unknown option %s\n", args[i].c_str());
            usage();
            return 2;
        }
    }
    if (i >= args.size()) {
        usage();
        return 2;
    }
    pellacor::OpContext ctx{pellacor::resolve_data_dir(data_dir)};
    std::string command = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    if (command == "call") return cmd_call(rest, ctx);
    std::fprintf(stderr, "pellacor-cli: unknown command %s\n", command.c_str());
    usage();
    return 2;
}
