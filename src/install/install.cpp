#include "install/install.hpp"

#include <sys/stat.h>
#include <system_error>

#include "install/ledger.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::filesystem::path(*text);
}

bool exists_following_links(const std::filesystem::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0;
}

bool has_parent_reference(const std::filesystem::path& path)
{
    for (const auto& component : path) {
        if (component == "..")
            return true;
    }
    return false;
}

} // namespace

Result<void> check_project_path(const std::optional<std::string>& project_path)
{
    if (!project_path)
        return {};
    // std::filesystem hands paths to the system as C strings, so a NUL would
    // silently cut the path short: refused like a relative one.
    if (project_path->find('\0') != std::string::npos || !std::filesystem::path(*project_path).is_absolute())
        return fail(AppError::io("project path must be absolute: " + decode_utf8_lossy(*project_path)));
    return {};
}

bool usable_previous_dest(const std::filesystem::path& previous, const std::filesystem::path& base,
                          const std::optional<std::filesystem::path>& project)
{
    if (!previous.is_absolute() || has_parent_reference(previous))
        return false;
    if (path_is_within(previous, base))
        return true;
    return project && path_is_within(previous, *project);
}

Result<std::vector<std::filesystem::path>> candidate_dests(const Agent& agent, std::string_view source,
                                                           std::string_view tool, const std::filesystem::path& base,
                                                           const std::optional<std::string>& project_path)
{
    const auto project = as_path(project_path);
    auto list = TRY(render::dests(tool, agent.slug, base, project));
    // A name without ASCII letters or digits gives an empty output slug. It
    // names no file a tool's converter could have written, so its paths are
    // left out; refusing the whole list would make the agent impossible to
    // adopt, compare or remove although its catalog-slug files are fine.
    const std::string output = render::output_slug(agent.slug, source, tool);
    if (output != agent.slug && render::is_safe_slug(output)) {
        auto more = TRY(render::dests(tool, output, base, project));
        for (auto& path : more) {
            const bool listed =
                std::ranges::any_of(list, [&](const std::filesystem::path& known) { return same_path(known, path); });
            if (!listed)
                list.push_back(std::move(path));
        }
    }
    return list;
}

Result<InstallRecord> track_agent_record(const Agent& agent, std::string_view source, std::string_view tool,
                                         const std::filesystem::path& base,
                                         const std::optional<std::string>& project_path, std::string source_hash,
                                         std::string body_hash, std::string corpus_version, std::string installed_at)
{
    auto rendered = TRY(render::render_with_hash(agent, source, tool));
    auto candidates = TRY(candidate_dests(agent, source, tool, base, project_path));
    const std::filesystem::path* chosen = &candidates.front();
    for (const auto& candidate : candidates) {
        if (exists_following_links(candidate)) {
            chosen = &candidate;
            break;
        }
    }
    return record_for(agent, *chosen, tool, project_path, std::move(rendered.hash), std::move(source_hash),
                      std::move(body_hash), std::move(corpus_version), std::move(installed_at));
}

Result<InstallRecord> write_agent_files_to(const WriteRequest& request)
{
    // A file the tool refuses can break more than this agent (opencode then
    // rejects its whole configuration), so such an install writes nothing.
    TRY(render::check_installable(request.agent, request.source, request.tool));
    auto rendered = TRY(render::render_with_hash(request.agent, request.source, request.tool));
    const auto project = as_path(request.project_path);
    auto list = TRY(render::dests(request.tool, request.agent.slug, request.base, project));

    if (request.previous_dest) {
        const std::filesystem::path previous(*request.previous_dest);
        if (usable_previous_dest(previous, request.base, project)) {
            if (list.size() == 1) {
                list.front() = previous;
            } else {
                for (std::size_t at = 1; at < list.size(); ++at) {
                    if (same_path(list[at], previous)) {
                        std::swap(list[0], list[at]);
                        break;
                    }
                }
            }
        }
    }

    for (const auto& path : list) {
        if (request.backups) {
            TRY(backup_if_differs(path, rendered.text, *request.backups, request.installed_at));
        }
        const std::filesystem::path parent = path.parent_path();
        if (!parent.empty()) {
            std::error_code error;
            std::filesystem::create_directories(parent, error);
            if (error)
                return fail(AppError::io("create " + path_text(parent) + ": " + error.message()));
        }
        TRY(atomic_write(path, rendered.text));
    }

    return record_for(request.agent, list.front(), request.tool, request.project_path, std::move(rendered.hash),
                      request.source_hash, request.body_hash, request.corpus_version, request.installed_at);
}

Result<InstallRecord> install_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                            const std::optional<std::string>& project_path)
{
    TRY(check_project_path(project_path));
    auto base = TRY(tool_home(state, tool));

    // Held from the load to the save, so an overlapping install, adoption or
    // removal cannot save a ledger that lacks this row (or this one theirs).
    auto guard = lock_ledger();
    auto ledger = TRY(load_ledger(state.data_dir));
    std::optional<std::string> previous;
    if (const InstallRecord* row = find_row(ledger, {agent.agent.slug, std::string(tool), project_path}))
        previous = row->dest;

    WriteRequest request{
        .agent = agent.agent,
        .source = agent.source,
        .tool = tool,
        .base = base,
        .project_path = project_path,
        .backups = backups_dir(state.data_dir),
        .previous_dest = std::move(previous),
        .source_hash = agent.entry.source_hash,
        .body_hash = agent.entry.body_hash,
        .corpus_version = agent.corpus_version,
        .installed_at = now_iso(),
    };
    auto row = TRY(write_agent_files_to(request));
    replace_row(ledger, row);
    TRY(save_ledger(state.data_dir, ledger));
    return row;
}

Result<InstallRecord> track_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path)
{
    TRY(check_project_path(project_path));
    auto base = TRY(tool_home(state, tool));
    auto row = TRY(track_agent_record(agent.agent, agent.source, tool, base, project_path, agent.entry.source_hash,
                                      agent.entry.body_hash, agent.corpus_version, now_iso()));

    auto guard = lock_ledger();
    auto ledger = TRY(load_ledger(state.data_dir));
    replace_row(ledger, row);
    TRY(save_ledger(state.data_dir, ledger));
    return row;
}

} // namespace duzoza::install
