// Removing one installed agent (files, with backups, and its ledger rows) and
// comparing what an install would write with what is on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "install/install.hpp"
#include "records/records.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::install {

// Removes one file; one that is already gone counts as removed. A folder is
// not removed. Io "remove agent file {}: {}".
Result<void> remove_file_strict(const std::filesystem::path& path);

struct RemoveRequest {
    AgentPlacement placement;
    std::optional<std::string> previous_dest;
    std::filesystem::path backups;
    std::string now;
    // Files the ledger records for other installs (another agent, tool or
    // project folder): never removed, even where a candidate names one (an
    // agent named "Beta" has the output-slug candidate of the agent "beta").
    std::vector<std::filesystem::path> recorded_for_others = {};
};

// Backs up (stamped `now`) every existing candidate file that differs
// from today's render, then takes them all from their places, staged in
// `changes`; nothing is touched unless every backup succeeded, and a file
// that cannot be taken puts back the ones taken before it. The recorded
// destination counts too, wherever it lies, when judge_recorded_file finds
// it Usable; an Untouchable one fails the removal before anything is
// touched, and so does an existing file inside the project folder that a
// link leads out of it (check_stays_in_project). A file another install
// records is left, also when reached through a link. A per-agent folder (a
// "{slug}/..." template) left empty goes as well once `changes` is
// committed. Answers the copies made.
Result<std::vector<std::filesystem::path>> remove_agent_files(const RemoveRequest& request, FileChanges& changes);

// A removal done: the copies made of the files that differed from what the
// install wrote.
struct Removed {
    std::vector<std::filesystem::path> backups;
};

// uninstall_agent / agent_diff over an agent already looked up. The files
// are taken from their places, the ledger is saved, and only then are they
// removed: when the save fails they are back where they were, so the error
// the command answers is true of the disk. `options` are those of the
// removal's FileChanges.
Result<Removed> uninstall_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                        const std::optional<std::string>& project_path,
                                        const FileChangeOptions& options = {});

// uninstall_agent for a slug the catalog no longer holds: the files the
// ledger recorded for the key (those inside the tool's folder or the project
// folder) are backed up and removed and the key's rows dropped.
// not_in_catalog when the ledger has no row for the key either.
Result<Removed> uninstall_orphan(AppState& state, std::string_view slug, std::string_view tool,
                                 const std::optional<std::string>& project_path, const FileChangeOptions& options = {});
Result<AgentDiff> diff_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                     const std::optional<std::string>& project_path);

} // namespace duzoza::install
