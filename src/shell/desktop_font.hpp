// The desktop's interface font, handed to the page as a style rule.
// GTK-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace duzoza::shell {

// The rule that names `family` as the page's desktop font
// (`:root { --font-desktop: "…"; }`), or nothing for an empty name or a
// generic one ("Sans", "sans-serif", "Monospace", …): the page's own stack
// ends in the generic families, and a generic name quoted would be looked
// up as a family of that name. Nor is a generic name turned into the family
// fontconfig picks for it: the page's first layout took 24-34 ms with
// "DejaVu Sans" against 20 ms with sans-serif, of which the look-ups were
// about 13 ms. The name is written as a CSS string, so no character of it
// can end the rule.
std::optional<std::string> desktop_font_rule(std::string_view family);

} // namespace duzoza::shell
