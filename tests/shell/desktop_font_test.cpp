/*
 * Checks that a desktop font family becomes a CSS rule setting one custom property, with the name
 * escaped as a CSS string, or no rule at all for blank and generic names.
 */
#include "shell/desktop_font.hpp"

#include <gtest/gtest.h>

namespace duzoza::shell {
namespace {

TEST(DesktopFont, NamesAFamilyAsACssString)
{
    struct Case {
        std::string_view family;
        std::optional<std::string> rule;
    };
    // Outer spaces are trimmed, and generic names match in any letter case. A line break becomes
    // \a plus a space that ends the escape: without it, the B of Break would be read as a hex
    // digit, giving \aB.
    const Case cases[] = {
        {"Cantarell", R"(:root { --font-desktop: "Cantarell"; })"},
        {"  Noto Sans ", R"(:root { --font-desktop: "Noto Sans"; })"},
        {"Adwaita Sans", R"(:root { --font-desktop: "Adwaita Sans"; })"},
        // Nothing a family name holds can end the string or the rule.
        {R"(Evil"; } body { display: none; } :root { --x: ")",
         R"(:root { --font-desktop: "Evil\"; } body { display: none; } :root { --x: \""; })"},
        {"Back\\slash", R"(:root { --font-desktop: "Back\\slash"; })"},
        {"Line\nBreak", ":root { --font-desktop: \"Line\\a Break\"; }"},
        {"Noto Sans CJK 日本", R"(:root { --font-desktop: "Noto Sans CJK 日本"; })"},
        // Generic names are the page's own fallbacks already.
        {"Sans", std::nullopt},
        {"sans-serif", std::nullopt},
        {"Monospace", std::nullopt},
        {"SYSTEM-UI", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_font_rule(c.family), c.rule) << c.family;
}

} // namespace
} // namespace duzoza::shell
