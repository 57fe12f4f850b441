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

#include "assets.hpp"
#include "commands.hpp"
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
    "Usage: pellacor [options]\n"
    "  --data-dir DIR         where wallet.json, cookies and settings live\n"
    "  --service-origin URL   explorer/API service origin (https://host[:port])\n"
    "  --explorer-url URL     explorer web address opened for addresses and transactions\n"
    "  --devnet               use the local explorer stand-in on 127.0.0.1 (started when present)\n"
    "  --web-host [--port N]  serve the interface on 127.0.0.1 for browser tests (prints its address)\n"
    "  --devtools             enable the web inspector and console output\n"
    "  --report-ready         print a line once the first page has painted\n"
    "  --exit-when-ready      close the window once the first page has painted\n"
    "  --screenshot FILE      save the window as PNG once the first page has painted\n"
    "  --version, --help\n";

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
    std::optional<std::filesystem::path> screenshot;
};

Result<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
            if (end == v.c_str() || *end != '\0' || p < 0 || p > 65535) return Err("Invalid port: " + v);
            o.port = static_cast<int>(p);
        } else if (a == "--devtools") {
            o.devtools = true;
        } else if (a == "--report-ready") {
            o.report_ready = true;
        } else if (a == "--exit-when-ready") {
            o.exit_when_ready = true;
        } else if (a == "--screenshot") {
            PELLACOR_ASSIGN(std::string v, value("--screenshot"));
            o.screenshot = v;
        } else {
            return Err("Unknown option: " + a);
        }
    }
    if (o.port != 0 && !o.web_host) return Err("--port is only used with --web-host");
    return o;
}

int fail(const std::string& text, int code = 1) {
    std::cerr << "pellacor: " << text << "\n";
    return code;
}

int run_web_host(CommandRouter& router, const std::string& csp, int port) {
    // Signals are taken by this thread alone, so the server threads never see them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    WebHost host(stored_assets(), router, csp);
    auto bound = host.bind(port);
    if (!bound.ok()) return fail(bound.error());
    std::thread server([&] { host.run(); });
    std::cout << "Pellacor web host: " << host.start_url() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    host.stop();
    server.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
    auto origin = normalize_origin(settings.service_origin, settings.devnet);
    if (!origin.ok()) return fail(origin.error());
    settings.service_origin = *origin;

    auto proxy_list = settings.proxy_allow_list();
    if (!proxy_list.ok()) return fail(proxy_list.error());
    auto opener_list = settings.opener_allow_list();
    if (!opener_list.ok()) return fail(opener_list.error());

    HttpProxy proxy({*proxy_list, data_dir.empty() ? std::filesystem::path() : data_dir / ".cookies"});
    UrlOpener opener(*opener_list, platform::open_in_browser);
    auto vault = make_vault_handler(data_dir);
    CommandRouter router({data_dir, &proxy, &opener, vault.get()});
    const std::string csp = content_security_policy(settings.service_origin);

    if (opt.web_host) return run_web_host(router, csp, opt.port);

    auto platform = platform::make_platform();
    if (Status st = platform->init(argc, argv); !st.ok()) return fail(st.error());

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

    platform::Platform* p = platform.get();
    int exit_code = 0;
    platform::WindowHooks hooks;
    hooks.on_message = [&router](const std::string& cmd, const Json& args, std::function<void(Json)> reply) {
        router.dispatch(cmd, args, std::move(reply));
    };
    hooks.on_page_load = [&router] { router.page_loaded(); };
    hooks.on_external_navigation = [&opener](const std::string& url) {
        Status st = opener.open(url);
        if (!st.ok()) std::cerr << "pellacor: Unable to open link: " << st.error() << "\n";
    };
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
