// The compiled-in registry of AI coding tools: where each keeps its agents,
// in which format, and how its files are named. Parsed once per process and
// immutable afterwards, so every reader shares it without locking.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace duzoza::registry {

struct ScopeCaps {
    bool user = false;
    bool project = false;
};

struct Detect {
    std::vector<std::string> dirs;
    std::optional<std::string> agents_dir;
};

struct VersionCmd {
    std::string bin;
    std::vector<std::string> args;
};

struct Dest {
    std::vector<std::string> user;
    std::vector<std::string> project;
};

struct ToolMeta {
    std::string id;
    std::string label;
    std::string short_name;
    std::string kebab;
    std::string accent;
    std::optional<std::string> icon;
    std::optional<std::uint32_t> order;
    std::optional<ScopeCaps> scope;
    std::optional<Detect> detect;
    std::optional<VersionCmd> version;
    // Run only when the program of `version` cannot be started: the older
    // way to reach the same tool.
    std::optional<VersionCmd> version_fallback;
    std::optional<std::string> format;
    std::optional<std::string> install_kind;
    std::optional<std::string> slug_from;
    std::optional<std::string> slug_prefix;
    std::optional<Dest> dest;
};

// The formats the application renders itself. A new one is a value here
// and a row below; the renderer's switches then ask for its branches.
enum class RenderFormat {
    Identity,
    GeminiMd,
    QwenMd,
    SkillMd,
    CursorMdc,
    CodexToml,
    OpencodeMd,
};

struct RenderFormatName {
    std::string_view name; // as the registry's "format" writes it
    RenderFormat format;
};

// Each rendered format under its registry name; compared case-sensitively.
inline constexpr RenderFormatName k_rendered_formats[] = {
    {"identity", RenderFormat::Identity},      {"gemini-md", RenderFormat::GeminiMd},
    {"qwen-md", RenderFormat::QwenMd},         {"skill-md", RenderFormat::SkillMd},
    {"cursor-mdc", RenderFormat::CursorMdc},   {"codex-toml", RenderFormat::CodexToml},
    {"opencode-md", RenderFormat::OpencodeMd},
};

// The rendered format a registry "format" names; none for any other text,
// which is a format the application does not render.
std::optional<RenderFormat> rendered_format(std::string_view format);

bool is_rendered_format(std::string_view format);

// Reads a tools document into the list in registry order (order ascending,
// absent as 999; then label bytes; then document key). The error text names
// the fault and, for syntax errors, where it is.
std::expected<std::vector<ToolMeta>, std::string> parse_document(std::string_view document);

// The document compiled into the program.
std::string_view embedded_document();

// The shared list in registry order. The first call parses the embedded
// document; a document that does not parse is a defect of the build and
// ends the program with "invalid tools.json: {}".
const std::vector<ToolMeta>& registry();

// The first tool whose id equals `id` byte for byte.
const ToolMeta* get(std::string_view id);

// Whether a tool is one the application installs itself: a rendered format
// and an install kind other than "plugin".
bool is_supported(const ToolMeta& tool);

// Ids of the installable tools, in registry order.
std::vector<std::string> supported();
std::vector<std::string> supported(std::span<const ToolMeta> tools);

} // namespace duzoza::registry
