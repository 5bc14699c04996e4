#include "install/install.hpp"

#include <sys/stat.h>

#include <cstdint>

#include "install/interrupted_commits.hpp"
#include "install/ledger.hpp"
#include "install/paths.hpp"
#include "install/reconcile.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::install {

AppError not_in_catalog(std::string_view slug)
{
    return AppError::invalid_argument("not in this catalog: " + decode_utf8_lossy(slug));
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

namespace {

// What stands at a destination, read within the cap installed files are
// read within: an agent file is a few kilobytes, and something far larger
// there (a log, a disk image) would otherwise be read whole into memory and
// copied whole into the backups. Such a file refuses the install and is
// left as it is. None when nothing is there.
Result<std::optional<std::string>> read_at_destination(const std::filesystem::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) > k_installed_file_cap)
        return fail(AppError::io("the file " + path_text(path) + " where the agent goes is " +
                                 std::to_string(status.st_size) + " bytes, more than the " +
                                 std::to_string(k_installed_file_cap) + " an agent file may have; refused"));
    auto existing = read_whole_file(path, k_installed_file_cap);
    if (!existing)
        return fail(AppError::io("read existing file " + path_text(path) + " before backup: " + existing.error()));
    return std::move(*existing);
}

} // namespace

Result<InstallRecord> write_agent_files_to(const WriteRequest& request, FileChanges& changes)
{
    const AgentPlacement& place = request.placement;
    // A file the tool refuses can break more than this agent (opencode then
    // rejects its whole configuration), so such an install writes nothing.
    TRY(render::check_installable(place.agent, place.source, place.tool));
    auto rendered = TRY(render::render_with_hash(place.agent, place.source, place.tool));
    const auto project = as_path(place.project_path);
    auto list = TRY(render::dests(place.tool, place.agent.slug, place.base, project));

    if (request.previous_dest)
        TRY(put_recorded_first(list, *request.previous_dest, place.tool, place.base, project));

    TRY(check_project_dests(place.tool, place.agent.slug, place.base, place.project_path, list));
    const InstallKey key{place.agent.slug, std::string(place.tool), normal_project_path(place.project_path)};
    if (request.reached)
        TRY(request.reached->check(list, key));
    else if (request.ledger)
        TRY(check_no_other_row_reaches(list, *request.ledger, key));

    // Staged, all or nothing: a destination that cannot be written undoes
    // the ones staged before it, and the caller puts them in place only
    // once the ledger records them.
    const std::size_t mark = changes.mark();
    for (const auto& path : list) {
        auto staged = [&]() -> Result<void> {
            if (request.backups) {
                const BackupOrigin origin =
                    backup_origin({place.agent.slug, std::string(place.tool), place.project_path}, path);
                const auto existing = TRY(read_at_destination(path));
                auto copy = TRY(
                    backup_if_differs(path, existing, rendered.text, *request.backups, request.installed_at, &origin));
                if (copy && request.backups_made)
                    request.backups_made->push_back(std::move(*copy));
            }
            const std::filesystem::path parent = path.parent_path();
            if (!parent.empty())
                TRY(changes.create_folders(parent));
            return changes.stage_write(path, rendered.text);
        }();
        if (!staged) {
            changes.roll_back_to(mark);
            return fail(staged.error());
        }
    }

    return record_for(place.agent, list.front(), place.tool, place.project_path, std::move(rendered.hash),
                      request.source_hash, request.body_hash, request.corpus_version, request.installed_at);
}

