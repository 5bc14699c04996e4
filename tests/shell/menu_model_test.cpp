/*
 * Checks the menu bar as plain data, without building any widgets. A layout is made from a product
 * name and a language, English by default, and holds submenus with their entries. One helper
 * flattens a submenu into lines, so a whole menu can be compared at once; other tests compare each
 * language with English entry by entry, and check which identifiers are turned into page events.
 */
#include "shell/menu_model.hpp"

#include <gtest/gtest.h>

namespace duzoza::shell {
namespace {

// One line per entry: "---" for a separator, else the label, then the
// identifier and the key combination when there are any.
std::vector<std::string> describe(const Submenu& submenu)
{
    std::vector<std::string> lines;
    for (const auto& entry : submenu.entries) {
        // Separators leave early, so a label, identifier or key set on one by mistake would not
        // show in these lines.
        if (entry.action == MenuAction::Separator) {
            lines.emplace_back("---");
            continue;
        }
        std::string line = entry.label;
        if (!entry.id.empty())
            line += " [" + std::string(entry.id) + "]";
        // The two key uses are written differently, bare when bound and in parentheses when just
        // shown, so a change from one to the other fails the comparison. An entry with neither use
        // prints no key, even if its accelerator is filled in.
        if (entry.key_use == KeyUse::Bound)
            line += " " + entry.accelerator;
        if (entry.key_use == KeyUse::ShownOnly)
            line += " (" + entry.accelerator + ")";
        lines.push_back(line);
    }
    return lines;
}

TEST(MenuModel, MenuBarHasTheThreeSubmenusInOrder)
{
    auto layout = menu_layout("Duzoza Agents");
    // Stops the test here if the count is wrong, since the lines below index the submenus
    // directly.
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].label, "Duzoza Agents");
    EXPECT_EQ(layout[1].label, "Edit");
    EXPECT_EQ(layout[2].label, "Window");

    // The three escaped bytes are the UTF-8 form of the single ellipsis character. About and
    // Settings carry identifiers; Quit has a key but no identifier.
    EXPECT_EQ(describe(layout[0]), (std::vector<std::string>{
                                       "About Duzoza Agents [duzoza-agents/menu/about]",
                                       "---",
                                       "Settings\xE2\x80\xA6 [duzoza-agents/menu/settings] <Control>comma",
                                       "---",
                                       "Quit <Control>q",
                                   }));
    // Every key here is in parentheses: the menu shows these editing keys without binding them
    // itself.
    EXPECT_EQ(describe(layout[1]), (std::vector<std::string>{
                                       "Undo (<Control>z)",
                                       "Redo (<Control><Shift>z)",
                                       "---",
                                       "Cut (<Control>x)",
                                       "Copy (<Control>c)",
                                       "Paste (<Control>v)",
                                       "Select All (<Control>a)",
                                   }));
    EXPECT_EQ(describe(layout[2]), (std::vector<std::string>{
                                       "Minimize <Control>m",
                                       "Maximize",
                                       "---",
                                       "Close Window <Control>w",
                                   }));
}

TEST(MenuModel, OwnItemsAreEnabledAndFollowTheProductName)
{
    auto layout = menu_layout("Other Name");
    EXPECT_EQ(layout[0].label, "Other Name");
    const auto& about = layout[0].entries[0];
    // Index 2, because a separator sits between About and Settings.
    const auto& settings = layout[0].entries[2];
    EXPECT_EQ(about.label, "About Other Name");
    EXPECT_EQ(about.key_use, KeyUse::None);
    // One character, not three dots.
    EXPECT_TRUE(settings.label.ends_with("\u2026"));
    EXPECT_EQ(settings.label.find("..."), std::string::npos);
}

// The items a language changes are their labels only: the same actions,
// identifiers and keys in the same places, so relabelling the built menu
// in place is enough.
TEST(MenuModel, EveryLanguageHasTheSameItemsWithItsOwnLabels)
{
    // The English layout is the reference that the other nine are held against.
    const auto english = menu_layout("Duzoza Agents");
    for (auto language :
         {Language::ChineseSimplified, Language::ChineseTraditional, Language::Japanese, Language::Korean,
          Language::Spanish, Language::French, Language::German, Language::PortugueseBrazil, Language::Russian}) {
        const auto layout = menu_layout("Duzoza Agents", language);
        const std::string code(language_code(language));
        // Both size checks are fatal, because the loops use the same indexes into the two layouts.
        ASSERT_EQ(layout.size(), english.size()) << code;
        // The application submenu keeps the product name; the other two are
        // translated.
        EXPECT_EQ(layout[0].label, "Duzoza Agents") << code;
        EXPECT_NE(layout[1].label, english[1].label) << code;
        for (std::size_t s = 0; s < layout.size(); ++s) {
            ASSERT_EQ(layout[s].entries.size(), english[s].entries.size()) << code;
            for (std::size_t e = 0; e < layout[s].entries.size(); ++e) {
                const auto& entry = layout[s].entries[e];
                const auto& original = english[s].entries[e];
                EXPECT_EQ(entry.action, original.action) << code;
                EXPECT_EQ(entry.id, original.id) << code;
                EXPECT_EQ(entry.accelerator, original.accelerator) << code;
                EXPECT_EQ(entry.key_use, original.key_use) << code;
                // The words differ by language, so just their presence is compared: an entry has a
                // label exactly where the English one has.
                EXPECT_EQ(entry.label.empty(), original.label.empty()) << code;
            }
        }
        const auto& about = layout[0].entries[0].label;
        // The translated text has to take in the product name, and the next check makes sure no {}
        // placeholder is left in it.
        EXPECT_NE(about.find("Duzoza Agents"), std::string::npos) << code << ": " << about;
        EXPECT_EQ(about.find("{}"), std::string::npos) << code;
        EXPECT_TRUE(layout[0].entries[2].label.ends_with("\u2026")) << code;
    }
    // Two samples against the words the interface's tables use.
    EXPECT_EQ(menu_layout("Duzoza Agents", Language::German)[0].entries[2].label, "Einstellungen\u2026");
    // Entry 4 of the Edit submenu is Copy, after Undo, Redo, a separator and Cut.
    EXPECT_EQ(menu_layout("Duzoza Agents", Language::Russian)[1].entries[4].label, "Копировать");
}

TEST(MenuModel, OnlyTheTwoOwnIdentifiersSendEvents)
{
    struct Case {
        std::string id;
        std::optional<std::string_view> event;
    };
    // Identifiers are compared whole and with letter case. A different capital, a space at either
    // end, a missing last letter or the bare prefix gives no event, and neither does an identifier
    // outside the prefix or an empty one.
    const Case cases[] = {
        {"duzoza-agents/menu/about", "menu:about"},
        {"duzoza-agents/menu/settings", "menu:settings"},
        {"Duzoza-agents/menu/about", std::nullopt},
        {"duzoza-agents/menu/Settings", std::nullopt},
        {"duzoza-agents/menu/settings ", std::nullopt},
        {" duzoza-agents/menu/about", std::nullopt},
        {"duzoza-agents/menu/setting", std::nullopt},
        {"duzoza-agents/menu/", std::nullopt},
        {"quit", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(menu_event_for(c.id), c.event) << "'" << c.id << "'";
}

} // namespace
} // namespace duzoza::shell
