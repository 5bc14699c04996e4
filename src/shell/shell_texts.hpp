// The shell's own words (menu items, window buttons, file chooser titles)
// in the interface's ten languages, and which of them a language tag
// names. GTK-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzoza::shell {

enum class Language {
    English,
    ChineseSimplified,
    ChineseTraditional,
    Japanese,
    Korean,
    Spanish,
    French,
    German,
    PortugueseBrazil,
    Russian,
};

enum class ShellText {
    AboutProduct, // "About {}", the product name in place of the braces
    Settings,
    Quit,
    Edit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Window,
    Minimize,
    Maximize,
    Restore, // the maximise button's name while the window is maximised
    CloseWindow,
    Close, // the close button
    MainMenu,
    ChooseFolder,
    OpenFile,
    SaveFile,
    SelectFile,
    SelectFiles,
};

// The interface's language for one tag as the page maps it: an exact
// match, any Chinese tag by its script or region, any Portuguese one to
// pt-BR, another regional tag to its language. English only for "en"
// itself; nothing for a regional English tag (the next tag decides) or a
// language the interface does not have.
std::optional<Language> language_for_tag(std::string_view tag);

// The first of the desktop's tags that names one of the ten, else English.
Language language_for_tags(const std::vector<std::string>& tags);

// The page's own code for a language ("pt-BR", "zh-TW", "en").
std::string_view language_code(Language language);

// The text in that language; AboutProduct with the product name filled in.
std::string shell_text(Language language, ShellText text, std::string_view product_name = {});

} // namespace duzoza::shell
