// The window under WebKit's own WebDriver: started by WebKitWebDriver with
// --automation, the driver's session gets the program's one window, runs a
// script in its page, and closing the window ends the program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
// Runs the built program through shell pipelines and judges it by the text that comes back. run()
// collects a command's standard output until the pipe closes, then stores the raw wait status,
// which callers decode with WEXITSTATUS. If popen fails it returns an empty string and leaves the
// status as the caller set it. The first test writes a shell script that acts as the WebDriver
// client and prints labelled lines to search for; the second checks how the command line treats
// the option.
std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    *status = ::pclose(p);
    return out;
}

constexpr const char* kDriver = "/usr/bin/WebKitWebDriver";
}  // namespace

// Each random port lies between 20000 and 59999: a draw of 65535 gives 65535 % 40000 = 25535, so
// port 45535. The script polls the driver's status for about ten seconds per try, and stops early
// once kill -0 shows that the driver has exited, as it would on a port already taken.
TEST(WindowAutomation, WebKitWebDriverDrivesTheWindowAndClosingItEndsTheProgram) {
    if (!std::filesystem::exists(kDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    // The process id keeps parallel runs apart. It also makes the data path unique, and the script
    // relies on that when pgrep and the final kill pick out processes by their "--data-dir"
    // argument.
    auto dir = std::filesystem::temp_directory_path() / ("pellacor-automation-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // HOME and the XDG folders point here, so the run does not touch the user's own settings or
    // caches.
    std::filesystem::create_directories(dir / "home");
    const std::string bin = std::string(PELLACOR_BIN_DIR) + "/pellacor";
    const std::string data = (dir / "data").string();
    // One driver on a free loopback port (tries a few), one session.
    const std::string script =
        "set -u\n"
        "export HOME=" + (dir / "home").string() + " XDG_DATA_HOME=" + (dir / "home").string() +
        " XDG_CACHE_HOME=" + (dir / "home").string() + " NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory\n"
        "unset DBUS_SESSION_BUS_ADDRESS\n"
        "for try in 1 2 3 4 5; do\n"
        "  port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000 ))\n"
        "  " + kDriver + " --port=$port --host=local > " + (dir / "driver.log").string() + " 2>&1 & driver=$!\n"
        "  ok=0; for i in $(seq 1 100); do curl -sf http://127.0.0.1:$port/status >/dev/null && { ok=1; break; }; "
        "kill -0 $driver 2>/dev/null || break; sleep 0.1; done\n"
        "  [ $ok = 1 ] && break\n"
        "  kill $driver 2>/dev/null; wait $driver 2>/dev/null\n"
        "done\n"
        "base=http://127.0.0.1:$port\n"
        "caps='{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"" + bin +
        "\",\"args\":[\"--automation\",\"--data-dir\",\"" + data + "\"]}}}}'\n"
        "new=$(curl -s -m 60 -XPOST $base/session -d \"$caps\")\n"
        "echo \"new=$new\"\n"
        "sid=$(echo \"$new\" | sed -n 's/.*\"sessionId\":\"\\([^\"]*\\)\".*/\\1/p')\n"
        "echo \"title=$(curl -s -m 30 $base/session/$sid/title)\"\n"
        "for i in $(seq 1 300); do\n"
        "  r=$(curl -s -m 30 -XPOST $base/session/$sid/execute/sync -d "
        "'{\"script\":\"return document.documentElement.dataset.appReady === \\\"1\\\" ? location.href : null\",\"args\":[]}')\n"
        "  case \"$r\" in *pellacor://app/*) break;; esac; sleep 0.1\n"
        "done\n"
        "echo \"page=$r\"\n"
        "echo \"close=$(curl -s -m 30 -XDELETE $base/session/$sid/window)\"\n"
        "for i in $(seq 1 100); do pgrep -f -- \"--data-dir " + data + "\" >/dev/null || break; sleep 0.1; done\n"
        "pgrep -f -- \"--data-dir " + data + "\" >/dev/null && echo still-running || echo ended\n"
        "curl -s -m 30 -XDELETE $base/session/$sid >/dev/null\n"
        "kill $driver; wait $driver 2>/dev/null\n"
        "for p in $(pgrep -f -- \"--data-dir " + data + "\"); do kill -KILL $p; done\n"
        "exit 0\n";
    { std::ofstream(dir / "run.sh") << script; }
    int status = -1;
    // Running the script from a file keeps its text out of the shell's command line; passed with
    // -c, it would match its own pgrep pattern. The outer timeout ends a hung run.
    std::string out = run("timeout 120 xvfb-run -a -s '-screen 0 1280x1024x24' sh " + (dir / "run.sh").string() + " 2>&1",
                          &status);
    // The script finishes with exit 0, so these labelled lines carry the result. EXPECT rather
    // than ASSERT lets the folder be removed even after a failure.
    EXPECT_NE(out.find("\"browserName\":\"pellacor\""), std::string::npos) << out;
    EXPECT_NE(out.find("title={\"value\":\"Pellacor\"}"), std::string::npos) << out;
    EXPECT_NE(out.find("page={\"value\":\"pellacor://app/"), std::string::npos) << out;
    // Closing a window answers with the handles still open, so the empty list shows that this was
    // the session's only window.
    EXPECT_NE(out.find("close={\"value\":[]}"), std::string::npos) << out;
    // Printed only when pgrep no longer finds the program, after waiting up to about ten seconds
    // for it to go.
    EXPECT_NE(out.find("ended"), std::string::npos) << out;
    std::filesystem::remove_all(dir);
}

TEST(WindowAutomation, IsOnlyForTheWindow) {
    int status = -1;
    // Standard error is merged in because popen reads only standard output.
    std::string out = run(std::string(PELLACOR_BIN_DIR) + "/pellacor --web-host --automation 2>&1", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("--automation is only used with the window"), std::string::npos) << out;
    // This call overwrites the status, but only the help text is checked.
    out = run(std::string(PELLACOR_BIN_DIR) + "/pellacor --help 2>&1", &status);
    EXPECT_NE(out.find("--automation"), std::string::npos) << out;
}
