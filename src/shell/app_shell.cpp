#include "shell/app_shell.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "records/versions.hpp"
#include "shell/app_origin.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/external_url.hpp"
#include "shell/languages.hpp"
#include "shell/menu_model.hpp"
#include "shell/paint_probe.hpp"
#include "shell/shell_access.hpp"
#include "shell/window_state.hpp"
#include "state/app_state.hpp"
#include "updater/commands.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"


namespace duzoza::shell {
namespace {

// ---------------------------------------------------------------------------
// Small RAII helpers for GLib handles.

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const
    {
        g_free(memory);
    }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const
    {
        if (error != nullptr)
            g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

spdlog::logger& log()
{
    return log_for("shell");
}

// Saves after a burst of moves and resizes settle, reading the window's
// state at that moment: a configure event can arrive before the window
// reports itself maximised, and reading then would record the maximised
// size as the normal one.
constexpr guint k_state_save_delay_ms = 250;

// ---------------------------------------------------------------------------
// One reply to one page message. The WebKit reply object and the script
// context may only be touched on the interface thread; workers hand their
// answer over with g_main_context_invoke.

class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    ~PendingReply()
    {
        // A call that never got an answer still must release the page's
        // promise; an empty rejection is better than a leak.
        if (m_reply != nullptr) {
            webkit_script_message_reply_return_error_message(m_reply, "no reply");
            webkit_script_message_reply_unref(m_reply);
        }
        g_object_unref(m_context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Interface thread only. The first answer wins; later ones are dropped.
    void send(const std::string& envelope)
    {
        if (m_reply == nullptr)
            return;
        GObjectPtr<JSCValue> value(jsc_value_new_string(m_context, envelope.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
        webkit_script_message_reply_unref(m_reply);
        m_reply = nullptr;
    }

    // Any thread.
    static void send_from_any_thread(std::shared_ptr<PendingReply> pending, std::string envelope)
    {
        struct Job {
            std::shared_ptr<PendingReply> pending;
            std::string envelope;
        };
        auto* job = new Job{std::move(pending), std::move(envelope)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                job->pending->send(job->envelope);
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<Job*>(data); });
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

using PendingPtr = std::shared_ptr<PendingReply>;

// The last reference may be dropped on a worker (the dispatcher's copy of the
// reply function); the WebKit objects inside are then released on the
// interface thread all the same.
PendingPtr make_pending(WebKitScriptMessageReply* reply, JSCContext* context)
{
    return PendingPtr(new PendingReply(reply, context), [](PendingReply* pending) {
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                delete static_cast<PendingReply*>(data);
                return G_SOURCE_REMOVE;
            },
            pending);
    });
}

bool bool_arg(const Json& args, const char* key)
{
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string string_arg(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::filesystem::path cache_dir()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/')
        return cache;
    return home_dir() / ".cache";
}

std::string executable_path(const char* argv0)
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return path.string();
    return argv0 != nullptr ? argv0 : "duzoza-agents";
}

// The desktop portal is reached only when a session bus is plainly there;
// otherwise GLib would try to autolaunch one, which leaves a stray bus
// daemon behind under a bare X server.
bool session_bus_present()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

// ---------------------------------------------------------------------------

struct LastPress {
    bool valid = false;
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

// Automation needs both: the test's own opt-in and the inspector address
// that WebKitWebDriver hands the program it starts. A variable left over in a
// developer's shell alone does not make an ordinary run drivable.
bool automation_requested()
{
    const char* automation = std::getenv("DUZOZA_AGENTS_AUTOMATION");
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    const bool started_by_driver = inspector != nullptr && *inspector != '\0';
    return automation != nullptr && std::string_view(automation) == "1" && started_by_driver;
}

class Shell {
public:
    Shell(AppContext context, int argc, char** argv);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    int run();

    // Brings the window to the front: what a second launch of the program
    // asks of this one.
    void present()
    {
        if (m_window != nullptr)
            gtk_window_present(GTK_WINDOW(m_window));
    }

private:
    // Assembly.
    void create_web_context();
    void create_view();
    GtkWidget* build_menu_bar();
    void add_menu_entry(GtkWidget* menu, const MenuEntry& entry);
    void create_window(GtkWidget* menu_bar);
    void restore_window_state();
    void run_setup_hook();
    void follow_color_scheme();
    void apply_color_scheme(guint32 scheme);

    // Page traffic.
    void on_page_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void invoke_command(const PendingPtr& pending, const std::string& name, const Json& args);
    void run_shell_op(const PendingPtr& pending, ShellOp op, const Json& args);
    void show_file_dialog(const PendingPtr& pending, const Json& args, bool save);
    void open_external(const PendingPtr& pending, const std::string& url);
    void emit_event(std::string_view name, const Json& payload);
    void handle_menu_event(std::string_view id);
    void on_menu_action(GtkWidget* item, MenuAction action);

    // Window state.
    void close_window();
    void schedule_state_save();
    void save_window_state();
    void restart_now();

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

    AppContext m_context;
    Automation m_automation = Automation::Off;
    bool m_devtools = false;
    std::vector<std::string> m_arguments;
    std::string m_executable;

    WebKitWebContext* m_web_context = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_window = nullptr;
    GtkAccelGroup* m_accel_group = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> m_own_menu_items;
    GDBusConnection* m_bus = nullptr;
    guint m_color_signal = 0;

    std::shared_ptr<AppState> m_state;
    AppHandle m_handle;

    std::filesystem::path m_state_path;
    GeometryTracker m_geometry{WindowGeometry{}};
    guint m_save_timer = 0;
    bool m_closing = false;

    LastPress m_last_press;
    std::set<std::int64_t> m_listeners;
    std::int64_t m_next_listener = 1;
};

Shell::Shell(AppContext context, int argc, char** argv) : m_context(std::move(context))
{
    for (int i = 0; i < argc; ++i)
        m_arguments.emplace_back(argv[i]);
    // Automation needs both: the test's own opt-in and the inspector address
    // that WebKitWebDriver hands the program it starts. A variable left over
    // in a developer's shell alone does not make an ordinary run drivable.
    m_automation = automation_requested() ? Automation::On : Automation::Off;
    // The web inspector is for developers only.
    const char* devtools = std::getenv("DUZOZA_AGENTS_DEVTOOLS");
    m_devtools = devtools != nullptr && std::string_view(devtools) == "1";
    m_executable = executable_path(argc > 0 ? argv[0] : nullptr);
    m_state_path = window_state_path();

    m_handle.version = m_context.version;
    // <prefix>/bin/duzoza-agents beside <prefix>/share/duzoza-agents; the
    // build tree mirrors the same layout.
    m_handle.resource_dir = std::filesystem::path(m_executable).parent_path().parent_path() / "share" / "duzoza-agents";
    m_handle.restart = [this] {
        g_main_context_invoke(
            nullptr,
            [](gpointer self) -> gboolean {
                static_cast<Shell*>(self)->restart_now();
                return G_SOURCE_REMOVE;
            },
            this);
    };
}

Shell::~Shell()
{
    if (m_color_signal != 0 && m_bus != nullptr)
        g_dbus_connection_signal_unsubscribe(m_bus, m_color_signal);
    if (m_bus != nullptr)
        g_object_unref(m_bus);
    if (m_web_context != nullptr)
        g_object_unref(m_web_context);
}

// ---------------------------------------------------------------------------
// Web context, scheme and view.

void Shell::create_web_context()
{
    auto data = (app_data_dir() / "webview").string();
    auto cache = (cache_dir() / m_context.identifier / "webview").string();
    // Persistent storage: the page keeps its preferences, journal and teams
    // in local storage, which must survive restarts.
    GObjectPtr<WebKitWebsiteDataManager> manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                                 "base-cache-directory", cache.c_str(), nullptr)));
    m_web_context = webkit_web_context_new_with_website_data_manager(manager.get());

    webkit_web_context_register_uri_scheme(m_web_context, app_scheme, &Shell::on_scheme_request, this, nullptr);
    // Secure and CORS-enabled, or the page gets an opaque origin: no
    // persistent local storage, no crypto.randomUUID, no clipboard.
    auto* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

    auto tags = desktop_language_tags([](const char* name) { return std::getenv(name); });
    if (!tags.empty()) {
        std::vector<const char*> list;
        for (const auto& tag : tags)
            list.push_back(tag.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_preferred_languages(m_web_context, list.data());
    }

    // The driver of the end-to-end tests connects only when the program was
    // started for it; an ordinary run never accepts a remote controller.
    if (m_automation == Automation::On) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(
            m_web_context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                auto* shell = static_cast<Shell*>(self);
                auto* info = webkit_application_info_new();
                webkit_application_info_set_name(info, "duzoza-agents");
                // The context was checked to hold a semantic version.
                if (auto version = parse_semver(shell->m_context.version)) {
                    webkit_application_info_set_version(info, version->major, version->minor, version->patch);
                }
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                     return static_cast<Shell*>(data)->m_view;
                                 }),
                                 shell);
            }),
            this);
    }
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
{
    auto* shell = static_cast<Shell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_own_origin(uri)) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown host"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_request(path != nullptr ? path : "/", shell->m_context.serve);
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);

    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        // The page never leaves its origin: a link, a script or a file
        // dropped on the window must not replace the interface with
        // something that could then post to the bridge.
        if (uri == nullptr || !is_own_origin(uri)) {
            log().warn("shell: refused navigation away from the interface to {}", uri != nullptr ? uri : "");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // No second window, ever; external addresses go through the opener.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default: return FALSE;
    }
}

