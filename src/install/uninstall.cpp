#include "install/uninstall.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "install/backups.hpp"
#include "install/commit_record.hpp"
#include "install/interrupted_commits.hpp"
#include "install/ledger.hpp"
#include "install/paths.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace duzoza::install {
namespace {

// The ledger's destination for the key.
std::optional<std::string> recorded_dest(const std::vector<InstallRecord>& ledger, const InstallKey& key)
{
    const InstallRecord* row = find_row(ledger, key);
    if (!row)
        return std::nullopt;
    return row->dest;
}

// The files the ledger records for every other install: another agent,
// another tool, or the same agent and tool for another project folder (or
// for the user), which may name the very same file.
std::vector<std::filesystem::path> dests_of_other_keys(const std::vector<InstallRecord>& ledger, const InstallKey& key)
{
    std::vector<std::filesystem::path> others;
    for (const InstallRecord& row : ledger) {
        if (!has_key(row, key))
            others.emplace_back(row.dest);
    }
    return others;
}

// Adds a recorded destination to the files to remove: always when it lies
// inside the tool's folder or the project folder, else only when it is
// still a regular file of the tool's name pattern.
Result<void> add_recorded(std::vector<std::filesystem::path>& paths, const std::filesystem::path& recorded,
                          std::string_view tool, const std::filesystem::path& base,
                          const std::optional<std::string>& project_path)
{
    if (std::ranges::any_of(paths, [&](const auto& known) { return same_path(known, recorded); }))
        return {};
    if (usable_previous_dest(recorded, base, as_path(project_path))) {
        paths.push_back(recorded);
        return {};
    }
    switch (judge_recorded_file(recorded, tool)) {
    case RecordedFile::Missing:
    case RecordedFile::NotOurs: return {};
    case RecordedFile::Untouchable: return fail(untouchable_recorded_file(recorded));
    case RecordedFile::Usable: paths.push_back(recorded); return {};
    }
    return {};
}

// Whether the tool keeps each agent in a folder of its own ("{slug}/...").
bool has_agent_folders(std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->dest)
        return false;
    const auto per_agent = [](const std::string& pattern) { return pattern.find("{slug}/") != std::string::npos; };
    return std::ranges::any_of(tool->dest->user, per_agent) || std::ranges::any_of(tool->dest->project, per_agent);
}

// Keeps the paths that exist and that no other install records (links
// resolved), refuses the whole removal when one inside the project folder
// leads out of it (check_stays_in_project), copies each
// that differs from `new_bytes` (all stamped `now`: copies of files of one
// name are told apart as backup_if_differs names them), then takes them from
// their places in order, staged in `changes`. With `agent_folders`, each
// file's folder goes too once it is empty: an emptied "{slug}" folder would
// otherwise stand for an install forever. Answers the copies made.
Result<std::vector<std::filesystem::path>>
remove_with_backups(const InstallKey& key, std::vector<std::filesystem::path> paths, std::string_view new_bytes,
                    const std::filesystem::path& backups, const std::string& now,
                    const std::vector<std::filesystem::path>& recorded_for_others, bool agent_folders,
                    const std::optional<std::string>& project_path, FileChanges& changes)
{
    std::vector<std::filesystem::path> existing;
    for (auto& path : paths) {
        if (!exists_following_links(path))
            continue;
        // Also through a link: a project folder that is a link to another
        // one, or to the home folder, names the other install's file.
        const bool someone_elses = std::ranges::any_of(recorded_for_others, [&](const std::filesystem::path& other) {
            return same_path(other, path) || same_file_through_links(other, path);
        });
        if (someone_elses)
            continue;
        TRY(check_stays_in_project(path, project_path));
        existing.push_back(std::move(path));
    }
    // Every backup before any removal: a failed copy must not cost a file.
    std::vector<std::filesystem::path> made;
    for (const auto& path : existing) {
        const BackupOrigin origin = backup_origin(key, path);
        if (auto copy = TRY(backup_if_differs(path, new_bytes, backups, now, &origin)))
            made.push_back(std::move(*copy));
    }
    const std::size_t mark = changes.mark();
    for (const auto& path : existing) {
        if (auto removed = changes.stage_removal(path); !removed) {
            changes.roll_back_to(mark);
            return fail(removed.error());
        }
        if (agent_folders)
            changes.remove_folder_when_empty(path.parent_path());
    }
    return made;
}

