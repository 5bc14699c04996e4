#include "install/uninstall.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "install/ledger.hpp"
#include "install/reconcile.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

bool exists_following_links(const std::filesystem::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::filesystem::path(*text);
}

// The ledger's destination for the key, when it may be followed.
std::optional<std::string> usable_previous(const std::vector<InstallRecord>& ledger, const InstallKey& key,
                                           const std::filesystem::path& base,
                                           const std::optional<std::string>& project_path)
{
    const InstallRecord* row = find_row(ledger, key);
    if (!row || !usable_previous_dest(row->dest, base, as_path(project_path)))
        return std::nullopt;
    return row->dest;
}

// Keeps the paths that exist, copies each that differs from `new_bytes`
// (stamp "{now}-{i}"), then removes them in order.
Result<void> remove_with_backups(std::vector<std::filesystem::path> paths, std::string_view new_bytes,
                                 const std::filesystem::path& backups, const std::string& now, FileRemover remove_file)
{
    std::vector<std::filesystem::path> existing;
    for (auto& path : paths) {
        if (exists_following_links(path))
            existing.push_back(std::move(path));
    }
    // Every backup before any removal: a failed copy must not cost a file.
    for (std::size_t at = 0; at < existing.size(); ++at) {
        TRY(backup_if_differs(existing[at], new_bytes, backups, now + "-" + std::to_string(at)));
    }
    for (const auto& path : existing) {
        if (auto removed = remove_file(path); !removed)
            return removed;
    }
    return {};
}

} // namespace

Result<void> remove_file_strict(const std::filesystem::path& path)
{
    // unlink, not remove(): a folder at a destination is never the agent's
    // file, and a link is removed itself rather than what it points to.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return {};
    return fail(AppError::io("remove agent file " + path_text(path) + ": " + std::generic_category().message(errno)));
}

Result<void> remove_agent_files(const RemoveRequest& request)
{
    auto rendered = TRY(render::render_with_hash(request.agent, request.source, request.tool));
    auto candidates =
        TRY(candidate_dests(request.agent, request.source, request.tool, request.base, request.project_path));
    if (request.previous_dest) {
        const std::filesystem::path previous(*request.previous_dest);
        const bool listed = std::ranges::any_of(
            candidates, [&](const std::filesystem::path& known) { return same_path(known, previous); });
        if (!listed)
            candidates.push_back(previous);
    }

    return remove_with_backups(std::move(candidates), rendered.text, request.backups, request.now, request.remove_file);
}

Result<void> uninstall_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                     const std::optional<std::string>& project_path, FileRemover remove_file)
{
    TRY(check_project_path(project_path));
    auto base = TRY(tool_home(state, tool));

    const InstallKey key{agent.agent.slug, std::string(tool), project_path};
    auto guard = lock_ledger();
    auto ledger = TRY(load_ledger(state.data_dir));
    RemoveRequest request{
        .agent = agent.agent,
        .source = agent.source,
        .tool = tool,
        .base = base,
        .project_path = project_path,
        .previous_dest = usable_previous(ledger, key, base, project_path),
        .backups = backups_dir(state.data_dir),
        .now = now_iso(),
        .remove_file = remove_file,
    };
    if (auto removed = remove_agent_files(request); !removed)
        return removed;
    remove_key(ledger, key);
    return save_ledger(state.data_dir, ledger);
}

Result<void> uninstall_orphan(AppState& state, std::string_view slug, std::string_view tool,
                              const std::optional<std::string>& project_path, FileRemover remove_file)
{
    TRY(check_project_path(project_path));
    auto base = TRY(tool_home(state, tool));

    const InstallKey key{std::string(slug), std::string(tool), project_path};
    auto guard = lock_ledger();
    auto ledger = TRY(load_ledger(state.data_dir));
    if (!find_row(ledger, key))
        return fail(AppError::io("unknown agent: " + std::string(slug)));

    // Without the agent there is no render to find candidates by or to
    // compare with: only the recorded files go, each under the same guard as
    // an install's previous destination, and every non-empty one is copied
    // first.
    std::vector<std::filesystem::path> recorded;
    for (const InstallRecord& row : ledger) {
        if (!has_key(row, key))
            continue;
        const std::filesystem::path dest(row.dest);
        if (!usable_previous_dest(dest, base, as_path(project_path)))
            continue;
        if (std::ranges::none_of(recorded, [&](const auto& known) { return same_path(known, dest); }))
            recorded.push_back(dest);
    }
    auto removed = remove_with_backups(std::move(recorded), {}, backups_dir(state.data_dir), now_iso(), remove_file);
    if (!removed)
        return removed;
    remove_key(ledger, key);
    return save_ledger(state.data_dir, ledger);
}

Result<AgentDiff> diff_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                     const std::optional<std::string>& project_path)
{
    TRY(check_project_path(project_path));
    auto rendered = TRY(render::render_with_hash(agent.agent, agent.source, tool));
    auto base = TRY(tool_home(state, tool));
    auto ledger = TRY(load_ledger(state.data_dir));
    // The recorded file is compared wherever it lies: a diff only reads, and
    // it must show the file that reconciliation judges for this row.
    std::optional<std::string> previous;
    if (const InstallRecord* row = find_row(ledger, {agent.agent.slug, std::string(tool), project_path}))
        previous = row->dest;
    auto candidates = TRY(candidate_dests(agent.agent, agent.source, tool, base, project_path));

    std::filesystem::path chosen;
    if (previous) {
        chosen = *previous;
    } else {
        chosen = candidates.front();
        for (const auto& candidate : candidates) {
            if (exists_following_links(candidate)) {
                chosen = candidate;
                break;
            }
        }
    }

    AgentDiff diff;
    diff.slug = agent.agent.slug;
    diff.tool = std::string(tool);
    diff.project_path = project_path;
    diff.dest = path_text(chosen);
    if (auto bytes = read_capped(chosen, k_installed_file_cap))
        diff.on_disk = decode_utf8_lossy(*bytes);
    diff.proposed = std::move(rendered.text);
    // Byte comparison of the decoded text: a file with invalid UTF-8 has
    // replacement characters in place and so differs from any render.
    diff.differs = !diff.on_disk || *diff.on_disk != diff.proposed;
    return diff;
}

} // namespace duzoza::install
