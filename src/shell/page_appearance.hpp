// What the shell reads back from its page: the interface language and
// theme the page shows (for the menu, the window buttons and the file
// choosers), and what a file field of the page asks its chooser to show.
// A script of the shell's own, in a script world the page cannot reach,
// watches the page and reports on a channel of that world only. GTK-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_texts.hpp"

namespace duzoza::shell {

// The script world and the message channel of the watching script.
inline constexpr const char* page_watch_world = "duzoza-shell";
inline constexpr const char* page_watch_channel = "duzoza-appearance";

// The watching script, injected at the end of every load of the page. It
// reports the root element's `lang` and `data-theme`, and the stored theme
// choice, once and at every change of either attribute, and remembers the
// last file field the page opened.
std::string_view page_watch_script();

// The expression, evaluated in the same world, that describes the file
// field whose chooser is about to open, or null.
std::string_view file_field_query();

enum class ThemeChoice {
    FollowsDesktop,
    Light,
    Dark,
};

struct PageAppearance {
    std::optional<Language> language; // none while the page names none of the ten
    bool dark = false; // the theme the page shows
    ThemeChoice choice = ThemeChoice::FollowsDesktop;
};

// One report of the watching script; nothing for a message of any other
// shape. An unknown stored choice is the page's default, following the
// desktop.
std::optional<PageAppearance> parse_page_appearance(std::string_view json_text);

// Whether GTK's own widgets (the menu, the window's frame) are drawn dark:
// as the page when the user picked a theme, as the desktop when the page
// follows it. Following the desktop's value rather than the page's there
// keeps the web view's prefers-color-scheme, which GTK's setting feeds,
// telling the page the desktop's scheme.
bool prefer_dark_theme(const PageAppearance& page, bool desktop_dark);

struct FileFieldHint {
    std::string title; // empty: the shell's own title
    std::string filter_name; // empty: a filter without a name of its own
    std::vector<std::string> patterns; // "*.json" for an accepted ".json"
    std::vector<std::string> mime_types; // "application/json"
};

// The answer of `file_field_query`. Texts are cut to 200 bytes and lose
// their control characters; an accepted entry that is neither a plain
// extension nor a MIME type is dropped. Nothing when the answer is not a
// description.
std::optional<FileFieldHint> parse_file_field_hint(std::string_view json_text);

} // namespace duzoza::shell
