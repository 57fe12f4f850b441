/*
 * Turns the arguments of "pellacor-cli device" into one call on the operation table and prints the
 * answer. run_device_command gathers the options into a JSON object that becomes the operation's
 * parameters, picks the operation from the first free word, and hands the result to print. The
 * output mode is shared through g_json, which must be set before anything is printed, because fail
 * goes through print too. The exit code is 0 for success or --help, 1 for an answer without
 * success, and 2 for wrong usage.
 */
#include "pellacor/device/cli_device.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "pellacor/device/device_ops.hpp"

namespace pellacor {

namespace {

void usage() {
    std::fputs(
        "usage: pellacor-cli device [--sim SOCKET]... list\n"
        "       pellacor-cli device [--sim SOCKET]... wallets [--device ID]\n"
        "       pellacor-cli device [--sim SOCKET]... show-address SLOT [--path m/44'/0] [--device ID]\n"
        "       pellacor-cli device [--sim SOCKET]... sign FILE|- [--address ADDR]\n"
        "Readable text by default; --json (before or after \"device\") prints one JSON answer.\n",
        stderr);
}

bool g_json = false;

// Strings come out without quotes, other values as compact JSON. The replace handler turns invalid
// UTF-8 into U+FFFD where the default handler would throw.
std::string scalar_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Readable lines: "name: value" per member; a list of records one line each.
void print_readable(const Json& v, const std::string& indent) {
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            if (value.is_object() || value.is_array()) {
                // An empty list or object is finished on this line: the recursive call below then
                // prints nothing for it.
                std::cout << indent << key << ":" << (value.empty() ? " (none)" : "") << "\n";
                print_readable(value, indent + "  ");
            } else {
                std::cout << indent << key << ": " << scalar_text(value) << "\n";
            }
        }
    } else if (v.is_array()) {
        for (const auto& e : v) {
            if (e.is_object()) {
                // The members {"a":1,"b":"x"} become "a=1  b=x"; a list or object inside a record
                // stays compact JSON, so the record keeps to one line.
                std::string line;
                for (const auto& [key, value] : e.items())
                    line += (line.empty() ? "" : "  ") + key + "=" + scalar_text(value);
                std::cout << indent << line << "\n";
            } else {
                std::cout << indent << scalar_text(e) << "\n";
            }
        }
    } else if (!v.is_null()) {
        std::cout << indent << scalar_text(v) << "\n";
    }
}

// With --json one line, "success" first; otherwise readable text, and the
// error once on standard error.
int print(const Json& answer) {
    if (!g_json) {
        // An answer without a "success" member counts as failed, in both output modes.
        if (!answer.value("success", false)) {
            std::fprintf(stderr, "pellacor-cli device: %s\n", answer.value("error", std::string("failed")).c_str());
            return 1;
        }
        // A successful answer without "data" becomes null, for which print_readable prints
        // nothing.
        print_readable(answer.contains("data") ? answer["data"] : Json(), "");
        std::cout.flush();
        return 0;
    }
    auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
    // "success" is written by hand so that it leads whatever order the object keeps its members
    // in; the loop skips it so that the key does not appear twice.
    std::string out = std::string("{\"success\":") + (answer.value("success", false) ? "true" : "false");
    for (const auto& [key, value] : answer.items())
        if (key != "success") out.append(",").append(dump(key)).append(":").append(dump(value));
    out += "}";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return answer.value("success", false) ? 0 : 1;
}

int fail(const std::string& text) { return print(Json{{"success", false}, {"error", text}}); }

// "m/44'/0" -> [2147483692, 0]
bool parse_path(const std::string& text, Json& out) {
    // A lone "m" is valid and gives an empty list. After a failure the list may hold the
    // components read so far, so callers must not use it.
    out = Json::array();
    if (text.empty() || text[0] != 'm') return false;
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] != '/') return false;
        ++i;
        std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        // "m/" and "m//0" fail here for want of a digit. The limit of ten digits also means that
        // stoull cannot overflow.
        if (i == start || i - start > 10) return false;
        std::uint64_t v = std::stoull(text.substr(start, i - start));
        if (v >= 0x80000000ull) return false;
        if (i < text.size() && (text[i] == '\'' || text[i] == 'h')) {
            // The hardened mark sets bit 31: 44' becomes 44 + 2147483648 = 2147483692. The check
            // above keeps the plain index below that bit, so the sum still fits in 32 bits.
            v += 0x80000000ull;
            ++i;
        }
        out.push_back(v);
    }
    return true;
}

}  // namespace

int run_device_command(const std::vector<std::string>& args, bool json) {
    g_json = json;
    std::vector<std::string> sims;
    std::vector<std::string> words;
    Json opts = Json::object();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i past it, so it is not read as an option itself:
        // "--device --json" makes "--json" the ID.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--sim") {
            if (!value(v)) return usage(), 2;
            sims.push_back(v);
        } else if (a == "--device") {
            if (!value(v)) return usage(), 2;
            opts["device"] = v;
        } else if (a == "--address") {
            if (!value(v)) return usage(), 2;
            opts["address"] = v;
        } else if (a == "--path") {
            if (!value(v)) return usage(), 2;
            Json p;
            if (!parse_path(v, p)) return fail("invalid path: " + v);
            opts["path"] = p;
        } else if (a == "--json") {
            g_json = true;
        } else if (a == "--help") {
            usage();
            return 0;
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) return usage(), 2;
    if (!sims.empty()) device::set_simulated_signers(sims);

    // The program added the device operations to its table at start-up.
    const OpTable& table = operation_table();
    OpContext ctx;
    const std::string& cmd = words[0];
    if (cmd == "list" && words.size() == 1) return print(table.call("listDevices", opts, ctx));
    if (cmd == "wallets" && words.size() == 1) return print(table.call("readDeviceWallets", opts, ctx));
    if (cmd == "show-address" && words.size() == 2) {
        const std::string& s = words[1];
        // The order matters: std::stoi runs last, on one to three digits, so it can neither throw
        // nor overflow.
        if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos || std::stoi(s) > 255)
            return fail("SLOT must be a number from 0 to 255");
        opts["slot"] = std::stoi(s);
        return print(table.call("showDeviceAddress", opts, ctx));
    }
    if (cmd == "sign" && words.size() == 2) {
        std::string text;
        if (words[1] == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::ifstream in(words[1], std::ios::binary);
            if (!in) return fail("cannot read " + words[1]);
            std::ostringstream ss;
            ss << in.rdbuf();
            text = ss.str();
        }
        Json draft = Json::parse(text, nullptr, false);
        if (draft.is_discarded() || !draft.is_object()) {
            // Parsing does not throw; text that is not JSON, or is JSON but no object, is passed
            // on unchanged as a string.
            draft = text;  // the bare blob
        } else if (!opts.contains("address") && draft.contains("address")) {
            // An address given with --address wins over the one in the draft file.
            opts["address"] = draft["address"];
        }
        if (!opts.contains("address")) return fail("an address is needed: --address ADDR");
        opts["draft"] = draft;
        return print(table.call("signWithDevice", opts, ctx));
    }
    usage();
    return 2;
}

}  // namespace pellacor