void Shell::create_view()
{
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-with-reply-received::duzoza",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         static_cast<Shell*>(self)->on_page_message(value, reply);
                         return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), bridge_channel, nullptr);

    // The start-up benchmark's paint probe, only when the benchmark asks for
    // it: the page gains nothing but a channel whose messages are printed.
    const char* probe = std::getenv("DUZOZA_AGENTS_PAINT_PROBE");
    if (probe != nullptr && std::string_view(probe) == "1") {
        g_signal_connect(content.get(), (std::string("script-message-received::") + paint_probe_channel).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                             GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
                             std::printf("paint-probe: %s\n", text.get());
                             std::fflush(stdout);
                         }),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(content.get(), paint_probe_channel);
        WebKitUserScript* script =
            webkit_user_script_new(paint_probe_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), m_devtools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager",
                                          content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                          m_automation == Automation::On ? TRUE : FALSE, nullptr));

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    g_signal_connect(m_view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<Shell*>(self)->close_window(); }),
                     this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                         log().warn("shell: the web process ended (reason {})", static_cast<int>(reason));
                     }),
                     nullptr);
    // The window-dragging service needs the button, place and time of the
    // press that the page's drag region reports a moment later.
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
                             auto& press = shell->m_last_press;
                             press.valid = true;
                             press.button = event->button;
                             press.x_root = event->x_root;
                             press.y_root = event->y_root;
                             press.time = event->time;
                         }
                         return FALSE;
                     }),
                     this);
}

