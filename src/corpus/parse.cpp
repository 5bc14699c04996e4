#include "corpus/parse.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <sstream>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include "error/app_error.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A delimiter line is three hyphens followed by nothing but white space (a
// carriage return included); leading white space is never removed.
bool is_delimiter_line(std::string_view line)
{
    return line.starts_with("---") && trim_white_space(line.substr(3)).empty();
}

// A closing line of more hyphens than three, then nothing but white space.
bool is_long_delimiter_line(std::string_view line)
{
    const std::size_t hyphens = std::min(line.find_first_not_of('-'), line.size());
    return hyphens > 3 && trim_white_space(line.substr(hyphens)).empty();
}

std::string position_suffix(const YAML::Mark& mark)
{
    if (mark.is_null())
        return {};
    return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

std::string describe(const YAML::Node& node)
{
    switch (node.Type()) {
    case YAML::NodeType::Null: return "unit value";
    case YAML::NodeType::Scalar: return "string \"" + node.Scalar() + "\"";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    case YAML::NodeType::Undefined: break;
    }
    return "undefined value";
}

// An upper bound for how deep the document nests, computed without parsing
// so that a hostile file is refused before the recursive reader sees it.
// Block nesting needs a deeper indentation per level, except for compact
// "- " and "? " entries, which count one each. Flow nesting is counted by
// brackets; those inside comments and quoted flow scalars are passed over,
// every other bracket counts, which can only overestimate.
int estimate_block_nesting(std::string_view yaml)
{
    int max_depth = 0;
    std::vector<std::size_t> indents;
    std::size_t line_start = 0;
    while (line_start < yaml.size()) {
        std::size_t line_end = std::min(yaml.find('\n', line_start), yaml.size());
        std::string_view line = yaml.substr(line_start, line_end - line_start);
        line_start = line_end + 1;

        std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos || line[indent] == '#' || line[indent] == '\r')
            continue;
        while (!indents.empty() && indents.back() > indent)
            indents.pop_back();
        if (indents.empty() || indents.back() < indent)
            indents.push_back(indent);
        int depth = static_cast<int>(indents.size());
        for (std::size_t at = indent; at < line.size() && (line[at] == '-' || line[at] == '?');) {
            if (at + 1 < line.size() && line[at + 1] != ' ' && line[at + 1] != '\t')
                break;
            ++depth;
            at = line.find_first_not_of(" \t", at + 1);
        }
        max_depth = std::max(max_depth, depth);
    }
    return max_depth;
}

int estimate_flow_nesting(std::string_view yaml)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    int depth = 0;
    int max_depth = 0;
    char previous = '\0'; // the last character that is not white space
    for (std::size_t i = 0; i < yaml.size(); ++i) {
        char c = yaml[i];
        if (c == '#' && (i == 0 || is_space(yaml[i - 1]))) {
            i = std::min(yaml.find('\n', i), yaml.size());
            continue;
        }
        bool starts_token = previous == '[' || previous == '{' || previous == ',' || previous == ':' || previous == '?';
        if (depth > 0 && (c == '\'' || c == '"') && starts_token) {
            std::size_t at = i + 1;
            while (at < yaml.size()) {
                if (c == '"' && yaml[at] == '\\') {
                    at += 2;
                } else if (yaml[at] == c && c == '\'' && at + 1 < yaml.size() && yaml[at + 1] == '\'') {
                    at += 2;
                } else if (yaml[at] == c) {
                    break;
                } else {
                    ++at;
                }
            }
            i = at;
            previous = c;
            continue;
        }
        if (c == '[' || c == '{')
            max_depth = std::max(max_depth, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
        if (!is_space(c))
            previous = c;
    }
    return max_depth;
}

int estimate_nesting(std::string_view yaml)
{
    return estimate_block_nesting(yaml) + estimate_flow_nesting(yaml);
}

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

bool is_key_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

struct Field {
    std::string_view key;
    std::optional<std::string> Frontmatter::*member;
};
constexpr Field k_fields[] = {
    {"name", &Frontmatter::name},   {"description", &Frontmatter::description},
    {"emoji", &Frontmatter::emoji}, {"color", &Frontmatter::color},
    {"vibe", &Frontmatter::vibe},
};

const Field* field_of(std::string_view key)
{
    auto field = std::find_if(std::begin(k_fields), std::end(k_fields),
                              [&](const Field& candidate) { return candidate.key == key; });
    return field == std::end(k_fields) ? nullptr : field;
}

