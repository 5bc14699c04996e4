/*
 * Guards an install against the other installs of the same tool and project folder, in two
 * independent checks that read the ledger rows and the disk but write nothing. The namesake check
 * derives the id the tool would give the agent and fails when another row already holds that id,
 * first by the catalog's names and then by the names inside installed files. The relocation
 * planner matches the plan's destinations against other rows' files and returns new rows together
 * with the bytes to move. Those bytes are held in memory until the last function stages them into
 * the caller's FileChanges, so a refusal while planning leaves nothing half moved.
 */
#include "install/other_installs.hpp"

#include "corpus/corpus.hpp"
#include "install/install.hpp"
#include "install/ledger.hpp"
#include "install/paths.hpp"
#include "render/render.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace duzoza::install {

std::optional<std::string> agent_id_in_tool(std::string_view tool_id, std::string_view slug, std::string_view name)
{
    // An unknown tool, a tool without a format and a format with no rendered form all end as "no
    // id", which check_namesakes takes as nothing to clash with.
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->format)
        return std::nullopt;
    const std::optional<registry::RenderFormat> format = registry::rendered_format(*tool->format);
    if (!format)
        return std::nullopt;
    switch (*format) {
    case registry::RenderFormat::Identity:
    case registry::RenderFormat::CodexToml:
    case registry::RenderFormat::OpencodeMd:
        // Trimming serves only the test for a blank name. The id keeps its outer spaces, so "Ana"
        // and "Ana " count as two different ids here.
        if (trim_white_space(name).empty())
            return std::nullopt;
        return std::string(name);
    case registry::RenderFormat::GeminiMd:
    case registry::RenderFormat::QwenMd:
    case registry::RenderFormat::SkillMd: {
        std::string id = slugify(name);
        if (id.empty())
            id = std::string(slug);
        return id;
    }
    // Cursor knows an agent by its file.
    case registry::RenderFormat::CursorMdc: break;
    }
    return std::nullopt;
}

namespace {

std::string where_installed(const std::optional<std::string>& project_path)
{
    return project_path ? "in " + decode_utf8_lossy(*project_path) : std::string("for the user");
}

AppError namesake_installed(std::string_view slug, std::string_view tool, std::string_view other,
                            const std::optional<std::string>& project_path, std::string_view id)
{
    const std::string label = render::label(tool);
    return AppError::invalid_argument("cannot install agent '" + decode_utf8_lossy(slug) + "' for " + label + ": '" +
                                      decode_utf8_lossy(other) + "' is installed " + where_installed(project_path) +
                                      " under the same name (\"" + decode_utf8_lossy(id) + "\"), and " + label +
                                      " keeps only one agent of a name");
}

// Installed as far as the tool can tell: the row's file is in place, or is
// to be put there with the changes this install is part of.
bool in_place(const InstallRecord& row, const FileChanges* staged)
{
    return exists_following_links(row.dest) || (staged && staged->writes(row.dest));
}

} // namespace

const std::optional<std::string>& InstalledNames::in_file(std::string_view tool, const std::string& dest)
{
    // The slot goes in empty before the read, so a failed read is remembered like a file without a
    // name and is not tried again. An object of this class therefore keeps its first answer even
    // if the file changes later. The returned reference stays valid while further files are added,
    // because map nodes do not move.
    auto [slot, inserted] = m_names.try_emplace({std::string(tool), dest});
    if (inserted) {
        auto bytes = read_whole_file(dest, {.cap = k_installed_file_cap});
        if (bytes && *bytes)
            slot->second = render::name_in_file(**bytes, tool);
    }
    return slot->second;
}

