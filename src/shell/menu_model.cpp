/*
 * Describes the menus as plain data, without building any widget. menu_layout() puts together
 * three submenus from small entry helpers, with labels in the given language, and menu_event_for()
 * turns the id of a chosen entry into the name of an event. The two share the ids for about and
 * settings, so both must change together.
 */
#include "shell/menu_model.hpp"

namespace duzoza::shell {
namespace {

MenuEntry separator()
{
    // A default-constructed entry is what stands for a separator, so the defaults of MenuEntry
    // matter here.
    return MenuEntry{};
}

MenuEntry item(MenuAction action, std::string label, std::string accelerator = {}, KeyUse key_use = KeyUse::None)
{
    MenuEntry entry;
    entry.action = action;
    entry.label = std::move(label);
    entry.accelerator = std::move(accelerator);
    // An entry without a key gets KeyUse::None whatever was passed. The test reads the member
    // because the parameter has just been moved from.
    entry.key_use = entry.accelerator.empty() ? KeyUse::None : key_use;
    return entry;
}

} // namespace

std::vector<Submenu> menu_layout(std::string_view product_name, Language language)
{
    auto text = [&](ShellText which) { return shell_text(language, which, product_name); };
    MenuEntry about = item(MenuAction::Own, text(ShellText::AboutProduct));
    // Own entries need an id that menu_event_for() knows; for any other it returns nothing.
    about.id = menu_id_about;
    MenuEntry settings = item(MenuAction::Own, text(ShellText::Settings), "<Control>comma", KeyUse::Bound);
    settings.id = menu_id_settings;

    // Hiding the application or the other programs' windows is not
    // something a window can ask of this desktop, so those items are left
    // out rather than offered greyed.
    return {
        Submenu{std::string(product_name),
                {about, separator(), settings, separator(),
                 item(MenuAction::Quit, text(ShellText::Quit), "<Control>q", KeyUse::Bound)}},
        Submenu{text(ShellText::Edit),
                {item(MenuAction::Undo, text(ShellText::Undo), "<Control>z", KeyUse::ShownOnly),
                 item(MenuAction::Redo, text(ShellText::Redo), "<Control><Shift>z", KeyUse::ShownOnly), separator(),
                 item(MenuAction::Cut, text(ShellText::Cut), "<Control>x", KeyUse::ShownOnly),
                 item(MenuAction::Copy, text(ShellText::Copy), "<Control>c", KeyUse::ShownOnly),
                 item(MenuAction::Paste, text(ShellText::Paste), "<Control>v", KeyUse::ShownOnly),
                 item(MenuAction::SelectAll, text(ShellText::SelectAll), "<Control>a", KeyUse::ShownOnly)}},
        Submenu{text(ShellText::Window),
                {item(MenuAction::Minimize, text(ShellText::Minimize), "<Control>m", KeyUse::Bound),
                 item(MenuAction::Maximize, text(ShellText::Maximize)), separator(),
                 item(MenuAction::CloseWindow, text(ShellText::CloseWindow), "<Control>w", KeyUse::Bound)}},
    };
}

std::optional<std::string_view> menu_event_for(std::string_view id)
{
    if (id == menu_id_about)
        return "menu:about";
    if (id == menu_id_settings)
        return "menu:settings";
    // An id without an event is an ordinary result, not an error. The names returned above are
    // literals, so the views stay valid.
    return std::nullopt;
}

} // namespace duzoza::shell
