#include "install/install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "install/backups.hpp"
#include "install/commit_record.hpp"
#include "install/interrupted_commits.hpp"
#include "install/ledger.hpp"
#include "install/paths.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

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
    auto existing = read_whole_file(path, {.cap = k_installed_file_cap});
    if (!existing)
        return fail(AppError::io("read existing file " + path_text(path) +
                                 " before backup: " + existing.error().text(path, FileReadFailure::Numbers::Omitted)));
    return std::move(*existing);
}

} // namespace

Result<InstallPlan> plan_install(const AppState& state, const CatalogAgent& agent, std::string_view tool,
                                 const CheckedProject& project)
{
    InstallPlan plan{
        .agent = &agent,
        .tool = std::string(tool),
        .project_path = project.path(),
        .base = TRY(tool_home(state, tool)),
        .dests = {},
        .rendered = {},
    };
    plan.dests = TRY(render::dests(tool, agent.agent.slug, plan.base, as_path(plan.project_path)));
    TRY(check_project_dests(tool, agent.agent.slug, plan.base, plan.project_path, plan.dests));
    plan.rendered = TRY(render::render_with_hash(agent.agent, agent.source, tool));
    // A file the tool refuses can break more than this agent (opencode then
    // rejects its whole configuration), so such an install writes nothing.
    TRY(render::check_installable(agent.agent, agent.source, tool));
    return plan;
}

namespace {

// Stages the plan's bytes at each of `dests`, backing up (stamped
// `installed_at`) a file there that holds something else; answers the
// copies made. All or nothing: a destination that cannot be written undoes
// the ones staged before it.
Result<std::vector<std::filesystem::path>> stage_agent_files(const InstallPlan& plan,
                                                             const std::vector<std::filesystem::path>& dests,
                                                             const std::filesystem::path& backups,
                                                             const std::string& installed_at, FileChanges& changes)
{
    std::vector<std::filesystem::path> made;
    const InstallKey key{plan.agent->agent.slug, plan.tool, plan.project_path};
    const std::size_t mark = changes.mark();
    for (const auto& path : dests) {
        auto staged = [&]() -> Result<void> {
            const BackupOrigin origin = backup_origin(key, path);
            const auto existing = TRY(read_at_destination(path));
            auto copy = TRY(backup_if_differs(path, existing, plan.rendered.text, backups, installed_at, &origin));
            if (copy)
                made.push_back(std::move(*copy));
            const std::filesystem::path parent = path.parent_path();
            if (!parent.empty())
                TRY(changes.create_folders(parent));
            return changes.stage_write(path, plan.rendered.text);
        }();
        if (!staged) {
            changes.roll_back_to(mark);
            return fail(staged.error());
        }
    }
    return made;
}

} // namespace

Result<Installed> install_with_ledger(AppState& state, const InstallPlan& plan, std::vector<InstallRecord>& ledger,
                                      LedgerUndo& undo, FileChanges& changes, OtherInstalls others,
                                      InstalledNames* names, ReachedFiles* reached)
{
    const CatalogAgent& agent = *plan.agent;
    const std::string_view tool = plan.tool;
    const InstallKey key{agent.agent.slug, plan.tool, normal_project_path(plan.project_path)};
    complete_interrupted_commits_once(state, ledger);
    TRY(check_namesakes(agent, tool, plan.project_path, ledger, &changes, names, &plan.rendered));
    auto relocations = TRY(plan_relocations(plan, ledger, others));

    // An update writes over the file its row records rather than beside it;
    // that file, when it is none of today's destinations, passes the checks
    // they passed.
    std::vector<std::filesystem::path> dests = plan.dests;
    if (const InstallRecord* row = find_row(ledger, {agent.agent.slug, plan.tool, plan.project_path})) {
        const auto project = as_path(plan.project_path);
        TRY(put_recorded_first(dests, row->dest, tool, plan.base, project));
        if (std::ranges::find(plan.dests, dests.front()) == plan.dests.end())
            TRY(check_project_dests(tool, agent.agent.slug, plan.base, plan.project_path, {dests.front()}));
    }
    if (reached)
        TRY(reached->check(dests, key));
    else
        TRY(check_no_other_row_reaches(dests, ledger, key));

    const std::string installed_at = rfc3339_utc_now();
    const std::size_t mark = changes.mark();
    Installed done;
    done.backups = TRY(stage_agent_files(plan, dests, backups_dir(state.data_dir), installed_at, changes));
    if (auto staged = stage_relocations(relocations, changes); !staged) {
        changes.roll_back_to(mark);
        return fail(staged.error());
    }
    for (Relocation& move : relocations) {
        undo.replace_row(ledger, std::move(move.row));
        if (reached)
            reached->replaced(ledger.back());
    }
    done.row = record_for(agent.agent, dests.front(), tool, plan.project_path, plan.rendered.hash,
                          agent.entry.source_hash, agent.entry.body_hash, agent.corpus_version, installed_at);
    if (!agent.source_file.empty())
        done.row.source_path = agent.source_file;
    undo.replace_row(ledger, done.row);
    if (reached)
        reached->replaced(done.row);
    return done;
}

Result<void> save_with_changes(const std::filesystem::path& data_dir, std::vector<InstallRecord> ledger,
                               LedgerUndo undo, FileChanges& changes)
{
    // The folders of the files about to be claimed, in the record before
    // the ledger claims them.
    auto saved = changes.record_in_flight();
    if (saved)
        saved = save_ledger(data_dir, std::move(ledger));
    if (!saved) {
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

Result<Installed> install_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                        const std::optional<std::string>& project_path,
                                        const LedgerPreparation& prepare, OtherInstalls others)
{
    const CheckedProject project = TRY(CheckedProject::check(project_path));
    return install_catalog_agent(state, agent, tool, project, prepare, others);
}

Result<Installed> install_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                        const CheckedProject& project, const LedgerPreparation& prepare,
                                        OtherInstalls others)
{
    const InstallPlan plan = TRY(plan_install(state, agent, tool, project));
    // Held from the load to the save, so an overlapping install, adoption or
    // removal cannot save a ledger that lacks this row (or this one theirs).
    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    if (prepare)
        TRY(prepare(ledger));
    LedgerUndo undo;
    FileChanges changes({.record = commit_record_path(state.data_dir)});
    auto done = TRY(install_with_ledger(state, plan, ledger, undo, changes, others));
    TRY(save_with_changes(state.data_dir, std::move(ledger), std::move(undo), changes));
    return done;
}

Result<InstallRecord> track_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path)
{
    const CheckedProject project = TRY(CheckedProject::check(project_path));
    return track_catalog_agent(state, agent, tool, project);
}

Result<InstallRecord> track_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const CheckedProject& project)
{
    const std::optional<std::string>& project_path = project.path();
    auto base = TRY(tool_home(state, tool));
    auto row = TRY(track_agent_record(agent.agent, agent.source, tool, base, project_path, agent.entry.source_hash,
                                      agent.entry.body_hash, agent.corpus_version, rfc3339_utc_now()));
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
