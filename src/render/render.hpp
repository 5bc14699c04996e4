// Turns an agent's Markdown source into the file a tool reads.
//
// Files on disk are recognised later only by comparing bytes with a fresh
// render, and other producers of the same format must agree with us byte
// for byte, so every rule here is exact: line ends, blank lines, spaces and
// field order. The source is read by the catalog's own frontmatter reader, so
// a tool is given the values the catalog shows: quoted and block scalars
// unquoted and folded, and re-quoted where the target syntax needs it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza {
struct Agent;
}

namespace duzoza::render {

struct Rendered {
    std::string text;
    std::string hash; // SHA-256 of text, 64 lowercase hexadecimal characters
};

// Renders `source` in the format of the registry tool `tool`. A tool that is
// unknown, has no format, or a format we do not render fails with
// Io "tool '{}' is not supported for install yet (multi-file format)".
//
// The frontmatter and the body are found as the catalog finds them (a
// leading byte-order mark passed over); a source without a frontmatter block
// renders with empty values and an empty body. The body is every line after
// the closing delimiter, carriage returns before line feeds and the line
// feeds at its end removed. Formats that name the agent by the slug of its
// name use `catalog_slug` when that slug is empty.
Result<Rendered> render_source(std::string_view source, std::string_view tool, std::string_view catalog_slug = {});

// The same, with the agent's catalog slug standing in for a name that has no
// slug.
Result<Rendered> render_with_hash(const Agent& agent, std::string_view source, std::string_view tool);

// Whether the render of `source` is a file the tool loads. Codex, Gemini CLI
// and Qwen Code refuse an agent without a name or a description, Qwen Code
// also one whose body (trimmed) has fewer than 10 characters, opencode one
// without a description (and with it its whole configuration), Claude Code
// one whose name holds ":"; a frontmatter the catalog cannot read would lose
// every value. InvalidArgument naming the agent, the tool and what is
// missing; tools that we do not render pass, and so does a copied source
// that no reader takes.
Result<void> check_installable(const Agent& agent, std::string_view source, std::string_view tool);

// The same judgement from the values the catalog read for the agent and its
// body (Corpus::body), without its source: why the tool would not take it
// ("it has no description, which Codex requires"), or none. Claude Code
// also refuses a name holding ":". check_installable gives the same reason
// after "cannot install agent '{}' for {}: ".
std::optional<std::string> install_refusal(const Agent& agent, std::string_view body, std::string_view tool);

// The file slug the tool's own converter gives the agent: the catalog slug
// for tools whose slugFrom is "source", else the tool's slugPrefix followed
// by the slug of the source's name (empty when the name has no slug).
std::string output_slug(std::string_view slug, std::string_view source, std::string_view tool);

// The name a tool takes as the agent's id from one of the files rendered for
// it (`text`): the `name` its frontmatter carries, or, for Codex, the one
// the first line gives as the renderer writes it. None for a tool that
// knows an agent by its file (Cursor), for a tool we do not render, and for
// a file that names nothing. Two files for one tool name the same agent for
// it exactly when these are equal.
std::optional<std::string> name_in_file(std::string_view text, std::string_view tool);

// The content of a one-line TOML basic string.
std::string toml_escape(std::string_view text);

// The colour line value of the opencode format for a source's colour text.
std::string opencode_color(std::string_view color);

// Whether a slug may stand for "{slug}" in a destination template: not empty,
// not "." or "..", without "/" or NUL. Anything else could name a path
// outside the tool's folder.
bool is_safe_slug(std::string_view slug);

// The destination paths of an agent for a tool: the project templates under
// `project` when given, else the user templates under `base`, with "{slug}"
// replaced. Fails with Io for a tool that is unknown or has no templates in
// that scope, and with Io "invalid agent slug: {}" for an unsafe slug.
Result<std::vector<std::filesystem::path>> dests(std::string_view tool, std::string_view slug,
                                                 const std::filesystem::path& base,
                                                 const std::optional<std::filesystem::path>& project);

// The tool's display label, or `tool` itself when no registry entry has it.
std::string label(std::string_view tool);

} // namespace duzoza::render
