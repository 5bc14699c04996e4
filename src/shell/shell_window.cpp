#include "shell/shell_window.hpp"

namespace duzoza::shell::detail {

// Menu.

void Shell::add_menu_entry(GtkWidget* menu, const MenuEntry& entry)
{
    if (entry.action == MenuAction::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        return;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data(G_OBJECT(item), "duzoza-action", GINT_TO_POINTER(static_cast<int>(entry.action)));
    if (!entry.id.empty()) {
        g_object_set_data_full(G_OBJECT(item), "duzoza-id", g_strndup(entry.id.data(), entry.id.size()), g_free);
        m_own_menu_items.emplace(std::string(entry.id), item);
    }
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                         auto action = static_cast<MenuAction>(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "duzoza-action")));
                         static_cast<Shell*>(self)->on_menu_action(widget, action);
                     }),
                     this);
    guint key = 0;
    GdkModifierType modifiers{};
    if (entry.key_use != KeyUse::None)
        gtk_accelerator_parse(entry.accelerator.c_str(), &key, &modifiers);
    if (key != 0 && entry.key_use == KeyUse::Bound) {
        gtk_widget_add_accelerator(item, "activate", m_accel_group, key, modifiers, GTK_ACCEL_VISIBLE);
    } else if (key != 0 && entry.key_use == KeyUse::ShownOnly) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, modifiers);
    }
    gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

GtkWidget* Shell::build_menu_bar()
{
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu_layout(m_context.product_name)) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        for (const auto& entry : submenu.entries)
            add_menu_entry(menu, entry);
    }
    return bar;
}

void Shell::on_menu_action(GtkWidget* item, MenuAction action)
{
    auto editing = [this](const char* command) { webkit_web_view_execute_editing_command(m_view, command); };
    switch (action) {
    case MenuAction::Own: {
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "duzoza-id"));
        if (id != nullptr)
            handle_menu_event(id);
        break;
    }
    case MenuAction::Separator:
    case MenuAction::HideOthers:
    case MenuAction::ShowAll: break;
    case MenuAction::Hide:
    case MenuAction::Minimize: gtk_window_iconify(GTK_WINDOW(m_window)); break;
    case MenuAction::Quit:
    case MenuAction::CloseWindow: close_window(); break;
    case MenuAction::Maximize:
        if (gtk_window_is_maximized(GTK_WINDOW(m_window))) {
            gtk_window_unmaximize(GTK_WINDOW(m_window));
        } else {
            gtk_window_maximize(GTK_WINDOW(m_window));
        }
        break;
    case MenuAction::Undo: editing(WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuAction::Redo: editing(WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuAction::Cut: editing(WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuAction::Copy: editing(WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuAction::Paste: editing(WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuAction::SelectAll: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    }
}

void Shell::handle_menu_event(std::string_view id)
{
    if (auto event = menu_event_for(id))
        emit_event(*event, nullptr);
}

void Shell::emit_event(std::string_view name, const Json& payload)
{
    if (m_view == nullptr)
        return;
    auto script = event_script(name, payload);
    // A failure to deliver is ignored: the page may not be loaded yet.
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Window and its state.

void Shell::create_window(GtkWidget* menu_bar)
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_context.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(m_window), m_context.window.label.c_str());
    gtk_window_add_accel_group(GTK_WINDOW(m_window), m_accel_group);
    g_object_unref(m_accel_group); // the window holds it from here on

    GdkGeometry hints{};
    hints.min_width = m_context.window.min_width;
    hints.min_height = m_context.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);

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

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), box);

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

// ---------------------------------------------------------------------------
// Desktop colour scheme through the desktop portal.

static guint32 unwrap_scheme(GVariant* value)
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

void Shell::apply_color_scheme(guint32 scheme)
{
    // 1 is "prefer dark"; 0 (no preference) and 2 (light) leave the theme
    // light. WebKit answers the page's prefers-color-scheme from this.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE, nullptr);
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
            shell->m_color_signal = g_dbus_connection_signal_subscribe(
                shell->m_bus, k_portal_name, k_portal_settings, "SettingChanged", k_portal_path, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   gpointer data) {
                    const gchar* name_space = nullptr;
                    const gchar* key = nullptr;
                    GVariant* value = nullptr;
                    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
                    if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 &&
                        g_strcmp0(key, "color-scheme") == 0) {
                        static_cast<Shell*>(data)->apply_color_scheme(unwrap_scheme(value));
                    }
                    g_variant_unref(value);
                },
                shell, nullptr);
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

// ---------------------------------------------------------------------------

} // namespace duzoza::shell::detail
