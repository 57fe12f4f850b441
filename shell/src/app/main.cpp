// pellacor: the desktop wallet. Opens the window "Pellacor" around the
// interface stored in the program, or, with --web-host, serves the same
// interface and commands to a browser on 127.0.0.1 for automated tests.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include "assets.hpp"
#include "commands.hpp"
#include "handoff.hpp"
#include "pellacor/device/device_ops.hpp"
#include "devnet_launcher.hpp"
#include "opener.hpp"
#include "platform/platform.hpp"
#include "proxy.hpp"
#include "settings.hpp"
#include "vault_handler.hpp"
#include "web_host.hpp"

using namespace pellacor;
using namespace pellacor::shell;

namespace {

constexpr const char* kUsage =
    "Usage: pellacor [options] [START-ADDRESS]\n"
    "  START-ADDRESS          a hand-off request: pellacor://open?handoff=1&... or ?handoff=1&...\n"
    "                         (given to the running window when one is open)\n"
    "  --data-dir DIR         where wallet.json, cookies and settings live\n"
    "  --service-origin URL   explorer/API service origin (https://host[:port])\n"
    "  --explorer-url URL     explorer web address opened for addresses and transactions\n"
    "  --devnet               use the local explorer stand-in on 127.0.0.1 (started when present)\n"
    "  --web-host [--port N]  serve the interface on 127.0.0.1 for browser tests (prints its address)\n"
    "  --handoff QUERY        with --web-host: the start address's hand-off request\n"
    "  --signer-socket PATH   talk to a simulated hardware signer on PATH instead of USB (repeatable)\n"
    "  --devtools             enable the web inspector and console output\n"
    "  --report-ready         print a line once the first page has painted\n"
    "  --exit-when-ready      close the window once the first page has painted\n"
    "  --screenshot FILE      save the window as PNG once the first page has painted\n"
    "  --automation           let WebKitWebDriver drive the window (automated tests only: name it\n"
    "                         in the driver's webkitgtk:browserOptions args)\n"
    "  --version, --help\n";

// What the command line asked for. The optional fields tell "not given" from any given value,
// because main overrides a loaded setting just when its field is set; data_dir also decides
// whether application_id adds a suffix.
struct Options {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::string> service_origin;
    std::optional<std::string> explorer_url;
    bool devnet = false;
    bool web_host = false;
    int port = 0;
    bool devtools = false;
    bool report_ready = false;
    bool exit_when_ready = false;
    bool automation = false;
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::string> start_address;
    std::vector<std::string> signer_sockets;
};

// A repeated option overwrites its earlier value, except --signer-socket, which collects them, and
// the start address, where a second one is an error. Rules that involve two options wait until the
// loop is done, so their order on the command line does not matter.
Result<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference and steps it, so the loop skips the value returned. The next
        // argument is taken whatever it looks like: in "--data-dir --devnet" the directory is
        // "--devnet" and devnet stays off.
        auto value = [&](const char* name) -> Result<std::string> {
            if (i + 1 >= argc) return Err(std::string("Missing value for ") + name);
            return std::string(argv[++i]);
        };
        if (a == "--data-dir") {
            PELLACOR_ASSIGN(std::string v, value("--data-dir"));
            o.data_dir = v;
        } else if (a == "--service-origin") {
            PELLACOR_ASSIGN(std::string v, value("--service-origin"));
            o.service_origin = v;
        } else if (a == "--explorer-url") {
            PELLACOR_ASSIGN(std::string v, value("--explorer-url"));
            o.explorer_url = v;
        } else if (a == "--devnet") {
            o.devnet = true;
        } else if (a == "--web-host") {
            o.web_host = true;
        } else if (a == "--port") {
            PELLACOR_ASSIGN(std::string v, value("--port"));
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            // No digits leave end at the start and trailing text leaves it before the terminator,
            // so "" and "80x" are both refused. A number too large for long comes back from strtol
            // as LONG_MAX and fails the range test.
            if (end == v.c_str() || *end != '\0' || p < 0 || p > 65535) return Err("Invalid port: " + v);
            o.port = static_cast<int>(p);
        } else if (a == "--devtools") {
            o.devtools = true;
        } else if (a == "--report-ready") {
            o.report_ready = true;
        } else if (a == "--exit-when-ready") {
            o.exit_when_ready = true;
        } else if (a == "--automation") {
            o.automation = true;
        } else if (a == "--screenshot") {
            PELLACOR_ASSIGN(std::string v, value("--screenshot"));
            o.screenshot = v;
        } else if (a == "--handoff") {
            PELLACOR_ASSIGN(std::string v, value("--handoff"));
            // --handoff and the bare argument fill the same field, so giving one of each is
            // refused as well.
            if (o.start_address) return Err("Only one start address may be given");
            o.start_address = v;
        } else if (a == "--signer-socket") {
            PELLACOR_ASSIGN(std::string v, value("--signer-socket"));
            o.signer_sockets.push_back(v);
        } else if (a.rfind("--", 0) != 0 && !a.empty()) {
            if (o.start_address) return Err("Only one start address may be given");
            o.start_address = a;
        } else {
            return Err("Unknown option: " + a.substr(0, 64));
        }
    }
    if (o.port != 0 && !o.web_host) return Err("--port is only used with --web-host");
    if (o.automation && o.web_host) return Err("--automation is only used with the window");
    return o;
}

