// Putting a backup copy back in place of the agent file it was made of.
//
// Installs and removals copy a file into the backups folder before they
// replace or remove it when it holds something else (ledger.hpp). Restoring
// writes such a copy back to that install's file, the way an install writes
// (a temporary file beside it, then a rename), and leaves the ledger row as
// it is: the file then differs from what was recorded, so it reads as
// modified, like any edit by hand.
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
};

// The backup must be a regular file directly in the backups folder of
// `state` (resolved: no link, no ".." leads out of it), named after the
// install's file ("{file name}.{stamp}.bak"). Its destination is the
// install's recorded file, else the file an install would write now (which
// needs the agent in the catalog). Errors: InvalidArgument "backup {} is
// not in the backups folder {}", "backup {} is not a regular file",
// "backup {} is not named as a backup copy",
// "backup {} is not a copy of an agent file of {slug} for {tool}"; Io "read
// backup {}: {}", "backup {} no longer exists"; the ledger's, the catalog's
// (InvalidArgument "not in this catalog: {}") and those of writing the file.
Result<RestoreOutcome> restore_backup(AppState& state, const std::filesystem::path& resource_dir,
                                      const RestoreRequest& request);

} // namespace duzoza::install
