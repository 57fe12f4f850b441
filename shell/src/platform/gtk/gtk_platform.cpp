// The Linux layer: GTK 3 window, WebKitGTK 4.1 web view, the "pellacor"
// URI scheme for the stored assets and a script message handler with
// replies for IPC.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "page_json.hpp"
#include "pellacor/common/paths.hpp"
#include "platform/platform.hpp"

namespace pellacor::shell::platform {

namespace {

// Set while the program's static objects are built, so the reported times leave out only the
// loading before that. The steady clock is unaffected by changes to the system time.
const auto kProcessStart = std::chrono::steady_clock::now();

double ms_since_start() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kProcessStart).count();
}

// The page finds the handler under this name in window.webkit.messageHandlers. The signal detail
// in create_window repeats the name as text, so the two must be changed together.
constexpr const char* kHandlerName = "pellacor";
// 1 once the interface says its first screen is complete (it sets
// data-app-ready on the root element) and a frame has been painted since.
// The mark must still be there after a frame was painted with it.
constexpr const char* kReadyProbe =
    "if (document.readyState !== 'complete' || document.documentElement.dataset.appReady !== '1') return 0;"
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "return document.documentElement.dataset.appReady === '1' ? 1 : 0;";
// Fixed text: the page learns that a request waits and asks for it itself.
constexpr const char* kHandoffSignal = "window.dispatchEvent(new Event('pellacor:handoff'));";

// Looks for a DRM render node such as renderD128, which a GPU driver provides. A missing or
// unreadable directory counts as having none.
bool has_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir))
        if (g_str_has_prefix(name, "renderD")) found = true;
    g_dir_close(dir);
    return found;
}