int fail(const std::string& text, int code = 1) {
    std::cerr << "pellacor: " << text << "\n";
    return code;
}

// Serves until SIGINT or SIGTERM arrives and then ends the process itself; it returns to main just
// when the port cannot be bound.
int run_web_host(CommandRouter& router, const std::string& csp, int port) {
    // Signals are taken by this thread alone, so the server threads never see them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A new thread inherits the mask of its creator, so this has to come before the server thread
    // starts. sigwait also needs the signals blocked; otherwise their default action could end the
    // process first.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    WebHost host(stored_assets(), router, csp);
    // Binding before the thread exists lets a failure become the exit code, and the address is
    // printed once the port is held.
    auto bound = host.bind(port);
    if (!bound.ok()) return fail(bound.error());
    std::thread server([&] { host.run(); });
    std::cout << "Pellacor web host: " << host.start_url() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    // Stop at once: no new requests or commands; a storage write or vault
    // message in progress completes first. Open keep-alive connections and
    // network transfers are not waited for.
    host.stop();
    router.shut_down();
    // _Exit runs no destructors, which avoids destroying the still joinable server thread (that
    // would call std::terminate), but it need not flush streams either, so they are flushed by
    // hand first.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

// One running program per data directory: the default directory has the
// application's own id; any other gets one derived from its path.
std::string application_id(const std::optional<std::filesystem::path>& flag, const std::filesystem::path& dir) {
    std::string id = APPLICATION_ID;
    if (!flag) return id;
    std::error_code ec;
    // Resolving links and dot segments gives different spellings of an existing directory one key,
    // so /tmp/a and /tmp/x/../a share an instance. The directory need not exist yet; if resolving
    // fails, the path as given is hashed instead.
    std::string key = std::filesystem::weakly_canonical(dir, ec).string();
    if (ec) key = dir.string();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(key.data(), key.size(), md, &n, EVP_sha256(), nullptr) != 1) return id;
    static const char* hex = "0123456789abcdef";
    // Adds "d" and the first 8 digest bytes as 16 hex digits, high half first: a byte 0x3f becomes
    // "3f". The leading letter keeps the new part from starting with a digit.
    id += ".d";
    for (unsigned i = 0; i < 8 && i < n; ++i) {
        id.push_back(hex[md[i] >> 4]);
        id.push_back(hex[md[i] & 15]);
    }
    return id;
}

}  // namespace

