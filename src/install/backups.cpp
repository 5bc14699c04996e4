#include "install/backups.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "install/commit_record.hpp"
#include "install/file_changes.hpp"
#include "install/install.hpp"
#include "install/ledger.hpp"
#include "install/paths.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;

json::ReadResult<Scope> read_scope_node(const json::Node& node)
{
    return read_scope(node);
}

constexpr json::Field<BackupOrigin> backup_origin_fields[] = {
    json::field<&BackupOrigin::slug>("slug"),
    json::field<&BackupOrigin::tool>("tool"),
    json::field<&BackupOrigin::scope, read_scope_node>("scope"),
    json::field<&BackupOrigin::project_path>("projectPath"),
    json::field<&BackupOrigin::dest>("dest"),
};
static_assert(json::writes_every_field(backup_origin_fields));

// Reserves a backup name that nobody holds yet: the plain name first, then
// ".1", ".2", ... before ".bak". O_EXCL makes the reservation atomic, so two
// installs that back up files of the same name with the same stamp at the
// same moment still get two names. The empty reservation is then replaced by
// atomic_write.
Result<std::filesystem::path> reserve_backup_name(const std::filesystem::path& backups, const std::string& stem)
{
    for (unsigned attempt = 0;; ++attempt) {
        const std::string name = attempt == 0 ? stem + ".bak" : stem + "." + std::to_string(attempt) + ".bak";
        const std::filesystem::path candidate = backups / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return fail(AppError::io("create " + path_text(candidate) + ": " + errno_text(errno)));
    }
}


} // namespace

std::filesystem::path backups_dir(const std::filesystem::path& data_dir)
{
    return data_dir / "backups";
}

BackupOrigin backup_origin(const InstallKey& key, const std::filesystem::path& dest)
{
    return {
        .slug = key.slug,
        .tool = key.tool,
        .scope = key.project_path ? Scope::Project : Scope::User,
        .project_path = key.project_path,
        .dest = path_text(dest),
    };
}

std::filesystem::path backup_origin_path(const std::filesystem::path& copy)
{
    return copy.parent_path().parent_path() / "backup-origins" / (copy.filename().native() + ".json");
}

std::optional<BackupOrigin> read_backup_origin(const std::filesystem::path& copy)
{
    // A record is a few hundred bytes; anything much larger is none of ours.
    auto bytes = read_whole_file(backup_origin_path(copy), {.cap = 64 * 1024});
    if (!bytes || !*bytes)
        return std::nullopt;
    auto origin = json::read_document(**bytes, [](const json::Node& node) {
        return json::read_record(node, backup_origin_fields, "struct BackupOrigin");
    });
    // A record that contradicts itself says nothing about where the copy goes.
    if (!origin || (origin->scope == Scope::Project) != origin->project_path.has_value())
        return std::nullopt;
    return std::move(*origin);
}

Result<std::optional<std::filesystem::path>> backup_if_differs(const std::filesystem::path& path,
                                                               std::string_view new_bytes,
                                                               const std::filesystem::path& backups,
                                                               std::string_view stamp, const BackupOrigin* origin)
{
    auto existing = read_whole_file(path);
    if (!existing)
        return fail(AppError::io("read existing file " + path_text(path) +
                                 " before backup: " + existing.error().text(path, FileReadFailure::Numbers::Omitted)));
    return backup_if_differs(path, *existing, new_bytes, backups, stamp, origin);
}

Result<std::optional<std::filesystem::path>> backup_if_differs(const std::filesystem::path& path,
                                                               const std::optional<std::string>& existing,
                                                               std::string_view new_bytes,
                                                               const std::filesystem::path& backups,
                                                               std::string_view stamp, const BackupOrigin* origin)
{
    if (!existing || *existing == new_bytes)
        return std::optional<std::filesystem::path>{};

    std::error_code error;
    std::filesystem::create_directories(backups, error);
    if (error)
        return fail(AppError::io("create backups dir " + path_text(backups) + ": " + error.message()));

    std::filesystem::path name = path.filename();
    std::string file_name = name.empty() || name == "." || name == ".." ? std::string("agent") : path_text(name);
    auto target = TRY(reserve_backup_name(backups, file_name + "." + fs_stamp(stamp)));
    auto written = atomic_write(target, *existing);
    // The origin before the copy is answered: a copy without it could be
    // put back only where a ledger row says.
    if (written && origin) {
        const std::filesystem::path record = backup_origin_path(target);
        std::filesystem::create_directories(record.parent_path(), error);
        if (error)
            written =
                fail(AppError::io("create backups dir " + path_text(record.parent_path()) + ": " + error.message()));
        else
            written = atomic_write(record, dump_pretty(json::to_object(backup_origin_fields, *origin)));
    }
    if (!written) {
        std::filesystem::remove(backup_origin_path(target), error);
        std::filesystem::remove(target, error);
        return fail(written.error());
    }
    return std::optional<std::filesystem::path>(target);
}


