// Putting a catalog agent into a tool's folder (install, update) and
// recording a file that is already in place (adopt). Where the files go and
// the checks on them are in destinations.hpp; namesakes and other installs
// in the way in other_installs.hpp; completing an interrupted commit in
// interrupted_commits.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "install/destinations.hpp"
#include "install/file_changes.hpp"
#include "install/ledger.hpp"
#include "install/other_installs.hpp"
#include "records/records.hpp"
#include "render/render.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::corpus {
struct Corpus;
}

namespace duzoza::install {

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
    // The catalog it was found in, which outlives it: its agents tell the
    // installs of agents that have left it. None for an agent made up
    // without one.
    const corpus::Corpus* catalog = nullptr;
};

// InvalidArgument "not in this catalog: {slug}": the agent an install,
// update, adoption, diff or removal names is not in the active catalog (nor,
// for a removal, in the ledger). An unknown name the caller gave, not a
// failed file operation; the interface tells it by its code and this
// message's beginning.
AppError not_in_catalog(std::string_view slug);

// The row of an adopted file: the first existing candidate, else the first
// candidate, with the hash an install would write now. Touches no file and
// not the ledger.
Result<InstallRecord> track_agent_record(const Agent& agent, std::string_view source, std::string_view tool,
                                         const std::filesystem::path& base,
                                         const std::optional<std::string>& project_path, std::string source_hash,
                                         std::string body_hash, std::string corpus_version, std::string installed_at);

// Which agent, in which tool's format, in which of its folders (the user's
// under `base`, or a project's): what an install writes and a removal takes
// away.
struct AgentPlacement {
    const Agent& agent;
    std::string_view source;
    std::string_view tool;
    std::filesystem::path base;
    std::optional<std::string> project_path;
};

// A catalog agent's placement, for the tool whose home is `base`.
inline AgentPlacement placement_of(const CatalogAgent& agent, std::string_view tool, std::filesystem::path base,
                                   std::optional<std::string> project_path)
{
    return {agent.agent, agent.source, tool, std::move(base), std::move(project_path)};
}

// What an install writes, made before the ledger lock from what needs no
// ledger: the tool's base folder, today's destinations and the render. Every
// refusal it can give comes before the lock (which would create the state
// folder); under the lock only the ledger's part is judged (namesakes, other
// installs where it goes, the row's recorded file, other rows' files) and
// the plan's bytes are written. The agent must outlive it.
struct InstallPlan {
    const CatalogAgent* agent = nullptr;
    std::string tool;
    // As the install records it (a caller that wants the normal form gives it).
    std::optional<std::string> project_path;
    std::filesystem::path base;
    // The destinations for today's folders (render::dests), each checked by
    // check_project_dests.
    std::vector<std::filesystem::path> dests;
    render::Rendered rendered;
};

// Errors: tool_home's; render::dests', check_project_dests', the render's
// and render::check_installable's (InvalidArgument: the tool would refuse
// the file, which can break more than this agent, so nothing is written).
Result<InstallPlan> plan_install(const AppState& state, const CatalogAgent& agent, std::string_view tool,
                                 const CheckedProject& project);

// An install done: its row, and the copies made of the files it replaced.
struct Installed {
    InstallRecord row;
    std::vector<std::filesystem::path> backups;
};

// Install or update of a planned agent into a ledger the caller loaded (and
// holds the lock of): stages the plan's bytes at every destination in
// `changes` (backing up a different file first) and replaces the row in
// `ledger` through `undo`. The caller saves the ledger, then commits
// `changes`; nothing reaches a destination before, and a failure leaves
// every destination as it was (the backups made stay).
// The row records the first destination (the row's recorded file, when it
// has one an update follows: put_recorded_first) and the agent's source
// file; an agent of the same name already installed there refuses it
// (check_namesakes); files of other installs where it goes are moved aside
// or refuse it, as `others` says; no destination may be a file that another
// row records through a link.
// `names` keeps the names read from installed files for the next install
// of the same run (check_namesakes). `reached`, when given, holds the
// ledger's rows by file for a run of installs, is checked instead of
// `ledger` and is told of every row replaced.
Result<Installed> install_with_ledger(AppState& state, const InstallPlan& plan, std::vector<InstallRecord>& ledger,
                                      LedgerUndo& undo, FileChanges& changes,
                                      OtherInstalls others = OtherInstalls::MakeRoom, InstalledNames* names = nullptr,
                                      ReachedFiles* reached = nullptr);

// Saves the ledger, then puts the staged files in place: an answer of
// success means both happened, an error that neither did. Before the save,
// the folders of the changes go into their record of commits in flight
// (FileChanges::record_in_flight). A failed save rolls `changes` back; a
// commit that fails after the save saves the ledger again as it was before
// the replacements in `undo`.
Result<void> save_with_changes(const std::filesystem::path& data_dir, std::vector<InstallRecord> ledger,
                               LedgerUndo undo, FileChanges& changes);

// What an install does to the ledger it loaded under the lock before its
// own change (the catalog side follows each row's agent there); its error
// ends the install before anything is touched.
using LedgerPreparation = std::function<Result<void>(std::vector<InstallRecord>&)>;

// Install or update of an agent already looked up: planned, then written
// under the ledger lock, which is held from the load to the save. Used by
// do_install and by tests; the first form checks the project folder
// (check_project_path).
Result<Installed> install_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                        const std::optional<std::string>& project_path,
                                        const LedgerPreparation& prepare = {},
                                        OtherInstalls others = OtherInstalls::MakeRoom);
Result<Installed> install_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                        const CheckedProject& project, const LedgerPreparation& prepare = {},
                                        OtherInstalls others = OtherInstalls::MakeRoom);

// Adoption of an agent already looked up; saves the ledger under the lock.
// The first form checks the project folder.
Result<InstallRecord> track_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path);
Result<InstallRecord> track_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const CheckedProject& project);

} // namespace duzoza::install