// ---------------------------------------------------------------------------
// Menu.

void Shell::add_menu_entry(GtkWidget* menu, const MenuEntry& entry)
{
    if (entry.action == MenuAction::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        return;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data(G_OBJECT(item), "duzoza-action", GINT_TO_POINTER(static_cast<int>(entry.action)));
    if (!entry.id.empty()) {
        g_object_set_data_full(G_OBJECT(item), "duzoza-id", g_strndup(entry.id.data(), entry.id.size()), g_free);
        m_own_menu_items.emplace(std::string(entry.id), item);
    }
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                         auto action = static_cast<MenuAction>(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "duzoza-action")));
                         static_cast<Shell*>(self)->on_menu_action(widget, action);
                     }),
                     this);
    guint key = 0;
    GdkModifierType modifiers{};
    if (entry.key_use != KeyUse::None)
        gtk_accelerator_parse(entry.accelerator.c_str(), &key, &modifiers);
    if (key != 0 && entry.key_use == KeyUse::Bound) {
        gtk_widget_add_accelerator(item, "activate", m_accel_group, key, modifiers, GTK_ACCEL_VISIBLE);
    } else if (key != 0 && entry.key_use == KeyUse::ShownOnly) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, modifiers);
    }
    gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

GtkWidget* Shell::build_menu_bar()
{
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu_layout(m_context.product_name)) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        for (const auto& entry : submenu.entries)
            add_menu_entry(menu, entry);
    }
    return bar;
}

