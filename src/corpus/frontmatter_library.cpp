// The library reading: a frontmatter block the quick reader declines, read
// by yaml-cpp. It is the second half of the strict reading
// (read_frontmatter_with_library), which takes only what every YAML reader
// takes alike: yaml-cpp reads more than YAML allows, so a block is also
// refused for a tab, a character YAML does not take as it stands, a quoted
// value the library closed by itself at the end of the block, and anything
// libyaml, which keeps to YAML more closely, does not read to its end. The
// lenient reading and the rewrite of a block not read strictly use the
// library's values without those refusals (read_library_values), and the
// renderer takes a collection value item by item from here
// (read_collection). Every text is bounded before the recursive library
// sees it: a hostile file could nest deep enough to exhaust a worker's
// stack.
#include <algorithm>
#include <set>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include "corpus/frontmatter_detail.hpp"
#include "corpus/parse.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

using detail::has_quote_open_at_end;
using detail::read_library_values;
using detail::stricter_reader_refusal;
using detail::unportable_character;

namespace {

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

bool is_yaml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether a quote after `previous` (the last character that is not white
// space) opens a quoted flow scalar: it must start a token of its own.
bool starts_flow_token(char previous)
{
    return previous == '[' || previous == '{' || previous == ',' || previous == ':' || previous == '?';
}

// Where the quoted flow scalar opened at `open` ends: the index of its
// closing quote, or past the end of the text when none closes it. A double
// quote is escaped by a backslash, a single one by another.
std::size_t flow_quote_end(std::string_view yaml, std::size_t open)
{
    const char quote = yaml[open];
    std::size_t at = open + 1;
    while (at < yaml.size()) {
        if (quote == '"' && yaml[at] == '\\') {
            at += 2;
        } else if (yaml[at] == quote && quote == '\'' && at + 1 < yaml.size() && yaml[at + 1] == '\'') {
            at += 2;
        } else if (yaml[at] == quote) {
            break;
        } else {
            ++at;
        }
    }
    return at;
}

int estimate_flow_nesting(std::string_view yaml)
{
    int depth = 0;
    int max_depth = 0;
    char previous = '\0'; // the last character that is not white space
    for (std::size_t i = 0; i < yaml.size(); ++i) {
        char c = yaml[i];
        if (c == '#' && (i == 0 || is_yaml_space(yaml[i - 1]))) {
            i = std::min(yaml.find('\n', i), yaml.size());
            continue;
        }
        if (depth > 0 && (c == '\'' || c == '"') && starts_flow_token(previous)) {
            i = flow_quote_end(yaml, i);
            previous = c;
            continue;
        }
        if (c == '[' || c == '{')
            max_depth = std::max(max_depth, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
        if (!is_yaml_space(c))
            previous = c;
    }
    return max_depth;
}

int estimate_nesting(std::string_view yaml)
{
    return estimate_block_nesting(yaml) + estimate_flow_nesting(yaml);
}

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
        const std::size_t length = utf8_sequence_length(text, at);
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

namespace detail {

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
            if (value.kind == FrontmatterValue::Kind::Collection && is_field_key(text))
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

} // namespace detail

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

} // namespace duzoza::corpus
