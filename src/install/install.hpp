// Putting a catalog agent into a tool's folder (install, update) and
// recording a file that is already in place (adopt).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "install/file_changes.hpp"
#include "install/ledger.hpp"
#include "records/records.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::install {

// Another agent of the catalog with a name a tool may take for this one's.
struct Namesake {
    std::string slug;
    std::string name;
    bool operator==(const Namesake&) const = default;
};

// What an install or adoption needs of the catalog, taken once at its start:
// the agent, its index row, its source text and the catalog version.
struct CatalogAgent {
    Agent agent;
    CorpusEntry entry;
    std::string source;
    std::string corpus_version;
    // The file it comes from, relative to the catalog root, which the row
    // records; empty for a catalog assembled without files.
    std::string source_file;
    // The other agents whose name is this one's, or slugs as this one's.
    std::vector<Namesake> namesakes;
};

// The id under which the tool keeps an agent, for the tools that take the
// agent's name as its id: the name as written for Claude Code, GitHub
// Copilot and Codex; the name's slug (the agent's slug when it has none)
// for Gemini CLI, Qwen Code and the skill tools, whose files carry that.
// None for the tools that know an agent by its file (opencode, Cursor) and
// for a name that gives no id. Of two agents with one id, such a tool loads
// one and drops the other.
std::optional<std::string> agent_id_in_tool(std::string_view tool, std::string_view slug, std::string_view name);

// Whether an install of `agent` for the tool and project folder would give
// the tool a second agent of one id: InvalidArgument "cannot install agent
// '{}' for {}: '{}' is installed there under the same name (\"{}\"), and
// {} keeps only one agent of a name" when a namesake's row of that key has
// its file in place.
Result<void> check_namesakes(const CatalogAgent& agent, std::string_view tool,
                             const std::optional<std::string>& project_path, const std::vector<InstallRecord>& ledger);

// What an install asks of the files other installs of the tool in the same
// folder hold where it goes (after a change of the catalog gave their
// agents other slugs, an agent's file may bear the slug of another).
enum class OtherInstalls {
    // Each such file goes to its own agent's destination, with its row.
    MakeRoom,
    // Any such file refuses the install: an update never puts one agent in
    // the place of another.
    Refuse,
};

// InvalidArgument "not in this catalog: {slug}": the agent an install,
// update, adoption, diff or removal names is not in the active catalog (nor,
// for a removal, in the ledger). An unknown name the caller gave, not a
// failed file operation; the interface tells it by its code and this
// message's beginning.
AppError not_in_catalog(std::string_view slug);

// A project folder from outside input must be an absolute path without NUL:
// a relative one would land wherever the process happens to run. Io
// "project path must be absolute: {}".
Result<void> check_project_path(const std::optional<std::string>& project_path);

// A previous destination read from the ledger is followed only when it lies
// inside the tool's base folder or the project folder (absolute, no ".."
// component); anything else could point a write anywhere on the disk.
bool usable_previous_dest(const std::filesystem::path& previous, const std::filesystem::path& base,
                          const std::optional<std::filesystem::path>& project);

// What a destination recorded in the ledger is to an operation that would
// write or remove it outside the tool's current folders (after the tool's
// folder setting changed, say):
// - Missing: nothing there; nothing to update or remove.
// - NotOurs: not a path this program could have written for the tool (not
//   absolute, a ".." component, or a name that fits none of the tool's
//   destination templates), so it is never touched.
// - Usable: a regular file with the tool's name pattern: the file to update
//   and to remove, wherever it lies.
// - Untouchable: something of the tool's name pattern that is a link or not
//   a regular file; it is neither followed nor replaced, and the operation
//   fails rather than report success with that file left in place.
enum class RecordedFile {
    Missing,
    NotOurs,
    Usable,
    Untouchable
};
RecordedFile judge_recorded_file(const std::filesystem::path& dest, std::string_view tool);

// Io "recorded file {} is a link or not a regular file; it was left in place"
AppError untouchable_recorded_file(const std::filesystem::path& dest);

// A path inside a project folder must stay inside it once links are
// resolved: a tool folder of a cloned repository may be a link to anywhere,
// and following it would write or remove files outside the project. Judged
// by the destination's folder (the file itself, when a link, is replaced or
// removed as a link, never followed). Paths that do not lie in the project
// folder as written are not judged here. Io "the folder {} in the project
// {} leads to {}, outside the project, through a link; refused", or "the
// folder {} in the project {} cannot be resolved: {}; refused".
Result<void> check_stays_in_project(const std::filesystem::path& dest, const std::optional<std::string>& project_path);

// Whether two paths written differently reach one file through links:
// the same file name in folders that resolve to the same place.
bool same_file_through_links(const std::filesystem::path& a, const std::filesystem::path& b);

// Io "{} reaches, through a link, the file {} that another install records;
// refused" when a destination is a file that a ledger row of another key
// records under another path: one file would have two rows, and removing
// one install would take the other's file.
Result<void> check_no_other_row_reaches(const std::vector<std::filesystem::path>& dests,
                                        const std::vector<InstallRecord>& ledger, const InstallKey& key);

