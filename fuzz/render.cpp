// Agent files come from any catalog a user points the program at. Whatever
// the install check lets through, the renderer must write a file its tool
// can read: for the frontmatter formats a block the YAML reader takes (also
// for a copied source whose block was not YAML), and libyaml too, a reader
// stricter than the program's own (the tools read with readers of either
// kind); for Codex a TOML document; and never a crash on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <toml++/toml.h>

#include "corpus/parse.hpp"
#include "libyaml_reads.hpp"
#include "records/records.hpp"
#include "render/render.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!duzoza::is_valid_utf8(bytes))
        return 0;
    duzoza::Agent agent;
    agent.slug = "fuzz-agent";
    for (const std::string_view tool : {"claudeCode", "geminiCli", "qwen", "cursor", "opencode", "osaurus", "codex"}) {
        if (!duzoza::render::check_installable(agent, bytes, tool))
            continue;
        auto rendered = duzoza::render::render_source(bytes, tool, agent.slug);
        if (!rendered)
            std::abort();
        if (tool == "codex") {
            try {
                (void)toml::parse(rendered->text);
            } catch (const toml::parse_error&) {
                std::abort();
            }
            continue;
        }
        if (tool == "claudeCode") {
            // A copied source is the user's own; one read leniently is
            // written anew and must read strictly.
            const auto source = duzoza::corpus::split_agent_text(bytes);
            if (!source || !duzoza::corpus::read_agent_frontmatter(source->frontmatter, source->closed_by_long_line))
                continue;
        }
        const auto parts = duzoza::corpus::split_agent_text(rendered->text);
        if (!parts || parts->closed_by_long_line || !duzoza::corpus::read_frontmatter(parts->frontmatter) ||
            !libyaml_reads(parts->frontmatter))
            std::abort();
    }
    return 0;
}
