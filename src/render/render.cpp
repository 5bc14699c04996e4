#include "render/render.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "corpus/parse.hpp"
#include "tool_registry/registry.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace duzoza::render {
namespace {

// Calls `visit(line)` for each line of `text`: split at every line feed, a
// carriage return directly before it dropped, a last line without a line
// feed kept when it is not empty. `visit` returns false to stop.
template <class Visit> void for_each_line(std::string_view text, Visit&& visit)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line))
            return;
        if (end == std::string_view::npos)
            return;
        text.remove_prefix(end + 1);
    }
}

AppError not_supported(std::string_view name)
{
    return AppError::io("tool '" + std::string(name) + "' is not supported for install yet (multi-file format)");
}

// The name the not-supported message uses: the kebab name of a known tool,
// else the caller's text.
std::string message_name(const registry::ToolMeta* tool, std::string_view id)
{
    return tool ? tool->kebab : std::string(id);
}

struct NamedColor {
    std::string_view name;
    std::string_view value;
};

constexpr std::array<NamedColor, 20> k_colors = {{
    {"red", "#E74C3C"},     {"green", "#2ECC71"},     {"blue", "#3498DB"},       {"cyan", "#00FFFF"},
    {"teal", "#008080"},    {"pink", "#E84393"},      {"gold", "#EAB308"},       {"rose", "#F43F5E"},
    {"lime", "#84CC16"},    {"gray", "#6B7280"},      {"amber", "#F59E0B"},      {"purple", "#9B59B6"},
    {"orange", "#F39C12"},  {"indigo", "#6366F1"},    {"violet", "#8B5CF6"},     {"yellow", "#EAB308"},
    {"fuchsia", "#D946EF"}, {"neon-cyan", "#06B6D4"}, {"neon-green", "#10B981"}, {"metallic-blue", "#3B82F6"},
}};

constexpr std::string_view k_fallback_color = "#6B7280";

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char to_upper_ascii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Fills the "{}" placeholders of `pattern` in order; nothing is escaped.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string out;
    auto value = values.begin();
    std::size_t at = 0;
    while (true) {
        const std::size_t hole = pattern.find("{}", at);
        if (hole == std::string_view::npos || value == values.end()) {
            out.append(pattern.substr(at));
            return out;
        }
        out.append(pattern.substr(at, hole - at));
        out.append(*value++);
        at = hole + 2;
    }
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement)
{
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t found = text.find(needle, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, found - at));
        out.append(replacement);
        at = found + needle.size();
    }
}

// The agent source as the catalog reads it: the same byte-order-mark rule,
// the same delimiter lines and the same YAML reader, so what a tool gets is
// what the catalog shows.
struct Source {
    std::optional<std::string> unreadable; // the reader's description
    corpus::Frontmatter frontmatter;
    std::string_view frontmatter_text; // as the file has it
    // Set when the block is not YAML and the values come from the lenient
    // reading: the YAML written anew from them, which every format writes
    // in place of the source's block.
    std::optional<std::string> rewritten;
    std::string_view raw_body; // after the closing delimiter, byte for byte
    // Every line after the closing delimiter, each ended by one line feed
    // (a carriage return before it dropped), then the line feeds at the end
    // removed.
    std::string body;

    const corpus::FrontmatterValue* value(std::string_view key) const
    {
        return frontmatter.find(key);
    }

    // The YAML the values were read from.
    std::string_view yaml() const
    {
        return rewritten ? std::string_view(*rewritten) : frontmatter_text;
    }

    // A scalar's text; empty for an absent key, a null or a collection.
    std::string text(std::string_view key) const
    {
        const corpus::FrontmatterValue* found = value(key);
        return found && found->kind == corpus::FrontmatterValue::Kind::Scalar ? found->text : std::string();
    }
};

