/*
 * Checks how the desktop's locale settings become language tags, how those tags pick an interface
 * language, and how that language selects the shell's texts. The tag mapping is driven by a JSON
 * file of cases read at run time. A separate test checks which addresses count as the
 * application's own origin.
 */
#include "shell/languages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "shell/app_origin.hpp"
#include "shell/shell_texts.hpp"
#include "util/json.hpp"

namespace duzoza::shell {
namespace {

TEST(Languages, OneTagPerListedLanguage)
{
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string> tags;
    };
    // LC_ALL and LC_MESSAGES each win over LANG, and a LANGUAGE list then replaces the single
    // locale unless that locale is C, POSIX or unset. Encoding and modifier are cut off, so
    // "sr_RS.UTF-8@latin" gives "sr-RS". From "zh_TW::zh_TW:C:en_GB" the empty entry, the repeat
    // and C drop out, leaving two tags.
    const Case cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, {"en-US"}}, // no invented bare "en"
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr_FR:de_DE:en"}}, {"fr-FR", "de-DE", "en"}},
        // LANGUAGE is passed over under the C locale itself, as glibc does,
        // and read under C.UTF-8, which glibc takes for another locale.
        {{{"LANG", "C"}, {"LANGUAGE", "fr_FR"}}, {}},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "fr_FR"}}, {}},
        {{{"LANGUAGE", "fr_FR"}}, {}},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr_FR"}}, {}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de_DE:fr"}}, {"de-DE", "fr"}},
        {{{"LANG", "C.utf8"}, {"LANGUAGE", "ja"}}, {"ja"}},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "C"}, {"LANGUAGE", "ru"}}, {"ru"}},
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
        // Takes the place of getenv: null means unset, which differs from set but empty. The
        // pointers stay valid because the map outlives the call.
        auto tags = desktop_language_tags([&](const char* name) -> const char* {
            auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(tags, c.tags) << (c.environment.contains("LANG") ? c.environment.at("LANG") : "(no LANG)");
    }
}

// The same mapping as the page's: the menu and the file choosers speak the
// language the page picks from the same tags. The cases are the page's too
// (fixtures/language-tags.json): tag, then the language's code or null.
TEST(Languages, TagsMapToTheInterfaceLanguagesAsThePageMapsThem)
{
    std::ifstream in(DUZOZA_LANGUAGE_TAGS, std::ios::binary);
    ASSERT_TRUE(in) << DUZOZA_LANGUAGE_TAGS;
    auto file = duzoza::parse_json_strict(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(file) << file.error();
    const auto& cases = (*file)["cases"];
    // Keeps a file with few or no cases from passing the loop below unnoticed.
    ASSERT_GT(cases.size(), 30u);
    for (const auto& c : cases) {
        const std::string tag = c[0].get<std::string>();
        const auto language = language_for_tag(tag);
        // A null in the file means the tag matches no interface language, which is a different
        // result from English.
        if (c[1].is_null())
            EXPECT_EQ(language, std::nullopt) << "'" << tag << "'";
        else
            EXPECT_EQ(language ? std::string(language_code(*language)) : "(none)", c[1].get<std::string>())
                << "'" << tag << "'";
    }

    // An English tag in front does not end the search: en-US and nl are passed over, and fr-FR
    // wins because it stands before de. English is the result when no other language matches.
    EXPECT_EQ(language_for_tags({"en-US", "nl", "fr-FR", "de"}), Language::French);
    EXPECT_EQ(language_for_tags({"en-GB"}), Language::English);
    EXPECT_EQ(language_for_tags({}), Language::English);
    EXPECT_EQ(language_code(Language::PortugueseBrazil), "pt-BR");
    EXPECT_EQ(shell_text(Language::French, ShellText::AboutProduct, "Duzoza Agents"), "À propos de Duzoza Agents");
    EXPECT_EQ(shell_text(Language::German, ShellText::ChooseFolder), "Ordner wählen");
    EXPECT_EQ(shell_text(Language::Japanese, ShellText::Window), "ウィンドウ");
}

TEST(AppOrigin, OnlyOurSchemeAndHostExactly)
{
    struct Case {
        std::string uri;
        bool own;
    };
    // Scheme and host match in any letter case, but the host must match whole. A prefix comparison
    // would let "localhost.evil" through, and in "localhost@evil" the part before the @ is a user
    // name, the host being evil. A port makes it another origin as well.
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
