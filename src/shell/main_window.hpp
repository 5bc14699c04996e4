// The program's one window: the top-level GTK window with the page in it,
// its icon and key combinations, the geometry it saves and restores
// (shell/window_state.hpp), and moving it by a press on a title bar.
// Internal to the shell library.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include "shell/app_context.hpp"
#include "shell/window_state.hpp"
#include "util/json.hpp"

namespace duzoza::shell::detail {

// A press of a pointer button, in screen coordinates.
struct PointerPress {
    bool valid = false;
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

class MainWindow {
public:
    // `context` must outlive the window; its geometry is saved to
    // `state_path`.
    MainWindow(const AppContext& context, std::filesystem::path state_path);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Builds the window around `page`, with the key combinations of
    // `accelerators` (the window takes the caller's reference).
    // `on_destroyed` runs once the window is gone, and the page with it.
    void create(GtkWidget* page, GtkAccelGroup* accelerators, std::function<void()> on_destroyed);
    // The saved geometry, fitted to today's monitors.
    void restore_state();
    void show(GtkWidget* focus);

    // Null before create() and once the window is destroyed.
    GtkWidget* widget() const
    {
        return m_window;
    }
    GtkWindow* window() const
    {
        return GTK_WINDOW(m_window);
    }
    // The overlay the page fills, where the title bar's controls lie.
    GtkOverlay* overlay() const
    {
        return GTK_OVERLAY(m_overlay);
    }

    void present();
    void minimize();
    void toggle_maximized();
    bool is_maximized() const;
    // Saves the geometry once more and destroys the window.
    void close();
    void save_state();
    // The window manager's own window menu, as on any title bar.
    void show_window_menu(GdkEventButton* event);

    // Moves. A press on the page is remembered (its button, place and time)
    // until the page's drag region asks to move the window by it
    // (start_move_from_last_press), a moment later; a move is
    // armed by a press and starts once the pointer leaves the drag
    // threshold with the button still down: started at the press itself,
    // the window manager's move would take the second press of a double
    // click, which maximises instead.
    void remember_presses_on(GtkWidget* page);
    void start_move_from_last_press();
    void arm_move(const PointerPress& press);
    // Lets the pointer's motion over `widget` start an armed move, and its
    // release drop it.
    void follow_moves_over(GtkWidget* widget);

    // For automation: the title, size, place and state of the window.
    Json describe() const;
    // Where `widget` is on the screen: {"x","y","width","height"}.
    Json on_screen(GtkWidget* widget) const;

private:
    void set_icon();
    void schedule_state_save();
    void note_press(const GdkEventButton* event);
    void follow_pending_move(GdkEventMotion* event);

    const AppContext& m_context;
    std::filesystem::path m_state_path;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_overlay = nullptr;
    std::function<void()> m_on_destroyed;

    GeometryTracker m_geometry{WindowGeometry{}};
    guint m_save_timer = 0;
    bool m_closing = false;

    PointerPress m_last_press;
    PointerPress m_pending_move;
};

} // namespace duzoza::shell::detail