Source read_agent_source(std::string_view text)
{
    Source source;
    const auto parts = corpus::split_agent_text(text);
    if (!parts)
        return source;
    source.frontmatter_text = parts->frontmatter;
    source.raw_body = parts->body;
    if (auto reading = corpus::read_agent_frontmatter(parts->frontmatter, parts->closed_by_long_line)) {
        source.frontmatter = std::move(reading->values);
        source.rewritten = std::move(reading->rewritten);
    } else {
        source.unreadable = std::move(reading.error());
    }
    for_each_line(parts->body, [&](std::string_view line) {
        source.body.append(line);
        source.body.push_back('\n');
        return true;
    });
    while (!source.body.empty() && source.body.back() == '\n')
        source.body.pop_back();
    return source;
}

// The text after "key: " on the first frontmatter line that starts so, as
// written: a collection is passed on in its source form.
std::string written_value(std::string_view frontmatter, std::string_view key)
{
    const std::string needle = std::string(key) + ": ";
    std::string answer;
    for_each_line(frontmatter, [&](std::string_view line) {
        if (!line.starts_with(needle))
            return true;
        answer = std::string(line.substr(needle.size()));
        return false;
    });
    return answer;
}

// A frontmatter value in the YAML formats, where each takes one line. Nulls
// and absent keys give the empty text. A collection keeps its source text
// when that is the whole collection on its one line; one written as a block
// or over several lines is written again in flow style, or the tool would
// lose it or read broken YAML.
std::string yaml_value(const Source& source, std::string_view key)
{
    const corpus::FrontmatterValue* value = source.value(key);
    if (!value || value->kind == corpus::FrontmatterValue::Kind::Null)
        return {};
    if (value->kind == corpus::FrontmatterValue::Kind::Collection) {
        std::string written = written_value(source.yaml(), key);
        const auto collection = corpus::read_collection(source.yaml(), key);
        if (!collection || corpus::read_collection(std::string(key) + ": " + written, key) == collection)
            return written;
        return corpus::yaml_flow(*collection);
    }
    return corpus::yaml_scalar(value->text, value->plain, corpus::YamlPlace::Value);
}

// The slug-named formats name the agent by the slug of its display name; a
// name without ASCII letters or digits has none, so the catalog slug is
// used instead.
std::string name_slug(const Source& source, std::string_view catalog_slug)
{
    std::string slug = slugify(source.text("name"));
    if (slug.empty())
        slug = std::string(catalog_slug);
    return slug;
}

bool is_blank(std::string_view text)
{
    return trim_white_space(text).empty();
}

// The longest agent name Qwen Code takes; it also keeps the name "default"
// for its own agent.
constexpr std::size_t k_qwen_name_limit = 50;

// The name line of the Qwen Code format: the name's slug where Qwen Code
// takes it, else its beginning and a hyphen with eight hexadecimal digits of
// the hash of the whole slug, so that the same name always gives the same
// id and two long names that begin alike stay apart.
std::string qwen_agent_name(std::string slug)
{
    if (slug != "default" && utf8_length(slug) <= k_qwen_name_limit)
        return slug;
    const std::string suffix = "-" + sha256_hex(slug).substr(0, 8);
    std::string head;
    std::size_t chars = 0;
    for (std::size_t at = 0; at < slug.size(); ++at) {
        const auto byte = static_cast<unsigned char>(slug[at]);
        if ((byte & 0xC0) != 0x80 && chars++ == k_qwen_name_limit - suffix.size())
            break;
        head.push_back(slug[at]);
    }
    while (!head.empty() && head.back() == '-')
        head.pop_back();
    return head + suffix;
}

using registry::RenderFormat;

// A tool the application renders, with its format read once from the
// registry's text.
struct RenderedTool {
    const registry::ToolMeta& meta;
    RenderFormat format;
};

// None for a tool that is unknown, has no format, or one we do not render.
std::optional<RenderedTool> rendered_tool(std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->format)
        return std::nullopt;
    const std::optional<RenderFormat> format = registry::rendered_format(*tool->format);
    if (!format)
        return std::nullopt;
    return RenderedTool{*tool, *format};
}