void Shell::on_menu_action(GtkWidget* item, MenuAction action)
{
    auto editing = [this](const char* command) { webkit_web_view_execute_editing_command(m_view, command); };
    switch (action) {
    case MenuAction::Own: {
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "duzoza-id"));
        if (id != nullptr)
            handle_menu_event(id);
        break;
    }
    case MenuAction::Separator:
    case MenuAction::HideOthers:
    case MenuAction::ShowAll: break;
    case MenuAction::Hide:
    case MenuAction::Minimize: gtk_window_iconify(GTK_WINDOW(m_window)); break;
    case MenuAction::Quit:
    case MenuAction::CloseWindow: close_window(); break;
    case MenuAction::Maximize:
        if (gtk_window_is_maximized(GTK_WINDOW(m_window))) {
            gtk_window_unmaximize(GTK_WINDOW(m_window));
        } else {
            gtk_window_maximize(GTK_WINDOW(m_window));
        }
        break;
    case MenuAction::Undo: editing(WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuAction::Redo: editing(WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuAction::Cut: editing(WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuAction::Copy: editing(WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuAction::Paste: editing(WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuAction::SelectAll: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    }
}

void Shell::handle_menu_event(std::string_view id)
{
    if (auto event = menu_event_for(id))
        emit_event(*event, nullptr);
}

void Shell::emit_event(std::string_view name, const Json& payload)
{
    if (m_view == nullptr)
        return;
    auto script = event_script(name, payload);
    // A failure to deliver is ignored: the page may not be loaded yet.
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Window and its state.

void Shell::create_window(GtkWidget* menu_bar)
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_context.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(m_window), m_context.window.label.c_str());
    gtk_window_add_accel_group(GTK_WINDOW(m_window), m_accel_group);
    g_object_unref(m_accel_group); // the window holds it from here on

    GdkGeometry hints{};
    hints.min_width = m_context.window.min_width;
    hints.min_height = m_context.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    if (auto icon = m_context.serve.lookup("/favicon.png")) {
        if (auto plain = brotli_decompress(*icon, 4 * 1024 * 1024)) {
            GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
            if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(plain->data()), plain->size(),
                                        nullptr) &&
                gdk_pixbuf_loader_close(loader.get(), nullptr)) {
                auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
                if (pixbuf != nullptr)
                    gtk_window_set_icon(GTK_WINDOW(m_window), pixbuf);
            }
        }
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), box);

    auto on_change = G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<Shell*>(self)->schedule_state_save();
        return FALSE;
    });
    g_signal_connect(m_window, "configure-event", on_change, this);
    g_signal_connect(m_window, "window-state-event", on_change, this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         shell->m_closing = true;
                         shell->m_window = nullptr;
                         shell->m_view = nullptr;
                         gtk_main_quit();
                     }),
                     this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<Shell*>(self)->save_window_state();
                         return FALSE;
                     }),
                     this);
}

