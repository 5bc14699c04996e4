#include "shell/menu_model.hpp"

namespace duzoza::shell {
namespace {

MenuEntry separator()
{
    return MenuEntry{};
}

MenuEntry item(MenuAction action, std::string label, std::string accelerator = {}, KeyUse key_use = KeyUse::None)
{
    MenuEntry entry;
    entry.action = action;
    entry.label = std::move(label);
    entry.accelerator = std::move(accelerator);
    entry.key_use = entry.accelerator.empty() ? KeyUse::None : key_use;
    return entry;
}

} // namespace

std::vector<Submenu> menu_layout(std::string_view product_name)
{
    MenuEntry about = item(MenuAction::Own, "About " + std::string(product_name));
    about.id = menu_id_about;
    // The last character is the single ellipsis character U+2026.
    MenuEntry settings = item(MenuAction::Own, "Settings\u2026", "<Control>comma", KeyUse::Bound);
    settings.id = menu_id_settings;

    // Hiding other programs or showing them again is not something a window
    // can do on this desktop: the items keep their place, greyed out.
    MenuEntry hide_others = item(MenuAction::HideOthers, "Hide Others");
    hide_others.enabled = false;
    MenuEntry show_all = item(MenuAction::ShowAll, "Show All");
    show_all.enabled = false;

    return {
        Submenu{std::string(product_name),
                {about, separator(), settings, separator(), item(MenuAction::Hide, "Hide"), hide_others, show_all,
                 separator(), item(MenuAction::Quit, "Quit", "<Control>q", KeyUse::Bound)}},
        Submenu{"Edit",
                {item(MenuAction::Undo, "Undo", "<Control>z", KeyUse::ShownOnly),
                 item(MenuAction::Redo, "Redo", "<Control><Shift>z", KeyUse::ShownOnly), separator(),
                 item(MenuAction::Cut, "Cut", "<Control>x", KeyUse::ShownOnly),
                 item(MenuAction::Copy, "Copy", "<Control>c", KeyUse::ShownOnly),
                 item(MenuAction::Paste, "Paste", "<Control>v", KeyUse::ShownOnly),
                 item(MenuAction::SelectAll, "Select All", "<Control>a", KeyUse::ShownOnly)}},
        Submenu{"Window",
                {item(MenuAction::Minimize, "Minimize", "<Control>m", KeyUse::Bound),
                 item(MenuAction::Maximize, "Maximize"), separator(),
                 item(MenuAction::CloseWindow, "Close Window", "<Control>w", KeyUse::Bound)}},
    };
}

std::optional<std::string_view> menu_event_for(std::string_view id)
{
    if (id == menu_id_about)
        return "menu:about";
    if (id == menu_id_settings)
        return "menu:settings";
    return std::nullopt;
}

} // namespace duzoza::shell