// The file `tool` reads for the agent file `text`, read as `source`.
std::string render_text(const RenderedTool& tool, const Source& source, std::string_view text,
                        std::string_view catalog_slug)
{
    const auto description = [&] { return yaml_value(source, "description"); };
    const std::string& body = source.body;
    // A slug is a text even where it looks like something else to a YAML
    // reader ("true", "007"): such a one is quoted. None (a name without
    // letters or digits and no catalog slug) stays empty.
    const auto name_text = [](const std::string& slug) {
        return slug.empty() ? slug : corpus::yaml_scalar(slug, false, corpus::YamlPlace::Value);
    };
    std::string out;
    switch (tool.format) {
    case RenderFormat::Identity:
        // A block that is not YAML is written anew, so the tool reads the
        // values the catalog shows; the body stays as the file has it.
        if (source.rewritten)
            out = "---\n" + *source.rewritten + "---\n" + std::string(source.raw_body);
        else
            out = std::string(text);
        break;
    case RenderFormat::GeminiMd:
        out = fill("---\nname: {}\ndescription: {}\n---\n{}\n",
                   {name_text(name_slug(source, catalog_slug)), description(), body});
        break;
    case RenderFormat::QwenMd: {
        const std::string slug = name_text(qwen_agent_name(name_slug(source, catalog_slug)));
        const std::string tools = yaml_value(source, "tools");
        if (tools.empty())
            out = fill("---\nname: {}\ndescription: {}\n---\n{}\n", {slug, description(), body});
        else
            out = fill("---\nname: {}\ndescription: {}\ntools: {}\n---\n{}\n", {slug, description(), tools, body});
        break;
    }
    case RenderFormat::SkillMd: {
        const std::string prefix = tool.meta.slug_prefix.value_or("");
        out = fill("---\nname: {}\ndescription: {}\n---\n{}\n",
                   {name_text(prefix + name_slug(source, catalog_slug)), description(), body});
        break;
    }
    case RenderFormat::CursorMdc:
        out = fill("---\ndescription: {}\nglobs: \"\"\nalwaysApply: false\n---\n{}\n", {description(), body});
        break;
    case RenderFormat::CodexToml:
        out = fill("name = \"{}\"\ndescription = \"{}\"\ndeveloper_instructions = \"{}\"\n",
                   {toml_escape(source.text("name")), toml_escape(source.text("description")), toml_escape(body)});
        break;
    case RenderFormat::OpencodeMd: {
        const std::string color = opencode_color(source.text("color"));
        out = fill("---\nname: {}\ndescription: {}\nmode: subagent\ncolor: '{}'\n---\n{}\n",
                   {yaml_value(source, "name"), description(), color, body});
        break;
    }
    }
    return out;
}

} // namespace

