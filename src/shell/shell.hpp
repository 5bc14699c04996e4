// The program's window: one Shell object owns the web view, the window
// around it and the page's channel to the back end. Its members are defined
// by job: app_shell.cpp (assembly and the main loop), shell_web.cpp (web
// context, scheme and view), shell_menu.cpp, shell_window.cpp (the window and
// its saved geometry), shell_titlebar.cpp (the one title bar: window
// buttons, the menu button, what the page reports of its language and
// theme), shell_color_scheme.cpp, shell_bridge.cpp (page messages) and
// shell_services.cpp (dialogs, the opener). Internal to the shell library.
#pragma once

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
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "records/versions.hpp"
#include "shell/app_context.hpp"
#include "shell/app_origin.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/external_url.hpp"
#include "shell/languages.hpp"
#include "shell/menu_model.hpp"
#include "shell/page_appearance.hpp"
#include "shell/paint_probe.hpp"
#include "shell/pending_reply.hpp"
#include "shell/shell_access.hpp"
#include "shell/shell_texts.hpp"
#include "shell/window_controls.hpp"
#include "shell/window_state.hpp"
#include "state/app_state.hpp"
#include "updater/commands.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace duzoza::shell::detail {

inline spdlog::logger& log()
{
    return log_for("shell");
}

// Saves after a burst of moves and resizes settle, reading the window's
// state at that moment: a configure event can arrive before the window
// reports itself maximised, and reading then would record the maximised
// size as the normal one.
inline constexpr guint k_state_save_delay_ms = 250;

inline bool bool_arg(const Json& args, const char* key)
{
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

inline std::string string_arg(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

inline std::filesystem::path cache_dir()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/')
        return cache;
    return home_dir() / ".cache";
}

inline std::string executable_path(const char* argv0)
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
inline bool session_bus_present()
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

// The page's two file dialogs: open (a file, several, or a folder) and save.
enum class FileDialog {
    Open,
    Save
};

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
inline bool automation_requested()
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
    GtkWidget* build_menu();
    void add_menu_entry(GtkWidget* menu, const MenuEntry& entry);
    void relabel_menu();
    void create_window();
    void create_title_bar(GtkWidget* menu);
    void place_window_buttons();
    void name_window_buttons();
    void on_window_button(WindowButton button);
    void on_title_bar_press(GdkEventButton* event);
    void toggle_maximized();
    void arm_move(const LastPress& press);
    void follow_pending_move(GdkEventMotion* event);
    void update_page_style();
    void on_page_appearance(const PageAppearance& page);
    void update_gtk_theme();
    void restore_window_state();
    void run_setup_hook();
    void follow_color_scheme();
    void apply_color_scheme(guint32 scheme);

    // Page traffic.
    void on_page_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void invoke_command(const PendingPtr& pending, const std::string& name, const Json& args);
    void run_shell_op(const PendingPtr& pending, ShellOp op, const Json& args);
    void show_file_dialog(const PendingPtr& pending, const Json& args, FileDialog kind);
    void run_file_chooser(WebKitFileChooserRequest* request);
    void show_file_chooser(WebKitFileChooserRequest* request, const FileFieldHint& hint);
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
    WebKitUserContentManager* m_content = nullptr; // the view holds it
    GtkWidget* m_window = nullptr;
    GtkWidget* m_overlay = nullptr;
    GtkAccelGroup* m_accel_group = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> m_own_menu_items;
    // Every labelled menu item, in the order the layout lists them.
    std::vector<GtkWidget*> m_menu_labels;
    GDBusConnection* m_bus = nullptr;
    guint m_color_signal = 0;

    // The title bar's controls, drawn over the page's.
    GtkWidget* m_start_controls = nullptr;
    GtkWidget* m_end_controls = nullptr;
    GtkWidget* m_menu_button = nullptr;
    std::vector<GtkWidget*> m_window_buttons;
    std::vector<WindowButton> m_window_button_kinds;
    std::string m_font_rule;
    std::string m_controls_rule;

    // The language of the shell's own texts: the desktop's until the page
    // reports the one it shows.
    Language m_language = Language::English;
    std::optional<PageAppearance> m_page;
    bool m_desktop_dark = false;

    std::shared_ptr<AppState> m_state;
    AppHandle m_handle;

    std::filesystem::path m_state_path;
    GeometryTracker m_geometry{WindowGeometry{}};
    guint m_save_timer = 0;
    bool m_closing = false;

    LastPress m_last_press;
    // A move asked for by a press on a title bar, started once the pointer
    // leaves the drag threshold with the button still down: started at the
    // press itself, the window manager's move would take the second press
    // of a double click, which maximises instead.
    LastPress m_pending_move;
    std::int64_t m_next_listener = 1;
};

} // namespace duzoza::shell::detail
