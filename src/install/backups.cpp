#include "install/backups.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

#include "install/file_changes.hpp"
#include "install/install.hpp"
#include "install/ledger.hpp"
#include "install/operations.hpp"
#include "install/paths.hpp"
#include "install/tools.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;

AppError outside_backups(std::string_view text, const fs::path& backups)
{
    return AppError::invalid_argument("backup " + decode_utf8_lossy(text) + " is not in the backups folder " +
                                      path_text(backups));
}

AppError gone(std::string_view text)
{
    return AppError::io("backup " + decode_utf8_lossy(text) + " no longer exists");
}

// The backup as a file directly inside the backups folder, both resolved:
// neither a link on the way nor ".." can make it name a file elsewhere.
// Answers its resolved path and its status (not following a last link).
Result<std::pair<fs::path, struct stat>> locate_backup(const fs::path& backups, std::string_view text)
{
    const fs::path given{std::string(text)};
    if (text.empty() || text.find('\0') != std::string_view::npos || !given.is_absolute() ||
        has_parent_reference(given) || !given.has_filename() || given.filename() == ".")
        return fail(outside_backups(text, backups));
    std::error_code error;
    const fs::path folder = fs::canonical(backups, error);
    // Without a backups folder there is no backup to find.
    if (error)
        return fail(error == std::errc::no_such_file_or_directory ? gone(text) : outside_backups(text, backups));
    const fs::path parent = fs::canonical(given.parent_path(), error);
    if (error || parent != folder)
        return fail(outside_backups(text, backups));
    const fs::path path = parent / given.filename();
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return fail(gone(text));
        return fail(AppError::io("read backup " + decode_utf8_lossy(text) + ": " + errno_text(errno)));
    }
    if (!S_ISREG(status.st_mode))
        return fail(AppError::invalid_argument("backup " + decode_utf8_lossy(text) + " is not a regular file"));
    if (!path.filename().native().ends_with(".bak"))
        return fail(AppError::invalid_argument("backup " + decode_utf8_lossy(text) + " is not named as a backup copy"));
    return std::pair{path, status};
}

// The backup's bytes, read from the very file that was inspected.
Result<std::string> read_backup(const fs::path& path, const struct stat& inspected, std::string_view text)
{
    struct stat opened { };
    auto bytes = read_whole_file(path, k_backup_file_cap, &opened);
    if (!bytes)
        return fail(AppError::io("read backup " + decode_utf8_lossy(text) + ": " + bytes.error()));
    if (!*bytes)
        return fail(gone(text));
    if (opened.st_dev != inspected.st_dev || opened.st_ino != inspected.st_ino)
        return fail(AppError::invalid_argument("backup " + decode_utf8_lossy(text) + " is not a regular file"));
    return std::move(**bytes);
}

// Copies are named "{file name}.{stamp}.bak" (with ".{n}" before ".bak" when
// the name was taken): the file name tells which of an install's files a
// copy was made of.
bool is_copy_of(const fs::path& backup, const fs::path& dest)
{
    const std::string name = backup.filename().native();
    const std::string prefix = dest.filename().native() + ".";
    return prefix.size() > 1 && name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".bak");
}

} // namespace

Result<RestoreOutcome> restore_backup(AppState& state, const fs::path& resource_dir, const RestoreRequest& request)
{
    TRY(check_project_path(request.project_path));
    const fs::path backups = backups_dir(state.data_dir);
    auto [backup, inspected] = TRY(locate_backup(backups, request.backup_path));

    // The files an install would write now, when the catalog still has the
    // agent; looked up before the ledger lock, as installs do.
    auto planned = [&]() -> Result<std::vector<fs::path>> {
        auto agent = TRY(find_catalog_agent(state, resource_dir, request.slug, IndexRow::Optional));
        const fs::path base = TRY(tool_home(state, request.tool));
        return candidate_dests(agent.agent, agent.source, request.tool, base, request.project_path);
    }();

    // Held until the file is in place: an install or removal of the same
    // file cannot come between the check and the write.
    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    const InstallRecord* row = find_row(ledger, {request.slug, request.tool, request.project_path});
    // Without a row only the catalog can tell where the file goes.
    if (!row && !planned)
        return fail(planned.error());

    std::vector<fs::path> candidates;
    if (row)
        candidates.emplace_back(row->dest);
    if (planned)
        candidates.insert(candidates.end(), planned->begin(), planned->end());
    std::optional<fs::path> dest;
    for (const auto& candidate : candidates) {
        if (!is_copy_of(backup, candidate))
            continue;
        const RecordedFile judged = judge_recorded_file(candidate, request.tool);
        if (judged == RecordedFile::NotOurs)
            continue;
        if (judged == RecordedFile::Untouchable)
            return fail(untouchable_recorded_file(candidate));
        dest = candidate;
        break;
    }
    if (!dest)
        return fail(AppError::invalid_argument("backup " + decode_utf8_lossy(request.backup_path) +
                                               " is not a copy of an agent file of " + request.slug + " for " +
                                               request.tool));

    const std::string bytes = TRY(read_backup(backup, inspected, request.backup_path));
    auto current = read_whole_file(*dest, k_backup_file_cap);
    if (!current)
        return fail(AppError::io("read " + path_text(*dest) + ": " + current.error()));

    RestoreOutcome outcome;
    outcome.dest = *dest;
    if (*current && **current == bytes) {
        outcome.restored = true;
        return outcome;
    }
    // What the ledger recorded is the catalog's text, which an update gives
    // back; anything else there is someone's work.
    outcome.dest_changed = *current && (!row || sha256_hex(**current) != row->rendered_hash);
    if (outcome.dest_changed) {
        if (request.changed == ChangedDest::Refused)
            return outcome;
        if (auto copy = TRY(backup_if_differs(*dest, *current, bytes, backups, now_iso())))
            outcome.backups.push_back(std::move(*copy));
    }

    FileChanges changes;
    if (dest->has_parent_path())
        TRY(changes.create_folders(dest->parent_path()));
    TRY(changes.stage_write(*dest, bytes));
    TRY(changes.commit());
    outcome.restored = true;
    return outcome;
}

} // namespace duzoza::install