std::string toml_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Every character that needs an escape is ASCII, so walking bytes is
    // walking characters for this purpose; bytes from 128 up pass unchanged.
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        switch (code) {
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case 34: out += "\\\""; break;
        case 92: out += "\\\\"; break;
        default:
            if (code < 32 || code == 127) {
                // Every such code is below 128: "\u00" and two digits.
                static constexpr char k_hex[] = "0123456789ABCDEF";
                out += "\\u00";
                out.push_back(k_hex[code >> 4]);
                out.push_back(k_hex[code & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

std::string opencode_color(std::string_view color)
{
    std::string value = to_lower_ascii(trim_white_space(color));
    for (const NamedColor& named : k_colors) {
        if (value == named.name) {
            value = std::string(named.value);
            break;
        }
    }
    std::string_view digits = value;
    if (digits.starts_with('#'))
        digits.remove_prefix(1);
    if (digits.size() != 6)
        return std::string(k_fallback_color);
    std::string out = "#";
    for (const char c : digits) {
        if (!is_hex_digit(c))
            return std::string(k_fallback_color);
        out.push_back(to_upper_ascii(c));
    }
    return out;
}

Result<Rendered> render_source(std::string_view text, std::string_view tool_id, std::string_view catalog_slug)
{
    const std::optional<RenderedTool> tool = rendered_tool(tool_id);
    if (!tool)
        return fail(not_supported(message_name(registry::get(tool_id), tool_id)));
    std::string out = render_text(*tool, read_agent_source(text), text, catalog_slug);
    Rendered rendered;
    rendered.hash = sha256_hex(out);
    rendered.text = std::move(out);
    return rendered;
}

Result<Rendered> render_with_hash(const Agent& agent, std::string_view source, std::string_view tool)
{
    return render_source(source, tool, agent.slug);
}

namespace {

// The shortest system prompt Qwen Code loads: it passes over an agent whose
// instructions, trimmed, are shorter ("System prompt must be at least 10
// characters long"), counted as JavaScript counts a string's length.
constexpr std::size_t k_qwen_prompt_minimum = 10;

// The length of UTF-8 `text` in UTF-16 code units: two for a character
// beyond the Basic Multilingual Plane, one for any other (a stray
// continuation byte is counted with the character before it).
std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 && byte <= 0xF4 ? 2 : 1;
    }
    return units;
}

// What a tool needs in a file of its format before it loads the agent.
struct Needs {
    enum class Name {
        Nothing,
        Text, // a name that is not blank
        Slug, // a name the file writes as a slug: one with a slug, or the catalog slug
    };
    Name name = Name::Nothing;
    bool description = false;
    bool prompt_minimum = false; // instructions of k_qwen_prompt_minimum characters or more
};

Needs needs_of(RenderFormat format)
{
    switch (format) {
    case RenderFormat::Identity:
    case RenderFormat::SkillMd:
    case RenderFormat::CursorMdc: break;
    case RenderFormat::CodexToml: return {Needs::Name::Text, true, false};
    case RenderFormat::GeminiMd: return {Needs::Name::Slug, true, false};
    case RenderFormat::QwenMd: return {Needs::Name::Slug, true, true};
    case RenderFormat::OpencodeMd: return {Needs::Name::Nothing, true, false};
    }
    return {};
}

// What each tool refuses to load, or loads as an agent nobody can call, for
// an agent with these values. `name_slug` is the name the slug-named formats
// write; `body` the agent's instructions.
std::optional<std::string> refusal_for(const RenderedTool& tool, std::string_view name, std::string_view description,
                                       std::string_view name_slug, std::string_view body)
{
    const std::string& label = tool.meta.label;
    // Claude Code takes the name as the agent's id and passes over a file
    // whose name holds a colon (it reads one as a plugin's namespace).
    if (tool.format == RenderFormat::Identity && tool.meta.id == "claudeCode" &&
        name.find(':') != std::string_view::npos)
        return "its name holds \":\", which " + label + " does not accept in an agent's name";
    const Needs needs = needs_of(tool.format);
    const bool has_name = needs.name == Needs::Name::Text ? !is_blank(name) : !name_slug.empty();
    const auto missing = [&](std::string_view field) {
        return "it has no " + std::string(field) + ", which " + label + " requires";
    };
    if (needs.name != Needs::Name::Nothing && !has_name)
        return missing("name");
    if (needs.description && is_blank(description))
        return missing("description");
    if (needs.prompt_minimum && utf16_length(trim_white_space(body)) < k_qwen_prompt_minimum)
        return "its body has fewer than " + std::to_string(k_qwen_prompt_minimum) + " characters, and " + label +
               " loads no agent with a shorter system prompt";
    return std::nullopt;
}

} // namespace

Result<void> check_installable(const Agent& agent, std::string_view text, std::string_view tool_id)
{
    // Tools we do not render are refused by the render itself.
    const std::optional<RenderedTool> tool = rendered_tool(tool_id);
    if (!tool)
        return {};
    const Source source = read_agent_source(text);
    const std::string refused =
        "cannot install agent '" + decode_utf8_lossy(agent.slug) + "' for " + tool->meta.label + ": ";
    // A copied source that no reader takes is the user's own file, whatever
    // it holds.
    if (source.unreadable && tool->format != RenderFormat::Identity)
        return fail(
            AppError::invalid_argument(refused + "its frontmatter cannot be read (" + *source.unreadable + ")"));
    if (auto reason = refusal_for(*tool, source.text("name"), source.text("description"), name_slug(source, agent.slug),
                                  source.body))
        return fail(AppError::invalid_argument(refused + *reason));
    return {};
}

std::optional<std::string> install_refusal(const Agent& agent, std::string_view body, std::string_view tool_id)
{
    const std::optional<RenderedTool> tool = rendered_tool(tool_id);
    if (!tool)
        return std::nullopt;
    std::string slug = slugify(agent.name);
    if (slug.empty())
        slug = agent.slug;
    return refusal_for(*tool, agent.name, agent.description, slug, body);
}

std::string output_slug(std::string_view slug, std::string_view source, std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (tool && tool->slug_from && *tool->slug_from == "source")
        return std::string(slug);
    std::string prefix = tool ? tool->slug_prefix.value_or("") : std::string();
    return prefix + slugify(read_agent_source(source).text("name"));
}

std::optional<std::string> name_in_file(std::string_view text, std::string_view tool_id)
{
    const std::optional<RenderedTool> tool = rendered_tool(tool_id);
    if (!tool || tool->format == RenderFormat::CursorMdc)
        return std::nullopt;
    std::string name;
    if (tool->format == RenderFormat::CodexToml) {
        // name = "{escaped name}", the first line of every Codex render.
        constexpr std::string_view head = "name = \"";
        const std::string_view line = text.substr(0, text.find('\n'));
        if (line.size() <= head.size() || !line.starts_with(head) || !line.ends_with('"'))
            return std::nullopt;
        name = std::string(line.substr(head.size(), line.size() - head.size() - 1));
    } else {
        name = read_agent_source(text).text("name");
    }
    if (is_blank(name))
        return std::nullopt;
    return name;
}

bool is_safe_slug(std::string_view slug)
{
    if (slug.empty() || slug == "." || slug == "..")
        return false;
    return slug.find('/') == std::string_view::npos && slug.find('\0') == std::string_view::npos;
}

Result<std::vector<std::filesystem::path>> dests(std::string_view tool_id, std::string_view slug,
                                                 const std::filesystem::path& base,
                                                 const std::optional<std::filesystem::path>& project)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->dest)
        return fail(not_supported(message_name(tool, tool_id)));

    const std::vector<std::string>& templates = project ? tool->dest->project : tool->dest->user;
    if (templates.empty()) {
        if (project)
            return fail(AppError::io("tool '" + tool->kebab + "' is user-scoped; a project path is not accepted"));
        return fail(AppError::io("tool '" + tool->kebab + "' is project-scoped; a project path is required"));
    }

    const std::filesystem::path& root = project ? *project : base;
    std::vector<std::filesystem::path> paths;
    paths.reserve(templates.size());
    for (const std::string& pattern : templates) {
        // The slug comes from the catalog or from an agent's name; a slug
        // such as ".." or "a/b" would place the file outside the tool's
        // folder, so it is refused rather than joined.
        if (pattern.find("{slug}") != std::string::npos && !is_safe_slug(slug))
            return fail(AppError::io("invalid agent slug: " + decode_utf8_lossy(slug)));
        paths.push_back(root / replace_all(pattern, "{slug}", slug));
    }
    return paths;
}

std::string label(std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    return tool ? tool->label : std::string(tool_id);
}

} // namespace duzoza::render
