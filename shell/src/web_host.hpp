#pragma once
// The headless web host, for automated browser tests: the stored assets and
// the same IPC commands over HTTP on 127.0.0.1. Every request must carry the
// per-run token (as the "token" query of the first page load, which turns it
// into a same-site cookie); IPC calls must also come from the host's own
// origin. Started only by `pellacor --web-host`.

#include <memory>
#include <string>

#include "assets.hpp"
#include "commands.hpp"
#include "pellacor/common/result.hpp"

namespace httplib {
class Server;
}

namespace pellacor::shell {

inline constexpr const char* WEB_HOST_IPC_PATH = "/__pellacor/ipc";
inline constexpr const char* WEB_HOST_COOKIE = "pellacor_host";

class WebHost {
public:
    WebHost(const AssetTable& assets, CommandRouter& router, std::string csp);
    ~WebHost();

    // Binds 127.0.0.1:`port` (0: any free port) and returns the port.
    Result<int> bind(int port);
    // Serves until stop(); call after bind().
    void run();
    void stop();

    const std::string& token() const { return token_; }
    // The address to open first: http://127.0.0.1:PORT/?token=...
    std::string start_url() const;

private:
    const AssetTable& assets_;
    CommandRouter& router_;
    std::string csp_;
    std::string token_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
};

// 32 random bytes from the system source, as 64 hex digits.
std::string random_token();

}  // namespace pellacor::shell
