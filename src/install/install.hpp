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

struct WriteRequest {
    AgentPlacement placement;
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
    // That ledger's rows by the files they reach, when a run of installs
    // keeps them (then they, not `ledger`, are checked against).
    ReachedFiles* reached = nullptr;
};

// Renders, stages every destination in `changes` (backing up a different
// file first) and answers the row, which records the first destination.
// Nothing reaches a destination before `changes` is committed, so the first
// failure leaves every destination as it was (the backups made stay). An
// agent the tool would refuse (render::check_installable) fails with
// InvalidArgument before anything is touched.
Result<InstallRecord> write_agent_files_to(const WriteRequest& request, FileChanges& changes);

// Install or update of an agent already looked up into a ledger the caller
// loaded (and holds the lock of): stages the files in `changes` and replaces
// the row in `ledger` through `undo`. The caller saves the ledger, then
// commits `changes`.
// The row records the agent's source file, and an agent of the same name
// already installed there refuses it (check_namesakes); files of other
// installs where it goes are moved aside or refuse it, as `others` says.
// `names` keeps the names read from installed files for the next install
// of the same run (check_namesakes). `reached`, when given, holds the
// ledger's rows by file for a run of installs and is told of every row
// replaced.
Result<InstallRecord> install_with_ledger(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path,
                                          std::vector<InstallRecord>& ledger, LedgerUndo& undo, FileChanges& changes,
                                          std::vector<std::filesystem::path>* backups_made = nullptr,
                                          OtherInstalls others = OtherInstalls::MakeRoom,
                                          InstalledNames* names = nullptr, ReachedFiles* reached = nullptr);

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

} // namespace duzoza::install
