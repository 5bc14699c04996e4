// Putting a backup copy back in place of the agent file it was made of.
//
// Installs and removals copy a file into the backups folder before they
// replace or remove it when it holds something else, and keep beside the
// copy which install and which file it was made of (ledger.hpp). Restoring
// writes such a copy back to that very file, and only while an install
// could write there (the same checks on the place), the way an install
// writes (a temporary file beside it, then a rename). A ledger row of the
// install stays as it is: the file then differs from what was recorded, so
// it reads as modified, like any edit by hand. Where no row records it (the
// install was removed), the file is recorded as an install records it and
// reads as modified too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::install {

// A backup is refused beyond this size: agent files are a few kilobytes.
inline constexpr std::uint64_t k_backup_file_cap = 16 * 1024 * 1024;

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
Result<RestoreOutcome> restore_backup(AppState& state, const std::filesystem::path& resource_dir,
                                      const RestoreRequest& request);

} // namespace duzoza::install
