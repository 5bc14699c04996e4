// The lenient reading: a frontmatter block that is not YAML (a one-line
// description holding ": ", say, or a block closed by a line of more than
// three hyphens), read the way the tools' own loaders read it.
// read_agent_frontmatter turns to it only when the strict reading fails or
// the block is closed by a long line, and keeps what it gives only when that
// holds a name and a description that are not blank; the catalog marks such
// an agent as read leniently. Every entry is written anew (yaml_write.cpp)
// in a form every YAML reader takes, and the strict reading reads the
// values back from that text, which renders write in place of the source's
// block: no tool is ever handed the block as it stood.
#include <algorithm>
#include <set>
#include <span>
#include <vector>

#include "corpus/frontmatter_detail.hpp"
#include "corpus/parse.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

using detail::append_entry;
using detail::is_key_byte;
using detail::read_library_values;

namespace {

// The key of a line that starts a top-level entry for the lenient reading:
// in the first column, letters, digits, "_" and "-" (not first), then ":"
// followed by nothing or a blank. Empty for any other line.
std::string_view lenient_key(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || line.front() == '-')
        return {};
    const std::string_view key = line.substr(0, colon);
    if (!std::ranges::all_of(key, is_key_byte))
        return {};
    const std::string_view rest = line.substr(colon + 1);
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t')
        return {};
    return key;
}

// The rest of an entry's lines as the tools' loaders take it: the key line
// after its colon, then each later line, trimmed and joined by blanks, and
// a pair of matching quotes around the whole removed.
std::string lenient_value(std::span<const std::string_view> lines, std::size_t key_size)
{
    std::string value(trim_white_space(lines.front().substr(key_size + 1)));
    for (const std::string_view line : lines.subspan(1)) {
        const std::string_view part = trim_white_space(line);
        if (part.empty())
            continue;
        if (!value.empty())
            value.push_back(' ');
        value.append(part);
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// The last line of the value of the key line `at` (whose key has
// `key_size` bytes): a later line when the value opens a quote that a later
// line closes, with nothing but blanks or a comment after it, else `at`
// itself. A double quote is closed by the next one that no backslash
// escapes; a single one by the next that is not doubled.
std::size_t quoted_value_end(std::span<const std::string_view> lines, std::size_t at, std::size_t key_size)
{
    const auto closes_line = [](std::string_view after) {
        const std::string_view rest = trim_white_space(after);
        return rest.empty() || (rest.front() == '#' && after.front() != '#');
    };
    const std::string_view value = trim_white_space(lines[at].substr(key_size + 1));
    if (value.empty() || (value.front() != '"' && value.front() != '\''))
        return at;
    const char quote = value.front();
    std::string_view text = value.substr(1);
    for (std::size_t line = at;;) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (quote == '"' && text[i] == '\\') {
                ++i;
            } else if (text[i] == quote) {
                if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'')
                    ++i;
                else
                    return closes_line(text.substr(i + 1)) ? line : at;
            }
        }
        if (++line == lines.size())
            return at;
        text = lines[line];
    }
}

// What YAML reads for `entry` (a key line and the lines of its value) by
// itself, as the one entry of `key`, when it ends where its lines end: a line
// of another key after it must still read as that key (the library takes a
// quoted scalar left open at the end of a text as closed there, where it
// would run on into the entries after it). Characters not every reader
// takes are no bar here: the value is written anew. None for any other text.
struct AloneReading {
    FrontmatterValue value;
    std::optional<FrontmatterNode> collection;
};
std::optional<AloneReading> read_alone(std::string_view entry, std::string_view key)
{
    constexpr std::string_view next_key = "next-entry";
    const std::string text = std::string(entry) + std::string(next_key) + ": 0\n";
    std::optional<Frontmatter> read = read_simple_frontmatter(text);
    if (!read) {
        if (auto library = read_library_values(text))
            read = std::move(*library);
    }
    if (!read || read->entries.size() != 2 || read->entries.front().key != key ||
        read->entries.back().key != next_key || read->entries.back().value.text != "0")
        return std::nullopt;
    AloneReading reading{std::move(read->entries.front().value), std::nullopt};
    if (reading.value.kind == FrontmatterValue::Kind::Collection) {
        reading.collection = read_collection(text, key);
        if (!reading.collection)
            return std::nullopt;
    }
    return reading;
}

} // namespace

std::optional<std::string> lenient_frontmatter_text(std::string_view yaml)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < yaml.size();) {
        const std::size_t end = std::min(yaml.find('\n', start), yaml.size());
        std::string_view line = yaml.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    const auto continues = [](std::string_view line) {
        return line.empty() || line.front() == ' ' || line.front() == '\t' || trim_white_space(line).empty();
    };

    std::string out;
    std::set<std::string_view, std::less<>> seen;
    std::string entry;
    for (std::size_t at = 0; at < lines.size();) {
        const std::string_view key = lenient_key(lines[at]);
        if (key.empty()) {
            ++at;
            continue;
        }
        // The lines of a quoted value are its own, whatever they start with.
        const std::size_t value_end = quoted_value_end(lines, at, key.size());
        std::size_t end = value_end + 1;
        while (end < lines.size() && continues(lines[end]))
            ++end;
        if (seen.insert(key).second) {
            // Blank lines after the entry belong to no value.
            std::size_t last = end;
            while (last > value_end + 1 && trim_white_space(lines[last - 1]).empty())
                --last;
            entry.clear();
            for (std::size_t line = at; line < last; ++line) {
                entry.append(lines[line]);
                entry.push_back('\n');
            }
            if (auto reading = read_alone(entry, key)) {
                append_entry(out, key, reading->value, reading->collection ? &*reading->collection : nullptr);
            } else {
                const std::string text =
                    lenient_value(std::span<const std::string_view>(lines).subspan(at, value_end + 1 - at), key.size());
                append_entry(out, key, FrontmatterValue{FrontmatterValue::Kind::Scalar, text, false}, nullptr);
            }
        }
        at = end;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace duzoza::corpus
