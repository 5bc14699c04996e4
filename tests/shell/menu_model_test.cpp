#include "shell/menu_model.hpp"

#include <gtest/gtest.h>

namespace duzoza::shell {
namespace {

// One line per entry: "---" for a separator, else the label, then the
// identifier and the key combination when there are any, "(off)" when the
// item is greyed out.
std::vector<std::string> describe(const Submenu& submenu)
{
    std::vector<std::string> lines;
    for (const auto& entry : submenu.entries) {
        if (entry.action == MenuAction::Separator) {
            lines.emplace_back("---");
            continue;
        }
        std::string line = entry.label;
        if (!entry.id.empty())
            line += " [" + std::string(entry.id) + "]";
        if (entry.key_use == KeyUse::Bound)
            line += " " + entry.accelerator;
        if (entry.key_use == KeyUse::ShownOnly)
            line += " (" + entry.accelerator + ")";
        if (!entry.enabled)
            line += " (off)";
        lines.push_back(line);
    }
    return lines;
}

TEST(MenuModel, MenuBarHasTheThreeSubmenusInOrder)
{
    auto layout = menu_layout("Duzoza Agents");
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].label, "Duzoza Agents");
    EXPECT_EQ(layout[1].label, "Edit");
    EXPECT_EQ(layout[2].label, "Window");

    EXPECT_EQ(describe(layout[0]), (std::vector<std::string>{
                                       "About Duzoza Agents [duzoza-agents/menu/about]",
                                       "---",
                                       "Settings\xE2\x80\xA6 [duzoza-agents/menu/settings] <Control>comma",
                                       "---",
                                       "Hide",
                                       "Hide Others (off)",
                                       "Show All (off)",
                                       "---",
                                       "Quit <Control>q",
                                   }));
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
    const auto& settings = layout[0].entries[2];
    EXPECT_EQ(about.label, "About Other Name");
    EXPECT_EQ(about.key_use, KeyUse::None);
    EXPECT_TRUE(about.enabled);
    EXPECT_TRUE(settings.enabled);
    // One character, not three dots.
    EXPECT_TRUE(settings.label.ends_with("\u2026"));
    EXPECT_EQ(settings.label.find("..."), std::string::npos);
}

TEST(MenuModel, OnlyTheTwoOwnIdentifiersSendEvents)
{
    struct Case {
        std::string id;
        std::optional<std::string_view> event;
    };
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
