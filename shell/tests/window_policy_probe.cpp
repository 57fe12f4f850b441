// Opens the window layer on a page that tries inline script, an inline event
// handler and eval(), and prints which of them ran (all must be blocked by
// the content-security policy sent with the page).

#include <iostream>

#include "assets.hpp"
#include "page_json.hpp"
#include "platform/platform.hpp"

namespace pellacor::shell {
// Shows the probe page in one window and turns the page's "result" message into printed lines and
// an exit code. main sets up the platform, the window and the message hook before entering run();
// the hook prints the outcome, sets the code to 0 and closes the window.
const AssetTable& policy_probe_assets();
}

using namespace pellacor::shell;

int main(int argc, char** argv) {
    auto platform = platform::make_platform();
    if (auto st = platform->init(argc, argv); !st.ok()) {
        std::cerr << st.error() << "\n";
        return 1;
    }
    platform::WindowConfig config;
    config.title = "policy probe";
    config.width = 400;
    config.height = 300;
    config.assets = &policy_probe_assets();
    config.csp = content_security_policy("https://api.harrowmere.io");
    platform::Platform* p = platform.get();
    // Stays 1 unless a result message arrives, so a page that never reports counts as a failure.
    int rc = 1;
    platform::WindowHooks hooks;
    // Captures rc and p by reference; both are locals of main and outlive run().
    hooks.on_message = [&](std::string_view text, std::function<void(platform::Json)> reply) {
        auto parsed = parse_page_json(text);
        if (!parsed.ok()) return reply(platform::Json{{"ok", false}, {"error", parsed.error()}});
        platform::Json msg = std::move(parsed).value();
        platform::Json args = msg.is_object() ? msg.value("args", platform::Json::object()) : platform::Json::object();
        if (msg.is_object() && msg.value("cmd", std::string()) == "result") {
            // A missing flag defaults to true and prints as 1, so an incomplete report cannot pass
            // for a blocked script.
            std::cout << "inline=" << args.value("inline", true) << " handler=" << args.value("handler", true)
                      << " eval=" << args.value("eval", true) << std::endl;
            std::cout << "deep=" << args.value("deep", std::string()) << "\nbig=" << args.value("big", std::string())
                      << std::endl;
            rc = 0;
            p->close_window();
        }
        reply(platform::Json{{"ok", true}, {"value", nullptr}});
    };
    if (auto st = platform->create_window(config, std::move(hooks)); !st.ok()) return 1;
    platform->run();
    return rc;
}