void Shell::restore_window_state()
{
    WindowGeometry geometry;
    geometry.width = m_context.window.width;
    geometry.height = m_context.window.height;
    auto states = load_window_states(m_state_path);
    if (auto saved = states.find(m_context.window.label); saved != states.end())
        geometry = saved->second;
    geometry = clamp_geometry(geometry, {m_context.window.min_width, m_context.window.min_height});

    std::vector<ScreenRect> monitors;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        monitors.push_back({area.x, area.y, area.width, area.height});
    }
    if (!position_is_reachable(geometry, monitors))
        geometry.x = geometry.y = std::nullopt;
    // The only window is always shown: a saved "hidden" would leave the
    // program running with nothing on screen to close it with.
    geometry.visible = true;

    m_geometry = GeometryTracker(geometry);
    gtk_window_set_default_size(GTK_WINDOW(m_window), geometry.width, geometry.height);
    if (geometry.x && geometry.y)
        gtk_window_move(GTK_WINDOW(m_window), *geometry.x, *geometry.y);
    if (!geometry.decorated)
        gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
    if (geometry.maximized)
        gtk_window_maximize(GTK_WINDOW(m_window));
    if (geometry.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(m_window));
}

void Shell::close_window()
{
    if (m_window == nullptr)
        return;
    // Saved once more at exit, while the window can still be asked for its
    // state: by the time "destroy" runs it is already unrealised.
    save_window_state();
    gtk_widget_destroy(m_window);
}

void Shell::schedule_state_save()
{
    if (m_closing)
        return;
    if (m_save_timer != 0)
        g_source_remove(m_save_timer);
    m_save_timer = g_timeout_add(
        k_state_save_delay_ms,
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<Shell*>(self);
            shell->m_save_timer = 0;
            shell->save_window_state();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Shell::save_window_state()
{
    if (m_window == nullptr)
        return;
    GtkWindow* window = GTK_WINDOW(m_window);
    GdkWindow* surface = gtk_widget_get_window(m_window);
    if (surface == nullptr)
        return; // never shown: nothing to record
    auto flags = gdk_window_get_state(surface);
    bool maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    bool fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    m_geometry.on_state(maximized, fullscreen);
    if (!maximized && !fullscreen && (flags & GDK_WINDOW_STATE_ICONIFIED) == 0) {
        int width = 0;
        int height = 0;
        int x = 0;
        int y = 0;
        gtk_window_get_size(window, &width, &height);
        gtk_window_get_position(window, &x, &y);
        m_geometry.on_configure(width, height, x, y);
    }
    m_geometry.on_visible(gtk_widget_get_visible(m_window));
    m_geometry.on_decorated(gtk_window_get_decorated(window));

    auto states = load_window_states(m_state_path);
    states[m_context.window.label] = m_geometry.snapshot();
    // A failed save (read-only folder) is ignored: the window still works.
    (void)save_window_states(m_state_path, states);
}

void Shell::restart_now()
{
    save_window_state();
    std::vector<char*> argv;
    for (auto& argument : m_arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // The web processes see their connection close with our descriptors
    // and end on their own.
    execv(m_executable.c_str(), argv.data());
    log().warn("shell: restart failed: {}", std::error_code(errno, std::generic_category()).message());
}

// ---------------------------------------------------------------------------
// Desktop colour scheme through the desktop portal.

guint32 unwrap_scheme(GVariant* value)
{
    GVariant* current = g_variant_ref(value);
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    guint32 scheme = 0;
    if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32))
        scheme = g_variant_get_uint32(current);
    g_variant_unref(current);
    return scheme;
}

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_portal_settings = "org.freedesktop.portal.Settings";

void Shell::apply_color_scheme(guint32 scheme)
{
    // 1 is "prefer dark"; 0 (no preference) and 2 (light) leave the theme
    // light. WebKit answers the page's prefers-color-scheme from this.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE, nullptr);
}

void Shell::follow_color_scheme()
{
    if (!session_bus_present())
        return;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer self) {
            auto* shell = static_cast<Shell*>(self);
            shell->m_bus = g_bus_get_finish(result, nullptr);
            if (shell->m_bus == nullptr)
                return;
            shell->m_color_signal = g_dbus_connection_signal_subscribe(
                shell->m_bus, k_portal_name, k_portal_settings, "SettingChanged", k_portal_path, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   gpointer data) {
                    const gchar* name_space = nullptr;
                    const gchar* key = nullptr;
                    GVariant* value = nullptr;
                    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
                    if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 &&
                        g_strcmp0(key, "color-scheme") == 0) {
                        static_cast<Shell*>(data)->apply_color_scheme(unwrap_scheme(value));
                    }
                    g_variant_unref(value);
                },
                shell, nullptr);
            g_dbus_connection_call(
                shell->m_bus, k_portal_name, k_portal_path, k_portal_settings, "Read",
                g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
                [](GObject* bus, GAsyncResult* reply, gpointer data) {
                    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), reply, nullptr);
                    if (answer == nullptr)
                        return; // no portal: keep the theme's own look
                    GVariant* value = nullptr;
                    g_variant_get(answer, "(v)", &value);
                    static_cast<Shell*>(data)->apply_color_scheme(unwrap_scheme(value));
                    g_variant_unref(value);
                    g_variant_unref(answer);
                },
                shell);
        },
        this);
}

