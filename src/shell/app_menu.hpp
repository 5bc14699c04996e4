// The program's menu, built once from the layout of shell/menu_model.hpp:
// the three submenus of a menu bar, opened from the title bar's menu
// button, with their key combinations bound on the window. Only the labels
// change later, with the page's language. What an item does is the
// caller's: the menu reports the item's action and, for the program's own
// items, its id. Internal to the shell library.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/menu_model.hpp"
#include "shell/shell_texts.hpp"
#include "util/json.hpp"

namespace duzoza::shell::detail {

class AppMenu {
public:
    // `id` is the item's own id for MenuAction::Own, else empty.
    using ActionHandler = std::function<void(MenuAction action, std::string_view id)>;

    AppMenu(std::string product_name, ActionHandler on_action);
    AppMenu(const AppMenu&) = delete;
    AppMenu& operator=(const AppMenu&) = delete;

    // The menu in `language`, its key combinations added to `accelerators`.
    GtkWidget* build(Language language, GtkAccelGroup* accelerators);
    // Gives every item its label in `language`.
    void relabel(Language language);

    // For automation: activates the program's own item `id`; false when
    // there is none.
    bool activate(std::string_view id);
    // The labels of every labelled item, in the order the layout lists them.
    Json labels() const;
    // Whether each bound key combination would act now, with the menu
    // closed, by its accelerator text.
    Json accelerators_in_reach(Language language) const;

private:
    void add_entry(GtkWidget* menu, const MenuEntry& entry, GtkAccelGroup* accelerators);

    std::string m_product_name;
    ActionHandler m_on_action;
    std::map<std::string, GtkWidget*, std::less<>> m_own_items;
    // Every labelled menu item, in the order the layout lists them.
    std::vector<GtkWidget*> m_labelled;
};

} // namespace duzoza::shell::detail
