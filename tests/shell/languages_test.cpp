#include "shell/languages.hpp"

#include <gtest/gtest.h>

#include <map>

#include "shell/app_origin.hpp"

namespace duzoza::shell {
namespace {

TEST(Languages, OneTagPerListedLanguage)
{
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, {"en-US"}}, // no invented bare "en"
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr_FR:de_DE:en"}}, {"fr-FR", "de-DE", "en"}},
        {{{"LANG", "C"}, {"LANGUAGE", "fr_FR"}}, {}}, // LANGUAGE ignored under C
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "POSIX"}}, {}},
        {{}, {}},
        {{{"LC_ALL", "pt_BR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"pt-BR"}},
        {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"ja-JP"}},
        {{{"LANG", "sr_RS.UTF-8@latin"}}, {"sr-RS"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW::zh_TW:C:en_GB"}}, {"zh-TW", "en-GB"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ""}}, {"en-US"}},
        {{{"LANG", "x<y"}}, {}},
    };
    for (const auto& c : cases) {
        auto tags = desktop_language_tags([&](const char* name) -> const char* {
            auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(tags, c.tags) << (c.environment.contains("LANG") ? c.environment.at("LANG") : "(no LANG)");
    }
}

TEST(AppOrigin, OnlyOurSchemeAndHostExactly)
{
    struct Case {
        std::string uri;
        bool own;
    };
    const Case cases[] = {
        {"duzoza://localhost/", true},
        {"duzoza://localhost", true},
        {"DUZOZA://LOCALHOST/index.html", true},
        {"duzoza://localhost/?x#y", true},
        {"duzoza://localhost:8080/", false},
        {"duzoza://localhost.evil/", false},
        {"duzoza://localhost@evil/", false},
        {"duzoza://other/", false},
        {"https://localhost/", false},
        {"file:///home/user/agent.md", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

} // namespace
} // namespace duzoza::shell