// ---------------------------------------------------------------------------
// Page messages.

void Shell::on_page_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    auto pending = make_pending(reply, jsc_value_get_context(value));
    // The handler belongs to our one view; it must also still show our own
    // origin, or a page that got there some other way could drive the
    // back end.
    const char* uri = m_view != nullptr ? webkit_web_view_get_uri(m_view) : nullptr;
    bool own_origin = uri != nullptr && is_own_origin(uri);
    if (!own_origin) {
        pending->send(error_envelope("Messages are accepted only from the application's own page"));
        return;
    }
    GCharPtr text(jsc_value_to_json(value, 0));
    auto message = parse_page_message(text != nullptr ? text.get() : "");
    if (!message) {
        pending->send(error_envelope(message.error()));
        return;
    }
    if (message->kind == PageMessage::Kind::Invoke) {
        invoke_command(pending, message->name, message->args);
        return;
    }
    auto op = check_shell_access(message->name, ShellCaller{m_context.window.label, own_origin}, m_automation);
    if (!op) {
        pending->send(error_envelope(op.error()));
        return;
    }
    run_shell_op(pending, *op, message->args);
}

void Shell::invoke_command(const PendingPtr& pending, const std::string& name, const Json& args)
{
    if (!m_state) {
        pending->send(error_envelope("the application state is not ready"));
        return;
    }
    bool known = dispatch::dispatch_command(m_handle, m_state, name, args, [pending](dispatch::Reply reply) {
        PendingReply::send_from_any_thread(pending, !reply.ok    ? error_envelope(reply.value)
                                                    : reply.text ? ok_envelope_text(*reply.text)
                                                                 : ok_envelope(reply.value));
    });
    if (!known)
        pending->send(error_envelope("Command " + name + " not found"));
}