// Startup runs in a fixed order: options, settings and their overrides, the lists derived from
// them, the claim to be the one instance, then the services and the window or web host. The device
// module is added first because CommandRouter takes the operation table when it is built. The
// router points to services that are locals here, so they are declared before it and outlive it.
int main(int argc, char** argv) {
    // The hardware signer's operations join the core's in the one table.
    if (Status st = add_operation_module(register_device_ops); !st.ok()) return fail(st.error());
    // Help and version are recognised just as the sole argument, before settings or a display are
    // touched, so they also work where neither is usable.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << PRODUCT_NAME << " " << PRODUCT_VERSION << "\n";
        return 0;
    }
    // Keep GTK's own option parsing away from ours.
    auto parsed = parse_options(argc, argv);
    if (!parsed.ok()) {
        std::cerr << "pellacor: " << parsed.error() << "\n" << kUsage;
        return 2;
    }
    Options opt = std::move(parsed).value();

    std::filesystem::path data_dir = platform::data_directory(opt.data_dir);
    auto loaded = load_settings(data_dir);
    if (!loaded.ok()) return fail(loaded.error());
    Settings settings = std::move(loaded).value();
    settings.devnet = opt.devnet;
    if (opt.service_origin) settings.service_origin = *opt.service_origin;
    if (opt.explorer_url) settings.explorer_url = *opt.explorer_url;

    DevnetProcess devnet;
    if (opt.devnet) {
        std::filesystem::path bin = program_directory() / "pellacor-devnet";
        if (!opt.service_origin) {
            auto origin = devnet.start(bin);
            if (!origin.ok()) return fail(origin.error() + " (or give --service-origin http://127.0.0.1:PORT)");
            settings.service_origin = *origin;
            std::cerr << "pellacor: local explorer stand-in at " << *origin << "\n";
        }
        if (!opt.explorer_url) settings.explorer_url = settings.service_origin;
    }
    // Has to follow the overrides: the page's policy and the app config take this normalized form,
    // and the lists below are asked for after it is stored.
    auto origin = normalize_origin(settings.service_origin, settings.devnet);
    if (!origin.ok()) return fail(origin.error());
    settings.service_origin = *origin;

    auto proxy_list = settings.proxy_allow_list();
    if (!proxy_list.ok()) return fail(proxy_list.error());
    auto opener_list = settings.opener_allow_list();
    if (!opener_list.ok()) return fail(opener_list.error());

    // The hand-off request of the start address: only its query text is kept.
    HandoffInbox inbox;
    // Stays empty when the start address is not a valid request. That is reported but not fatal:
    // the program then starts as if none had been given.
    std::optional<std::string> start_query;
    if (opt.start_address) {
        auto q = handoff_query(*opt.start_address);
        if (q.ok())
            start_query = *q;
        else
            std::cerr << "pellacor: " << q.error() << "\n";
    }
    if (start_query) inbox.put(*start_query);

    // The signer's transport is the shell's choice, never the page's.
    device::set_simulated_signers(opt.signer_sockets);

    // Stays null with --web-host; the null is what later leaves save_dialog unset.
    std::unique_ptr<platform::Platform> platform;
    if (!opt.web_host) {
        platform = platform::make_platform();
        if (Status st = platform->init(argc, argv); !st.ok()) return fail(st.error());
        platform::Platform* p = platform.get();
        // A driven window runs alone: the driver talks to the process it started.
        bool first = opt.automation || p->claim_instance(application_id(opt.data_dir, data_dir), start_query,
                                       [p, &inbox](const std::string& text) {
                                           // Runs in the first instance, on the text a later start
                                           // sent. It goes through handoff_query here too rather
                                           // than relying on the sender, and a bad one is dropped
                                           // with nothing printed.
                                           auto q = handoff_query(text);
                                           if (!q.ok()) return;
                                           // Stored before signal_handoff, so a page that reacts
                                           // by asking for the request finds it.
                                           inbox.put(std::move(q).value());
                                           std::cerr << "pellacor: a later start handed over a request" << std::endl;
                                           p->signal_handoff();
                                       });
        if (!first) return 0;
    }

    // An empty data directory gives an empty cookie path rather than a relative ".cookies" in the
    // working directory.
    HttpProxy proxy({*proxy_list, data_dir.empty() ? std::filesystem::path() : data_dir / ".cookies"});
    UrlOpener opener(*opener_list, platform::open_in_browser);
    auto vault = make_vault_handler(data_dir);
    ShellServices services{data_dir, &proxy, &opener, vault.get()};
    services.config.version = PRODUCT_VERSION;
    services.config.service_origin = settings.service_origin;
    services.config.explorer_url = settings.explorer_url;
    services.config.opener_hosts = settings.effective_opener_hosts();
    services.config.devnet = settings.devnet;
    services.handoff = &inbox;
    if (platform) {
        platform::Platform* p = platform.get();
        // Set just when there is a window to hold the dialog. The router reports its presence to
        // the page as nativeSave and refuses save_file without it.
        services.save_dialog = [p](const std::string& name,
                                   std::function<void(std::optional<std::filesystem::path>)> done) {
            p->choose_save_path(name, std::move(done));
        };
    }
    // The services are moved from here, so each field has to be filled in above this line.
    CommandRouter router(std::move(services));
    const std::string csp = content_security_policy(settings.service_origin);

    if (opt.web_host) return run_web_host(router, csp, opt.port);

    platform::WindowConfig config;
    config.label = WINDOW_LABEL;
    config.title = PRODUCT_NAME;
    config.width = WINDOW_WIDTH;
    config.height = WINDOW_HEIGHT;
    config.min_width = WINDOW_MIN_WIDTH;
    config.min_height = WINDOW_MIN_HEIGHT;
    config.assets = &stored_assets();
    config.icons = &stored_icons();
    config.csp = csp;
    config.devtools = opt.devtools;
    config.automation = opt.automation;
    if (!data_dir.empty()) {
        // Created before the web engine does, so only the owner can read it.
        std::error_code ec;
        std::filesystem::create_directories(data_dir / "web", ec);
        // owner_all replaces the whole mode, so a directory left from an earlier run is also
        // reduced to owner access. The error_code forms keep a file system failure from throwing.
        std::filesystem::permissions(data_dir / "web", std::filesystem::perms::owner_all, ec);
        config.web_data_dir = data_dir / "web";
    }
    config.app_name = "pellacor";
    config.app_version = PRODUCT_VERSION;

    platform::Platform* p = platform.get();
    int exit_code = 0;
    platform::WindowHooks hooks;
    hooks.on_message = [&router](std::string_view text, std::function<void(Json)> reply) {
        router.dispatch_text(text, std::move(reply));
    };
    hooks.on_page_load = [&router] { router.page_loaded(); };
    hooks.on_external_navigation = [&opener](const std::string& url) {
        Status st = opener.open(url);
        if (!st.ok()) std::cerr << "pellacor: Unable to open link: " << st.error() << "\n";
    };
    // The order matters: report, then screenshot, then close, since the picture needs the window.
    // A page that did not become ready is still captured if --screenshot was given. It changes the
    // exit code just together with --exit-when-ready, while a failed screenshot sets it to 1 in
    // either case.
    hooks.on_ready = [&, p](double ms, bool ok) {
        if (!ok) {
            std::cerr << "pellacor: the page did not become ready within " << ms << " ms\n";
            if (opt.exit_when_ready) exit_code = 1;
        } else if (opt.report_ready || opt.exit_when_ready) {
            std::cout << "pellacor: page ready after " << ms << " ms" << std::endl;
        }
        if (opt.screenshot) {
            Status st = p->screenshot(*opt.screenshot);
            if (!st.ok()) {
                std::cerr << "pellacor: " << st.error() << "\n";
                exit_code = 1;
            }
        }
        if (opt.exit_when_ready) p->close_window();
    };
    if (Status st = platform->create_window(config, std::move(hooks)); !st.ok()) return fail(st.error());
    platform->run();
    return exit_code;
}
