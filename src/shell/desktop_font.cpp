/*
 * Builds a one-line style rule from a font name, escaping it character by character for a quoted
 * CSS string.
 */
#include "shell/desktop_font.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "util/text.hpp"

namespace duzoza::shell {
namespace {

// The whole name is compared, ignoring ASCII case: "SANS" is generic, "DejaVu Sans" is not.
bool is_generic(std::string_view family)
{
    static constexpr std::array<std::string_view, 14> generic{
        "sans",    "sans-serif", "serif", "monospace",     "mono",     "system-ui",    "cursive",
        "fantasy", "emoji",      "math",  "ui-sans-serif", "ui-serif", "ui-monospace", "ui-rounded"};
    const std::string lower = to_lower_ascii(family);
    return std::find(generic.begin(), generic.end(), lower) != generic.end();
}

} // namespace

std::optional<std::string> desktop_font_rule(std::string_view family)
{
    family = trim_white_space(family);
    if (family.empty() || is_generic(family))
        return std::nullopt;
    std::string rule = ":root { --font-desktop: \"";
    for (char c : family) {
        // The unsigned value keeps the bytes of a multi-byte UTF-8 character, 0x80 and up, out of
        // the control range; as negative chars they would be escaped one by one.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            rule += '\\';
            rule += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // A control character (a line break would end the string) as a
            // hexadecimal escape; the space ends the escape.
            char escape[8];
            // A line feed becomes "\a ". Without the closing space, a following letter such as "b"
            // would be read as another digit of the escape.
            std::snprintf(escape, sizeof escape, "\\%x ", byte);
            rule += escape;
        } else {
            rule += c;
        }
    }
    rule += "\"; }";
    return rule;
}

} // namespace duzoza::shell
