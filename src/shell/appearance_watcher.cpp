#include "shell/appearance_watcher.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "shell/environment.hpp"

namespace duzoza::shell::detail {
namespace {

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

} // namespace

AppearanceWatcher::AppearanceWatcher(Language desktop_language, Listeners listeners)
    : m_listeners(std::move(listeners)), m_language(desktop_language)
{
}

AppearanceWatcher::~AppearanceWatcher()
{
    // The subscription goes before the connection it was made on.
    if (m_color_signal != 0 && m_bus != nullptr)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_color_signal);
}

void AppearanceWatcher::follow_desktop()
{
    // The desktop's own preference until its portal answers, if it does.
    gboolean prefer_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    m_desktop_dark = prefer_dark != FALSE;
    if (!session_bus_present())
        return;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer self) {
            static_cast<AppearanceWatcher*>(self)->on_bus(g_bus_get_finish(result, nullptr));
        },
        this);
}

void AppearanceWatcher::on_bus(GDBusConnection* bus)
{
    m_bus.reset(bus);
    if (m_bus == nullptr)
        return;
    m_color_signal = g_dbus_connection_signal_subscribe(
        m_bus.get(), k_portal_name, k_portal_settings, "SettingChanged", k_portal_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            const gchar* name_space = nullptr;
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
            if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
                static_cast<AppearanceWatcher*>(self)->apply_color_scheme(unwrap_scheme(value));
            g_variant_unref(value);
        },
        this, nullptr);
    g_dbus_connection_call(
        m_bus.get(), k_portal_name, k_portal_path, k_portal_settings, "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* connection, GAsyncResult* reply, gpointer self) {
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), reply, nullptr);
            if (answer == nullptr)
                return; // no portal: keep the theme's own look
            GVariant* value = nullptr;
            g_variant_get(answer, "(v)", &value);
            static_cast<AppearanceWatcher*>(self)->apply_color_scheme(unwrap_scheme(value));
            g_variant_unref(value);
            g_variant_unref(answer);
        },
        this);
}

void AppearanceWatcher::apply_color_scheme(guint32 scheme)
{
    // 1 is "prefer dark"; 0 (no preference) and 2 (light) leave the theme
    // light. WebKit answers the page's prefers-color-scheme from GTK's
    // setting, which follows this unless the page picked a theme itself.
    m_desktop_dark = scheme == 1;
    update_gtk_theme();
}

// What the page reports of itself: its language, for the menu, the
// buttons' names and the file choosers, and its theme, for the controls
// over it and for GTK's own widgets.
void AppearanceWatcher::on_page_report(const PageAppearance& page)
{
    m_page = page;
    if (page.language && *page.language != m_language) {
        m_language = *page.language;
        m_listeners.language_changed(m_language);
    }
    m_listeners.page_theme(page.dark);
    update_gtk_theme();
}

void AppearanceWatcher::update_gtk_theme()
{
    const bool dark = m_page ? prefer_dark_theme(*m_page, m_desktop_dark) : m_desktop_dark;
    GtkSettings* settings = gtk_settings_get_default();
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    // Set only on a change: every set makes GTK load its theme again.
    if ((current != FALSE) != dark)
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

} // namespace duzoza::shell::detail
