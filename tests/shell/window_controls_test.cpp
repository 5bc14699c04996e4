#include "shell/window_controls.hpp"

#include <gtest/gtest.h>

namespace duzoza::shell {
namespace {

using enum WindowButton;

TEST(WindowControls, DecorationLayoutPlacesEachButtonOnItsSide)
{
    struct Case {
        std::string layout;
        std::vector<WindowButton> start;
        std::vector<WindowButton> end;
    };
    const Case cases[] = {
        // GTK's own default, GNOME's, and a left-handed desktop's.
        {"menu:minimize,maximize,close", {}, {Minimize, Maximize, Close}},
        {"appmenu:close", {}, {Close}},
        {"close,minimize,maximize:", {Close, Minimize, Maximize}, {}},
        {"close:maximize", {Close}, {Maximize}},
        // With no colon, everything is at the start, as GTK places it.
        {"close,maximize", {Close, Maximize}, {}},
        // Other parts of a title bar, unknown names, blanks and repeats.
        {"icon,menu:spacer,minimize, close ,maximize,shade", {}, {Minimize, Close, Maximize}},
        {"close:close,minimize", {Close}, {Minimize}},
        {"", {}, {}},
        {":", {}, {}},
        {"a:b:close", {}, {}},
    };
    for (const auto& c : cases) {
        auto layout = parse_decoration_layout(c.layout);
        EXPECT_EQ(layout.start, c.start) << "'" << c.layout << "'";
        EXPECT_EQ(layout.end, c.end) << "'" << c.layout << "'";
    }
}

TEST(WindowControls, RuleGivesBothWidthsAndNoNegativeOne)
{
    EXPECT_EQ(window_controls_rule(0, 132), ":root { --window-controls-start: 0px; --window-controls-end: 132px; }");
    EXPECT_EQ(window_controls_rule(-4, 40), ":root { --window-controls-start: 0px; --window-controls-end: 40px; }");
}

} // namespace
} // namespace duzoza::shell
