#include "shell/languages.hpp"

#include <algorithm>
#include <string_view>

namespace duzoza::shell {
namespace {

std::string tag_from_locale(std::string_view locale)
{
    auto end = locale.find_first_of(".@");
    if (end != std::string_view::npos)
        locale = locale.substr(0, end);
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Only letters, digits and hyphens make a tag; anything else is not a
    // locale name we understand.
    for (char c : tag) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok)
            return {};
    }
    return tag;
}

const char* non_empty(const char* value)
{
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

std::vector<std::string> desktop_language_tags(const EnvironmentReader& read_environment)
{
    const char* locale = non_empty(read_environment("LC_ALL"));
    if (locale == nullptr)
        locale = non_empty(read_environment("LC_MESSAGES"));
    if (locale == nullptr)
        locale = non_empty(read_environment("LANG"));

    std::vector<std::string> tags;
    auto add = [&](std::string_view name) {
        auto tag = tag_from_locale(name);
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(std::move(tag));
    };

    // LANGUAGE is ignored under the C locale, as gettext does.
    const char* language = non_empty(read_environment("LANGUAGE"));
    bool c_locale = locale == nullptr || tag_from_locale(locale).empty();
    if (language != nullptr && !c_locale) {
        std::string_view list(language);
        std::size_t start = 0;
        while (start <= list.size()) {
            auto end = list.find(':', start);
            if (end == std::string_view::npos)
                end = list.size();
            add(list.substr(start, end - start));
            start = end + 1;
        }
    }
    if (tags.empty() && locale != nullptr)
        add(locale);
    return tags;
}

} // namespace duzoza::shell
