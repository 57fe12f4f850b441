// The start-up baseline: a minimal WebKitGTK window that loads a one-line
// page. With --exit-when-ready it closes once the page has painted, as
// `pellacor --exit-when-ready` does; with --report-ready it stays open.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <iostream>

namespace {
const auto kStart = std::chrono::steady_clock::now();
bool g_exit = false;
GtkWidget* g_window = nullptr;

void on_probe(GObject* obj, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
    if (v) g_object_unref(v);
    g_clear_error(&err);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart).count();
    std::cout << "baseline: page ready after " << ms << " ms" << std::endl;
    if (g_exit) gtk_window_close(GTK_WINDOW(g_window));
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;", -1,
        nullptr, nullptr, nullptr, nullptr, on_probe, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--exit-when-ready") == 0) g_exit = true;
    // Same rendering choice as the program: software drawing without a GPU device.
    if (!g_file_test("/dev/dri", G_FILE_TEST_IS_DIR) && g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") == nullptr)
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "no display\n";
        return 1;
    }
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(g_window), 1120, 780);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(g_window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Pellacor</p>", "about:blank");
    gtk_widget_show_all(g_window);
    gtk_main();
    return 0;
}
