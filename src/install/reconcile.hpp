// The one view of what is installed: every ledger row judged against its
// file and the catalog, plus the agent files found in the tools' folders
// that the ledger does not know (adopted when they match a render byte for
// byte, else reported as foreign).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "records/records.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::corpus {
struct Corpus;
}

namespace duzoza::install {

// One folder of a tool's destination templates: the text before "{slug}"
// joined to the root, and the text after it. A suffix starting with "/"
// means one folder per agent holding the file.
struct AgentUnitDir {
    std::filesystem::path dir;
    std::string suffix;
    bool operator==(const AgentUnitDir&) const = default;
};

// The tool's unit folders for a user scan (`project` absent, under `base`)
// or a project scan, ordered by folder (component-wise) then suffix, each
// once.
std::vector<AgentUnitDir> agent_units(std::string_view tool, const std::filesystem::path& base,
                                      const std::optional<std::filesystem::path>& project);

// The whole reconciliation over a corpus already obtained. Every ledger row
// is first followed to the agent of its source file (follow_catalog in
// operations.hpp) and judged, reported and saved under that agent's slug, so
// another agent that has taken its slug is never reported as its update.
// Adopted records are appended to the ledger (reloaded under the ledger lock
// at the end, so rows other commands saved during the scan are kept); they
// record their agents' files too. A project folder's
// units that are the tool's own user folders are not scanned, a found file
// that a ledger row records is that row's, and project rows that repeat a
// user install (project_rows_duplicating_user_rows) are dropped from the
// ledger and not reported. The project roots, and the project folders of
// the rows reported, are in their normal form (normal_project_path).
struct ReconcileOptions {
    // When set, runs between the scan and that save; tests use it to let
    // another command save in exactly that window.
    std::function<void()> after_scan;
};
Result<std::vector<InstalledAgent>> reconcile_with(AppState& state, const corpus::Corpus& corpus,
                                                   const std::vector<std::string>& project_roots,
                                                   const ReconcileOptions& options = {});

// The body of installs_reconcile: ensure_corpus, then reconcile_with.
Result<std::vector<InstalledAgent>> reconcile_installs(AppState& state, const std::filesystem::path& resource_dir,
                                                       const std::vector<std::string>& project_roots);

} // namespace duzoza::install
