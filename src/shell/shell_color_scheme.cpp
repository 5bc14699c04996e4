/*
 * Keeps the GTK theme in step with the desktop's light or dark preference, read from the settings
 * portal on the session bus. Everything is asynchronous: the bus connection arrives first, then a
 * signal subscription and a one-time read are started on it. Both results pass through the same
 * unwrapping and end in apply_color_scheme, which records the choice and updates the theme.
 */
#include "shell/shell.hpp"

namespace duzoza::shell::detail {

// Desktop colour scheme through the desktop portal.

static guint32 unwrap_scheme(GVariant* value)
{
    // Takes a reference of its own, so the loop can release each layer while the caller's value
    // stays valid.
    GVariant* current = g_variant_ref(value);
    // The depth of wrapping may differ between the read and the signal: a variant holding uint32 1
    // takes one pass, a bare uint32 1 none, and both give 1.
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    // A value of another type counts as 0, no preference, because g_variant_get_uint32 accepts
    // only a uint32.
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
    // light. WebKit answers the page's prefers-color-scheme from GTK's
    // setting, which follows this unless the page picked a theme itself.
    m_desktop_dark = scheme == 1;
    update_gtk_theme();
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
            // Subscribing before the read leaves no gap in which a change could go unnoticed.
            shell->m_color_signal = g_dbus_connection_signal_subscribe(
                shell->m_bus, k_portal_name, k_portal_settings, "SettingChanged", k_portal_path, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   gpointer data) {
                    const gchar* name_space = nullptr;
                    const gchar* key = nullptr;
                    GVariant* value = nullptr;
                    // The "&s" strings are borrowed from the parameters and must not be freed; "v"
                    // hands over a reference, released below.
                    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
                    // The signal reports other settings too, so both namespace and key must match.
                    if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 &&
                        g_strcmp0(key, "color-scheme") == 0) {
                        static_cast<Shell*>(data)->apply_color_scheme(unwrap_scheme(value));
                    }
                    g_variant_unref(value);
                },
                shell, nullptr);
            // Fetches the current value, since the signal tells only of later changes. A reply not
            // of type "(v)" or none within 3000 ms ends as a null answer.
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

} // namespace duzoza::shell::detail
