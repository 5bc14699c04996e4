// The quick reader: the frontmatter of most agent files, a handful of
// one-line "key: value" entries, read without the YAML library, which is an
// order of magnitude slower. read_frontmatter asks it first and turns to the
// library (frontmatter_library.cpp) for any text it declines; the two must
// give the same answer wherever this one answers (the parse tests and the
// frontmatter fuzz target hold them to it). Its key rule is also the lenient
// reader's.
#include <algorithm>
#include <set>

#include "corpus/frontmatter_detail.hpp"
#include "corpus/parse.hpp"

namespace duzoza::corpus {

using detail::fill_fields;
using detail::is_key_byte;

namespace {

// Text the quick reader may take as it stands: printable, and none of the
// characters not every YAML reader takes as they stand (yaml_special_length:
// C1 controls, line breaks YAML 1.1 reads, a byte-order mark, noncharacters).
bool is_simple_text(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0xC2 && yaml_special_length(text, at) != 0))
            return false;
    }
    return true;
}

std::optional<FrontmatterValue> read_simple_value(std::string_view value)
{
    std::size_t end = value.find_last_not_of(' ');
    value = end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1);
    if (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL")
        return FrontmatterValue{};
    if (!is_simple_text(value))
        return std::nullopt;

    char first = value.front();
    if (first == '\'' || first == '"') {
        if (value.size() < 2 || value.back() != first)
            return std::nullopt;
        std::string_view inner = value.substr(1, value.size() - 2);
        if (inner.find(first) != std::string_view::npos || inner.find('\\') != std::string_view::npos)
            return std::nullopt;
        return FrontmatterValue{FrontmatterValue::Kind::Scalar, std::string(inner), false};
    }
    if (std::string_view("-?:,[]{}#&*!|>%@`").find(first) != std::string_view::npos)
        return std::nullopt;
    if (value.find(": ") != std::string_view::npos || value.find(" #") != std::string_view::npos ||
        value.back() == ':' || value.find('\\') != std::string_view::npos)
        return std::nullopt;
    return FrontmatterValue{FrontmatterValue::Kind::Scalar, std::string(value), true};
}

} // namespace

namespace detail {

bool is_key_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace detail

// Most frontmatter is a handful of one-line "key: value" entries. Those whose
// every line is in a narrow subset with exactly one reading under YAML are
// read here without the library, which is an order of magnitude slower; any
// other text goes to the full reader. The subset, per line:
//   - blank, or a comment starting in the first column and held to the
//     same characters as a plain value;
//   - a key of ASCII letters, digits, "_" and "-" (not first), at most
//     yaml_implicit_key_limit of them, then ":",
//     then either nothing, or blanks and a value that is
//       * a plain scalar of printable ASCII or UTF-8 beyond ASCII (none of
//         the characters YAML reads as line breaks or a byte-order mark),
//         not starting with an indicator character, holding no ": ", " #"
//         or backslash and not ending in ":", or
//       * a single- or double-quoted scalar without escapes, without its own
//         quote character inside, followed by nothing but blanks.
// A plain "~", "null", "Null", "NULL" or an empty value is a null. A key
// given twice or a null key ("null", "Null", "NULL") is left to the full
// reader, as is a last line ending in a carriage return.
std::optional<Frontmatter> read_simple_frontmatter(std::string_view yaml)
{
    Frontmatter frontmatter;
    std::set<std::string_view, std::less<>> seen;
    for (std::size_t line_start = 0; line_start < yaml.size();) {
        std::size_t line_end = std::min(yaml.find('\n', line_start), yaml.size());
        std::string_view line = yaml.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (line.ends_with('\r')) {
            // The library reads a carriage return that no line feed follows
            // its own way; frontmatter cut from a file always ends in one.
            if (line_end == yaml.size())
                return std::nullopt;
            line.remove_suffix(1);
        }
        if (line.find_first_not_of(' ') == std::string_view::npos)
            continue;
        if (line.front() == '#') {
            // A comment ends at a character the library reads as a line
            // break, and it refuses control characters in one.
            if (!is_simple_text(line))
                return std::nullopt;
            continue;
        }

        std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return std::nullopt;
        std::string_view key = line.substr(0, colon);
        if (key.front() == '-' || key.size() > detail::yaml_implicit_key_limit)
            return std::nullopt;
        for (char c : key)
            if (!is_key_byte(c))
                return std::nullopt;
        // A plain null key is no text: the library passes its entry over.
        if (key == "null" || key == "Null" || key == "NULL")
            return std::nullopt;
        std::string_view rest = line.substr(colon + 1);
        if (!rest.empty() && rest.front() != ' ')
            return std::nullopt;
        if (!seen.insert(key).second)
            return std::nullopt;
        auto value = read_simple_value(rest.substr(
            rest.find_first_not_of(' ') == std::string_view::npos ? rest.size() : rest.find_first_not_of(' ')));
        if (!value)
            return std::nullopt;
        frontmatter.entries.push_back({std::string(key), std::move(*value)});
    }
    if (frontmatter.entries.empty())
        return std::nullopt;
    fill_fields(frontmatter);
    return frontmatter;
}

} // namespace duzoza::corpus
