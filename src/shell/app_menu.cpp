#include "shell/app_menu.hpp"

#include <utility>

namespace duzoza::shell::detail {

AppMenu::AppMenu(std::string product_name, ActionHandler on_action)
    : m_product_name(std::move(product_name)), m_on_action(std::move(on_action))
{
}

void AppMenu::add_entry(GtkWidget* menu, const MenuEntry& entry, GtkAccelGroup* accelerators)
{
    if (entry.action == MenuAction::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        return;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    m_labelled.push_back(item);
    g_object_set_data(G_OBJECT(item), "duzoza-action", GINT_TO_POINTER(static_cast<int>(entry.action)));
    if (!entry.id.empty()) {
        g_object_set_data_full(G_OBJECT(item), "duzoza-id", g_strndup(entry.id.data(), entry.id.size()), g_free);
        m_own_items.emplace(std::string(entry.id), item);
    }
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                         auto action = static_cast<MenuAction>(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "duzoza-action")));
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "duzoza-id"));
                         // An own item without an id does nothing.
                         if (action == MenuAction::Own && id == nullptr)
                             return;
                         static_cast<AppMenu*>(self)->m_on_action(action, id != nullptr ? id : "");
                     }),
                     this);
    guint key = 0;
    GdkModifierType modifiers{};
    if (entry.key_use != KeyUse::None)
        gtk_accelerator_parse(entry.accelerator.c_str(), &key, &modifiers);
    if (key != 0 && entry.key_use == KeyUse::Bound) {
        gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
    } else if (key != 0 && entry.key_use == KeyUse::ShownOnly) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, modifiers);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// The menu keeps the three submenus of a menu bar, but opens from the
// title bar's menu button: a bar of its own would be a second title bar
// under the page's. Its items keep their key combinations on the window
// either way.
GtkWidget* AppMenu::build(Language language, GtkAccelGroup* accelerators)
{
    GtkWidget* menu = gtk_menu_new();
    for (const auto& submenu : menu_layout(m_product_name, language)) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
        m_labelled.push_back(top);
        GtkWidget* items = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), top);
        for (const auto& entry : submenu.entries)
            add_entry(items, entry, accelerators);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// Walks the layout in the order the menu was built from it, which every
// language shares, and gives each item its label in the new language.
void AppMenu::relabel(Language language)
{
    std::size_t next = 0;
    for (const auto& submenu : menu_layout(m_product_name, language)) {
        if (next < m_labelled.size())
            gtk_menu_item_set_label(GTK_MENU_ITEM(m_labelled[next++]), submenu.label.c_str());
        for (const auto& entry : submenu.entries) {
            if (entry.action == MenuAction::Separator)
                continue;
            if (next < m_labelled.size())
                gtk_menu_item_set_label(GTK_MENU_ITEM(m_labelled[next++]), entry.label.c_str());
        }
    }
}

bool AppMenu::activate(std::string_view id)
{
    auto item = m_own_items.find(id);
    if (item == m_own_items.end())
        return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
    return true;
}

Json AppMenu::labels() const
{
    Json labels = Json::array();
    for (GtkWidget* item : m_labelled)
        labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
    return labels;
}

// GTK asks the item, its menus and the menu button in turn whether the
// combination would act.
Json AppMenu::accelerators_in_reach(Language language) const
{
    Json keys = Json::object();
    std::size_t next = 0;
    const guint activate = g_signal_lookup("activate", GTK_TYPE_MENU_ITEM);
    for (const auto& submenu : menu_layout(m_product_name, language)) {
        ++next; // the submenu's own item
        for (const auto& entry : submenu.entries) {
            if (entry.action == MenuAction::Separator)
                continue;
            GtkWidget* item = next < m_labelled.size() ? m_labelled[next] : nullptr;
            ++next;
            if (item != nullptr && entry.key_use == KeyUse::Bound)
                keys[entry.accelerator] = gtk_widget_can_activate_accel(item, activate) != FALSE;
        }
    }
    return keys;
}

} // namespace duzoza::shell::detail
