// Loadout files ("Agentfile"): the set of installs (agent, tool, project)
// written out so it can be installed again elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// Installs every entry in file order; answers the records of those that
// installed (failing entries are skipped). An entry with a source path
// installs the agent of that file whatever its slug is now (or, when the
// catalog has no such file, the one agent whose file ends like it, as a
// catalog read from another root has it); an entry whose file the catalog
// does not have is skipped rather than give another agent of its slug. An
// entry without one installs the agent of its slug. Unless `outside_home` confirms
// them, entries whose project folder lies outside the home folder (links
// resolved) refuse the whole import before anything is installed: Io
// "loadout installs outside the home folder need confirmation: {folders}",
// the folders in file order, separated by ", ".
Result<std::vector<InstallRecord>> import_loadout(AppState& state, const std::filesystem::path& resource_dir,
                                                  const std::filesystem::path& path,
                                                  OutsideHome outside_home = OutsideHome::Refused);

} // namespace duzoza::install
