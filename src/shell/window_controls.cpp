/*
 * Turns a button layout string into two ordered lists of window buttons, and two measured widths
 * into the style rule for the page. Both functions are pure and keep nothing between calls.
 */
#include "shell/window_controls.hpp"

#include <algorithm>
#include <optional>

#include "util/text.hpp"

namespace duzoza::shell {
namespace {

std::optional<WindowButton> button_named(std::string_view name)
{
    if (name == "minimize")
        return WindowButton::Minimize;
    if (name == "maximize")
        return WindowButton::Maximize;
    if (name == "close")
        return WindowButton::Close;
    return std::nullopt;
}

} // namespace

DecorationLayout parse_decoration_layout(std::string_view layout)
{
    DecorationLayout result;
    std::vector<WindowButton> placed;
    auto read_side = [&](std::string_view side, std::vector<WindowButton>& into) {
        for (std::string_view name : split_at(side, ',')) {
            auto button = button_named(trim_white_space(name));
            // `placed` is shared by both sides, so "close:minimize,close" gives start {Close} and
            // end {Minimize}.
            if (button && std::find(placed.begin(), placed.end(), *button) == placed.end()) {
                placed.push_back(*button);
                into.push_back(*button);
            }
        }
    };
    auto colon = layout.find(':');
    read_side(layout.substr(0, colon), result.start);
    // Without a colon, substr(0, npos) above has already read everything; npos + 1 would wrap to 0
    // and read it again.
    if (colon != std::string_view::npos)
        read_side(layout.substr(colon + 1), result.end);
    return result;
}

std::string window_controls_rule(int start_width, int end_width)
{
    return ":root { --window-controls-start: " + std::to_string(std::max(start_width, 0)) +
           "px; --window-controls-end: " + std::to_string(std::max(end_width, 0)) + "px; }";
}

} // namespace duzoza::shell