// The five fields from the entries. The readers have refused a collection
// under any of the five keys before this.
void fill_fields(Frontmatter& frontmatter)
{
    for (const FrontmatterEntry& entry : frontmatter.entries) {
        const Field* field = field_of(entry.key);
        if (field && entry.value.kind == FrontmatterValue::Kind::Scalar)
            frontmatter.*(field->member) = entry.value.text;
    }
}

} // namespace

const FrontmatterValue* Frontmatter::find(std::string_view key) const
{
    for (const FrontmatterEntry& entry : entries) {
        if (entry.key == key)
            return &entry.value;
    }
    return nullptr;
}

// Most frontmatter is a handful of one-line "key: value" entries. Those whose
// every line is in a narrow subset with exactly one reading under YAML are
// read here without the library, which is an order of magnitude slower; any
// other text goes to the full reader. The subset, per line:
//   - blank, or a comment starting in the first column and held to the
//     same characters as a plain value;
//   - a key of ASCII letters, digits, "_" and "-" (not first), then ":",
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
        if (key.front() == '-')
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

namespace {

// yaml-cpp writes the escapes "\N" and "\_" (U+0085, U+00A0) as one raw
// byte each instead of their UTF-8 form. Every byte that starts no valid
// sequence is taken for the code point of its value, which is what those two
// meant; valid text comes back as it is.
std::string library_text(std::string text)
{
    if (is_valid_utf8(text))
        return text;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 4 && at + n <= text.size() && length == 0; ++n)
            if (is_valid_utf8(std::string_view(text).substr(at, n)))
                length = n;
        if (length == 0) {
            append_utf8(out, static_cast<unsigned char>(text[at]));
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

FrontmatterValue read_value(const YAML::Node& value)
{
    if (value.IsNull())
        return {};
    if (value.IsScalar())
        // yaml-cpp tags a plain scalar "?" and a quoted or block one "!".
        return FrontmatterValue{FrontmatterValue::Kind::Scalar, library_text(value.Scalar()), value.Tag() == "?"};
    return FrontmatterValue{FrontmatterValue::Kind::Collection, {}, false};
}

} // namespace

std::expected<Frontmatter, std::string> read_frontmatter(std::string_view yaml)
{
    if (auto simple = read_simple_frontmatter(yaml))
        return std::move(*simple);
    return read_frontmatter_with_library(yaml);
}

namespace {

// Reads a document's events and keeps none of them.
struct DocumentCounter final : YAML::EventHandler {
    void OnDocumentStart(const YAML::Mark&) override { }
    void OnDocumentEnd() override { }
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { }
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override { }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override { }
    void OnSequenceEnd() override { }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override { }
    void OnMapEnd() override { }
};

// The one document of `yaml`, or none for text of blank lines and comments.
std::expected<std::optional<YAML::Node>, std::string> load_document(std::string_view yaml)
{
    // YAML has no NUL character, and the library misreads the text around
    // one (its bytes come back as other characters, not always UTF-8).
    if (yaml.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("the text holds a NUL character"));
    if (estimate_nesting(yaml) > max_frontmatter_depth)
        return std::unexpected("nesting deeper than " + std::to_string(max_frontmatter_depth) + " levels");

    // Count the documents before building one, and stop at two: on some
    // malformed text the library hands out empty documents without end, so
    // loading them all would never return.
    std::size_t count = 0;
    YAML::Node document;
    try {
        const std::string text(yaml);
        std::istringstream stream(text);
        YAML::Parser parser(stream);
        DocumentCounter counter;
        while (count < 2 && parser.HandleNextDocument(counter))
            ++count;
        if (count == 1)
            document = YAML::Load(text);
    } catch (const YAML::Exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (count == 0)
        return std::nullopt;
    if (count > 1)
        return std::unexpected(
            std::string("deserializing from YAML containing more than one document is not supported"));
    return document;
}

// The largest collection read_collection hands out, counted in scalars and
// collections. Aliases let a short text name one collection many times over,
// and each naming is copied out.
constexpr std::size_t max_collection_nodes = 10'000;

// `budget` counts down the nodes still allowed, and none is returned once it
// runs out or the nesting passes the bound: an alias inside the collection it
// names nests without end in a text of two lines.
std::optional<FrontmatterNode> read_node(const YAML::Node& node, std::size_t& budget, int depth = 0)
{
    if (budget == 0 || depth > max_frontmatter_depth)
        return std::nullopt;
    --budget;
    FrontmatterNode out;
    const auto add = [&](const YAML::Node& item) {
        auto read = read_node(item, budget, depth + 1);
        if (read)
            out.items.push_back(std::move(*read));
        return read.has_value();
    };
    if (node.IsScalar()) {
        out.kind = FrontmatterNode::Kind::Scalar;
        out.text = library_text(node.Scalar());
        out.plain = node.Tag() == "?";
    } else if (node.IsSequence()) {
        out.kind = FrontmatterNode::Kind::Sequence;
        for (const YAML::Node& item : node)
            if (!add(item))
                return std::nullopt;
    } else if (node.IsMap()) {
        out.kind = FrontmatterNode::Kind::Mapping;
        for (auto it = node.begin(); it != node.end(); ++it)
            if (!add(it->first) || !add(it->second))
                return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<FrontmatterNode> read_collection(std::string_view yaml, std::string_view key)
{
    auto document = load_document(yaml);
    if (!document || !*document || !(*document)->IsMap())
        return std::nullopt;
    try {
        for (auto it = (*document)->begin(); it != (*document)->end(); ++it) {
            const YAML::Node name = it->first;
            const YAML::Node value = it->second;
            if (name.IsScalar() && name.Scalar() == key) {
                if (!value.IsSequence() && !value.IsMap())
                    return std::nullopt;
                std::size_t budget = max_collection_nodes;
                return read_node(value, budget);
            }
        }
    } catch (const YAML::Exception&) {
    }
    return std::nullopt;
}

namespace {

// The frontmatter as the library reads it, with none of the refusals of the
// strict reading beyond the library's own.
std::expected<Frontmatter, std::string> read_library_values(std::string_view yaml)
{
    auto loaded = load_document(yaml);
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    Frontmatter frontmatter;
    if (!*loaded)
        return frontmatter; // nothing but blank lines and comments
    const YAML::Node document = **loaded;

    if (!document.IsMap())
        return std::unexpected("invalid type: " + describe(document) + ", expected struct Frontmatter" +
                               position_suffix(document.Mark()));

    try {
        std::set<std::string> seen;
        for (auto it = document.begin(); it != document.end(); ++it) {
            // The iterator hands out a temporary pair: copy the nodes (they
            // are handles) rather than bind references into it.
            const YAML::Node key = it->first;
            const YAML::Node value_node = it->second;
            // Keys that are not plain texts cannot name a field; like other
            // unknown keys they are ignored.
            if (!key.IsScalar())
                continue;
            std::string text = library_text(key.Scalar());
            if (!seen.insert(text).second)
                return std::unexpected("duplicate field `" + text + "`" + position_suffix(key.Mark()));
            FrontmatterValue value = read_value(value_node);
            if (value.kind == FrontmatterValue::Kind::Collection && field_of(text))
                return std::unexpected("invalid type: " + describe(value_node) + ", expected a string" +
                                       position_suffix(value_node.Mark()));
            frontmatter.entries.push_back({std::move(text), std::move(value)});
        }
    } catch (const YAML::Exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    fill_fields(frontmatter);
    return frontmatter;
}

// The first character of `yaml` that not every YAML reader takes as the
// library does: why, or none. A tab is taken by YAML as a separator, yet
// some readers refuse one after a key's colon or inside a plain value.
std::optional<std::string> unportable_character(std::string_view yaml)
{
    for (std::size_t at = 0; at < yaml.size(); ++at) {
        const char c = yaml[at];
        if (c == '\n' || c == '\r')
            continue;
        if (c == '\t')
            return "a tab at byte " + std::to_string(at) + ", which not every YAML reader takes";
        if (yaml_special_length(yaml, at) != 0)
            return "the character " + yaml_double_quoted(yaml.substr(at, yaml_special_length(yaml, at))) + " at byte " +
                   std::to_string(at) + ", which YAML does not take as it stands";
    }
    return std::nullopt;
}

// Why libyaml refuses `yaml`, or none when it reads it to the end. yaml-cpp
// reads more than YAML allows (a plain value continued on a line no deeper
// than its key, for one); libyaml keeps to YAML as the stricter readers do.
std::optional<std::string> stricter_reader_refusal(std::string_view yaml)
{
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
        return std::string("the YAML reader could not start");
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
    std::optional<std::string> refusal;
    for (bool ended = false; !ended;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            std::string problem = parser.problem ? parser.problem : "malformed YAML";
            if (parser.context)
                problem = std::string(parser.context) + ": " + problem;
            refusal = "not every YAML reader takes it (" + problem + " at line " +
                      std::to_string(parser.problem_mark.line + 1) + " column " +
                      std::to_string(parser.problem_mark.column + 1) + ")";
            break;
        }
        ended = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return refusal;
}

constexpr std::string_view k_end_key = "duzoza-end-of-block";

// Whether a quoted scalar of `yaml`, read as `read`, is one the library
// closed by itself at the end of the text: an entry written after the last
// line, at the indentation of the first, is then not read as an entry of its
// own but swallowed by that scalar. A text that does not read with the entry
// after it (a flow mapping, a document end marker) left no quote open there.
bool has_quote_open_at_end(std::string_view yaml, const Frontmatter& read)
{
    // No quote, none left open: most texts need no second reading.
    if (yaml.find_first_of("\"'") == std::string_view::npos)
        return false;
    std::string probe(yaml);
    if (!probe.empty() && probe.back() != '\n')
        probe.push_back('\n');
    std::size_t indent = 0;
    for (std::size_t line = 0; line < yaml.size();) {
        const std::size_t end = std::min(yaml.find('\n', line), yaml.size());
        const std::string_view text = yaml.substr(line, end - line);
        const std::size_t first = text.find_first_not_of(' ');
        if (first != std::string_view::npos && text[first] != '#' && text[first] != '\r') {
            indent = first;
            break;
        }
        line = end + 1;
    }
    probe.append(indent, ' ');
    probe.append(k_end_key);
    probe.append(": 0\n");
    const auto again = read_library_values(probe);
    if (!again)
        return false;
    return again->entries.size() != read.entries.size() + 1 || again->entries.back().key != k_end_key ||
           again->entries.back().value.text != "0";
}

} // namespace

std::expected<Frontmatter, std::string> read_frontmatter_with_library(std::string_view yaml)
{
    auto read = read_library_values(yaml);
    if (!read)
        return read;
    if (auto reason = unportable_character(yaml))
        return std::unexpected(std::move(*reason));
    if (has_quote_open_at_end(yaml, *read))
        return std::unexpected(std::string("a quoted value is not closed before the end of the block"));
    if (auto reason = stricter_reader_refusal(yaml))
        return std::unexpected(std::move(*reason));
    return read;
}

std::optional<AgentText> split_agent_text(std::string_view text)
{
    std::string_view content = text;
    if (content.starts_with(byte_order_mark))
        content.remove_prefix(byte_order_mark.size());

    std::size_t first_line_end = content.find('\n');
    if (first_line_end == std::string_view::npos || !is_delimiter_line(content.substr(0, first_line_end)))
        return std::nullopt;

    std::size_t frontmatter_start = first_line_end + 1;
    for (std::size_t line_start = frontmatter_start; line_start <= content.size();) {
        std::size_t line_end = content.find('\n', line_start);
        std::string_view line = content.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                              : line_end - line_start);
        const bool long_line = is_long_delimiter_line(line);
        if (long_line || is_delimiter_line(line)) {
            const std::size_t body_start = line_end == std::string_view::npos ? content.size() : line_end + 1;
            return AgentText{content.substr(frontmatter_start, line_start - frontmatter_start),
                             content.substr(body_start), long_line};
        }
        if (line_end == std::string_view::npos)
            break;
        line_start = line_end + 1;
    }
    return std::nullopt;
}

namespace {

std::string hex_escape(std::string_view prefix, unsigned value, int digits)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(k_hex[(value >> shift) & 0xF]);
    return out;
}

// Plain scalars that a YAML reader may take for something other than text:
// nulls, booleans (also YAML 1.1's yes/no/on/off), numbers, dates and times.
bool may_read_as_non_text(std::string_view text)
{
    static constexpr std::string_view k_words[] = {
        "~",  "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",
        "Y",  "yes",  "Yes",  "YES",  "n",    "N",    "no",   "No",    "NO",    "on",    "On",
        "ON", "off",  "Off",  "OFF",  ".inf", ".Inf", ".INF", ".nan",  ".NaN",  ".NAN",
    };
    std::string_view unsigned_text = text;
    if (unsigned_text.starts_with('+') || unsigned_text.starts_with('-'))
        unsigned_text.remove_prefix(1);
    if (std::ranges::find(k_words, unsigned_text) != std::end(k_words))
        return true;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (unsigned_text.starts_with('.'))
        unsigned_text.remove_prefix(1);
    return !unsigned_text.empty() && is_digit(unsigned_text.front());
}

// Whether `text` written after "key: " reads back as exactly `text`, in
// structure: one line, nothing a reader takes for an indicator, a comment,
// a nested mapping or surrounding blanks.
bool is_safe_plain(std::string_view text)
{
    if (text.empty() || !is_valid_utf8(text))
        return false;
    if (std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(text.front()) != std::string_view::npos)
        return false;
    if (text.back() == ' ' || text.back() == ':')
        return false;
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos)
        return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (yaml_special_length(text, at) != 0)
            return false;
    }
    return true;
}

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

// A key every reader takes as this text: plain when it is made of letters,
// digits, "_" and "-" (not first) and reads as no number, boolean or null;
// else double-quoted.
std::string yaml_key(std::string_view key)
{
    if (!key.empty() && key.front() != '-' && std::ranges::all_of(key, is_key_byte) && !may_read_as_non_text(key))
        return std::string(key);
    return yaml_double_quoted(key);
}

// One top-level entry written anew on one line.
void append_entry(std::string& out, std::string_view key, const FrontmatterValue& value,
                  const FrontmatterNode* collection)
{
    out += yaml_key(key);
    out.push_back(':');
    switch (value.kind) {
    case FrontmatterValue::Kind::Null: break;
    case FrontmatterValue::Kind::Scalar: out += " " + yaml_scalar(value.text, value.plain, YamlPlace::Value); break;
    case FrontmatterValue::Kind::Collection: out += " " + yaml_flow(*collection); break;
    }
    out.push_back('\n');
}

// Every entry of `read` (what the library read from `yaml`) written anew. A
// collection that cannot be copied out (over the node bound) is left out.
std::string entries_anew(const Frontmatter& read, std::string_view yaml)
{
    std::string out;
    for (const FrontmatterEntry& entry : read.entries) {
        std::optional<FrontmatterNode> collection;
        if (entry.value.kind == FrontmatterValue::Kind::Collection) {
            collection = read_collection(yaml, entry.key);
            if (!collection)
                continue;
        }
        append_entry(out, entry.key, entry.value, collection ? &*collection : nullptr);
    }
    return out;
}

} // namespace

// Characters outside YAML's printable set, and those a reader takes for a
// line break or a byte-order mark: U+0080 to U+009F (NEL among them), the
// line and paragraph separators, U+FEFF, U+FFFE and U+FFFF. The length of
// the sequence at `at` when it is one of them, else 0.
std::size_t yaml_special_length(std::string_view text, std::size_t at)
{
    const std::string_view rest = text.substr(at);
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(rest[index]); };
    if (byte(0) < 0x20 || byte(0) == 0x7F)
        return 1;
    if (rest.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") || rest.starts_with("\xEF\xBB\xBF") ||
        rest.starts_with("\xEF\xBF\xBE") || rest.starts_with("\xEF\xBF\xBF"))
        return 3;
    return 0;
}

std::string yaml_double_quoted(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t special = yaml_special_length(text, at);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (special == 1) {
            out += hex_escape("\\x", static_cast<unsigned char>(c), 2);
        } else if (special == 2) {
            out += hex_escape("\\u", static_cast<unsigned char>(text[at + 1]), 4);
        } else if (special == 3) {
            const auto byte = [&](std::size_t index) { return static_cast<unsigned>(text[at + index]) & 0x3F; };
            const unsigned code = ((static_cast<unsigned>(c) & 0x0F) << 12) | (byte(1) << 6) | byte(2);
            out += hex_escape("\\u", code, 4);
        } else {
            out.push_back(c);
        }
        at += special > 1 ? special : 1;
    }
    out.push_back('"');
    return out;
}