void Shell::run_shell_op(const PendingPtr& pending, ShellOp op, const Json& args)
{
    switch (op) {
    case ShellOp::EventListen: {
        auto id = m_next_listener++;
        m_listeners.insert(id);
        pending->send(ok_envelope(id));
        return;
    }
    case ShellOp::EventUnlisten: {
        auto it = args.find("id");
        if (it != args.end() && it->is_number_integer())
            m_listeners.erase(it->get<std::int64_t>());
        pending->send(ok_envelope(nullptr));
        return;
    }
    case ShellOp::DialogOpen: show_file_dialog(pending, args, false); return;
    case ShellOp::DialogSave: show_file_dialog(pending, args, true); return;
    case ShellOp::OpenerOpen: open_external(pending, string_arg(args, "url")); return;
    case ShellOp::WindowStartDragging:
        // Only the press that the page just saw: a stale or secondary press
        // would start a move the user did not ask for.
        if (m_last_press.valid && m_last_press.button == 1) {
            gtk_window_begin_move_drag(GTK_WINDOW(m_window), static_cast<gint>(m_last_press.button),
                                       static_cast<gint>(m_last_press.x_root), static_cast<gint>(m_last_press.y_root),
                                       m_last_press.time);
        }
        m_last_press.valid = false;
        pending->send(ok_envelope(nullptr));
        return;
    case ShellOp::WindowToggleMaximize:
        if (gtk_window_is_maximized(GTK_WINDOW(m_window))) {
            gtk_window_unmaximize(GTK_WINDOW(m_window));
        } else {
            gtk_window_maximize(GTK_WINDOW(m_window));
        }
        pending->send(ok_envelope(nullptr));
        return;
    case ShellOp::AutomationActivateMenuItem: {
        auto id = string_arg(args, "id");
        auto item = m_own_menu_items.find(id);
        if (item == m_own_menu_items.end()) {
            pending->send(error_envelope("no menu item " + id));
            return;
        }
        gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
        pending->send(ok_envelope(nullptr));
        return;
    }
    case ShellOp::AutomationActivateAccelerator: {
        // Goes through the window's accelerator table exactly as a key
        // press on the window does, so the binding itself is what is tested.
        auto accelerator = string_arg(args, "accelerator");
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        bool handled = key != 0 && gtk_accel_groups_activate(G_OBJECT(m_window), key, modifiers);
        pending->send(ok_envelope(handled));
        return;
    }
    case ShellOp::AutomationWindowInfo: {
        int width = 0;
        int height = 0;
        int x = 0;
        int y = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
        Json info = Json::object();
        info["title"] = gtk_window_get_title(GTK_WINDOW(m_window));
        info["width"] = width;
        info["height"] = height;
        info["x"] = x;
        info["y"] = y;
        info["maximized"] = gtk_window_is_maximized(GTK_WINDOW(m_window)) ? true : false;
        info["decorated"] = gtk_window_get_decorated(GTK_WINDOW(m_window)) ? true : false;
        info["resizable"] = gtk_window_get_resizable(GTK_WINDOW(m_window)) ? true : false;
        info["visible"] = gtk_widget_get_visible(m_window) ? true : false;
        info["inspector"] =
            webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(m_view)) ? true : false;
        pending->send(ok_envelope(info));
        return;
    }
    }
}

void Shell::show_file_dialog(const PendingPtr& pending, const Json& args, bool save)
{
    bool directory = !save && bool_arg(args, "directory");
    bool multiple = !save && bool_arg(args, "multiple");
    auto title = string_arg(args, "title");
    if (title.empty())
        title = save ? "Save File" : (directory ? "Choose Folder" : "Open File");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(m_window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    if (save)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    auto default_path = string_arg(args, "defaultPath");
    if (!default_path.empty()) {
        std::filesystem::path proposed(default_path);
        std::error_code error;
        if (proposed.is_absolute()) {
            if (std::filesystem::is_directory(proposed, error)) {
                gtk_file_chooser_set_current_folder(chooser, proposed.c_str());
            } else {
                gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
                if (save)
                    gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
            }
        } else if (save) {
            gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
        }
    }

    if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
            if (!entry.is_object())
                continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            auto name = string_arg(entry, "name");
            if (!name.empty())
                gtk_file_filter_set_name(filter, name.c_str());
            if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
                for (const auto& extension : *extensions) {
                    if (!extension.is_string())
                        continue;
                    auto pattern = "*." + extension.get<std::string>();
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                }
            }
            gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
        }
    }

    struct Job {
        PendingPtr pending;
        bool multiple;
    };
    // The dialog runs without blocking the loop; it is answered, and
    // released, from its response callback.
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* job = static_cast<Job*>(data);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            Json answer = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (job->multiple) {
                    answer = Json::array();
                    GSList* names = gtk_file_chooser_get_filenames(chooser);
                    for (GSList* node = names; node != nullptr; node = node->next) {
                        answer.push_back(static_cast<const char*>(node->data));
                    }
                    g_slist_free_full(names, g_free);
                } else if (GCharPtr name(gtk_file_chooser_get_filename(chooser)); name != nullptr) {
                    answer = name.get();
                }
            }
            job->pending->send(ok_envelope(answer));
            g_object_unref(dialog);
        }),
        new Job{pending, multiple}, [](gpointer data, GClosure*) { delete static_cast<Job*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void Shell::open_external(const PendingPtr& pending, const std::string& url)
{
    if (auto allowed = check_external_url(url); !allowed) {
        pending->send(error_envelope(allowed.error()));
        return;
    }
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        pending->send(error_envelope("Not allowed to open url " + url));
        return;
    }
    struct Job {
        PendingPtr pending;
        std::string url;
    };
    // Straight to the desktop's handler for the address; never a shell and
    // never a window of our own.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* raw = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
                job->pending->send(ok_envelope(nullptr));
                return;
            }
            GErrorPtr error(raw);
            job->pending->send(
                error_envelope("Could not open url " + job->url + ": " + (error ? error->message : "unknown error")));
        },
        new Job{pending, url});
}