namespace {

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
    auto bytes = read_whole_file(path, {.cap = k_backup_file_cap, .status = &opened});
    if (!bytes)
        return fail(AppError::io("read backup " + decode_utf8_lossy(text) + ": " +
                                 bytes.error().text(path, FileReadFailure::Numbers::Omitted)));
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

AppError not_a_copy(const RestoreRequest& request)
{
    return AppError::invalid_argument("backup " + decode_utf8_lossy(request.backup_path) +
                                      " is not a copy of an agent file of " + request.slug + " for " + request.tool);
}

// Where a backup goes back to. A copy that knows its origin goes back only to
// the file it was made of, for the install it was made for, and only while
// that file is still one of the install's: the one its row records, or one
// an install would write now. A copy made before origins were kept goes back
// only to the file the install's row records, and only when it bears that
// file's name: a name alone cannot tell one tool's file from another's.
std::optional<fs::path> restore_dest(const fs::path& backup, const std::optional<BackupOrigin>& origin,
                                     const InstallKey& key, const InstallRecord* row,
                                     const std::vector<fs::path>& planned)
{
    if (!origin)
        return row && is_copy_of(backup, row->dest) ? std::optional<fs::path>(row->dest) : std::nullopt;
    if (origin->slug != key.slug || origin->tool != key.tool || origin->project_path != key.project_path)
        return std::nullopt;
    const fs::path made_of(origin->dest);
    const bool the_installs =
        (row && same_path(fs::path(row->dest), made_of)) ||
        std::ranges::any_of(planned, [&](const fs::path& path) { return same_path(path, made_of); });
    if (!the_installs || !is_copy_of(backup, made_of))
        return std::nullopt;
    return made_of;
}

// A restore never makes a project folder: one that is not there is not the
// project the backup was taken from.
Result<void> check_project_exists(const std::optional<std::string>& project_path)
{
    if (!project_path)
        return {};
    struct stat status { };
    if (::stat(project_path->c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return fail(AppError::io("the project folder " + decode_utf8_lossy(*project_path) +
                                 " does not exist; nothing was restored"));
    return {};
}

} // namespace

Result<RestoreOutcome> restore_backup(AppState& state, const RestoreRequest& request, const AgentLookup& find_agent)
{
    TRY(check_project_path(request.project_path));
    const fs::path backups = backups_dir(state.data_dir);
    auto [backup, inspected] = TRY(locate_backup(backups, request.backup_path));
    TRY(check_project_exists(request.project_path));
    const InstallKey key{request.slug, request.tool, request.project_path};
    const fs::path base = TRY(tool_home(state, request.tool));

    // The agent and the files an install would write now, when the catalog
    // still has it; looked up before the ledger lock, as installs do.
    auto agent = find_agent();
    auto planned = [&]() -> Result<std::vector<fs::path>> {
        if (!agent)
            return fail(agent.error());
        return candidate_dests(agent->agent, agent->source, request.tool, base, request.project_path);
    }();

    // Held until the file is in place: an install or removal of the same
    // file cannot come between the check and the write.
    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    const InstallRecord* row = find_row(ledger, key);
    // Without a row only the catalog can tell where the file goes.
    if (!row && !planned)
        return fail(planned.error());

    const auto dest =
        restore_dest(backup, read_backup_origin(backup), key, row, planned ? *planned : std::vector<fs::path>{});
    if (!dest)
        return fail(not_a_copy(request));
    switch (judge_recorded_file(*dest, request.tool)) {
    case RecordedFile::NotOurs: return fail(not_a_copy(request));
    case RecordedFile::Untouchable: return fail(untouchable_recorded_file(*dest));
    case RecordedFile::Missing:
    case RecordedFile::Usable: break;
    }
    // Where an install may write, and only there: no link out of the
    // project, no user folder given as a project, no file another row
    // records.
    TRY(check_project_dests(request.tool, request.slug, base, request.project_path, {*dest}));
    TRY(check_no_other_row_reaches({*dest}, ledger, key));

    // A file put back where no row records it is recorded as an install
    // records it (it then reads as edited), when the catalog's index has the
    // agent; the tool must be able to take it beside what is installed.
    std::optional<InstallRecord> made;
    if (!row && agent && !agent->entry.slug.empty()) {
        TRY(check_namesakes(*agent, request.tool, request.project_path, ledger));
        auto rendered = TRY(render::render_with_hash(agent->agent, agent->source, request.tool));
        made = record_for(agent->agent, *dest, request.tool, request.project_path, std::move(rendered.hash),
                          agent->entry.source_hash, agent->entry.body_hash, agent->corpus_version, rfc3339_utc_now());
        if (!agent->source_file.empty())
            made->source_path = agent->source_file;
    }

    const std::string bytes = TRY(read_backup(backup, inspected, request.backup_path));
    auto current = read_whole_file(*dest, {.cap = k_backup_file_cap});
    if (!current)
        return fail(AppError::io("read " + path_text(*dest) + ": " +
                                 current.error().text(*dest, FileReadFailure::Numbers::Omitted)));

    RestoreOutcome outcome;
    outcome.dest = *dest;
    const bool in_place = *current && **current == bytes;
    // What the ledger recorded is the catalog's text, which an update gives
    // back; anything else there is someone's work.
    outcome.dest_changed = !in_place && *current && (!row || sha256_hex(**current) != row->rendered_hash);
    if (outcome.dest_changed) {
        if (request.changed == ChangedDest::Refused)
            return outcome;
        const BackupOrigin origin = backup_origin(key, *dest);
        if (auto copy = TRY(backup_if_differs(*dest, *current, bytes, backups, rfc3339_utc_now(), &origin)))
            outcome.backups.push_back(std::move(*copy));
    }

    FileChanges changes({.record = commit_record_path(state.data_dir)});
    if (!in_place) {
        if (dest->has_parent_path())
            TRY(changes.create_folders(dest->parent_path()));
        TRY(changes.stage_write(*dest, bytes));
    }
    outcome.tracked = row || made;
    if (made) {
        LedgerUndo undo;
        undo.replace_row(ledger, std::move(*made));
        TRY(save_with_changes(state.data_dir, std::move(ledger), std::move(undo), changes));
    } else {
        TRY(changes.commit());
    }
    outcome.restored = true;
    return outcome;
}

} // namespace duzoza::install
