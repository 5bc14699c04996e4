#include "shell/page_appearance.hpp"

#include <gtest/gtest.h>

namespace duzoza::shell {
namespace {

TEST(PageAppearance, ReportsReadBackAsLanguageThemeAndChoice)
{
    auto page = parse_page_appearance(R"({"lang":"de","theme":"dark","choice":"dark"})");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->language, Language::German);
    EXPECT_TRUE(page->dark);
    EXPECT_EQ(page->choice, ThemeChoice::Dark);

    // Nothing stored yet, or a text the page itself refuses: the page's
    // default, which follows the desktop.
    for (const char* text : {R"({"lang":"pt-BR","theme":"light","choice":null})",
                             R"({"lang":"pt-BR","theme":"light","choice":"sepia"})", R"({"lang":"pt-BR"})"}) {
        auto followed = parse_page_appearance(text);
        ASSERT_TRUE(followed) << text;
        EXPECT_EQ(followed->language, Language::PortugueseBrazil) << text;
        EXPECT_FALSE(followed->dark) << text;
        EXPECT_EQ(followed->choice, ThemeChoice::FollowsDesktop) << text;
    }

    // A language the interface lacks names none.
    EXPECT_EQ(parse_page_appearance(R"({"lang":"nl","theme":"light"})")->language, std::nullopt);
    for (const char* bad : {"", "null", "[]", "\"de\"", "{"})
        EXPECT_FALSE(parse_page_appearance(bad)) << bad;
}

// The stuck theme this guards against: had GTK followed the page's dark
// theme while the page follows the desktop, the web view would keep telling
// the page "dark" after the desktop went light.
TEST(PageAppearance, GtkFollowsThePickedThemeOrElseTheDesktop)
{
    struct Case {
        ThemeChoice choice;
        bool page_dark;
        bool desktop_dark;
        bool expected;
    };
    const Case cases[] = {
        {ThemeChoice::Dark, true, false, true},
        {ThemeChoice::Light, false, true, false},
        {ThemeChoice::FollowsDesktop, true, false, false},
        {ThemeChoice::FollowsDesktop, false, true, true},
    };
    for (const auto& c : cases) {
        PageAppearance page;
        page.choice = c.choice;
        page.dark = c.page_dark;
        EXPECT_EQ(prefer_dark_theme(page, c.desktop_dark), c.expected)
            << static_cast<int>(c.choice) << " " << c.page_dark << " " << c.desktop_dark;
    }
}

TEST(PageAppearance, FileFieldHintKeepsPlainTextsAndWellFormedTypes)
{
    auto hint = parse_file_field_hint(
        R"({"title":"Restore from Agentfile","filterName":"Agentfile","accept":".json, application/json"})");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->title, "Restore from Agentfile");
    EXPECT_EQ(hint->filter_name, "Agentfile");
    EXPECT_EQ(hint->patterns, std::vector<std::string>{"*.json"});
    EXPECT_EQ(hint->mime_types, std::vector<std::string>{"application/json"});

    // Globs, paths and anything else that is not an extension or a MIME type
    // never reach the chooser's filter; control characters never reach a
    // window title.
    auto hostile = parse_file_field_hint(
        R"({"title":"Line\nbreak\u0007","filterName":"","accept":"*,.., ./etc,.tar.gz,IMAGE/*,text/plain;x=1,.md,,"})");
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->title, "Linebreak");
    EXPECT_EQ(hostile->filter_name, "");
    EXPECT_EQ(hostile->patterns, std::vector<std::string>{"*.md"});
    EXPECT_EQ(hostile->mime_types, std::vector<std::string>{"image/*"});

    // A long title is cut at a character's start, never inside one.
    std::string long_title;
    for (int i = 0; i < 150; ++i)
        long_title += "ü";
    auto cut = parse_file_field_hint(R"({"title":")" + long_title + R"("})");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->title.size(), 200u);
    EXPECT_EQ(cut->title, long_title.substr(0, 200));

    EXPECT_FALSE(parse_file_field_hint("null"));
}

} // namespace
} // namespace duzoza::shell
