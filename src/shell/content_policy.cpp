#include "shell/content_policy.hpp"

#include <algorithm>
#include <utility>

#include "util/text.hpp"

namespace duzoza::shell {
namespace {

// The remote origins the page may reach on its own. The page itself only
// fetches its build stamp and, from its own origin, its language's table;
// the back end does all other network work, so the list is a ceiling, not a
// need.
constexpr std::string_view k_policy =
    "default-src 'self'; "
    "connect-src 'self' https://api.github.com https://github.com https://codeload.github.com "
    "https://objects.githubusercontent.com https://raw.githubusercontent.com https://updates.zavuvuzed.com; "
    "img-src 'self' data: https://raw.githubusercontent.com https://avatars.githubusercontent.com; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "frame-ancestors 'none'";

std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string quoted(std::string_view digest)
{
    if (digest.size() >= 2 && digest.front() == '\'' && digest.back() == '\'')
        return std::string(digest);
    return "'" + std::string(digest) + "'";
}

} // namespace

std::string_view configured_policy()
{
    return k_policy;
}

std::string served_policy(std::string_view configured, const std::vector<std::string>& script_digests)
{
    // Directive name → sources, in the configured order.
    std::vector<std::pair<std::string, std::vector<std::string>>> directives;
    for (std::string_view directive : split_at(configured, ';')) {
        auto words = split_words(trim_blanks(directive));
        if (!words.empty()) {
            std::string name = words.front();
            words.erase(words.begin());
            directives.emplace_back(std::move(name), std::move(words));
        }
    }

    // No page carries a nonce placeholder, so digests are the only sources
    // to add; without any, the configured policy is served as it stands.
    if (!script_digests.empty()) {
        auto script = std::find_if(directives.begin(), directives.end(),
                                   [](const auto& directive) { return directive.first == "script-src"; });
        if (script == directives.end()) {
            directives.emplace_back("script-src", std::vector<std::string>{});
            script = std::prev(directives.end());
        }
        auto& sources = script->second;
        if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
            sources.emplace_back("'self'");
        for (const auto& digest : script_digests) {
            auto source = quoted(digest);
            if (std::find(sources.begin(), sources.end(), source) == sources.end())
                sources.push_back(std::move(source));
        }
    }

    std::string header;
    for (const auto& [name, words] : directives) {
        if (!header.empty())
            header += "; ";
        header += name;
        for (const auto& word : words) {
            header += ' ';
            header += word;
        }
    }
    return header;
}

} // namespace duzoza::shell