std::string yaml_scalar(std::string_view text, bool plain, YamlPlace place)
{
    const bool fits = is_safe_plain(text) && (place != YamlPlace::InFlow ||
                                              text.find_first_of(",[]{}?*&!|>'\"%@`#:") == std::string_view::npos);
    if (fits && (plain || !may_read_as_non_text(text)))
        return std::string(text);
    return yaml_double_quoted(text);
}

std::string yaml_flow(const FrontmatterNode& node)
{
    using Kind = FrontmatterNode::Kind;
    switch (node.kind) {
    case Kind::Null: return "~";
    case Kind::Scalar: return yaml_scalar(node.text, node.plain, YamlPlace::InFlow);
    case Kind::Sequence:
    case Kind::Mapping: break;
    }
    const bool mapping = node.kind == Kind::Mapping;
    std::string out = mapping ? "{" : "[";
    for (std::size_t at = 0; at < node.items.size(); ++at) {
        if (at > 0)
            out += mapping && at % 2 == 1 ? ": " : ", ";
        out += yaml_flow(node.items[at]);
    }
    out += mapping ? "}" : "]";
    return out;
}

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

std::expected<AgentFrontmatter, std::string> read_agent_frontmatter(std::string_view yaml, bool closed_by_long_line)
{
    auto strict = read_frontmatter(yaml);
    if (strict && !closed_by_long_line)
        return AgentFrontmatter{std::move(*strict), std::nullopt};
    const auto given = [](const std::optional<std::string>& value) {
        return value && !trim_white_space(*value).empty();
    };
    if (auto rewritten = lenient_frontmatter_text(yaml)) {
        auto lenient = read_frontmatter(*rewritten);
        if (lenient && given(lenient->name) && given(lenient->description))
            return AgentFrontmatter{std::move(*lenient), std::move(*rewritten)};
    }
    // YAML that the strict reading refused only for its characters or for
    // what stricter readers refuse besides, or that a long closing line kept
    // from it: the library's values, written anew. A quote the library
    // closed by itself is no value of the text's.
    std::optional<Frontmatter> values;
    if (strict) {
        values = std::move(*strict);
    } else if (auto library = read_library_values(yaml);
               library && !has_quote_open_at_end(yaml, *library) &&
               (unportable_character(yaml) || stricter_reader_refusal(yaml))) {
        values = std::move(*library);
    }
    if (values) {
        std::string rewritten = entries_anew(*values, yaml);
        if (auto again = read_frontmatter(rewritten))
            return AgentFrontmatter{std::move(*again), std::move(rewritten)};
    }
    if (!strict)
        return std::unexpected(std::move(strict.error()));
    return std::unexpected(std::string("the frontmatter cannot be written anew"));
}

