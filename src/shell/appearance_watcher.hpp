// The shell's colour scheme and language: what the desktop prefers (its
// portal's colour scheme, GTK's own dark preference, the locale) and what
// the page reports of itself (shell/page_appearance.hpp). From both it keeps
// GTK's dark preference, which draws the menu and the window's frame and
// feeds the page's prefers-color-scheme, and the language of the shell's
// own texts. Internal to the shell library.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>

#include "shell/page_appearance.hpp"
#include "shell/shell_texts.hpp"
#include "util/handles.hpp"

namespace duzoza::shell::detail {

class AppearanceWatcher {
public:
    // What the rest of the shell redraws: its texts after a change of
    // language, and the controls over the page after each report of the
    // page's theme.
    struct Listeners {
        std::function<void(Language language)> language_changed;
        std::function<void(bool dark)> page_theme;
    };

    // The language of the shell's texts is the desktop's until the page
    // reports the one it shows.
    AppearanceWatcher(Language desktop_language, Listeners listeners);
    ~AppearanceWatcher();
    AppearanceWatcher(const AppearanceWatcher&) = delete;
    AppearanceWatcher& operator=(const AppearanceWatcher&) = delete;

    Language language() const
    {
        return m_language;
    }

    // Starts from GTK's dark preference and then follows the desktop
    // portal's colour scheme, when a session bus is there to ask.
    void follow_desktop();
    // One report of the page's watching script.
    void on_page_report(const PageAppearance& page);

private:
    void apply_color_scheme(guint32 scheme);
    void on_bus(GDBusConnection* bus);
    void update_gtk_theme();

    Listeners m_listeners;
    Language m_language;
    std::optional<PageAppearance> m_page;
    bool m_desktop_dark = false;
    GObjectPtr<GDBusConnection> m_bus;
    guint m_color_signal = 0;
};

} // namespace duzoza::shell::detail
