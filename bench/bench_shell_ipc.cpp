// IPC round trip of a no-op command in the real window layer: a page served
// from the program's scheme sends "ping" through the WebKit message channel
// and awaits each reply; the mean round trip is printed in microseconds.
// Run under a display (xvfb-run -a build/bench/bench_shell_ipc).

#include <iostream>

#include "commands.hpp"
#include "platform/platform.hpp"

namespace pellacor::shell {
const AssetTable& bench_ipc_assets();
}

using namespace pellacor::shell;

int main(int argc, char** argv) {
    auto platform = platform::make_platform();
    if (auto st = platform->init(argc, argv); !st.ok()) {
        std::cerr << st.error() << "\n";
        return 1;
    }
    CommandRouter router({{}, nullptr, nullptr, nullptr});
    platform::WindowConfig config;
    config.title = "IPC bench";
    config.width = 400;
    config.height = 300;
    config.assets = &bench_ipc_assets();
    config.csp = content_security_policy("");
    platform::Platform* p = platform.get();
    int rc = 1;
    platform::WindowHooks hooks;
    hooks.on_message = [&](std::string_view text, std::function<void(Json)> reply) {
        Json msg = Json::parse(text, nullptr, false);
        if (msg.is_object() && msg.value("cmd", std::string()) == "result") {
            const Json args = msg.value("args", Json::object());
            std::cout << "ipc_round_trip_us " << args.value("us", 0.0) << " over " << args.value("rounds", 0)
                      << " rounds" << std::endl;
            rc = 0;
            reply(reply_ok(nullptr));
            p->close_window();
            return;
        }
        router.dispatch_text(text, std::move(reply));
    };
    if (auto st = platform->create_window(config, std::move(hooks)); !st.ok()) return 1;
    platform->run();
    return rc;
}
