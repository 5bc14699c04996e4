#include "shell/app_shell.hpp"

#include "shell/shell.hpp"

#include "build_config.hpp"

namespace duzoza::shell {
namespace detail {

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

    // The menu is built once, before any window exists; only its labels
    // change, with the page's language.
    m_language = language_for_tags(desktop_language_tags([](const char* name) { return std::getenv(name); }));
    m_accel_group = gtk_accel_group_new();
    GtkWidget* menu = build_menu();
    create_window();
    create_title_bar(menu);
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
    // The desktop's own preference until its portal answers, if it does.
    gboolean prefer_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    m_desktop_dark = prefer_dark != FALSE;
    follow_color_scheme();

    gtk_main();
    if (m_save_timer != 0)
        g_source_remove(m_save_timer);
    return 0;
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
