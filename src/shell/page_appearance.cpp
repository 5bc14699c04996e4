/*
 * Hands out the script that runs in the page and turns its JSON answers into an appearance or a
 * file chooser hint. Both parsers start with `page_object`, so text that is not a JSON object
 * yields nothing, while a missing or mistyped member merely counts as empty. The query depends on
 * the script having run first in the same document, because the script defines the function it
 * calls; until then the answer is null.
 */
#include "shell/page_appearance.hpp"

#include <cctype>

#include "util/json.hpp"
#include "util/text.hpp"

namespace duzoza::shell {
namespace {

// The click listener uses the capture phase, so a handler on the field that stops the event cannot
// hide it. Reading local storage may throw, which is reported as a null choice. The closing
// `report()` is needed because the observer sees later changes only.
constexpr std::string_view k_watch_script = R"js((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['duzoza-appearance'];
  if (!channel) return;
  const root = document.documentElement;
  const report = () => {
    let choice = null;
    try {
      choice = localStorage.getItem('duzoza-agents.theme');
    } catch (error) {
      choice = null;
    }
    channel.postMessage({ lang: root.lang, theme: root.getAttribute('data-theme'), choice });
  };
  new MutationObserver(report).observe(root, { attributes: true, attributeFilter: ['lang', 'data-theme'] });
  let field = null;
  document.addEventListener(
    'click',
    (event) => {
      const target = event.target;
      if (target instanceof HTMLInputElement && target.type === 'file') field = target;
    },
    true
  );
  globalThis.__duzozaFileField = () =>
    field && { title: field.title, filterName: field.getAttribute('data-duzoza-filter-name') || '', accept: field.accept };
  report();
})();)js";

constexpr std::string_view k_file_field_query =
    "typeof globalThis.__duzozaFileField === 'function' ? globalThis.__duzozaFileField() : null";

constexpr std::size_t k_text_limit = 200;

// The page's answer, when it is a JSON object.
std::optional<Json> page_object(std::string_view json_text)
{
    auto parsed = parse_json_strict(json_text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return std::move(*parsed);
}

// Checking the type before `get` keeps a null or a number from throwing; the script does send null
// for an unset theme or choice.
std::string string_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A title for a window of the desktop: no line breaks or other control
// characters, and not longer than a title bar shows, cut where a UTF-8
// character begins.
std::string plain_text(std::string text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 sequences stay whole.
        if (byte >= 0x20 && byte != 0x7f)
            out += c;
    }
    if (out.size() > k_text_limit) {
        std::size_t cut = k_text_limit;
        // Steps back over continuation bytes: if a three-byte character fills bytes 199 to 201,
        // `cut` moves from 200 to 199 and the character goes entirely.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return std::string(trim_white_space(out));
}

// True for 1 to 64 ASCII letters, digits or characters of `extra`. Refusing empty text is what
// lets callers use `front()` afterwards.
bool is_token(std::string_view text, std::string_view extra)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  extra.find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::string_view page_watch_script()
{
    return k_watch_script;
}

std::string_view file_field_query()
{
    return k_file_field_query;
}

std::optional<PageAppearance> parse_page_appearance(std::string_view json_text)
{
    const auto parsed = page_object(json_text);
    if (!parsed)
        return std::nullopt;
    PageAppearance page;
    page.language = language_for_tag(string_member(*parsed, "lang"));
    page.dark = string_member(*parsed, "theme") == "dark";
    auto choice = string_member(*parsed, "choice");
    page.choice = choice == "light"  ? ThemeChoice::Light
                  : choice == "dark" ? ThemeChoice::Dark
                                     : ThemeChoice::FollowsDesktop;
    return page;
}

bool prefer_dark_theme(const PageAppearance& page, bool desktop_dark)
{
    switch (page.choice) {
    case ThemeChoice::Light: return false;
    case ThemeChoice::Dark: return true;
    case ThemeChoice::FollowsDesktop: return desktop_dark;
    }
    // Reached only by a value outside the enumerators.
    return desktop_dark;
}

std::optional<FileFieldHint> parse_file_field_hint(std::string_view json_text)
{
    const auto parsed = page_object(json_text);
    if (!parsed)
        return std::nullopt;
    FileFieldHint hint;
    hint.title = plain_text(string_member(*parsed, "title"));
    hint.filter_name = plain_text(string_member(*parsed, "filterName"));
    auto accept = string_member(*parsed, "accept");
    for (std::string_view listed : split_at(accept, ',')) {
        auto entry = trim_white_space(listed);
        // The dot is not in the extra set, so ".tar.gz" fails here and, having no slash, is
        // dropped below.
        if (entry.size() > 1 && entry.front() == '.' && is_token(entry.substr(1), "_+-")) {
            hint.patterns.push_back("*" + std::string(entry));
            continue;
        }
        // A MIME type's two names begin with a letter or digit ("image/*"
        // aside), so no path such as "./etc" passes for one.
        auto slash = entry.find('/');
        if (slash == std::string_view::npos)
            continue;
        auto type = entry.substr(0, slash);
        auto subtype = entry.substr(slash + 1);
        bool type_ok = is_token(type, ".+-") && std::isalnum(static_cast<unsigned char>(type.front()));
        bool subtype_ok =
            subtype == "*" || (is_token(subtype, ".+-") && std::isalnum(static_cast<unsigned char>(subtype.front())));
        if (type_ok && subtype_ok)
            hint.mime_types.push_back(to_lower_ascii(entry));
    }
    return hint;
}

} // namespace duzoza::shell
