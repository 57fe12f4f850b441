// pellacor-cli: the command-line wallet. It drives the same operation table
// and the same vault message handler as the desktop program, over the same
// data directory, so a terminal (or an offline machine) can do what the
// window does: create the vault, import wallets, inspect and sign blobs.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pellacor/common/json_bounded.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/common/paths.hpp"
#include "pellacor/common/registry.hpp"
#include "pellacor/common/secret.hpp"
#include "pellacor/device/cli_device.hpp"
#include "pellacor/device/device_ops.hpp"
#include "pellacor/messages/handler.hpp"
#include "pellacor/vault/password.hpp"

namespace {

using pellacor::Json;

// Reads the global options, finds the named command in a table and runs it, turning the outcome
// into an exit code. Most commands get a Session, which owns one vault handler, exchanges JSON
// messages with it and suspends the vault when the command ends; those that need keys call
// unlock() before any other vault message. Secrets arrive through SecretInput, one line per
// request, so the order of the reads is part of the command's interface. Failures travel up as
// CliError to report(), while "call" and "message" print their own answers and return the exit
// code directly.
const char* const kUsage =
    "usage: pellacor-cli [options] COMMAND [ARGS]\n"
    "\n"
    "options:\n"
    "  --data-dir DIR      wallet data directory (default: $PELLACOR_DATA_DIR, then\n"
    "                      $XDG_DATA_HOME/io.tavo.pellacor.desktop, then\n"
    "                      ~/.local/share/io.tavo.pellacor.desktop)\n"
    "  --password-fd N     read passwords (and, for import-wallet, the key) from file\n"
    "                      descriptor N, one per line, instead of the terminal\n"
    "  --json              machine-readable output\n"
    "  --version           print the version and exit\n"
    "\n"
    "commands:\n"
    "  status                       whether a vault exists and is unlocked\n"
    "  init                         create the vault (asks for a new password)\n"
    "  wallets                      list the vault's wallets\n"
    "  new-wallet NAME              create a wallet; shows its 24 words once\n"
    "  import-wallet NAME           import a recovery phrase or zprv key (asked for)\n"
    "  address NAME                 the wallet's receiving address\n"
    "  inspect FILE|-               describe a transaction blob\n"
    "  sign NAME FILE|- [--spend FIRST/LAST]...\n"
    "                               sign a blob (only the named spends with --spend)\n"
    "  to-raw FILE|-                convert a blob to the network's raw form\n"
    "  export NAME [--include-secrets]\n"
    "                               show a wallet's keys (private ones only on request)\n"
    "  log                          the vault's operation log\n"
    "  message [JSON|-]             send one vault message, or JSON lines from stdin\n"
    "  call OPERATION [JSON|-]      run one core operation with a JSON object\n"
    "  call --list                  list the core operations, one a line\n"
    "  device [--sim SOCKET]... list | wallets | show-address SLOT | sign FILE|-\n"
    "                               the hardware signer (pellacor-cli device --help)\n";

struct Options {
    std::optional<std::filesystem::path> data_dir;
    // A negative value means that secrets come from the terminal; SecretInput::read tests for fd
    // >= 0.
    int password_fd = -1;
    bool json = false;
};

// Compact output on one line. The replace handler puts a substitute character where a string holds
// invalid UTF-8; the default handler would throw there.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Prints an answer envelope on one line with "success" first.
void print_envelope(const Json& j) {
    // The object is written member by member because "success" must lead whatever order the object
    // keeps: {"error":"x","success":false} comes out as {"success":false,"error":"x"}. A "success"
    // that is not a boolean makes get<bool>() throw.
    std::string out;
    if (j.is_object() && j.contains("success")) {
        out = std::string("{\"success\":") + (j["success"].get<bool>() ? "true" : "false");
        for (const auto& [key, value] : j.items())
            if (key != "success") out.append(",").append(dump(key)).append(":").append(dump(value));
        out += "}";
    } else {
        // A value without a "success" member is printed unchanged.
        out = dump(j);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    // The flush hands each answer to a reader on a pipe as soon as it is written, not when the
    // buffer fills.
    std::fflush(stdout);
}

// Why a command failed: its text, and whether the command line itself is at
// fault (exit code 2, reported on standard error) or the work failed (exit
// code 1, reported as an answer envelope under --json).
struct CliError {
    std::string message;
    bool usage = false;
};

// Either a value or a CliError. Callers read error() for the text alone and failure() for the
// whole CliError, whose usage flag decides the exit code.
template <class T>
using CliResult = pellacor::Result<T, CliError>;
using CliStatus = pellacor::Result<void, CliError>;

CliError failed(std::string message) { return CliError{std::move(message), false}; }
// A command line this tool cannot run.
CliError usage_error(std::string message) { return CliError{std::move(message), true}; }

// ---- reading secrets -------------------------------------------------------

class SecretInput {
public:
    // The descriptor is kept for the life of the object, so successive reads take successive
    // lines: for import-wallet the first is the vault password and the second the key.
    explicit SecretInput(int fd) : fd_(fd) {}

    // One line from the password descriptor, or from the terminal with echo off.
    CliResult<pellacor::SecretBytes> read(const char* prompt) {
        // No prompt is written when a descriptor supplies the line.
        if (fd_ >= 0) return read_line(fd_);
        // The terminal is opened by name and standard input left alone, so "sign NAME -" can take
        // the blob from stdin and still ask for the password.
        int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (tty < 0) return failed("no terminal to read from; use --password-fd");
        (void)!::write(tty, prompt, std::strlen(prompt));
        termios old{};
        bool restore = ::tcgetattr(tty, &old) == 0;
        if (restore) {
            termios quiet = old;
            // Only ECHO is cleared. Line editing stays with the terminal, and read_line sees a
            // line once Enter is pressed. TCSAFLUSH also drops whatever was typed before the
            // prompt.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(tty, TCSAFLUSH, &quiet);
        }
        // The result is held rather than returned at once, so a failed read also passes through
        // the steps that restore the echo and close the terminal. The newline written afterwards
        // stands in for the Enter that was not echoed.
        CliResult<pellacor::SecretBytes> line = read_line(tty);
        if (restore) ::tcsetattr(tty, TCSAFLUSH, &old);
        (void)!::write(tty, "\n", 1);
        ::close(tty);
        return line;
    }

private:
    static CliResult<pellacor::SecretBytes> read_line(int fd) {
        // Reads one byte per call on purpose: a larger read could swallow the start of the next
        // line, and the following read_line on the same descriptor would then miss it.
        pellacor::SecretBytes line;
        char c;
        for (;;) {
            ssize_t n = ::read(fd, &c, 1);
            // End of input and a read error are treated alike. A last line without a newline still
            // counts, while no bytes at all is a failure. An empty line that does end in a newline
            // is returned as an empty secret.
            if (n <= 0) {
                if (line.empty()) return failed("no input");
                break;
            }
            if (c == '\n') break;
            line.append(reinterpret_cast<const std::uint8_t*>(&c), 1);
        }
        // Drops one carriage return, so a file with CRLF line ends gives "pw" for "pw\r\n".
        if (!line.empty() && line[line.size() - 1] == '\r') line.resize(line.size() - 1);
        c = 0;
        return line;
    }
    int fd_;
};

// A JSON string member holding a secret, wiped when the message is done.
void set_secret(Json& message, const char* member, const pellacor::SecretBytes& value) {
    // This makes an ordinary string copy outside SecretBytes. Move the message into Session::send,
    // which wipes the members "password" and "key"; a secret stored under another name would not
    // be wiped there, and a copied message would leave its own string behind.
    message[member] = std::string(value.view());
}
void wipe_member(Json& message, const char* member) {
    // get_ref reaches the string inside the JSON value itself; get would return a copy, and wiping
    // that would leave the original in place. Absent and non-string members are left alone.
    if (message.contains(member) && message[member].is_string())
        pellacor::secure_wipe(message[member].get_ref<std::string&>());
}

// ---- the session -----------------------------------------------------------

// Sends standard error to /dev/null while it lives.
class QuietStderr {
public:
    QuietStderr() {
        // Flushes first, so text buffered before the redirection still reaches the real standard
        // error.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Redirects only if the old descriptor was saved, since otherwise it could not be put
        // back. The change is made to descriptor 2 itself and so holds for the whole process, not
        // just for one stream or thread.
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        // Descriptor 2 now holds its own reference to /dev/null, so this one can go.
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        // Flushes while descriptor 2 still points at /dev/null; after the restore, buffered text
        // would come out on the real standard error.
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// One command's connection to the vault: the handler keeps the unlocked state between messages, so
// unlock() and the requests that depend on it must go through the same Session.
class Session {
public:
    explicit Session(const Options& opt)
        : ctx_{pellacor::resolve_data_dir(opt.data_dir)},
          handler_(pellacor::make_desktop_record_store(ctx_.data_dir)),
          input_(opt.password_fd) {}

    // Runs on each return path of a command, early failures included, so the suspend message is
    // sent whether or not the command succeeded.
    ~Session() {
        QuietStderr quiet;
        handler_.handle(Json{{"type", "vault:suspend"}});
    }

    // Sends one message; returns its data or the error text of its answer.
    CliResult<Json> send(Json message) {
        Json answer;
        {
            // The handler logs every failure on stderr; this tool reports it
            // once, in its own words.
            QuietStderr quiet;
            // The message is passed as a named object rather than moved, so that its secrets are
            // still here to be wiped on the next lines.
            answer = handler_.handle(message);
        }
        // Wiped before the answer is examined, so a refused message is cleared too.
        for (const char* m : {"password", "key"}) wipe_member(message, m);
        // An answer without "success" counts as a failure, and one without "error" gets a general
        // text.
        if (!answer.value("success", false)) return failed(answer.value("error", std::string("Vault operation failed")));
        // A successful answer without data gives a null JSON value, which is enough for callers
        // that only check success.
        return answer.contains("data") ? answer["data"] : Json();
    }

    // Reads the password, sends vault:unlock and returns its data, from which cmd_wallets takes
    // the wallet list. Two known error texts are replaced by plainer ones; they are matched whole,
    // so a change of wording in the core would let the core's text through here.
    CliResult<Json> unlock() {
        PELLACOR_ASSIGN(pellacor::SecretBytes password, input_.read("Vault password: "));
        Json message{{"type", "vault:unlock"}};
        set_secret(message, "password", password);
        // Progress goes to standard error, which keeps standard output free for the command's
        // result.
        std::fputs("Unlocking the vault (deriving the key from the password)...\n", stderr);
        std::fflush(stderr);
        CliResult<Json> data = send(std::move(message));
        // The core's texts stay in the JSON interfaces; people get plain words.
        if (!data.ok() && data.error() == "failed to unwrap VMK") return failed("wrong password");
        if (!data.ok() && data.error() == "Vault data missing")
            return failed("there is no vault yet (run 'pellacor-cli init')");
        return data;
    }

    // The same reader unlock() uses, so a command's own questions continue the one sequence of
    // lines.
    SecretInput& input() { return input_; }
    pellacor::OpContext& ctx() { return ctx_; }

private:
    // Must stay declared before handler_: members are initialized in declaration order, and the
    // handler's record store is built from ctx_.data_dir.
    pellacor::OpContext ctx_;
    pellacor::VaultMessageHandler handler_;
    SecretInput input_;
};

// Returns the text as it stands, including a line break at its end; nothing is decoded or trimmed
// here. "-" reads standard input to its end, so it can supply only one blob per run.
CliResult<std::string> read_blob(const std::string& source) {
    std::string text;
    if (source == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(source, std::ios::binary);
        if (!in) return failed("cannot read " + source);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

// JSON from the command line or stdin: bounded in depth and size; a text
// that breaks a bound is refused with the bound's own text, other bad text
// with `invalid_text`.
pellacor::Result<Json> parse_input(const std::string& text, const char* invalid_text) {
    auto parsed = pellacor::parse_json_bounded(text);
    // rfind with position 0 is a prefix test. Errors that begin with JSON_ERR_INVALID become the
    // caller's text, and others, such as a broken bound, are returned unchanged.
    if (!parsed.ok() && parsed.error().rfind(pellacor::JSON_ERR_INVALID, 0) == 0) return pellacor::Err(invalid_text);
    return parsed;
}

// Checks the minimum only; what to do with further words is left to the command. Commands call
// this before asking for a password, so an incomplete command line fails at once.
CliStatus need_args(const std::vector<std::string>& rest, std::size_t n, const char* usage) {
    if (rest.size() < n) return usage_error(std::string("usage: pellacor-cli ") + usage);
    return {};
}

// ---- commands ----------------------------------------------------------------

CliResult<int> cmd_call(const std::vector<std::string>& rest, pellacor::OpContext& ctx) {
    PELLACOR_TRY(need_args(rest, 1, "call OPERATION [JSON|-]"));
    if (rest[0] == "--list") {
        const std::pair<pellacor::OpGroup, const char*> groups[] = {
            {pellacor::OpGroup::Wallet, "vault, keys and signing (arguments carry the vault record and key)"},
            {pellacor::OpGroup::Stateless, "stateless: transactions, blobs, addresses, fees"},
            {pellacor::OpGroup::Storage, "the desktop key-value file in the data directory"},
            {pellacor::OpGroup::Diagnostic, "diagnostics and fixtures"},
            {pellacor::OpGroup::Device, "the hardware signer"},
        };
        for (const auto& [group, text] : groups)
            for (const std::string& name : pellacor::operation_table().names(group)) {
                // Pads the name to 32 columns: a 7-letter name gets 25 spaces, and one of 32
                // letters or more still gets a single space to separate it from the text.
                std::string pad(name.size() < 32 ? 32 - name.size() : 1, ' ');
                std::cout << name << pad << text << "\n";
            }
        return 0;
    }
    // An operation called without arguments receives an empty object.
    std::string text = "{}";
    if (rest.size() >= 2 && rest[1] == "-") {
        PELLACOR_ASSIGN(text, read_blob("-"));
    } else if (rest.size() >= 2) {
        text = rest[1];
    }
    auto args = parse_input(text, "Invalid JSON arguments");
    if (!args.ok()) {
        // Printed as an envelope even without --json, because every other answer of an operation
        // has that form. Returning 1 as a value keeps report() from printing it again.
        print_envelope(Json{{"success", false}, {"error", args.error()}});
        return 1;
    }
    Json answer = pellacor::operation_table().call(rest[0], *args, ctx);
    print_envelope(answer);
    return answer.value("success", false) ? 0 : 1;
}

int cmd_message(const std::vector<std::string>& rest, const Options& opt) {
    // Every answer, failures included, is printed on standard output; the
    // handler's own log of each failure would print it a second time.
    QuietStderr quiet;
    pellacor::OpContext ctx{pellacor::resolve_data_dir(opt.data_dir)};
    // The worker is declared after the QuietStderr and so destroyed before it, which keeps
    // standard error silent while the worker shuts down.
    pellacor::VaultWorker worker(std::make_unique<pellacor::VaultMessageHandler>(
        pellacor::make_desktop_record_store(ctx.data_dir)));
    auto answer_one = [&](const std::string& text) {
        auto message = parse_input(text, "Invalid JSON message");
        if (!message.ok()) return Json{{"success", false}, {"error", message.error()}};
        return worker.post(std::move(message).value()).get();
    };
    bool all_ok = true;
    if (rest.empty() || rest[0] == "-") {
        // A stream: every line is posted at once, answers come back in order.
        std::vector<std::future<Json>> pending;
        std::string line;
        while (std::getline(std::cin, line)) {
            // Blank lines are skipped and produce no answer, so a client should count answers
            // against its non-blank lines.
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto message = parse_input(line, "Invalid JSON message");
            // The line may hold a password, and the parsed message is all that is needed from here
            // on.
            pellacor::secure_wipe(line);
            if (!message.ok()) {
                // A line that does not parse gets a future that is already fulfilled, which holds
                // its place in the queue. With good, bad, good as input, the error comes out as
                // the second answer.
                std::promise<Json> p;
                p.set_value(Json{{"success", false}, {"error", message.error()}});
                pending.push_back(p.get_future());
            } else {
                pending.push_back(worker.post(std::move(message).value()));
            }
        }
        for (auto& f : pending) {
            // Printing starts only after standard input has ended. A failed answer sets the exit
            // code to 1 but does not stop the remaining answers from being printed.
            Json answer = f.get();
            all_ok = all_ok && answer.value("success", false);
            print_envelope(answer);
        }
    } else {
        Json answer = answer_one(rest[0]);
        all_ok = answer.value("success", false);
        print_envelope(answer);
    }
    // get() waits until the suspend message has been answered, so it is finished before the worker
    // goes out of scope.
    worker.post(Json{{"type", "vault:suspend"}}).get();
    return all_ok ? 0 : 1;
}

void print_wallets(const Json& wallets, bool json) {
    if (json) {
        std::cout << dump(wallets) << "\n";
        return;
    }
    if (wallets.empty()) std::cout << "(no wallets)\n";
    for (const auto& w : wallets) std::cout << w.value("nickname", "") << "\t" << w.value("publicKey", "") << "\n";
}

// Nicks as NOCK (65,536 nicks each), exact, trailing zeros removed.
std::string nock_text(std::uint64_t nicks) {
    // Uses integers throughout, so no amount is rounded. For 98304 nicks the whole part is 1 and
    // the remainder 32768.
    std::string out = std::to_string(nicks / 65536);
    std::uint64_t frac = nicks % 65536;
    if (frac) {
        // 65536 = 2^16: every fraction has at most 16 decimal digits.
        std::string digits;
        // Long division, one decimal digit a turn: 32768 * 10 / 65536 gives 5 with remainder 0,
        // hence "1.5 NOCK". Stopping at remainder 0 is what leaves out trailing zeros. One nick
        // needs all 16 digits, 0.0000152587890625.
        for (int i = 0; i < 16 && frac; ++i) {
            frac *= 10;
            digits.push_back(static_cast<char>('0' + frac / 65536));
            frac %= 65536;
        }
        out += "." + digits;
    }
    return out + " NOCK";
}

std::string amount_text(const Json& nicks) {
    // Anything other than an unsigned integer is shown as its JSON text rather than converted, so
    // an unexpected value stays visible. 65536 becomes "65536 nicks (1 NOCK)".
    if (!nicks.is_number_unsigned()) return dump(nicks);
    const std::uint64_t n = nicks.get<std::uint64_t>();
    return std::to_string(n) + " nicks (" + nock_text(n) + ")";
}

// The recipient of an output: the address when its lock is the standard
// lock of one key, else the lock root.
std::string recipient_text(const Json& o) {
    if (o.contains("lock") && o["lock"].is_object() && o["lock"].contains("pkh")) {
        const Json& pkh = o["lock"]["pkh"];
        const Json& hashes = pkh.value("pubkeyHashes", Json::array());
        // One signature from a single key hash is the standard lock, and that hash is shown as the
        // address.
        if (pkh.value("m", 0) == 1 && hashes.size() == 1) return std::string("to ") + hashes[0].get<std::string>();
        // Other key locks list the threshold and all hashes; m = 2 with three hashes reads "to 2
        // of {a, b, c}".
        std::string text = std::string("to ") + std::to_string(pkh.value("m", 0)) + " of {";
        for (std::size_t i = 0; i < hashes.size(); ++i) text += (i ? ", " : "") + hashes[i].get<std::string>();
        return text + "}";
    }
    return std::string("to lock root ") + o.value("lockRoot", "") + " (the output does not name its address)";
}

void print_inspection(const Json& d, bool json) {
    if (json) {
        std::cout << dump(d) << "\n";
        return;
    }
    std::cout << "format:  " << d.value("format", "") << "\n";
    std::cout << "tx id:   " << d.value("txId", "") << "\n";
    // A missing fee is reported as such, not as zero.
    std::cout << "fee:     " << (d.contains("feePaid") ? amount_text(d["feePaid"]) : "not stated") << "\n";
    // value() returns a new JSON value; binding it to a const reference keeps it alive until the
    // function ends. A missing member yields an empty list.
    const Json& spends = d.value("spends", Json::array());
    std::cout << "notes spent: " << spends.size() << "\n";
    for (const auto& s : spends) {
        std::cout << "  " << s.value("name", "") << "  "
                  << (s.value("isFullySigned", false) ? "fully signed" : "needs signatures") << " (signatures: "
                  << s.value("signedBy", Json::array()).size() << ")\n";
    }
    const Json& outputs = d.value("outputs", Json::array());
    std::cout << "outputs: " << outputs.size() << "\n";
    for (const auto& o : outputs) std::cout << "  " << amount_text(o["gift"]) << "  " << recipient_text(o) << "\n";
}

// ---- commands ----------------------------------------------------------------

CliResult<int> cmd_status(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    // Never unlocks, so it asks for no password, and a vault that exists is always reported as
    // locked for this session.
    PELLACOR_ASSIGN(const Json s, session.send(Json{{"type", "vault:status"}}));
    if (opt.json) std::cout << dump(s) << "\n";
    else std::cout << (s.value("exists", false) ? "vault: present, locked" : "vault: none (run 'pellacor-cli init')") << "\n";
    return 0;
}

CliResult<int> cmd_init(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    PELLACOR_ASSIGN(pellacor::SecretBytes password,
                    session.input().read("New vault password (at least 8 characters): "));
    // The same rule the vault applies, checked before asking again.
    if (auto rule = pellacor::vault::check_new_password(password.view()); !rule.ok()) return failed(rule.error());
    // Repeating guards against typing errors and is asked only at the terminal; a descriptor
    // supplies the new password once.
    if (opt.password_fd < 0) {
        PELLACOR_ASSIGN(pellacor::SecretBytes again, session.input().read("Repeat the password: "));
        if (!pellacor::constant_time_equal(password.span(), again.span())) return failed("Passwords do not match");
    }
    Json message{{"type", "vault:newVault"}};
    set_secret(message, "password", password);
    PELLACOR_TRY(session.send(std::move(message)));
    std::cout << (opt.json ? "{\"created\":true}" : "Vault created.") << "\n";
    return 0;
}

CliResult<int> cmd_log(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    PELLACOR_ASSIGN(Json data, session.send(Json{{"type", "vault:showLogs"}}));
    // If the answer has no "logs", the lookup yields null: the text form then prints nothing and
    // --json prints null.
    const Json& logs = data["logs"];
    if (opt.json) std::cout << dump(logs) << "\n";
    else
        for (const auto& e : logs) std::cout << dump(e["timestamp"]) << "\t" << e.value("operation", "") << "\n";
    return 0;
}

CliResult<int> cmd_inspect(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    PELLACOR_TRY(need_args(rest, 1, "inspect FILE|-"));
    PELLACOR_ASSIGN(std::string blob, read_blob(rest[0]));
    PELLACOR_ASSIGN(const Json d, session.send(Json{{"type", "vault:inspectTxJam"}, {"base64Jam", std::move(blob)}}));
    print_inspection(d, opt.json);
    return 0;
}

CliResult<int> cmd_to_raw(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    PELLACOR_TRY(need_args(rest, 1, "to-raw FILE|-"));
    PELLACOR_ASSIGN(std::string blob, read_blob(rest[0]));
    PELLACOR_ASSIGN(const Json raw, session.send(Json{{"type", "vault:toRawTxJam"}, {"base64Jam", std::move(blob)}}));
    // The answer's data is the blob text itself, so --json wraps it in an object under
    // "base64Jam".
    std::cout << (opt.json ? dump(Json{{"base64Jam", raw}}) : raw.get<std::string>()) << "\n";
    return 0;
}

CliResult<int> cmd_wallets(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    // The unlock answer already carries the wallet list, so no second message is needed.
    PELLACOR_ASSIGN(Json vault, session.unlock());
    print_wallets(vault["wallets"], opt.json);
    return 0;
}

CliResult<int> cmd_address(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    PELLACOR_TRY(need_args(rest, 1, "address NAME"));
    PELLACOR_TRY(session.unlock());
    PELLACOR_ASSIGN(Json data, session.send(Json{{"type", "vault:getPubkey"}, {"nickname", rest[0]}}));
    const Json& w = data["wallet"];
    std::cout << (opt.json ? dump(w) : w.value("publicKey", "")) << "\n";
    return 0;
}

// new-wallet (generate) or import-wallet.
CliResult<int> cmd_add_wallet(Session& session, const std::vector<std::string>& rest, const Options& opt,
                              bool generate) {
    PELLACOR_TRY(need_args(rest, 1, "new-wallet|import-wallet NAME"));
    PELLACOR_TRY(session.unlock());
    pellacor::SecretBytes key;
    Json words;
    if (generate) {
        // The words are joined with single spaces into one phrase and then imported the same way
        // as a phrase the user types.
        PELLACOR_ASSIGN(Json generated, session.send(Json{{"type", "vault:generateKey"}}));
        words = std::move(generated["mnemonic"]);
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i) key.append(" ");
            key.append(words[i].get<std::string>());
        }
    } else {
        PELLACOR_ASSIGN(key, session.input().read("Recovery phrase or zprv key: "));
    }
    Json message{{"type", "vault:importWallet"}, {"nickname", rest[0]}};
    set_secret(message, "key", key);
    // The import comes before the words are shown, so nobody is told to write down words for a
    // wallet that could not be stored.
    PELLACOR_ASSIGN(Json data, session.send(std::move(message)));
    const Json& w = data["wallet"];
    if (generate) {
        // The words go to the terminal itself, never into a redirected output.
        int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
        int out = tty >= 0 ? tty : STDERR_FILENO;
        std::string text = "Write these 24 words down and keep them offline; they are shown only once:\n";
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Numbers below 10 get a leading space so that the words line up: " 9. " above "10. ".
            text += (i + 1 < 10 ? " " : "") + std::to_string(i + 1) + ". " + words[i].get<std::string>() + "\n";
            pellacor::secure_wipe(words[i].get_ref<std::string&>());
        }
        (void)!::write(out, text.data(), text.size());
        pellacor::secure_wipe(text);
        if (tty >= 0) ::close(tty);
    }
    if (opt.json) std::cout << dump(w) << "\n";
    else std::cout << "Wallet " << w.value("nickname", "") << ": " << w.value("publicKey", "") << "\n";
    return 0;
}

CliResult<int> cmd_sign(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    PELLACOR_TRY(need_args(rest, 2, "sign NAME FILE|- [--spend FIRST/LAST]..."));
    Json spends = Json::array();
    for (std::size_t i = 2; i < rest.size(); ++i) {
        // The increment consumes the value after --spend. A --spend at the very end has no value
        // and falls through to the usage error.
        if (rest[i] == "--spend" && i + 1 < rest.size()) spends.push_back(rest[++i]);
        else return usage_error("unknown argument " + rest[i] + "\nusage: pellacor-cli sign NAME FILE|- [--spend FIRST/LAST]...");
    }
    // The blob is read before the vault is unlocked, so a wrong file name fails before the
    // password is asked for and the key derived.
    PELLACOR_ASSIGN(std::string blob, read_blob(rest[1]));
    PELLACOR_TRY(session.unlock());
    // Without --spend the message asks for every spend the wallet can sign; otherwise the
    // selection is sent along under its own message type.
    Json message{{"type", spends.empty() ? "vault:signTxJam" : "vault:signTxJamSelected"},
                 {"nickname", rest[0]},
                 {"base64Jam", blob}};
    if (!spends.empty()) message["selectedSpends"] = spends;
    PELLACOR_ASSIGN(const Json r, session.send(std::move(message)));
    // Nothing signed is a failure, not a blob to pass on.
    if (!r.contains("spendsSigned") || !r["spendsSigned"].is_number_unsigned() || r["spendsSigned"].get<std::uint64_t>() == 0)
        return failed("wallet " + rest[0] + " owns none of the " + (spends.empty() ? "" : "selected ") +
                      "spends of this transaction; nothing was signed");
    if (opt.json) {
        std::cout << dump(r) << "\n";
    } else {
        // Only the signed blob goes to standard output, so it can be redirected straight into a
        // file; the summary goes to standard error.
        std::cout << r.value("base64Tx", "") << "\n";
        std::cerr << "signed " << dump(r["spendsSigned"]) << " spend(s) of " << r.value("txId", "") << "\n";
    }
    return 0;
}

CliResult<int> cmd_export(Session& session, const std::vector<std::string>& rest, const Options& opt) {
    PELLACOR_TRY(need_args(rest, 1, "export NAME [--include-secrets]"));
    bool secrets = rest.size() >= 2 && rest[1] == "--include-secrets";
    // The export asks for the password again; the one typed to unlock serves.
    PELLACOR_ASSIGN(pellacor::SecretBytes password, session.input().read("Vault password: "));
    // Unlocks by hand instead of through Session::unlock, because the password is needed a second
    // time for the export request.
    Json unlock{{"type", "vault:unlock"}};
    set_secret(unlock, "password", password);
    PELLACOR_TRY(session.send(std::move(unlock)));
    if (secrets) {
        // The confirmation goes through the same reader as the password, so with --password-fd the
        // line after the password must be exactly "yes".
        PELLACOR_ASSIGN(pellacor::SecretBytes answer,
                        session.input().read(
                            "This prints the wallet's private keys and recovery phrase. Type 'yes' to continue: "));
        if (answer.view() != "yes") return failed("export cancelled");
        std::fputs("Warning: the output holds this wallet's private keys and recovery phrase. Anyone who sees "
                   "them can spend its funds: keep the output off screens, logs and shared files.\n",
                   stderr);
    }
    Json request{{"type", "vault:exportWallet"}, {"nickname", rest[0]}};
    set_secret(request, "password", password);
    PELLACOR_ASSIGN(Json data, session.send(std::move(request)));
    Json& w = data["wallet"];
    if (!secrets) {
        // The members are overwritten before they are erased, since erasing alone releases the
        // memory with its contents intact. This happens before any printing, so both output forms
        // see only what is left.
        for (const char* m : {"privateKey", "extendedPrivateKey"}) wipe_member(w, m);
        w.erase("privateKey");
        w.erase("extendedPrivateKey");
        if (w.contains("seedphrase") && w["seedphrase"].is_array())
            for (auto& word : w["seedphrase"]) pellacor::secure_wipe(word.get_ref<std::string&>());
        w.erase("seedphrase");
    }
    if (opt.json) {
        // Kept in a named string so that it can be wiped after printing; with --include-secrets it
        // holds the private keys.
        std::string out = dump(w);
        std::cout << out << "\n";
        pellacor::secure_wipe(out);
    } else {
        // Prints the members that are present, so without --include-secrets only the two public
        // keys appear.
        for (const char* m : {"publicKey", "extendedPublicKey", "privateKey", "extendedPrivateKey"})
            if (w.contains(m)) std::cout << m << ": " << w[m].get<std::string>() << "\n";
        if (w.contains("seedphrase") && w["seedphrase"].is_array()) {
            std::cout << "seedphrase:";
            for (const auto& word : w["seedphrase"]) std::cout << " " << word.get<std::string>();
            std::cout << "\n";
        }
    }
    for (const char* m : {"privateKey", "extendedPrivateKey"}) wipe_member(w, m);
    return 0;
}

// A command: its arguments after the name, and the global options. It gives
// the exit code of a command that ran, or why it could not run.
using Command = std::function<CliResult<int>(const std::vector<std::string>& rest, const Options& opt)>;

// A command that talks to the vault through a session of its own.
Command with_session(CliResult<int> (*fn)(Session&, const std::vector<std::string>&, const Options&)) {
    // The Session is built when the command runs, not when the table is, and it is destroyed after
    // fn has returned, which is when the suspend message goes out.
    return [fn](const std::vector<std::string>& rest, const Options& opt) {
        Session session(opt);
        return fn(session, rest, opt);
    };
}

const pellacor::Registry<Command>& commands() {
    // Built on the first call and kept for the rest of the run, so pointers returned by find()
    // stay usable.
    static const pellacor::Registry<Command> r{
        {"message", cmd_message},
        {"device", [](const std::vector<std::string>& rest, const Options& opt) -> CliResult<int> {
             // Only --json is handed on; the data directory and password descriptor do not reach
             // the device commands.
             return pellacor::run_device_command(rest, opt.json);
         }},
        {"call", [](const std::vector<std::string>& rest, const Options& opt) {
             pellacor::OpContext ctx{pellacor::resolve_data_dir(opt.data_dir)};
             return cmd_call(rest, ctx);
         }},
        {"status", with_session(cmd_status)},
        {"init", with_session(cmd_init)},
        {"log", with_session(cmd_log)},
        {"inspect", with_session(cmd_inspect)},
        {"to-raw", with_session(cmd_to_raw)},
        // These need the unlocked vault.
        {"wallets", with_session(cmd_wallets)},
        {"address", with_session(cmd_address)},
        {"new-wallet", with_session([](Session& s, const std::vector<std::string>& rest, const Options& opt) {
             // The lambda captures nothing, which lets it convert to the plain function pointer
             // that with_session takes; adding a capture would stop this from compiling.
             return cmd_add_wallet(s, rest, opt, true);
         })},
        {"import-wallet", with_session([](Session& s, const std::vector<std::string>& rest, const Options& opt) {
             return cmd_add_wallet(s, rest, opt, false);
         })},
        {"sign", with_session(cmd_sign)},
        {"export", with_session(cmd_export)},
    };
    return r;
}

CliResult<int> run(const std::string& command, const std::vector<std::string>& rest, const Options& opt) {
    const Command* cmd = commands().find(command);
    if (cmd == nullptr) return usage_error("unknown command " + command + "\n" + kUsage);
    return (*cmd)(rest, opt);
}

// Reports why a command failed; returns the exit code.
int report(const CliError& e, const Options& opt) {
    // Usage errors go to standard error even under --json, so a script should check for exit code
    // 2 before parsing the output.
    if (e.usage) {
        std::fprintf(stderr, "pellacor-cli: %s\n", e.message.c_str());
        return 2;
    }
    if (opt.json) print_envelope(Json{{"success", false}, {"error", e.message}});
    else std::fprintf(stderr, "pellacor-cli: %s\n", e.message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The hardware signer's operations join the core's in the one table.
    if (!pellacor::add_operation_module(pellacor::register_device_ops).ok()) return 1;
    Options opt;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    // Global options must come before the command: the first word without a leading "--" ends the
    // loop, and everything after it belongs to the command. That is how "sign" receives its own
    // --spend.
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        const std::string& a = args[i];
        // Without a following value the option matches neither this branch nor a later one and is
        // reported as unknown.
        if (a == "--data-dir" && i + 1 < args.size()) {
            opt.data_dir = args[i + 1];
            i += 2;
        } else if (a == "--password-fd" && i + 1 < args.size()) {
            const std::string& v = args[i + 1];
            // Digits only and at most six of them, so atoi stays within int (999999 at most) and a
            // negative number, which would mean the terminal, is refused.
            if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) {
                std::fprintf(stderr, "pellacor-cli: --password-fd needs a descriptor number\n%s", kUsage);
                return 2;
            }
            opt.password_fd = std::atoi(v.c_str());
            i += 2;
        } else if (a == "--json") {
            opt.json = true;
            ++i;
        } else if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("pellacor-cli %s\n", PELLACOR_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "pellacor-cli: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (i >= args.size()) {
        // No command is an error, so the usage goes to standard error with exit code 2, whereas
        // --help prints it to standard output and returns 0.
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    try {
        CliResult<int> code = run(command, rest, opt);
        // Passes failure() and not just the text, because report() needs the usage flag to choose
        // between exit codes 1 and 2.
        return code.ok() ? *code : report(code.failure(), opt);
    } catch (const std::exception& e) {
        // What a library throws (a JSON answer of an unexpected shape, memory).
        std::fprintf(stderr, "pellacor-cli: %s\n", e.what());
        return 1;
    }
}
