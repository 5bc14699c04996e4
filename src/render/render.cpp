#include "render/render.hpp"

#include <array>
#include <utility>

#include "registry/registry.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace duzoza::render {
namespace {

constexpr std::string_view k_fence = "---";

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

} // namespace

std::string source_field(std::string_view text, std::string_view key)
{
    const std::string needle = std::string(key) + ": ";
    int fences = 0;
    std::string answer;
    for_each_line(text, [&](std::string_view line) {
        if (line == k_fence) {
            ++fences;
            return fences < 2;
        }
        if (fences == 1 && line.starts_with(needle)) {
            answer = std::string(line.substr(needle.size()));
            return false;
        }
        return true;
    });
    return answer;
}

std::string agent_body(std::string_view source)
{
    int fences = 0;
    std::string body;
    for_each_line(source, [&](std::string_view line) {
        // A bare "---" line is dropped wherever it stands, also inside the
        // body; other producers of these formats do the same.
        if (line == k_fence) {
            ++fences;
        } else if (fences >= 2) {
            body.append(line);
            body.push_back('\n');
        }
        return true;
    });
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    return body;
}

std::string toml_escape(std::string_view text)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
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

Result<Rendered> render_source(std::string_view source, std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->format || !registry::is_rendered_format(*tool->format))
        return fail(not_supported(message_name(tool, tool_id)));

    const std::string& format = *tool->format;
    std::string text;
    if (format == "identity") {
        text = std::string(source);
    } else {
        const std::string name = source_field(source, "name");
        const std::string description = source_field(source, "description");
        const std::string body = agent_body(source);
        const std::string slug = slugify(name);
        if (format == "gemini-md") {
            text = fill("---\nname: {}\ndescription: {}\n---\n{}\n", {slug, description, body});
        } else if (format == "qwen-md") {
            const std::string tools = source_field(source, "tools");
            if (tools.empty())
                text = fill("---\nname: {}\ndescription: {}\n---\n{}\n", {slug, description, body});
            else
                text = fill("---\nname: {}\ndescription: {}\ntools: {}\n---\n{}\n", {slug, description, tools, body});
        } else if (format == "skill-md") {
            const std::string prefix = tool->slug_prefix.value_or("");
            text = fill("---\nname: {}{}\ndescription: {}\n---\n{}\n", {prefix, slug, description, body});
        } else if (format == "cursor-mdc") {
            text = fill("---\ndescription: {}\nglobs: \"\"\nalwaysApply: false\n---\n{}\n", {description, body});
        } else if (format == "codex-toml") {
            text = fill("name = \"{}\"\ndescription = \"{}\"\ndeveloper_instructions = \"{}\"\n",
                        {toml_escape(name), toml_escape(description), toml_escape(body)});
        } else { // "opencode-md"
            const std::string color = opencode_color(source_field(source, "color"));
            text = fill("---\nname: {}\ndescription: {}\nmode: subagent\ncolor: '{}'\n---\n{}\n",
                        {name, description, color, body});
        }
    }
    Rendered rendered;
    rendered.hash = sha256_hex(text);
    rendered.text = std::move(text);
    return rendered;
}

Result<Rendered> render_with_hash(const Agent&, std::string_view source, std::string_view tool)
{
    return render_source(source, tool);
}

std::string output_slug(std::string_view slug, std::string_view source, std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (tool && tool->slug_from && *tool->slug_from == "source")
        return std::string(slug);
    std::string prefix = tool ? tool->slug_prefix.value_or("") : std::string();
    return prefix + slugify(source_field(source, "name"));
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
