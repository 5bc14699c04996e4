#include "shell/shell.hpp"

namespace duzoza::shell::detail {

// Menu.

void Shell::add_menu_entry(GtkWidget* menu, const MenuEntry& entry)
{
    if (entry.action == MenuAction::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        return;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    m_menu_labels.push_back(item);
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
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// The menu keeps the three submenus of a menu bar, but opens from the
// title bar's menu button: a bar of its own would be a second title bar
// under the page's. Its items keep their key combinations on the window
// either way.
GtkWidget* Shell::build_menu()
{
    GtkWidget* menu = gtk_menu_new();
    for (const auto& submenu : menu_layout(m_context.product_name, m_language)) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
        m_menu_labels.push_back(top);
        GtkWidget* items = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), top);
        for (const auto& entry : submenu.entries)
            add_menu_entry(items, entry);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// Walks the layout in the order the menu was built from it, which every
// language shares, and gives each item its label in the new language.
void Shell::relabel_menu()
{
    std::size_t next = 0;
    for (const auto& submenu : menu_layout(m_context.product_name, m_language)) {
        if (next < m_menu_labels.size())
            gtk_menu_item_set_label(GTK_MENU_ITEM(m_menu_labels[next++]), submenu.label.c_str());
        for (const auto& entry : submenu.entries) {
            if (entry.action == MenuAction::Separator)
                continue;
            if (next < m_menu_labels.size())
                gtk_menu_item_set_label(GTK_MENU_ITEM(m_menu_labels[next++]), entry.label.c_str());
        }
    }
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
    case MenuAction::Separator: break;
    case MenuAction::Minimize: gtk_window_iconify(GTK_WINDOW(m_window)); break;
    case MenuAction::Quit:
    case MenuAction::CloseWindow: close_window(); break;
    case MenuAction::Maximize: toggle_maximized(); break;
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

} // namespace duzoza::shell::detail