Result<void> check_namesakes(const CatalogAgent& agent, std::string_view tool,
                             const std::optional<std::string>& project_path, const std::vector<InstallRecord>& ledger,
                             const FileChanges* staged, InstalledNames* names, const render::Rendered* rendered)
{
    // Without an id the tool cannot confuse two agents by name, so the check passes before any row
    // is looked at.
    const auto id = agent_id_in_tool(tool, agent.agent.slug, agent.agent.name);
    if (!id)
        return {};
    // An update of an installed file is not a second install: the clash, if
    // any, is there already.
    if (const InstallRecord* own = find_row(ledger, {agent.agent.slug, std::string(tool), project_path});
        own && in_place(*own, staged))
        return {};
    for (const Namesake& other : agent.namesakes) {
        // Since id holds a value here, a namesake that gives no id compares unequal and is skipped
        // too. The ids are compared rather than the raw names because two names written
        // differently can still give one id in the tools that use slugs.
        if (other.slug == agent.agent.slug || agent_id_in_tool(tool, other.slug, other.name) != id)
            continue;
        // The key includes the project folder, so a namesake installed for the user does not block
        // an install into a project, nor the other way round.
        const InstallRecord* row = find_row(ledger, {other.slug, std::string(tool), project_path});
        if (!row || !in_place(*row, staged))
            continue;
        return fail(namesake_installed(agent.agent.slug, tool, other.slug, project_path, *id));
    }

    // An agent that has left the catalog (renamed and edited in one change,
    // say) has no namesakes there, but its file is still in the tool.
    if (!agent.catalog)
        return {};
    InstalledNames own_names;
    InstalledNames& read = names ? *names : own_names;
    // Two levels of optional keep two answers apart: the outer one is empty until the name has
    // been worked out, the inner one is empty when the agent's own file gives no name. The render
    // is thus put off until some departed row's file does carry a name, and is done at most once
    // per call.
    std::optional<std::optional<std::string>> written; // the name this install writes, once needed
    for (const InstallRecord& row : ledger) {
        if (row.tool != tool || row.project_path != project_path || row.slug == agent.agent.slug ||
            agent.catalog->agent(row.slug))
            continue;
        const std::optional<std::string>& theirs = read.in_file(tool, row.dest);
        if (!theirs)
            continue;
        if (!written) {
            if (rendered) {
                written = render::name_in_file(rendered->text, tool);
            } else {
                auto own = render::render_with_hash(agent.agent, agent.source, tool);
                written = own ? render::name_in_file(own->text, tool) : std::nullopt;
            }
        }
        // With no name of its own, or a render that failed, there is nothing to compare with any
        // remaining row, so the check passes as a whole instead of moving to the next row.
        if (!*written)
            return {};
        if (*theirs == **written)
            return fail(namesake_installed(agent.agent.slug, tool, row.slug, project_path, *id));
    }
    return {};
}