// The options of a removal's changes, with the record of the commits in
// flight: its files are set aside before its ledger is saved.
FileChangeOptions with_record(const AppState& state, FileChangeOptions options)
{
    if (!options.record)
        options.record = commit_record_path(state.data_dir);
    return options;
}

// Saves the ledger without the removed rows, then lets the files set aside
// go; a save that fails brings them back (`changes` rolls back when it goes).
Result<void> save_after_removal(const std::filesystem::path& data_dir, std::vector<InstallRecord>&& ledger,
                                FileChanges& changes)
{
    TRY(save_ledger(data_dir, std::move(ledger)));
    return changes.commit();
}

} // namespace

Result<void> remove_file_strict(const std::filesystem::path& path)
{
    // unlink, not remove(): a folder at a destination is never the agent's
    // file, and a link is removed itself rather than what it points to.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return {};
    return fail(AppError::io("remove agent file " + path_text(path) + ": " + errno_text(errno)));
}

Result<std::vector<std::filesystem::path>> remove_agent_files(const RemoveRequest& request, FileChanges& changes)
{
    const AgentPlacement& place = request.placement;
    auto rendered = TRY(render::render_with_hash(place.agent, place.source, place.tool));
    auto candidates = TRY(candidate_dests(place.agent, place.source, place.tool, place.base, place.project_path));
    if (request.previous_dest) {
        TRY(add_recorded(candidates, *request.previous_dest, place.tool, place.base, place.project_path));
    }

    return remove_with_backups({place.agent.slug, std::string(place.tool), place.project_path}, std::move(candidates),
                               rendered.text, request.backups, request.now, request.recorded_for_others,
                               has_agent_folders(place.tool), place.project_path, changes);
}

Result<Removed> uninstall_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                        const std::optional<std::string>& project_path,
                                        const FileChangeOptions& options)
{
    TRY(check_project_path(project_path));
    auto base = TRY(tool_home(state, tool));

    const InstallKey key{agent.agent.slug, std::string(tool), project_path};
    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    complete_interrupted_commits_once(state, ledger);
    RemoveRequest request{
        .placement = placement_of(agent, tool, base, project_path),
        .previous_dest = recorded_dest(ledger, key),
        .backups = backups_dir(state.data_dir),
        .now = rfc3339_utc_now(),
        .recorded_for_others = dests_of_other_keys(ledger, key),
    };
    FileChanges changes(with_record(state, options));
    Removed done{TRY(remove_agent_files(request, changes))};
    remove_key(ledger, key);
    TRY(save_after_removal(state.data_dir, std::move(ledger), changes));
    return done;
}

Result<Removed> uninstall_orphan(AppState& state, std::string_view slug, std::string_view tool,
                                 const std::optional<std::string>& project_path, const FileChangeOptions& options)
{
    TRY(check_project_path(project_path));
    auto base = TRY(tool_home(state, tool));

    const InstallKey key{std::string(slug), std::string(tool), project_path};
    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    if (!find_row(ledger, key))
        return fail(not_in_catalog(slug));
    complete_interrupted_commits_once(state, ledger);

    // Without the agent there is no render to find candidates by or to
    // compare with: only the recorded files go, by the same rule as a
    // removal's recorded destination, and every non-empty one is copied
    // first.
    std::vector<std::filesystem::path> recorded;
    for (const InstallRecord& row : ledger) {
        if (!has_key(row, key))
            continue;
        TRY(add_recorded(recorded, row.dest, tool, base, project_path));
    }
    FileChanges changes(with_record(state, options));
    Removed done{
        TRY(remove_with_backups(key, std::move(recorded), {}, backups_dir(state.data_dir), rfc3339_utc_now(),
                                dests_of_other_keys(ledger, key), has_agent_folders(tool), project_path, changes))};
    remove_key(ledger, key);
    TRY(save_after_removal(state.data_dir, std::move(ledger), changes));
    return done;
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

    // A file reached through a link out of the project is none of the
    // project's, and an update would refuse to write it.
    TRY(check_stays_in_project(chosen, project_path));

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
