// Command bodies of the installer; the dispatcher reads the arguments and
// calls these. Each answers the command's JSON result or one AppError.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "install/loadout.hpp"
#include "util/json.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::install {

// tools_list: the ToolInfo rows of the installable tools, each with the
// agents of the shared corpus the tool would not load and those it would
// take for one another (builds the corpus when nothing has yet; a corpus
// that cannot be had leaves both empty).
Result<Json> tools_list(AppState& state, const std::filesystem::path& resource_dir);

// tool_versions: the ToolVersion rows, remembered in the state folder's
// "tool-versions.json"; never an error.
Result<Json> tool_versions(AppState& state);

// tool_folder_create with `tool`: makes the folder the tool reads its
// user-level agents from, under its base folder; answers that folder as text.
Result<Json> tool_folder_create(AppState& state, const std::string& tool);

// install_agent / update_agent and track_agent, with `slug`, `tool` and
// optional `projectPath`: the InstallRecord recorded, then "backups", the
// copies made of the files it replaced. The two first differ only where the
// file of another install stands at the agent's place, or the key's row
// has just followed its agent to another slug: install_agent moves such a
// file to its own agent's place, update_agent refuses (InstallIntent).
// `resource_dir` is the application's resource folder (the seed catalog the
// corpus is built from on first use).
Result<Json> install_agent(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                           const std::string& tool, const std::optional<std::string>& project_path);
Result<Json> update_agent(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                          const std::string& tool, const std::optional<std::string>& project_path);
Result<Json> track_agent(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                         const std::string& tool, const std::optional<std::string>& project_path);

// installs_reconcile with `projectRoots`: the InstalledAgent rows.
Result<Json> installs_reconcile(AppState& state, const std::filesystem::path& resource_dir,
                                const std::vector<std::string>& project_roots);

// uninstall_agent ({"backups": the copies made of the files it removed})
// and agent_diff (the AgentDiff), with `slug`, `tool` and optional
// `projectPath`.
Result<Json> uninstall_agent(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                             const std::string& tool, const std::optional<std::string>& project_path);
Result<Json> agent_diff(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                        const std::string& tool, const std::optional<std::string>& project_path);

// backup_restore with `backupPath`, `slug`, `tool`, optional `projectPath`
// and optional `confirmChanged`: puts the backup back as that install's file
// (backups.hpp). Answers {"restored", "dest", "destChanged", "tracked",
// "backups"}; "restored" is false, and nothing was written, when the file
// there changed since it was installed and `confirmChanged` is not true;
// "tracked" is false when no ledger row records the file put back.
Result<Json> backup_restore(AppState& state, const std::filesystem::path& resource_dir, const std::string& backup_path,
                            const std::string& slug, const std::string& tool,
                            const std::optional<std::string>& project_path, bool confirm_changed);

// projects_list with optional `projectRoots`: the ProjectInfo rows of the
// ledger's projects and of those folders. project_forget with `projectPath`:
// null. installs_for_agent with `slug`: the InstallRecord rows.
Result<Json> projects_list(AppState& state, const std::vector<std::string>& project_roots = {});
Result<Json> project_forget(AppState& state, const std::string& project_path);
Result<Json> installs_for_agent(AppState& state, const std::string& slug);

// loadout_export with `path`: the number of entries written. loadout_import
// with `path`, optional `confirmOutsideHome` and optional
// `createMissingFolders` (absent: refused while any is missing; true: made;
// false: those entries passed over): the InstallRecord rows of the entries
// that installed.
Result<Json> loadout_export(AppState& state, const std::string& path);
Result<Json> loadout_import(AppState& state, const std::filesystem::path& resource_dir, const std::string& path,
                            OutsideHome outside_home = OutsideHome::Refused,
                            MissingFolders missing = MissingFolders::Asked);

// reveal_path with `path`: null. Needs no state.
Result<Json> reveal_path(const std::string& path);

} // namespace duzoza::install
