/*
 * Builds the top-level GTK window, puts it back where it was left and stores its geometry.
 * create() has to come first, then restore_state() and show(), which work on the widget it makes.
 * Changes of size or state arrive as GTK signals, restart one short timer and end in save_state(),
 * which feeds m_geometry and writes its snapshot. A move takes two steps: a press is armed in
 * m_pending_move, and later pointer motion hands it to the window manager.
 */
#include "shell/main_window.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "shell/asset_server.hpp"
#include "util/handles.hpp"

namespace duzoza::shell::detail {
namespace {

// Saves after a burst of moves and resizes settle, reading the window's
// state at that moment: a configure event can arrive before the window
// reports itself maximised, and reading then would record the maximised
// size as the normal one.
constexpr guint k_state_save_delay_ms = 250;

// The monitor a window opens on: the one under its saved title bar, else
// the primary one (the window manager places an unpositioned window there).
GdkMonitor* opening_monitor(GdkDisplay* display, const WindowGeometry& geometry)
{
    if (display == nullptr || gdk_display_get_n_monitors(display) == 0)
        return nullptr;
    // The point tested lies 50 pixels in from the left edge, or half way across a window narrower
    // than 100, and 10 down. A wide window saved at x 1900 beside a left monitor 1920 wide is
    // tested at 1950, so the right-hand monitor counts.
    if (geometry.x && geometry.y)
        return gdk_display_get_monitor_at_point(display, *geometry.x + std::min(50, geometry.width / 2),
                                                *geometry.y + 10);
    // A desktop need not name a primary monitor; index 0 exists because the count was checked
    // above.
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_monitor(display, 0);
}

} // namespace

MainWindow::MainWindow(const AppContext& context, std::filesystem::path state_path)
    : m_context(context), m_state_path(std::move(state_path))
{
}

MainWindow::~MainWindow()
{
    // A pending timer holds this object's address and would otherwise fire after it is gone.
    if (m_save_timer != 0)
        g_source_remove(m_save_timer);
}

void MainWindow::create(GtkWidget* page, GtkAccelGroup* accelerators, std::function<void()> on_destroyed)
{
    // The "destroy" handler calls this without testing it, so it must hold a callable: an empty
    // std::function would throw there.
    m_on_destroyed = std::move(on_destroyed);
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_context.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(m_window), m_context.window.label.c_str());
    gtk_window_add_accel_group(GTK_WINDOW(m_window), accelerators);
    g_object_unref(accelerators); // the window holds it from here on
    set_icon();

    // The page fills the window; the title bar's controls lie over it.
    m_overlay = gtk_overlay_new();
    // The smallest size is the page's, not the window's: GTK adds its frame
    // around the page to what it asks of the window manager.
    gtk_widget_set_size_request(m_overlay, m_context.window.min_width, m_context.window.min_height);
    gtk_container_add(GTK_CONTAINER(m_overlay), page);
    gtk_container_add(GTK_CONTAINER(m_window), m_overlay);

    auto on_change = G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<MainWindow*>(self)->schedule_state_save();
        return FALSE;
    });
    g_signal_connect(m_window, "configure-event", on_change, this);
    g_signal_connect(m_window, "window-state-event", on_change, this);
    // The members change before the callback runs, so code called from it already finds widget()
    // null and can start no new save timer.
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* window = static_cast<MainWindow*>(self);
                         window->m_closing = true;
                         window->m_window = nullptr;
                         window->m_on_destroyed();
                     }),
                     this);
    // A close asked for by the window manager does not pass through close(), so the state is saved
    // here, while the window is still realised. FALSE lets GTK go on to destroy it.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<MainWindow*>(self)->save_state();
                         return FALSE;
                     }),
                     this);
}

void MainWindow::set_icon()
{
    auto icon = m_context.serve.lookup("/favicon.png");
    if (!icon)
        return;
    auto plain = brotli_decompress(*icon, 4 * 1024 * 1024);
    if (!plain)
        return;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(plain->data()), plain->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        // The pixbuf is complete only after a successful close and still belongs to the loader.
        // The window takes its own reference, so the loader may go when this returns.
        auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (pixbuf != nullptr)
            gtk_window_set_icon(GTK_WINDOW(m_window), pixbuf);
    }
}

