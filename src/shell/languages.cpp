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

// glibc's gettext passes over LANGUAGE only while the messages locale is
// the C locale itself: "C", or "POSIX", which glibc takes for the same one.
// "C.UTF-8" is a locale of its own name, so there LANGUAGE is read, as it is
// for every other name.
bool is_c_locale(const char* locale)
{
    return locale == nullptr || std::string_view(locale) == "C" || std::string_view(locale) == "POSIX";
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

    const char* language = non_empty(read_environment("LANGUAGE"));
    if (language != nullptr && !is_c_locale(locale)) {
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