Result<InstallRecord> install_with_ledger(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path,
                                          std::vector<InstallRecord>& ledger, LedgerUndo& undo, FileChanges& changes,
                                          std::vector<std::filesystem::path>* backups_made, OtherInstalls others,
                                          InstalledNames* names, ReachedFiles* reached)
{
    TRY(check_project_path(project_path));
    complete_interrupted_commits_once(state, ledger);
    auto base = TRY(tool_home(state, tool));
    TRY(check_namesakes(agent, tool, project_path, ledger, &changes, names));
    auto relocations = TRY(plan_relocations(agent, tool, base, project_path, ledger, others));
    std::optional<std::string> previous;
    if (const InstallRecord* row = find_row(ledger, {agent.agent.slug, std::string(tool), project_path}))
        previous = row->dest;

    WriteRequest request{
        .placement = placement_of(agent, tool, base, project_path),
        .backups = backups_dir(state.data_dir),
        .previous_dest = std::move(previous),
        .source_hash = agent.entry.source_hash,
        .body_hash = agent.entry.body_hash,
        .corpus_version = agent.corpus_version,
        .installed_at = now_iso(),
        .backups_made = backups_made,
        .ledger = &ledger,
        .reached = reached,
    };
    const std::size_t mark = changes.mark();
    auto row = TRY(write_agent_files_to(request, changes));
    if (auto staged = stage_relocations(relocations, changes); !staged) {
        changes.roll_back_to(mark);
        return fail(staged.error());
    }
    for (Relocation& move : relocations) {
        undo.replace_row(ledger, std::move(move.row));
        if (reached)
            reached->replaced(ledger.back());
    }
    if (!agent.source_file.empty())
        row.source_path = agent.source_file;
    undo.replace_row(ledger, row);
    if (reached)
        reached->replaced(row);
    return row;
}

Result<void> save_with_changes(const std::filesystem::path& data_dir, std::vector<InstallRecord> ledger,
                               LedgerUndo undo, FileChanges& changes)
{
    if (auto saved = save_ledger(data_dir, std::move(ledger)); !saved) {
        changes.roll_back();
        return saved;
    }
    if (auto committed = changes.commit(); !committed) {
        // The files are as they were, so the ledger must say so again: the
        // rows just saved (the lock is still held, so they are the file's),
        // with the replacements taken back.
        auto rows = load_ledger(data_dir);
        Result<void> restored = rows ? Result<void>{} : fail(rows.error());
        if (rows) {
            std::move(undo).undo(*rows);
            restored = save_ledger(data_dir, std::move(*rows));
        }
        if (!restored)
            return fail(AppError::io(committed.error().message() +
                                     "; and the install record could not be put back: " + restored.error().message()));
        return committed;
    }
    return {};
}

Result<InstallRecord> install_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                            const std::optional<std::string>& project_path,
                                            std::vector<std::filesystem::path>* backups_made,
                                            const LedgerPreparation& prepare, OtherInstalls others)
{
    // The refusals (a folder, a tool or a scope that cannot be installed to)
    // come before the lock, which would create the state folder.
    TRY(check_project_path(project_path));
    const auto base = TRY(tool_home(state, tool));
    auto planned = TRY(render::dests(tool, agent.agent.slug, base, as_path(project_path)));
    TRY(check_project_dests(tool, agent.agent.slug, base, project_path, planned));
    TRY(render::render_with_hash(agent.agent, agent.source, tool));
    // Held from the load to the save, so an overlapping install, adoption or
    // removal cannot save a ledger that lacks this row (or this one theirs).
    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    if (prepare)
        TRY(prepare(ledger));
    LedgerUndo undo;
    FileChanges changes;
    auto row = TRY(install_with_ledger(state, agent, tool, project_path, ledger, undo, changes, backups_made, others));
    TRY(save_with_changes(state.data_dir, std::move(ledger), std::move(undo), changes));
    return row;
}

Result<InstallRecord> track_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path)
{
    TRY(check_project_path(project_path));
    auto base = TRY(tool_home(state, tool));
    auto row = TRY(track_agent_record(agent.agent, agent.source, tool, base, project_path, agent.entry.source_hash,
                                      agent.entry.body_hash, agent.corpus_version, now_iso()));
    TRY(check_project_dests(tool, agent.agent.slug, base, project_path, {std::filesystem::path(row.dest)}));
    if (!agent.source_file.empty())
        row.source_path = agent.source_file;

    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    TRY(check_no_other_row_reaches({std::filesystem::path(row.dest)}, ledger, key_of(row)));
    replace_row(ledger, row);
    TRY(save_ledger(state.data_dir, std::move(ledger)));
    return row;
}

} // namespace duzoza::install
