// Loadout files ("Agentfile"): the set of installs (agent, tool, project)
// written out so it can be installed again elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "records/records.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::install {

inline constexpr std::uint64_t k_loadout_file_cap = 4194304;

struct LoadoutEntry {
    std::string slug;
    std::string tool;
    std::optional<std::string> project_path;
    // The agent's file below the catalog root, as the ledger row records it
    // ("sourcePath", written after "projectPath"; null or missing in files
    // written before it was recorded).
    std::optional<std::string> source_path = std::nullopt;
    bool operator==(const LoadoutEntry&) const = default;
};

// An entry as the file writes it.
Json to_json(const LoadoutEntry& entry);

struct Agentfile {
    std::uint32_t agentfile = 1;
    std::vector<LoadoutEntry> installs;
    bool operator==(const Agentfile&) const = default;
};

// Pretty JSON, two-space indent, no final line break.
std::string agentfile_text(const Agentfile& file);

// The reader: unknown keys ignored; a repeated key, a missing required key,
// a wrong type or trailing text refused. The error is the reader's text.
std::expected<Agentfile, std::string> parse_agentfile(std::string_view bytes);

// Writes every ledger row as one entry; answers the number written.
Result<std::uint32_t> export_loadout(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// Whether an import may install into project folders outside the user's
// home folder: a loadout file may come from anyone, and as root it could
// name a system folder. The caller confirms after showing the user where
// the installs go.
enum class OutsideHome {
    Refused,
    Confirmed,
};

// What an import does with entries whose project folder does not exist (a
// file made on another machine): the caller asks the user, who chooses.
enum class MissingFolders {
    // Nothing is installed; the import names the folders.
    Asked,
    // The folders are made, as an install makes the tool's folders.
    Created,
    // Those entries are passed over; the others are installed.
    Skipped,
};

// Installs every entry in file order; answers the records of those that
// installed (failing entries are skipped), one per install: an entry that
// names an agent, tool and project folder an earlier entry named is passed
// over, as it would only install the same again. An entry with a source path
// installs the agent of that file whatever its slug is now (or, when the
// catalog has no such file, the one agent whose file ends like it, as a
// catalog read from another root has it); an entry whose file the catalog
// does not have is skipped rather than give another agent of its slug. An
// entry without one installs the agent of its slug. Before anything is
// installed:
// - with `missing` Asked, entries whose project folder does not exist
//   refuse the whole import: Io "loadout project folders do not exist:
//   {folders}";
// - then, unless `outside_home` confirms them, entries whose project folder
//   lies outside the home folder (links resolved; for a folder to be made,
//   those of the part that exists) refuse it: Io "loadout installs outside
//   the home folder need confirmation: {folders}".
// The folders are in file order, each once, separated by ", ". A tool
// folder inside a project that a link leads out of it fails that entry
// whatever is confirmed (check_stays_in_project): the confirmation names
// project folders, not where links inside them go.
Result<std::vector<InstallRecord>> import_loadout(AppState& state, const std::filesystem::path& resource_dir,
                                                  const std::filesystem::path& path,
                                                  OutsideHome outside_home = OutsideHome::Refused,
                                                  MissingFolders missing = MissingFolders::Asked);

// The project folders an import makes are recorded in the state folder
// ("import-folders.json") before the first of them is made, and forgotten
// once the import has saved the ledger and put its files in place, or
// undone them. A kill in between leaves folders that no ledger row names,
// holding files staged under temporary names of ours, which no sweep of the
// tools' folders would ever visit. Call with the ledger lock held: an
// import holds it from before its record is written until its record is
// forgotten, so a record seen under the lock is one a killed import left.
// Every recorded folder that no row of `ledger` names loses the temporary
// files of ours in the tools' folders in it (those in `kept`, which a row
// still claims, stay), then each folder the import made that is empty now
// goes; the record is forgotten.
void clear_killed_imports(const AppState& state, const std::vector<InstallRecord>& ledger,
                          const std::set<std::string>& kept);

} // namespace duzoza::install
