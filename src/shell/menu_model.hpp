// The native menu as data: its submenus, items, labels, identifiers and
// key combinations, and which menu identifiers send which page event.
// GTK-free, so the layout and the event mapping are tested headless; the
// shell turns the layout into GTK widgets, opened from the menu button of
// the window's title bar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_texts.hpp"

namespace duzoza::shell {

inline constexpr std::string_view menu_id_about = "duzoza-agents/menu/about";
inline constexpr std::string_view menu_id_settings = "duzoza-agents/menu/settings";

enum class MenuAction {
    Separator,
    Own, // About and Settings: told apart by their identifier
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize,
    CloseWindow,
};

enum class KeyUse {
    None,
    // Bound to the window's accelerators: the key acts even while the page
    // has the focus.
    Bound,
    // Shown beside the label only: the web view handles the key itself in
    // the focused field, and binding it would take it away from the page.
    ShownOnly,
};

struct MenuEntry {
    MenuAction action = MenuAction::Separator;
    std::string label;
    std::string_view id; // own items only
    std::string accelerator; // GTK accelerator text, e.g. "<Control>comma"
    KeyUse key_use = KeyUse::None;
};

struct Submenu {
    std::string label;
    std::vector<MenuEntry> entries;
};

// The three submenus in order: the application submenu labelled with the
// product name, "Edit" and "Window", with their labels in `language`. The
// structure and the key combinations are the same in every language, so the
// shell relabels the items it built when the page's language changes.
std::vector<Submenu> menu_layout(std::string_view product_name, Language language = Language::English);

// The page event for a picked item: "menu:about" and "menu:settings" for the
// two own identifiers exactly (same case, no blanks), nothing for any other.
std::optional<std::string_view> menu_event_for(std::string_view id);

} // namespace duzoza::shell
