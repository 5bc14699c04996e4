// The window's own title-bar controls: which window buttons the desktop
// wants on which side, and the style rule that tells the page how much of
// its title bar they take. GTK-free.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace duzoza::shell {

enum class WindowButton {
    Minimize,
    Maximize,
    Close,
};

struct DecorationLayout {
    std::vector<WindowButton> start; // at the left edge, in order
    std::vector<WindowButton> end; // at the right edge, in order
};

// Reads GTK's "gtk-decoration-layout" ("menu:minimize,maximize,close",
// "close,minimize:", "appmenu:close"): the names before the colon go to
// the start, those after it to the end; with no colon, all go to the
// start, as GTK places them. Names of other things ("menu", "appmenu",
// "icon", "spacer") and unknown ones are passed over, and each button is
// placed once, where it first appears.
DecorationLayout parse_decoration_layout(std::string_view layout);

// `:root { --window-controls-start: Apx; --window-controls-end: Bpx; }`:
// the widths, in CSS pixels, that the page's title bar leaves free at each
// end for the controls drawn over it. Negative widths count as none.
std::string window_controls_rule(int start_width, int end_width);

} // namespace duzoza::shell
