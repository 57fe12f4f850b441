// Starts the real program under a virtual X server, waits for its first
// screen, checks the window's picture and that the window closes cleanly.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {
// Starts the built programs from the shell, mostly under a virtual X server, and checks their exit
// status, printed text and the files they leave. run() gathers the output and hands back the raw
// wait status; if popen fails, the output is empty and the caller's initial -1 remains. Both the
// screenshot test and the single-instance test work in a temporary folder named after the process
// id, cleared first so that old files cannot satisfy a check.
std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    *status = ::pclose(p);
    return out;
}
}  // namespace

TEST(WindowSmoke, StartsPaintsAndClosesUnderXvfb) {
    auto dir = std::filesystem::temp_directory_path() / ("pellacor-window-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto shot = dir / "window.png";
    // The program ends by itself once ready; the timeout only catches a hang.
    std::string cmd = "timeout 120 xvfb-run -a -s '-screen 0 1280x1024x24' " + std::string(PELLACOR_BIN_DIR) +
                      "/pellacor --data-dir " + (dir / "data").string() + " --exit-when-ready --screenshot " +
                      shot.string() + " 2>&1";
    int status = -1;
    std::string out = run(cmd, &status);
    // Comparing the raw status with 0 rules out both a non-zero exit code and death by a signal.
    // It must hold before the screenshot is worth reading.
    ASSERT_EQ(status, 0) << "the program did not close cleanly:\n" << out;
    EXPECT_NE(out.find("page ready"), std::string::npos) << out;

    GError* err = nullptr;
    GdkPixbuf* pix = gdk_pixbuf_new_from_file(shot.c_str(), &err);
    ASSERT_NE(pix, nullptr) << (err ? err->message : "no screenshot");
    EXPECT_EQ(gdk_pixbuf_get_width(pix), 1120);
    EXPECT_EQ(gdk_pixbuf_get_height(pix), 780);
    // Not blank: the dark page background plus light text and the logo.
    const int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
    // Rows may end in padding, so a pixel is found by stride and channel count, not by width.
    // Stepping by nch also skips an alpha channel if there is one.
    const int stride = gdk_pixbuf_get_rowstride(pix), nch = gdk_pixbuf_get_n_channels(pix);
    const guchar* px = gdk_pixbuf_read_pixels(pix);
    std::set<unsigned> colors;
    long dark = 0, light = 0;
    // Every second pixel in both directions is enough: 1120 by 780 gives 560 * 390 = 218400
    // samples.
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            const guchar* p = px + y * stride + x * nch;
            // Packs the three channels into one number, so (0x12, 0x34, 0x56) becomes 0x123456 and
            // equal colours collapse in the set.
            colors.insert((unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2]);
            int lum = (p[0] + p[1] + p[2]) / 3;
            // Brightness is the plain channel mean: (30, 40, 50) gives 40 and counts as dark.
            // Values from 60 to 180 count as neither.
            dark += lum < 60;
            light += lum > 180;
        }
    g_object_unref(pix);
    EXPECT_GT(colors.size(), 8u) << "the window looks blank";
    // More than half of the samples must be dark, here over 109200.
    EXPECT_GT(dark, long(w / 2) * (h / 2) / 2) << "the dark theme's background is missing";
    EXPECT_GT(light, 50) << "no text or logo drawn";
    // The page's own storage lives in the data folder, readable by its owner only.
    const auto web = dir / "data" / "web";
    EXPECT_TRUE(std::filesystem::exists(web / "localstorage")) << "page storage is not under the data folder";
    // The mask keeps only the nine permission bits, which must equal 0700; a folder with 0755
    // fails.
    EXPECT_EQ(std::filesystem::status(web).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir);
}

TEST(WindowSmoke, NoDisplaySaysSoPlainly) {
    int status = -1;
    // Both variables are removed so the result is the same when the tests run on a desktop.
    std::string out = run("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(PELLACOR_BIN_DIR) +
                              "/pellacor --data-dir /nonexistent-pellacor 2>&1",
                          &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("No display found"), std::string::npos) << out;
}

TEST(WindowSmoke, PolicyBlocksInlineScriptHandlersAndEvalInTheWindow) {
    int status = -1;
    std::string out = run("timeout 120 xvfb-run -a " + std::string(PELLACOR_TESTS_BIN_DIR) + "/pellacor-policy-probe 2>&1",
                          &status);
    // The probe exits with 0 only after its page has reported, so the checks below have a real
    // report to read.
    ASSERT_EQ(status, 0) << out;
    // A 0 means that the attempt did not run.
    EXPECT_NE(out.find("inline=0 handler=0 eval=0"), std::string::npos) << out;
    // Messages beyond the channel's limits: refused with a text (or, when the
    // engine cannot even serialize them, as malformed), never a crash.
    const bool deep_refused = out.find("deep=Message refused: nested deeper than 64 levels") != std::string::npos ||
                              out.find("deep=Malformed message") != std::string::npos;
    EXPECT_TRUE(deep_refused) << out;
    EXPECT_NE(out.find("big=Message refused: larger than 4 MiB"), std::string::npos) << out;
}

// The script waits up to about twenty seconds for "page ready" in the first log, so the second
// start meets a window that is already up. The first start uses --report-ready because it has to
// stay open, and its own timeout bounds its life.
TEST(WindowSmoke, SecondStartHandsItsRequestToTheRunningWindow) {
    auto dir = std::filesystem::temp_directory_path() / ("pellacor-single-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string bin = std::string(PELLACOR_BIN_DIR) + "/pellacor";
    // The third start adds "-other" to this path, giving a separate data directory that still lies
    // inside dir and is removed with it.
    const std::string data = (dir / "data").string();
    // The first window runs (ready, then waiting); a second start on the same
    // data directory hands over its request and ends; a start on another data
    // directory opens its own window.
    const std::string script =
        "timeout 30 " + bin + " --data-dir " + data + " --report-ready > " + (dir / "first.log").string() +
        " 2>&1 & first=$!; "
        "for i in $(seq 1 200); do grep -q 'page ready' " + (dir / "first.log").string() +
        " 2>/dev/null && break; sleep 0.1; done; " +
        "timeout 20 " + bin + " --data-dir " + data + " 'pellacor://open?handoff=1&action=send&to=abc'; echo second=$?; " +
        "timeout 60 " + bin + " --data-dir " + data + "-other --exit-when-ready >/dev/null 2>&1; echo other=$?; " +
        "sleep 0.5; kill $first; wait $first; cat " + (dir / "first.log").string();
    // Must exist before the script file and the first log are written, since neither creates its
    // parent folder.
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "run.sh") << script << "\n"; }
    int status = -1;
    // All three starts share one private session bus and one display, apart from the user's own
    // session.
    std::string out = run("timeout 120 dbus-run-session -- xvfb-run -a sh " + (dir / "run.sh").string() + " 2>&1", &status);
    // The script echoes each exit code as text, because its own status is that of the last
    // command, cat.
    EXPECT_NE(out.find("second=0"), std::string::npos) << out;
    EXPECT_NE(out.find("other=0"), std::string::npos) << out;
    // The first program writes to its log file, so this line reaches the output only through the
    // final cat.
    EXPECT_NE(out.find("a later start handed over a request"), std::string::npos) << out;
    std::filesystem::remove_all(dir);
}
