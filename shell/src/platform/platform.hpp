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
};

struct WindowHooks {
    // A message from the page: answer through `reply` exactly once, from any thread.
    std::function<void(const std::string& command, const Json& args, std::function<void(Json)> reply)> on_message;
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
};

std::unique_ptr<Platform> make_platform();

// Hands `url` to the default browser, with no shell in between.
Status open_in_browser(const std::string& url);

// The per-user data directory: `flag` when given, else the platform's place.
std::filesystem::path data_directory(const std::optional<std::filesystem::path>& flag);

}  // namespace pellacor::shell::platform
