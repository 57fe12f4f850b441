#pragma once
// What the shell needs from the operating system, behind one narrow
// interface: a window with a web view serving the stored assets, the IPC
// channel from the page, opening a URL in the default browser and the data
// directory. One implementation per platform (GTK + WebKitGTK on Linux).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assets.hpp"
#include "pellacor/common/result.hpp"

namespace pellacor::shell::platform {

using Json = nlohmann::json;

// The page's own origin in the window; IPC is accepted from it alone.
inline constexpr const char* APP_SCHEME = "pellacor";
inline constexpr const char* APP_ORIGIN = "pellacor://app";

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    std::string start_page = "index.html";
    const AssetTable* assets = nullptr;
    const AssetTable* icons = nullptr;  // PNG files; may be null
    std::string csp;
    bool devtools = false;
    // Lets WebKit's WebDriver (WebKitWebDriver) drive this window: only for
    // automated tests, and only when the program was started with
    // --automation. The driver's session then controls the window's web
    // view; closing it from the driver quits the program.
    bool automation = false;
    // The name and version the program reports to the driver.
    std::string app_name;
    std::string app_version;
    // Where the web view keeps the page's own storage (settings, theme, the
    // local transaction list): inside the wallet's data folder, so one data
    // folder is one wallet. Empty: the web engine's default place.
    std::filesystem::path web_data_dir;
};

struct WindowHooks {
    // A message text from the page ({cmd, args} as JSON): answer through
    // `reply` exactly once, from any thread. The text is wiped after the call.
    std::function<void(std::string_view text, std::function<void(Json)> reply)> on_message;
    // The page started loading (first load or reload).
    std::function<void()> on_page_load;
    // The page tried to leave the program's origin (link or new window).
    std::function<void(const std::string& url)> on_external_navigation;
    // The first page has painted its complete first screen (`ok`), or gave
    // up waiting for it (not `ok`); `ms` since the process started.
    std::function<void(double ms, bool ok)> on_ready;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Connects to the display. Fails with a plain explanation when there is none.
    virtual Status init(int& argc, char**& argv) = 0;
    virtual Status create_window(const WindowConfig& config, WindowHooks hooks) = 0;
    // Runs the event loop until the window is closed.
    virtual void run() = 0;
    virtual void close_window() = 0;
    // Runs `fn` on the window's thread.
    virtual void post(std::function<void()> fn) = 0;
    // Saves what the window shows as a PNG file.
    virtual Status screenshot(const std::filesystem::path& png) = 0;

    // One program per data directory: registers `app_id` on the session bus.
    // Returns true when this process is the one to run; false when another
    // one already runs and took over: `handoff` (when given) was handed to it
    // and its window brought forward. Without a session bus every process
    // runs on its own. Later starts reach `on_handoff` (on the window's
    // thread) with their request, unchecked.
    virtual bool claim_instance(const std::string& app_id, const std::optional<std::string>& handoff,
                                std::function<void(const std::string& query)> on_handoff) = 0;
    // Brings the window forward.
    virtual void present() = 0;
    // Tells the page a hand-off request waits: fires the fixed event
    // "pellacor:handoff" on its window. No page-supplied text is run.
    virtual void signal_handoff() = 0;
    // The native save dialog, suggesting `name`; `done` gets the chosen path,
    // or nothing when cancelled. Call from any thread; `done` runs on the
    // window's thread.
    virtual void choose_save_path(const std::string& name,
                                  std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

std::unique_ptr<Platform> make_platform();

// Hands `url` to the default browser, with no shell in between.
Status open_in_browser(const std::string& url);

// The per-user data directory: `flag` when given, else the platform's place.
std::filesystem::path data_directory(const std::optional<std::filesystem::path>& flag);

}  // namespace pellacor::shell::platform