ParseOutcome parse_agent(std::string_view slug, std::string_view category, std::string_view text)
{
    std::string_view body;
    ParseOutcome outcome = parse_agent_without_body(slug, category, text, body);
    if (auto* parsed = std::get_if<ParsedAgent>(&outcome))
        parsed->agent.body = std::string(body);
    return outcome;
}

ParseOutcome parse_agent_without_body(std::string_view slug, std::string_view category, std::string_view text,
                                      std::string_view& body_out)
{
    const auto parts = split_agent_text(text);
    if (!parts)
        return NotAnAgent{};
    const std::string_view frontmatter_text = parts->frontmatter;
    const std::string_view body = parts->body;

    auto reading = read_agent_frontmatter(frontmatter_text, parts->closed_by_long_line);
    if (!reading)
        return FrontmatterError{std::string(slug) + ": frontmatter YAML parse error: " + reading.error()};
    const Frontmatter* frontmatter = &reading->values;

    if (!frontmatter->name || trim_white_space(*frontmatter->name).empty())
        return NotAnAgent{};

    ParsedAgent parsed;
    parsed.lenient = reading->rewritten.has_value();
    Agent& agent = parsed.agent;
    agent.slug = std::string(slug);
    agent.name = *frontmatter->name;
    agent.description = frontmatter->description.value_or(std::string());
    agent.category = std::string(category);
    agent.emoji = frontmatter->emoji;
    agent.color = frontmatter->color;
    agent.vibe = frontmatter->vibe;
    body_out = body;

    CorpusEntry& entry = parsed.entry;
    entry.slug = agent.slug;
    entry.name = agent.name;
    entry.category = agent.category;
    entry.emoji = agent.emoji;
    entry.color = agent.color;
    entry.vibe = agent.vibe;
    entry.description = agent.description;
    entry.source_hash = sha256_hex(text);
    entry.frontmatter_hash = sha256_hex(frontmatter_text);
    entry.body_hash = sha256_hex(body);
    return parsed;
}

} // namespace duzoza::corpus
