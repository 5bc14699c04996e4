#include "shell/app_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "build_config.hpp"
#include "shell/environment.hpp"
#include "shell/interface_thread.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"
#include "state/app_state.hpp"
#include "updater/commands.hpp"
#include "util/text.hpp"

namespace duzoza::shell {
namespace detail {

Shell::Shell(AppContext context, int argc, char** argv)
    : m_context(std::move(context)), m_automation(automation_requested() ? Automation::On : Automation::Off),
      m_window(m_context, window_state_path()),
      m_page(m_context, m_automation, devtools_requested(),
             PageView::Events{
                 .message = [this](JSCValue* value,
                                   WebKitScriptMessageReply* reply) { m_channel.on_message(value, reply); },
                 .appearance = [this](const PageAppearance& page) { m_appearance.on_page_report(page); },
                 .file_chooser = [this](WebKitFileChooserRequest* request) { m_dialogs.run_file_chooser(request); },
                 .close = [this] { m_window.close(); },
             }),
      // The language of the shell's own texts: the desktop's until the page
      // reports the one it shows.
      m_appearance(language_for_tags(desktop_languages()),
                   AppearanceWatcher::Listeners{
                       .language_changed =
                           [this](Language language) {
                               m_menu.relabel(language);
                               m_title_bar.name_buttons(language);
                           },
                       .page_theme = [this](bool dark) { m_title_bar.set_dark(dark); },
                   }),
      m_menu(m_context.product_name, [this](MenuAction action, std::string_view id) { on_menu_action(action, id); }),
      m_title_bar(m_window, [this](const std::string& rule) { m_page.set_controls_rule(rule); }),
      m_dialogs(m_window, m_page, m_appearance),
      m_channel(m_context, m_automation, m_handle,
                ChannelReach{m_window, m_page, m_title_bar, m_menu, m_appearance, m_dialogs})
{
    for (int i = 0; i < argc; ++i)
        m_arguments.emplace_back(argv[i]);
    m_executable = executable_path(argc > 0 ? argv[0] : nullptr);

    m_handle.version = m_context.version;
    // <prefix>/bin/duzoza-agents beside <prefix>/share/duzoza-agents; the
    // build tree mirrors the same layout.
    m_handle.resource_dir = std::filesystem::path(m_executable).parent_path().parent_path() / "share" / "duzoza-agents";
    m_handle.restart = [this] {
        run_on_interface_thread(
            [](gpointer self) -> gboolean {
                static_cast<Shell*>(self)->restart_now();
                return G_SOURCE_REMOVE;
            },
            this);
    };
}

void Shell::run_setup_hook()
{
    auto state = AppState::build();
    if (!state) {
        std::fprintf(stderr, "error while running the application: %s\n", state.error().display().c_str());
        std::fflush(nullptr);
        std::_Exit(101);
    }
    m_channel.set_state(*state);
    start_auto_check(m_handle, std::move(*state));
}

int Shell::run()
{
    m_page.create();
    // A move the page's drag region asked for starts when the pointer has
    // moved far enough with the button held, and is dropped at its release;
    // it needs the button, place and time of the press that the drag region
    // reports a moment later.
    m_window.follow_moves_over(m_page.widget());
    m_window.remember_presses_on(m_page.widget());
    // Loading starts the web process, which takes far longer to come up than
    // the rest of the window takes to build: asked for first, it starts while
    // the menu and the window are made and shown instead of after.
    m_page.load();

    // The menu is built once, before any window exists; only its labels
    // change, with the page's language.
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    GtkWidget* menu = m_menu.build(m_appearance.language(), accelerators);
    m_window.create(m_page.widget(), accelerators, [this] {
        m_page.forget_view();
        gtk_main_quit();
    });
    m_title_bar.create(menu, m_appearance.language());
    m_window.restore_state();

    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(
            signal_number,
            [](gpointer self) -> gboolean {
                static_cast<Shell*>(self)->m_window.close();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    m_window.show(m_page.widget());

    // The set-up hook runs before the loop: no page message can be handled
    // before the application state exists.
    run_setup_hook();
    m_appearance.follow_desktop();

    gtk_main();
    return 0;
}

void Shell::on_menu_action(MenuAction action, std::string_view id)
{
    switch (action) {
    case MenuAction::Own:
        if (auto event = menu_event_for(id))
            m_page.emit_event(*event, nullptr);
        break;
    case MenuAction::Separator: break;
    case MenuAction::Minimize: m_window.minimize(); break;
    case MenuAction::Quit:
    case MenuAction::CloseWindow: m_window.close(); break;
    case MenuAction::Maximize: m_window.toggle_maximized(); break;
    case MenuAction::Undo: m_page.run_editing_command(WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuAction::Redo: m_page.run_editing_command(WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuAction::Cut: m_page.run_editing_command(WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuAction::Copy: m_page.run_editing_command(WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuAction::Paste: m_page.run_editing_command(WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuAction::SelectAll: m_page.run_editing_command(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    }
}

void Shell::restart_now()
{
    m_window.save_state();
    std::vector<char*> argv;
    for (auto& argument : m_arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // The web processes see their connection close with our descriptors
    // and end on their own.
    execv(m_executable.c_str(), argv.data());
    log().warn("shell: restart failed: {}", errno_text(errno));
}

} // namespace detail

using detail::automation_requested;
using detail::Shell;

int run_shell(AppContext context, int argc, char** argv)
{
    // The window's WM_CLASS, and its application id on Wayland, whatever
    // name the program was started by: the desktop entry's StartupWMClass
    // names it, and a desktop ties the window to the entry's name and icon
    // by it.
    g_set_prgname(build::wm_class);
    g_set_application_name(context.product_name.c_str());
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
