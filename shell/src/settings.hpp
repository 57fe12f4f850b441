#pragma once
// What the shell may reach: the explorer/API service origin, the explorer's
// web address and the hosts the URL opener hands to the browser. Production
// values are compiled in; a small JSON file in the data directory and the
// command line can change them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "allowlist.hpp"
#include "pellacor/common/result.hpp"

namespace pellacor::shell {

inline constexpr const char* PRODUCT_NAME = "Pellacor";
inline constexpr const char* PRODUCT_VERSION = "1.0.7";
inline constexpr const char* APPLICATION_ID = "io.tavo.pellacor.desktop";
inline constexpr const char* WINDOW_LABEL = "main";
inline constexpr int WINDOW_WIDTH = 1120;
inline constexpr int WINDOW_HEIGHT = 780;
inline constexpr int WINDOW_MIN_WIDTH = 800;
inline constexpr int WINDOW_MIN_HEIGHT = 640;

inline constexpr const char* DEFAULT_SERVICE_ORIGIN = "https://api.harrowmere.io";
inline constexpr const char* DEFAULT_EXPLORER_URL = "https://harrowmere.io";
// Base network block explorer, code hosting, product site, maker site.
inline constexpr const char* DEFAULT_OTHER_OPENER_HOSTS[] = {"basescan.org", "github.com", "pellacor.io", "tavo.io"};

// Name of the settings file inside the data directory.
inline constexpr const char* SETTINGS_FILE = "shell-settings.json";

struct Settings {
    std::string service_origin = DEFAULT_SERVICE_ORIGIN;  // scheme://host[:port], no path
    std::string explorer_url = DEFAULT_EXPLORER_URL;
    std::vector<std::string> opener_hosts;  // empty: the explorer's host plus DEFAULT_OTHER_OPENER_HOSTS
    bool devnet = false;                    // loopback http service allowed

    // The proxy's list: the service origin only.
    Result<AllowList> proxy_allow_list() const;
    // The opener's list: each opener host over https, any path.
    Result<AllowList> opener_allow_list() const;
    std::vector<std::string> effective_opener_hosts() const;
};

// Reads `dir`/shell-settings.json over the defaults. A missing file keeps
// the defaults; a file that does not parse, or holds wrong types, fails with
// "Unreadable settings file: <path>".
// Members: "serviceOrigin", "explorerUrl" (text), "openerHosts" (list of text).
Result<Settings> load_settings(const std::filesystem::path& dir);

// Normalizes an origin ("https://host[:port]", trailing "/" allowed, no path,
// no user-info). Plain http only for loopback hosts, and only when
// `allow_loopback_http` holds. Fails with "Invalid service origin: <text>".
Result<std::string> normalize_origin(const std::string& origin, bool allow_loopback_http);

}  // namespace pellacor::shell