void MainWindow::restore_state()
{
    // The configured size is only a starting value: a saved record for this label replaces the
    // whole geometry, not single fields.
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
    // This comes before opening_monitor(), which would otherwise test a point that may be on no
    // monitor. Without a position it picks the primary one instead.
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

    // The tracker starts from the fitted geometry, because save_state() reports no size while the
    // window is maximised: one that opens maximised still has a normal size to save.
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

void MainWindow::show(GtkWidget* focus)
{
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
    gtk_widget_grab_focus(focus);
}

void MainWindow::present()
{
    if (m_window != nullptr)
        gtk_window_present(GTK_WINDOW(m_window));
}

void MainWindow::minimize()
{
    gtk_window_iconify(GTK_WINDOW(m_window));
}

void MainWindow::toggle_maximized()
{
    // The window manager carries this out later; the window-state-event that follows schedules the
    // save.
    if (gtk_window_is_maximized(GTK_WINDOW(m_window))) {
        gtk_window_unmaximize(GTK_WINDOW(m_window));
    } else {
        gtk_window_maximize(GTK_WINDOW(m_window));
    }
}

bool MainWindow::is_maximized() const
{
    return m_window != nullptr && gtk_window_is_maximized(GTK_WINDOW(m_window));
}

void MainWindow::close()
{
    // The "destroy" handler cleared m_window, so a second close does nothing.
    if (m_window == nullptr)
        return;
    // Saved once more at exit, while the window can still be asked for its
    // state: by the time "destroy" runs it is already unrealised.
    save_state();
    gtk_widget_destroy(m_window);
}

void MainWindow::schedule_state_save()
{
    if (m_closing)
        return;
    // Each event starts the wait afresh: events at 0, 100 and 200 ms lead to one save at about 450
    // ms.
    if (m_save_timer != 0)
        g_source_remove(m_save_timer);
    m_save_timer = g_timeout_add(
        k_state_save_delay_ms,
        [](gpointer self) -> gboolean {
            auto* window = static_cast<MainWindow*>(self);
            // The source ends with this call, so its id is forgotten first; a later
            // g_source_remove must not be given a dead id.
            window->m_save_timer = 0;
            window->save_state();
            return G_SOURCE_REMOVE;
        },
        this);
}

void MainWindow::save_state()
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
    // Size and place are taken from a normal window only. One of 800 by 600 that is maximised to
    // 1920 by 1080 reports no new size here, so the larger one is not recorded as normal.
    if (!maximized && !fullscreen && (flags & GDK_WINDOW_STATE_ICONIFIED) == 0) {
        int width = 0;
        int height = 0;
        int x = 0;
        int y = 0;
        // These two calls give values in the terms that gtk_window_set_default_size and
        // gtk_window_move take, which is how restore_state() uses them.
        gtk_window_get_size(window, &width, &height);
        gtk_window_get_position(window, &x, &y);
        m_geometry.on_configure(width, height, x, y);
    }
    m_geometry.on_visible(gtk_widget_get_visible(m_window));
    m_geometry.on_decorated(gtk_window_get_decorated(window));

    // The file is read again and only this window's entry replaced, so records under other labels
    // are kept.
    auto states = load_window_states(m_state_path);
    states[m_context.window.label] = m_geometry.snapshot();
    // A failed save (read-only folder) is ignored: the window still works.
    (void)save_window_states(m_state_path, states);
}

void MainWindow::show_window_menu(GdkEventButton* event)
{
    gdk_window_show_window_menu(gtk_widget_get_window(m_window), reinterpret_cast<GdkEvent*>(event));
}

void MainWindow::remember_presses_on(GtkWidget* page)
{
    // The handler runs ahead of the web view's own, so the press is noted before the page can ask
    // for a move. FALSE passes it on to the page.
    g_signal_connect(page, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) {
                         static_cast<MainWindow*>(self)->note_press(event);
                         return FALSE;
                     }),
                     this);
}

void MainWindow::note_press(const GdkEventButton* event)
{
    // A double click arrives as two presses and then a GDK_2BUTTON_PRESS, which replaces the press
    // noted before it. Releases and triple clicks are not kept.
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)
        m_last_press = PointerPress{true, event->button, event->x_root, event->y_root, event->time};
}

void MainWindow::start_move_from_last_press()
{
    // Only the press that the page just saw: a stale or secondary press
    // would start a move the user did not ask for.
    if (m_last_press.valid && m_last_press.button == 1)
        arm_move(m_last_press);
    // Cleared whether or not it was used, so one press arms at most one move. The armed move is a
    // copy and stays valid.
    m_last_press.valid = false;
}

void MainWindow::arm_move(const PointerPress& press)
{
    m_pending_move = press;
}

void MainWindow::follow_moves_over(GtkWidget* widget)
{
    g_signal_connect(widget, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer self) -> gboolean {
                         static_cast<MainWindow*>(self)->follow_pending_move(event);
                         return FALSE;
                     }),
                     this);
    // The release of any button drops the armed move, not just that of the button that armed it.
    g_signal_connect(widget, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                         static_cast<MainWindow*>(self)->m_pending_move.valid = false;
                         return FALSE;
                     }),
                     this);
}

void MainWindow::follow_pending_move(GdkEventMotion* event)
{
    if (!m_pending_move.valid)
        return;
    // Catches a release that this widget was not told of. It also means that only a press of
    // button 1 can lead to a move.
    if ((event->state & GDK_BUTTON1_MASK) == 0) {
        m_pending_move.valid = false; // released in the meantime
        return;
    }
    // Only the distance matters, so the threshold is tested from 0, 0. With GTK's usual threshold
    // of 8, a press at x 500 stays armed at 505 and starts the move at 512.
    const auto dx = static_cast<int>(event->x_root - m_pending_move.x_root);
    const auto dy = static_cast<int>(event->y_root - m_pending_move.y_root);
    if (!gtk_drag_check_threshold(m_window, 0, 0, dx, dy))
        return;
    // Only the flag is cleared, so the press can still be read below. It gives the move its button
    // and starting point, while the time is that of the current motion.
    m_pending_move.valid = false;
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), static_cast<gint>(m_pending_move.button),
                               static_cast<gint>(m_pending_move.x_root), static_cast<gint>(m_pending_move.y_root),
                               event->time);
}

Json MainWindow::describe() const
{
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    // The window must exist here: unlike present(), this makes no test for null.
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
    return info;
}

Json MainWindow::on_screen(GtkWidget* widget) const
{
    int x = 0;
    int y = 0;
    int origin_x = 0;
    int origin_y = 0;
    // The offset inside the window is added to the window's origin on the screen: 12, 40 in a
    // window at 100, 50 gives 112, 90.
    gtk_widget_translate_coordinates(widget, m_window, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(m_window), &origin_x, &origin_y);
    return Json{{"x", origin_x + x},
                {"y", origin_y + y},
                {"width", gtk_widget_get_allocated_width(widget)},
                {"height", gtk_widget_get_allocated_height(widget)}};
}

} // namespace duzoza::shell::detail