// The places an agent's file for a tool may be: the destinations for the
// catalog slug, then those for the tool's output slug not already listed.
Result<std::vector<std::filesystem::path>> candidate_dests(const Agent& agent, std::string_view source,
                                                           std::string_view tool, const std::filesystem::path& base,
                                                           const std::optional<std::string>& project_path);

// The row of an adopted file: the first existing candidate, else the first
// candidate, with the hash an install would write now. Touches no file and
// not the ledger.
Result<InstallRecord> track_agent_record(const Agent& agent, std::string_view source, std::string_view tool,
                                         const std::filesystem::path& base,
                                         const std::optional<std::string>& project_path, std::string source_hash,
                                         std::string body_hash, std::string corpus_version, std::string installed_at);

struct WriteRequest {
    const Agent& agent;
    std::string_view source;
    std::string_view tool;
    std::filesystem::path base;
    std::optional<std::string> project_path;
    std::optional<std::filesystem::path> backups; // no copies without one
    std::optional<std::string> previous_dest;
    std::string source_hash;
    std::string body_hash;
    std::string corpus_version;
    std::string installed_at;
    // Where each backup made is added, when given.
    std::vector<std::filesystem::path>* backups_made = nullptr;
    // The ledger the row goes into, when given: no destination may be a
    // file that another of its rows records through a link.
    const std::vector<InstallRecord>* ledger = nullptr;
};

// Renders, stages every destination in `changes` (backing up a different
// file first) and answers the row, which records the first destination.
// Nothing reaches a destination before `changes` is committed, so the first
// failure leaves every destination as it was (the backups made stay). An
// agent the tool would refuse (render::check_installable) fails with
// InvalidArgument before anything is touched.
Result<InstallRecord> write_agent_files_to(const WriteRequest& request, FileChanges& changes);

// Io "the project folder {} holds the user folder of {tool}; install for
// the user instead" when a project install's destination is one of the
// tool's user destinations (the home folder given as a project folder, for
// tools whose folders have the same shape in both, or a link to it): the one
// file would be recorded twice, and removing one install would take the
// other's file. Destinations that lead out of the project folder through a
// link are refused too (check_stays_in_project).
Result<void> check_project_dests(std::string_view tool, std::string_view slug, const std::filesystem::path& base,
                                 const std::optional<std::string>& project_path,
                                 const std::vector<std::filesystem::path>& dests);

// Install or update of an agent already looked up into a ledger the caller
// loaded (and holds the lock of): stages the files in `changes` and replaces
// the row in `ledger` through `undo`. The caller saves the ledger, then
// commits `changes`.
// The row records the agent's source file, and an agent of the same name
// already installed there refuses it (check_namesakes); files of other
// installs where it goes are moved aside or refuse it, as `others` says.
Result<InstallRecord> install_with_ledger(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path,
                                          std::vector<InstallRecord>& ledger, LedgerUndo& undo, FileChanges& changes,
                                          std::vector<std::filesystem::path>* backups_made = nullptr,
                                          OtherInstalls others = OtherInstalls::MakeRoom);

// Saves the ledger, then puts the staged files in place: an answer of
// success means both happened, an error that neither did. A failed save
// rolls `changes` back; a commit that fails after the save saves the
// ledger again as it was before the replacements in `undo`.
Result<void> save_with_changes(const std::filesystem::path& data_dir, std::vector<InstallRecord> ledger,
                               LedgerUndo undo, FileChanges& changes);

// What an install does to the ledger it loaded under the lock before its
// own change (the catalog side follows each row's agent there); its error
// ends the install before anything is touched.
using LedgerPreparation = std::function<Result<void>(std::vector<InstallRecord>&)>;

// Install or update of an agent already looked up; saves the ledger under
// the ledger lock. Used by do_install and by tests. The copies it made of
// files it replaced are added to `backups_made` when given.
Result<InstallRecord> install_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                            const std::optional<std::string>& project_path,
                                            std::vector<std::filesystem::path>* backups_made = nullptr,
                                            const LedgerPreparation& prepare = {},
                                            OtherInstalls others = OtherInstalls::MakeRoom);

// Adoption of an agent already looked up; saves the ledger under the lock.
Result<InstallRecord> track_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path);

// What completing the commits that a killed process left half done did.
struct CompletedCommits {
    // Staged files put in place.
    std::size_t placed = 0;
    // Staged files that a row claims but that could not be put in place
    // (the copy of the file they replace failed, or the rename did): a
    // sweep must keep them.
    std::vector<std::filesystem::path> kept;
};

// A process killed after it saved the ledger and before it put its staged
// files in place leaves rows whose files never arrived, the new content
// waiting beside them under temporary names of ours. For every file an
// install of `rows` puts in place (the recorded destination and the tool's
// other destinations for the same install) that does not hold the row's
// rendered hash, a temporary file of ours in its folder that does is put in
// place, after a copy of what stands there now, as the install would have.
// A file set aside by a removal that never saved its ledger comes back the
// same way. Call with the ledger lock held and `rows` as loaded under it:
// no live writer is then between its save and its commit.
CompletedCommits complete_interrupted_commits(const AppState& state, const std::vector<InstallRecord>& rows);

// The same, once per data folder and process: before the first change of
// the tools' folders, whose writes clear stale temporary files.
void complete_interrupted_commits_once(const AppState& state, const std::vector<InstallRecord>& rows);

} // namespace duzoza::install
