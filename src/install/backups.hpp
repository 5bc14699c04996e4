// Backup copies: made of an agent file before an install or a removal
// replaces or removes it when it holds something else, and put back in its
// place.
//
// The copies are kept in the backups folder, and beside them which install
// and which file each was made of (its origin). Restoring writes such a copy
// back to that very file, and only while an install could write there (the
// same checks on the place), the way an install writes (a temporary file
// beside it, then a rename). A ledger row of the
// install stays as it is: the file then differs from what was recorded, so
// it reads as modified, like any edit by hand. Where no row records it (the
// install was removed), the file is recorded as an install records it and
// reads as modified too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "install/ledger.hpp"
#include "records/records.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::install {

struct CatalogAgent;

// A backup is refused beyond this size: agent files are a few kilobytes.
inline constexpr std::uint64_t k_backup_file_cap = 16 * 1024 * 1024;

// data_dir/"backups".
std::filesystem::path backups_dir(const std::filesystem::path& data_dir);

// What a backup copy was made of: the install (slug, tool, scope and
// project folder) and the file. Kept with the copy, so that a restore puts
// the copy back only where it was taken from.
struct BackupOrigin {
    std::string slug;
    std::string tool;
    Scope scope = Scope::User;
    std::optional<std::string> project_path;
    std::string dest;
    bool operator==(const BackupOrigin&) const = default;
};

// The origin of the install `key` whose file `dest` is copied.
BackupOrigin backup_origin(const InstallKey& key, const std::filesystem::path& dest);

// Where a copy's origin is kept: "backup-origins/{copy's name}.json" beside
// the backups folder, which holds nothing but the copies themselves.
std::filesystem::path backup_origin_path(const std::filesystem::path& copy);

// The origin kept beside a copy; none for a copy made before origins were
// kept, and for one whose record is missing or does not read.
std::optional<BackupOrigin> read_backup_origin(const std::filesystem::path& copy);

// Copies the file at `path` into `backups` as "{name}.{fs_stamp(stamp)}.bak"
// unless it is missing or already holds exactly `new_bytes`. A copy never
// replaces an earlier one: when the name is taken, ".1", ".2", ... go before
// ".bak". This is the one form of every copy's name. With an `origin`, it is
// kept with the copy (backup_origin_path); a copy whose origin cannot be
// written is removed again. Answers the copy's path, or nothing when no copy
// was needed. Errors: Io "read existing file {} before backup: {}", Io
// "create backups dir {}: {}" (also for the origins' folder), and those of
// atomic_write.
Result<std::optional<std::filesystem::path>>
backup_if_differs(const std::filesystem::path& path, std::string_view new_bytes, const std::filesystem::path& backups,
                  std::string_view stamp, const BackupOrigin* origin = nullptr);
// The same for the bytes a caller has already read at `path` (`existing`,
// none for a missing file): the file is not read again.
Result<std::optional<std::filesystem::path>>
backup_if_differs(const std::filesystem::path& path, const std::optional<std::string>& existing,
                  std::string_view new_bytes, const std::filesystem::path& backups, std::string_view stamp,
                  const BackupOrigin* origin = nullptr);


// Whether a destination that changed since it was installed may be replaced.
enum class ChangedDest {
    Refused,
    Confirmed
};

struct RestoreRequest {
    std::string backup_path;
    // The install the backup belongs to.
    std::string slug;
    std::string tool;
    std::optional<std::string> project_path;
    ChangedDest changed = ChangedDest::Refused;
};

struct RestoreOutcome {
    // False only when the destination changed and that was not confirmed;
    // nothing was written then.
    bool restored = false;
    std::filesystem::path dest;
    // The destination holds something other than what the ledger recorded
    // as installed (for an install without a row: any file at all).
    bool dest_changed = false;
    // The copy made of a changed destination before it was replaced.
    std::vector<std::filesystem::path> backups;
    // Whether a ledger row records the file once it is in place: the
    // install's row, or the one the restore recorded where there was none.
    // False only for an agent the catalog's index lacks: the file is then
    // untracked, as a file found in a tool's folder is.
    bool tracked = false;
};

// The backup must be a regular file directly in the backups folder of
// `state` (resolved: no link, no ".." leads out of it), named after the
// install's file ("{file name}.{stamp}.bak"). It goes back to the file it
// was made of, for the install it was made for, while that file is the
// install's recorded file or one an install would write now (which needs
// the agent in the catalog); a copy made before its origin was kept goes
// back only to the install's recorded file. The place must pass the checks
// an install's places pass (check_project_dests, check_no_other_row_reaches)
// and a project folder must exist. Errors: InvalidArgument "backup {} is
// not in the backups folder {}", "backup {} is not a regular file",
// "backup {} is not named as a backup copy",
// "backup {} is not a copy of an agent file of {slug} for {tool}"; Io "read
// backup {}: {}", "backup {} no longer exists", "the project folder {} does
// not exist; nothing was restored"; those of the place checks and of the
// namesake check (for a file to record); the ledger's, the catalog's
// (InvalidArgument "not in this catalog: {}") and those of writing the file.
// `find_agent` looks the install's agent up in the catalog (the index row
// optional), before the ledger lock; its error counts only where no row
// records the file.
using AgentLookup = std::function<Result<CatalogAgent>()>;
Result<RestoreOutcome> restore_backup(AppState& state, const RestoreRequest& request, const AgentLookup& find_agent);

} // namespace duzoza::install