// Walks the ledger once and makes one Relocation for each row of another agent that stands on a
// planned destination, or fails at the first one that cannot be moved. plan.agent must be set. The
// moves returned are proposals: the ledger passed in is not changed, and each new row is an edited
// copy.
Result<std::vector<Relocation>> plan_relocations(const InstallPlan& plan, const std::vector<InstallRecord>& ledger,
                                                 OtherInstalls others)
{
    const CatalogAgent& agent = *plan.agent;
    const std::string_view tool = plan.tool;
    const std::filesystem::path& base = plan.base;
    const std::optional<std::string>& project_path = plan.project_path;
    const auto project = as_path(project_path);
    const std::vector<std::filesystem::path>* planned = &plan.dests;
    std::optional<std::string> own_dest;
    if (const InstallRecord* own = find_row(ledger, {agent.agent.slug, std::string(tool), project_path}))
        own_dest = own->dest;
    // A tool of one destination writes an update where its row says, not
    // where the slug's name would put it.
    if (own_dest && planned->size() == 1)
        return std::vector<Relocation>{};
    const std::string label = render::label(tool);
    const std::string refused =
        "cannot install agent '" + decode_utf8_lossy(agent.agent.slug) + "' for " + label + ": ";

    std::vector<Relocation> moves;
    for (const InstallRecord& row : ledger) {
        if (row.tool != tool || !same_project(row.project_path, project_path) || row.slug == agent.agent.slug)
            continue;
        std::size_t at = 0;
        while (at < planned->size() && !same_path((*planned)[at], row.dest))
            ++at;
        // A file both rows record was shared before this install; it stays
        // as the previous destination rule has it.
        if (at == planned->size() || (own_dest && same_path(*own_dest, row.dest)))
            continue;
        const std::filesystem::path held(row.dest);
        const std::string other = "'" + decode_utf8_lossy(row.slug) + "'";
        // Tested before any look at the disk, so an update is refused even when the row's file has
        // already gone.
        if (others == OtherInstalls::Refuse)
            return fail(AppError::invalid_argument(
                "cannot update agent '" + decode_utf8_lossy(agent.agent.slug) + "' for " + label + ": " +
                path_text(held) + " holds the installed agent " + other + ", which an update does not replace"));
        // Must come before render::dests, which is given this slug to work out where the file
        // should go.
        if (!render::is_safe_slug(row.slug))
            return fail(AppError::invalid_argument(refused + path_text(held) + " holds the installed agent " + other +
                                                   ", which the catalog no longer has; remove it first"));
        auto theirs = TRY(render::dests(tool, row.slug, base, project));
        Relocation move{row, {}};
        // The index found among the planned files picks the same position among the other agent's
        // own destinations, so index 1 moves B/x.md to theirs[1]. If that list is shorter, the row
        // keeps its old dest and this block moves no file.
        if (at < theirs.size()) {
            const std::filesystem::path& target = theirs[at];
            move.row.dest = path_text(target);
            // When the file is missing from disk, only the row is pointed to its new place and
            // there are no bytes to carry. A target that exists is never overwritten: it stops the
            // whole plan.
            if (exists_following_links(held)) {
                if (exists_following_links(target))
                    return fail(AppError::invalid_argument(refused + path_text(held) + " holds the installed agent " +
                                                           other + ", whose own place " + path_text(target) +
                                                           " is taken"));
                // The file may vanish between the existence test and this read, so success with no
                // content is reported as "it is gone", apart from a real read error. The bytes are
                // taken whatever their hash, which lets a file edited by hand keep its edits when
                // it moves.
                auto bytes = read_whole_file(held);
                if (!bytes || !*bytes)
                    return fail(AppError::io("read " + path_text(held) + ": " +
                                             (bytes ? std::string("it is gone")
                                                    : bytes.error().text(held, FileReadFailure::Numbers::Omitted))));
                move.files.emplace_back(target, std::move(**bytes));
            }
        }
        // The tool's other destinations that hold the same install go along
        // (Copilot's second folder).
        for (std::size_t other_at = 0; other_at < planned->size() && other_at < theirs.size(); ++other_at) {
            // An occupied target is passed over here rather than refused, since the row does not
            // record these extra copies.
            if (other_at == at || exists_following_links(theirs[other_at]))
                continue;
            auto bytes = read_whole_file((*planned)[other_at]);
            // The hash ties an unrecorded file to this row. A copy that was edited, or that
            // belongs to something else, does not match and is left out of the move.
            if (bytes && *bytes && sha256_hex(**bytes) == row.rendered_hash)
                move.files.emplace_back(theirs[other_at], std::move(**bytes));
        }
        moves.push_back(std::move(move));
    }
    return moves;
}

// Stages the writes at the new places and nothing else: old files are not removed here, and the
// changed rows in the moves are left for the caller to save. The first failure returns at once,
// with the earlier writes still staged in changes.
Result<void> stage_relocations(const std::vector<Relocation>& moves, FileChanges& changes)
{
    for (const Relocation& move : moves) {
        for (const auto& [target, bytes] : move.files) {
            const std::filesystem::path parent = target.parent_path();
            // A bare file name has an empty parent, for which there is no folder to create.
            // Otherwise the folder is requested before the write that needs it.
            if (!parent.empty())
                TRY(changes.create_folders(parent));
            TRY(changes.stage_write(target, bytes));
        }
    }
    return {};
}

} // namespace duzoza::install