// ---------------------------------------------------------------------------

void Shell::run_setup_hook()
{
    auto state = AppState::build();
    if (!state) {
        std::fprintf(stderr, "error while running the application: %s\n", state.error().display().c_str());
        std::fflush(nullptr);
        std::_Exit(101);
    }
    m_state = std::move(*state);
    start_auto_check(m_handle, m_state);
}

int Shell::run()
{
    create_web_context();
    create_view();
    // Loading starts the web process, which takes far longer to come up than
    // the rest of the window takes to build: asked for first, it starts while
    // the menu and the window are made and shown instead of after.
    webkit_web_view_load_uri(m_view, m_context.window.url.c_str());

    // The menu is built once, before any window exists, and never changes.
    m_accel_group = gtk_accel_group_new();
    GtkWidget* menu_bar = build_menu_bar();
    create_window(menu_bar);
    restore_window_state();

    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(
            signal_number,
            [](gpointer self) -> gboolean {
                static_cast<Shell*>(self)->close_window();
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));

    // The set-up hook runs before the loop: no page message can be handled
    // before the application state exists.
    run_setup_hook();
    follow_color_scheme();

    gtk_main();
    if (m_save_timer != 0)
        g_source_remove(m_save_timer);
    return 0;
}

} // namespace

int run_shell(AppContext context, int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running the application: cannot open the display\n");
        return 101;
    }
    // One program per desktop session, as desktop applications are: a second
    // launch hands itself over to the first, which raises its window, instead
    // of running a second back end over the same files. A run that
    // WebKitWebDriver started stays a process of its own, since the driver
    // drives the very process it launched. Without a session bus there is no
    // one to ask, and the program runs alone.
    GtkApplication* application =
        gtk_application_new(context.identifier.c_str(),
                            automation_requested() ? G_APPLICATION_NON_UNIQUE : static_cast<GApplicationFlags>(0));
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        log_for("shell").warn("shell: cannot check for a running instance: {}", error ? error->message : "unknown");
        g_clear_error(&error);
    } else if (g_application_get_is_remote(G_APPLICATION(application))) {
        g_application_activate(G_APPLICATION(application));
        // The call to the first instance only queues a message; it must be on
        // the bus before this process ends, or the window is never raised.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application));
            bus != nullptr && !g_dbus_connection_flush_sync(bus, nullptr, &error)) {
            log_for("shell").warn("shell: cannot reach the running instance: {}", error ? error->message : "unknown");
            g_clear_error(&error);
            g_object_unref(application);
            return 1;
        }
        log_for("shell").info("shell: already running; raised the open window");
        g_object_unref(application);
        return 0;
    }
    Shell shell(std::move(context), argc, argv);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         static_cast<Shell*>(self)->present();
                         // Info lines wait in the buffer until a warning or the
                         // end; whoever launched us again should see this now.
                         auto& log = log_for("shell");
                         log.info("shell: another launch raised this window");
                         log.flush();
                     }),
                     &shell);
    const int status = shell.run();
    g_object_unref(application);
    return status;
}

} // namespace duzoza::shell