// A null s matches nothing, so addresses from WebKit can be passed in unchecked.
bool starts_with(const char* s, const char* prefix) {
    return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Owns the window, the web view and the optional single-instance registration, and turns their
// signals into calls of the hooks. init must come before create_window, and create_window before
// run. Callbacks receive a plain pointer to this object, so it has to outlive the main loop. GTK
// and WebKit objects belong to the main thread; work from other threads reaches them through post.
class GtkPlatform final : public Platform {
public:
    ~GtkPlatform() override {
        // create_window took a reference of its own to the view, so the view outlives the window
        // and is released here. The window is not released here, since GTK owns top-level windows.
        if (view_ != nullptr) g_object_unref(view_);
        if (context_ != nullptr) g_object_unref(context_);
        if (app_ != nullptr) g_object_unref(app_);
    }

    // Returns true when this process should carry on and open its window, and false when a running
    // instance has been given the request instead. An unusable id or a failed registration also
    // gives true: the program then runs without sharing a window.
    bool claim_instance(const std::string& app_id, const std::optional<std::string>& handoff,
                        std::function<void(const std::string&)> on_handoff) override {
        if (!g_application_id_is_valid(app_id.c_str())) return true;
        on_handoff_ = std::move(on_handoff);
        app_ = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        // Both actions are added before registration, so they are in place when another process
        // finds this one under the shared name.
        GSimpleAction* take = g_simple_action_new("handoff", G_VARIANT_TYPE_STRING);
        g_signal_connect(take, "activate", G_CALLBACK(&GtkPlatform::on_handoff_action), this);
        g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(take));
        g_object_unref(take);
        GSimpleAction* show = g_simple_action_new("present", nullptr);
        g_signal_connect(show, "activate", G_CALLBACK(&GtkPlatform::on_present_action), this);
        g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(show));
        g_object_unref(show);
        GError* err = nullptr;
        if (!g_application_register(app_, nullptr, &err)) {
            // No session bus: nothing to share the window with.
            if (g_getenv("PELLACOR_DEBUG")) g_printerr("pellacor: running alone: %s\n", err ? err->message : "");
            g_clear_error(&err);
            return true;
        }
        // The process that registered the name first is the primary one and goes on; a later one
        // is remote, and its activations below travel to the first.
        if (!g_application_get_is_remote(app_)) return true;
        // One action is enough, since the hand-off handler also brings the window forward.
        if (handoff)
            g_action_group_activate_action(G_ACTION_GROUP(app_), "handoff", g_variant_new_string(handoff->c_str()));
        else
            g_action_group_activate_action(G_ACTION_GROUP(app_), "present", nullptr);
        // Activating only queues the message. The caller may exit once it gets false, so without
        // the flush the request could be lost.
        if (GDBusConnection* bus = g_application_get_dbus_connection(app_))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return false;
    }

    void present() override {
        if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
    }

    void signal_handoff() override {
        post([this] {
            // Tested when the job runs rather than when it was posted, because the window's page
            // may have changed in between.
            if (view_ == nullptr || !page_is_ours()) return;
            webkit_web_view_evaluate_javascript(view_, kHandoffSignal, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    void choose_save_path(const std::string& name,
                          std::function<void(std::optional<std::filesystem::path>)> done) override {
        // The dialog must be built on the main thread, while the request may come from another
        // one. The call returns without waiting for the user; the answer comes through done.
        post([this, name, done = std::move(done)]() mutable {
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                "Save file", window_ != nullptr ? GTK_WINDOW(window_) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
                "_Cancel");
            GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            gtk_file_chooser_set_current_name(fc, name.c_str());
            // Without a configured download folder the dialog picks its own starting place.
            if (const char* dl = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
                gtk_file_chooser_set_current_folder(fc, dl);
            // A signal handler can carry only a plain pointer, so the callback moves to the heap.
            // The response handler calls it once, then frees it and drops the dialog's reference.
            auto* job = new std::function<void(std::optional<std::filesystem::path>)>(std::move(done));
            g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                auto* cb = static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data);
                std::optional<std::filesystem::path> chosen;
                // Cancelling or closing the dialog gives another response code, so chosen stays
                // empty and done learns that nothing was picked.
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                        chosen = std::filesystem::path(file);
                        g_free(file);
                    }
                }
                (*cb)(chosen);
                delete cb;
                g_object_unref(dialog);
            }), job);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        });
    }

    Status init(int& argc, char**& argv) override {
        const char* x = g_getenv("DISPLAY");
        const char* wl = g_getenv("WAYLAND_DISPLAY");
        // One usable variable is enough, and an empty one counts as not set. Testing this before
        // GTK starts allows a message that names the cause.
        if ((x == nullptr || *x == '\0') && (wl == nullptr || *wl == '\0'))
            return Err("No display found: Pellacor needs a graphical desktop session (DISPLAY or WAYLAND_DISPLAY is not set).");
        // Without a GPU device WebKit's accelerated compositing paints
        // nothing (virtual machines, Xvfb): draw in software there.
        if (g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") == nullptr && !has_render_node())
            g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
        // Unlike gtk_init, this form reports failure instead of ending the program. It also
        // removes the options GTK understands from argc and argv, which is why both are
        // references.
        if (!gtk_init_check(&argc, &argv))
            return Err("Unable to open the display: Pellacor needs a graphical desktop session.");
        return {};
    }

    // An empty directory gives a context with WebKit's default storage. Otherwise the site data
    // goes into the given directory and its cache into "cache" below it.
    static WebKitWebContext* new_web_context(const std::filesystem::path& web_data_dir) {
        if (web_data_dir.empty()) return webkit_web_context_new();
        const std::string data = web_data_dir.string(), cache = (web_data_dir / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
        // The context holds its own reference to the manager, so ours can go.
        g_object_unref(manager);
        return context;
    }

    // Wires everything before the first load: the scheme must be registered and the message
    // handler connected by the time the start page asks for its files or sends a message. Must run
    // on the main thread after init. config and hooks are kept because the signal handlers use
    // them for as long as the window lives.
    Status create_window(const WindowConfig& config, WindowHooks hooks) override {
        config_ = config;
        hooks_ = std::move(hooks);

        context_ = new_web_context(config.web_data_dir);
        // This model keeps the caches smallest, which suits a page whose files come from the
        // program itself.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        if (config.automation) {
            // Test runs only: WebKitWebDriver asks for a session and is handed
            // this window's web view (see on_automation_started).
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkPlatform::on_automation_started), this);
        }
        webkit_web_context_register_uri_scheme(context_, APP_SCHEME, &GtkPlatform::on_scheme_request, this, nullptr);
        WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
        // Secure makes WebKit treat the scheme like https where it would block or restrict
        // insecure content; CORS-enabled lets cross-origin requests to it be made under the CORS
        // rules.
        webkit_security_manager_register_uri_scheme_as_secure(sec, APP_SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, APP_SCHEME);

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // Connected before the handler is registered, so no message can arrive while nobody
        // listens.
        g_signal_connect(ucm, "script-message-with-reply-received::pellacor", G_CALLBACK(&GtkPlatform::on_script_message),
                         this);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);

        // A new widget starts with a floating reference. Sinking it makes this object an owner, so
        // view_ stays valid even after the window drops the view. The context and the content
        // manager can only be given at construction.
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                               "user-content-manager", ucm, "is-controlled-by-automation",
                                                               config.automation ? TRUE : FALSE, nullptr)));
        g_object_unref(ucm);

        WebKitSettings* s = webkit_web_view_get_settings(view_);
        // Inspector access and, further down, console output on standard out both follow the
        // devtools flag.
        webkit_settings_set_enable_developer_extras(s, config.devtools);
        webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(s, config.devtools);
        // Lets the page's scripts run the cut and copy commands.
        webkit_settings_set_javascript_can_access_clipboard(s, TRUE);

        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkPlatform::on_load_changed), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkPlatform::on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&GtkPlatform::on_create), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkPlatform::on_web_process_gone), this);
        // With devtools on, the full menu stays, including its inspect entry.
        if (!config.devtools) g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkPlatform::on_context_menu), this);
        // The driver's "close window" ends the program, as closing it by hand does.
        if (config.automation) g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](GtkPlatform* self) {
            self->close_window();
        }), this);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
        gtk_window_set_role(GTK_WINDOW(window_), config.label.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        // Only the minimum size is constrained; the default size set above remains the starting
        // size.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        set_icons();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkPlatform::on_destroy), this);

        // start_page is given without a leading slash, since one is added here. The result begins
        // with the prefix that page_is_ours looks for, so messages from the start page are
        // accepted.
        std::string start = std::string(APP_ORIGIN) + "/" + config.start_page;
        webkit_web_view_load_uri(view_, start.c_str());
        gtk_widget_show_all(window_);
        return {};
    }

    // Blocks until on_destroy ends the main loop.
    void run() override { gtk_main(); }

    // Acts like the user's close button, so the normal path through on_destroy ends the program.
    // Once the window is gone it does nothing.
    void close_window() override {
        if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
    }

    // Hands fn to the main loop and frees it after its single run. Called from inside the main
    // loop, fn runs at once, before post returns; from other threads it is queued while the loop
    // runs. Callers must therefore not rely on it being delayed.
    void post(std::function<void()> fn) override {
        auto* job = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT,
                                   [](gpointer data) -> gboolean {
                                       (*static_cast<std::function<void()>*>(data))();
                                       return G_SOURCE_REMOVE;
                                   },
                                   job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Saves what the window shows at this moment, so a useful picture needs the page painted
    // first, as on_ready reports. Must be called on the main thread.
    Status screenshot(const std::filesystem::path& png) override {
        if (window_ == nullptr) return Err("No window");
        GdkWindow* w = gtk_widget_get_window(window_);
        // The GDK window exists only once the widget has been realized.
        if (w == nullptr) return Err("The window is not shown");
        int width = gdk_window_get_width(w), height = gdk_window_get_height(w);
        GdkPixbuf* pix = gdk_pixbuf_get_from_window(w, 0, 0, width, height);
        if (pix == nullptr) return Err("Unable to read the window");
        GError* err = nullptr;
        gboolean ok = gdk_pixbuf_save(pix, png.c_str(), "png", &err, nullptr);
        g_object_unref(pix);
        if (!ok) {
            std::string msg = err ? err->message : "unknown error";
            g_clear_error(&err);
            return Err("Unable to save the screenshot: " + msg);
        }
        return {};
    }

private:
    void set_icons() {
        if (config_.icons == nullptr) return;
        GList* list = nullptr;
        for (std::size_t i = 0; i < config_.icons->count; ++i) {
            const AssetEntry& e = config_.icons->entries[i];
            // Other image types in the table are passed over, and so is an entry that fails to
            // load or decode: a bad icon never stops the window from opening.
            if (content_type_for(e.path) != "image/png") continue;
            auto asset = load_asset(*config_.icons, e.path);
            if (!asset.ok()) continue;
            // The stream gets its own copy of the bytes and frees it with g_free, so it does not
            // depend on the local asset.
            GInputStream* in = g_memory_input_stream_new_from_data(g_memdup2(asset->body.data(), asset->body.size()),
                                                                   static_cast<gssize>(asset->body.size()), g_free);
            GdkPixbuf* pix = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
            g_object_unref(in);
            if (pix != nullptr) list = g_list_append(list, pix);
        }
        if (list != nullptr) {
            gtk_window_set_icon_list(GTK_WINDOW(window_), list);
            // The window took its own references to the images, so the list and ours are released
            // together.
            g_list_free_full(list, g_object_unref);
        }
    }

    bool page_is_ours() const {
        const char* uri = webkit_web_view_get_uri(view_);
        // The closing slash matters: without it, an address whose host merely begins with the same
        // letters as ours would match too.
        std::string origin = std::string(APP_ORIGIN) + "/";
        return starts_with(uri, origin.c_str());
    }

    // Serves the page's files from the asset table. Requests outside the origin and files that
    // fail to load get a small text body with status 404, so the request is always finished and
    // never left waiting. Every answer, the 404 included, carries the same policy headers.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::string origin = std::string(APP_ORIGIN) + "/";
        Result<Asset> asset = Err("Not found");
        int status = 404;
        if (starts_with(uri, origin.c_str()) && self->config_.assets != nullptr) {
            const char* path = webkit_uri_scheme_request_get_path(request);
            // A missing path is treated as the root.
            asset = load_asset(*self->config_.assets, path ? path : "/");
            if (asset.ok()) status = 200;
        }
        std::string body = asset.ok() ? std::move(asset->body) : std::string("Not found");
        // Only the body was moved out above, so the content type can still be read from the asset.
        std::string type = asset.ok() ? asset->content_type : std::string("text/plain; charset=utf-8");
        gsize size = body.size();
        // Copies the body, because WebKit may read the stream after this function has returned.
        GBytes* bytes = g_bytes_new(body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", self->config_.csp.c_str());
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // Receives one message from the page and passes its text to on_message together with a way to
    // answer. Returning TRUE tells WebKit that the reply is handled here, possibly later. Each
    // refusal also goes through answer, so the page's promise is settled and the held references
    // are released.
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        if (g_getenv("PELLACOR_DEBUG")) g_printerr("pellacor: message at %.1f ms\n", ms_since_start());
        JSCContext* js = jsc_value_get_context(value);
        // Holds its own references to the script context and the reply, since the answer may come
        // long after this handler returned. The posted job releases them, so answer must be called
        // exactly once: a second call would use them after release, and without a call the page's
        // promise stays open.
        auto answer = [self, js = JSC_CONTEXT(g_object_ref(js)),
                       reply = webkit_script_message_reply_ref(reply)](Json r) mutable {
            // Replies may carry secrets: built in a wiping buffer, wiped once handed over.
            auto text = std::make_shared<WipedString>(serialize_page_json(r));
            wipe_json(r);
            // Replies may come from a worker thread, but the script engine and the reply object
            // have to be used on the main thread.
            self->post([js, reply, text] {
                JSCValue* v = jsc_value_new_from_json(js, text->c_str());
                wipe_text(*text);
                if (v != nullptr) {
                    webkit_script_message_reply_return_value(reply, v);
                    g_object_unref(v);
                } else {
                    webkit_script_message_reply_return_error_message(reply, "Malformed reply");
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            });
        };
        if (!self->page_is_ours()) {
            answer(Json{{"ok", false}, {"error", "Message refused: unknown origin"}});
            return TRUE;
        }
        if (!self->hooks_.on_message) {
            answer(Json{{"ok", false}, {"error", "Unknown command"}});
            return TRUE;
        }
        // A value too deep for the engine's own serializer gives no text.
        char* raw = jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : nullptr;
        // A failed conversion can leave an exception pending in the page's context; clearing it
        // keeps it from showing up in later, unrelated work.
        if (JSCException* ex = jsc_context_get_exception(js)) {
            (void)ex;
            jsc_context_clear_exception(js);
        }
        if (raw == nullptr) {
            answer(Json{{"ok", false}, {"error", "Malformed message"}});
            return TRUE;
        }
        std::size_t len = std::strlen(raw);
        if (g_getenv("PELLACOR_DEBUG")) g_printerr("pellacor: message text of %zu bytes\n", len);
        // The view points into raw, which is wiped and freed as soon as the call returns, so
        // on_message must finish reading the text, or copy it, before then.
        self->hooks_.on_message(std::string_view(raw, len), std::move(answer));
        wipe_memory(raw, len);
        g_free(raw);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        if (g_getenv("PELLACOR_DEBUG")) g_printerr("pellacor: load event %d at %.1f ms\n", int(event), ms_since_start());
        // Fires at the start of every load, including reloads and the one after a crashed page
        // process.
        if (event == WEBKIT_LOAD_STARTED && self->hooks_.on_page_load) self->hooks_.on_page_load();
        if (event == WEBKIT_LOAD_FINISHED && !self->ready_reported_) self->probe_ready();
    }

    // Asks the page whether its first screen is complete and repeats until it says yes or the
    // tries run out. The answer arrives later on the main loop, so this returns at once.
    void probe_ready() {
        webkit_web_view_call_async_javascript_function(
            view_, kReadyProbe, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* obj, GAsyncResult* res, gpointer self_ptr) {
                auto* self = static_cast<GtkPlatform*>(self_ptr);
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
                int children = 0;
                if (v != nullptr) {
                    // Holds the probe's 1 or 0. A failed script leaves it at 0, which counts as
                    // not ready yet.
                    children = jsc_value_to_int32(v);
                    g_object_unref(v);
                }
                if (err != nullptr && g_getenv("PELLACOR_DEBUG")) g_printerr("pellacor: ready probe: %s\n", err->message);
                g_clear_error(&err);
                // A reload before readiness can leave two probe chains running; the first to
                // finish reports and the other stops here.
                if (self->ready_reported_) return;
                // The counter grows only on a failed try. The first 1499 failures each wait 20 ms,
                // about 30 s in total plus the time of the probes; the 1500th falls through and
                // reports that the page never became ready.
                if (children <= 0 && ++self->ready_probes_ < 1500) {
                    g_timeout_add(20, [](gpointer p) -> gboolean {
                        static_cast<GtkPlatform*>(p)->probe_ready();
                        return G_SOURCE_REMOVE;
                    }, self);
                    return;
                }
                // Set before the last frames are drawn, so a load finishing meanwhile starts no
                // new probe.
                self->ready_reported_ = true;
                // After giving up, or with the window closed, there is no frame to wait for, so
                // the hook runs directly. Its second argument tells whether the page was ready.
                if (children <= 0 || self->window_ == nullptr) {
                    if (self->hooks_.on_ready) self->hooks_.on_ready(ms_since_start(), children > 0);
                    return;
                }
                // The page painted its final first screen; let the window
                // composite it too before anyone looks.
                self->ready_frames_ = 0;
                gtk_widget_queue_draw(GTK_WIDGET(self->view_));
                gtk_widget_add_tick_callback(self->window_, &GtkPlatform::on_ready_tick, self, nullptr);
            },
            this);
    }

    // Runs once per frame of the window. The first two calls ask for another redraw, so that a
    // further frame follows; the third reports readiness and removes the callback.
    static gboolean on_ready_tick(GtkWidget*, GdkFrameClock*, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        if (++self->ready_frames_ < 3) {
            gtk_widget_queue_draw(GTK_WIDGET(self->view_));
            return G_SOURCE_CONTINUE;
        }
        self->post([self] {
            if (self->hooks_.on_ready) self->hooks_.on_ready(ms_since_start(), true);
        });
        return G_SOURCE_REMOVE;
    }

    // Runs in the primary instance when another process hands over its request. The text comes
    // from outside, so its type is checked before it is read.
    static void on_handoff_action(GSimpleAction*, GVariant* param, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        if (param == nullptr || !g_variant_is_of_type(param, G_VARIANT_TYPE_STRING)) return;
        gsize len = 0;
        const char* text = g_variant_get_string(param, &len);
        if (self->on_handoff_) self->on_handoff_(std::string(text, len));
        // Has no effect until create_window has made the window.
        self->present();
    }

    static void on_present_action(GSimpleAction*, GVariant*, gpointer self_ptr) {
        static_cast<GtkPlatform*>(self_ptr)->present();
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        // Returning FALSE leaves other decisions, such as those about responses, to WebKit's
        // default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        std::string origin = std::string(APP_ORIGIN) + "/";
        // Only navigation inside the existing view qualifies; a request for a new window is
        // refused even for one of our own pages.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && starts_with(uri, origin.c_str())) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Anything else never loads inside the window; web links go to the browser.
        webkit_policy_decision_ignore(decision);
        // Requires a real click or key press, so a script or redirect cannot start the browser by
        // itself.
        if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && self->hooks_.on_external_navigation)
            self->hooks_.on_external_navigation(uri);
        return TRUE;
    }

    // Returning null refuses the new view, so window.open creates nothing.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->config_.app_name.c_str());
        // Parts missing from the version stay 0: "2.5" is reported as 2, 5, 0.
        unsigned v[3] = {0, 0, 0};
        std::sscanf(self->config_.app_version.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
        webkit_application_info_set_version(info, guint64(v[0]), guint64(v[1]), guint64(v[2]));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkPlatform::on_automation_create_view), self);
        if (g_getenv("PELLACOR_DEBUG")) g_printerr("pellacor: automation session %s\n", webkit_automation_session_get_id(session));
    }

    // The program has one window: the driver gets its web view once; a
    // request for another window or tab is refused.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        // Null refuses the request. That covers a second request as well as one that comes after
        // the window was closed.
        if (self->view_ == nullptr || self->window_ == nullptr || self->automation_view_taken_) return nullptr;
        self->automation_view_taken_ = true;
        gtk_window_present(GTK_WINDOW(self->window_));
        return self->view_;
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
        // Keep copy/paste, drop navigation and inspection entries.
        for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
            WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
            switch (webkit_context_menu_item_get_stock_action(item)) {
                case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                    break;
                default:
                    webkit_context_menu_remove(menu, item);
            }
        }
        // TRUE suppresses the menu, so an empty one is never shown.
        return webkit_context_menu_get_n_items(menu) == 0;
    }

    static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        // Counts over the whole run and is not reset by a good load: the first three ends reload
        // the page, the fourth closes the window. This stops an endless loop of crashes and
        // reloads.
        if (++self->crashes_ > 3) {
            g_printerr("pellacor: the page's process keeps ending; closing\n");
            self->close_window();
            return;
        }
        g_printerr("pellacor: the page's process ended; reloading\n");
        webkit_web_view_reload(view);
    }

    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        // Cleared because GTK is destroying the widget; present, close_window and screenshot test
        // for null and then leave it alone.
        self->window_ = nullptr;
        gtk_main_quit();
    }

    WindowConfig config_;
    WindowHooks hooks_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    // Stays null when claim_instance was not called or refused the id.
    GApplication* app_ = nullptr;
    std::function<void(const std::string&)> on_handoff_;
    int ready_frames_ = 0;
    bool ready_reported_ = false;
    int ready_probes_ = 0;
    int crashes_ = 0;
    bool automation_view_taken_ = false;
};

}  // namespace

std::unique_ptr<Platform> make_platform() { return std::make_unique<GtkPlatform>(); }

// Uses the desktop's registered default program for the address's scheme, with no shell command
// involved. Success means that the launch worked, not that the page opened.
Status open_in_browser(const std::string& url) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        std::string msg = err ? err->message : "unknown error";
        g_clear_error(&err);
        return Err("Unable to start the browser: " + msg);
    }
    return {};
}

std::filesystem::path data_directory(const std::optional<std::filesystem::path>& flag) {
    return resolve_data_dir(flag);
}

}  // namespace pellacor::shell::platform
