// One title bar, the page's: the window draws its own frame (client-side
// decorations, with GTK's resize edges and shadow) and has no title bar of
// GTK's, so a window manager draws none either. The window buttons and the
// menu button are GTK widgets that sit over the page's title bar, placed as
// the desktop's "gtk-decoration-layout" asks (shell/window_controls.hpp);
// the page leaves room for them (`--window-controls-start`,
// `--window-controls-end`). Internal to the shell library.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/main_window.hpp"
#include "shell/shell_texts.hpp"
#include "shell/window_controls.hpp"
#include "util/json.hpp"

namespace duzoza::shell::detail {

class TitleBar {
public:
    // `window` must outlive the title bar. `room_changed` runs with the new
    // style rule whenever the room the controls take may have changed.
    TitleBar(MainWindow& window, std::function<void(const std::string& rule)> room_changed);
    TitleBar(const TitleBar&) = delete;
    TitleBar& operator=(const TitleBar&) = delete;

    // Lays the controls over the window's page, `menu` behind the menu
    // button, the names in `language`.
    void create(GtkWidget* menu, Language language);
    // Icons and names that depend on the window's state and the language.
    void name_buttons(Language language);
    // The controls' colours follow the page's theme.
    void set_dark(bool dark);

    // For automation: where the menu button and each window button are on
    // the screen, by name ("menu", "minimize", "maximize", "close").
    Json describe() const;

private:
    void place_window_buttons();
    void add_window_button(GtkWidget* controls, WindowButton kind);
    void on_window_button(WindowButton button);
    void on_press(GdkEventButton* event);
    std::string controls_rule() const;

    MainWindow& m_window;
    std::function<void(const std::string& rule)> m_room_changed;
    Language m_language = Language::English;
    GtkWidget* m_start_controls = nullptr;
    GtkWidget* m_end_controls = nullptr;
    GtkWidget* m_menu_button = nullptr;
    std::vector<GtkWidget*> m_window_buttons;
    std::vector<WindowButton> m_window_button_kinds;
};

} // namespace duzoza::shell::detail
