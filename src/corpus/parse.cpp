// From the text of an agent file to its two records: the split at the
// delimiter lines, the choice of frontmatter reading, and the Agent and
// CorpusEntry built from what it read.
//
// A frontmatter block is read in one of three ways, each in a file of its
// own:
//   - the quick reader (frontmatter_quick.cpp), for the one-line
//     "key: value" entries most agent files hold, an order of magnitude
//     faster than the YAML library and held to the same answers;
//   - the library reading (frontmatter_library.cpp), yaml-cpp for every
//     other block, with the checks that refuse what not every YAML reader
//     takes alike (libyaml among them); the quick reader, then this one when
//     the quick reader declines, are the strict reading (read_frontmatter);
//   - the lenient reading (frontmatter_lenient.cpp), only when the strict
//     one fails or the block is closed by a longer line of hyphens: the
//     block read the way the tools' own loaders read it, then written anew.
// Whatever is not read strictly is written anew (yaml_write.cpp) in a form
// every reader takes, and read strictly from there (read_agent_frontmatter).
#include "corpus/parse.hpp"

#include <algorithm>

#include "corpus/frontmatter_detail.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

using detail::entries_anew;
using detail::has_quote_open_at_end;
using detail::read_library_values;
using detail::stricter_reader_refusal;
using detail::unportable_character;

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

} // namespace

namespace detail {

bool is_field_key(std::string_view key)
{
    return field_of(key) != nullptr;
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

} // namespace detail

const FrontmatterValue* Frontmatter::find(std::string_view key) const
{
    for (const FrontmatterEntry& entry : entries) {
        if (entry.key == key)
            return &entry.value;
    }
    return nullptr;
}

std::expected<Frontmatter, std::string> read_frontmatter(std::string_view yaml)
{
    if (auto simple = read_simple_frontmatter(yaml))
        return std::move(*simple);
    return read_frontmatter_with_library(yaml);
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
    if (const FrontmatterValue* declared = frontmatter->find("category");
        declared && declared->kind == FrontmatterValue::Kind::Scalar)
        parsed.declared_category = declared->text;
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
