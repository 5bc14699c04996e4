#include "shell/shell.hpp"

#include <algorithm>

namespace duzoza::shell::detail {

// Window and its state.

void Shell::create_window()
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_context.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(m_window), m_context.window.label.c_str());
    gtk_window_add_accel_group(GTK_WINDOW(m_window), m_accel_group);
    g_object_unref(m_accel_group); // the window holds it from here on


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

    // The page fills the window; the title bar's controls lie over it.
    m_overlay = gtk_overlay_new();
    // The smallest size is the page's, not the window's: GTK adds its frame
    // around the page to what it asks of the window manager.
    gtk_widget_set_size_request(m_overlay, m_context.window.min_width, m_context.window.min_height);
    gtk_container_add(GTK_CONTAINER(m_overlay), GTK_WIDGET(m_view));
    gtk_container_add(GTK_CONTAINER(m_window), m_overlay);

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

namespace {

// The monitor a window opens on: the one under its saved title bar, else
// the primary one (the window manager places an unpositioned window there).
GdkMonitor* opening_monitor(GdkDisplay* display, const WindowGeometry& geometry)
{
    if (display == nullptr || gdk_display_get_n_monitors(display) == 0)
        return nullptr;
    if (geometry.x && geometry.y)
        return gdk_display_get_monitor_at_point(display, *geometry.x + std::min(50, geometry.width / 2),
                                                *geometry.y + 10);
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_monitor(display, 0);
}

} // namespace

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
    if (GdkMonitor* monitor = opening_monitor(display, geometry)) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        geometry = fit_to_work_area(geometry, {area.x, area.y, area.width, area.height},
                                    {m_context.window.min_width, m_context.window.min_height});
    }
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

} // namespace duzoza::shell::detail
