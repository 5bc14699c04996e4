// The catalog side of install, adoption, removal and diff: each looks the
// agent up in the shared catalog (built when needed), then hands it to the
// file work of install.hpp and uninstall.hpp, which needs no catalog.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "install/install.hpp"
#include "install/uninstall.hpp"
#include "records/records.hpp"

namespace duzoza::install {

// Whether an operation needs the agent's index row (install and adoption
// copy its hashes; removal and diff do not).
enum class IndexRow {
    Required,
    Optional
};

// Looks the agent up in the shared catalog (building it when needed):
// not_in_catalog (InvalidArgument "not in this catalog: {}"), Io "no
// corpus-index entry for {}" when the row is
// required, and the errors of the catalog build and of reading the source.
// `resource_dir` is the application's resource folder (the seed catalog).
Result<CatalogAgent> find_catalog_agent(AppState& state, const std::filesystem::path& resource_dir,
                                        std::string_view slug, IndexRow index_row = IndexRow::Required);

// The whole operations behind install_agent / update_agent / track_agent
// (and each entry of a loadout import).
// The copies it made of files it replaced are added to `backups_made` when given.
Result<InstallRecord> do_install(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                                 std::string_view tool, const std::optional<std::string>& project_path,
                                 std::vector<std::filesystem::path>* backups_made = nullptr);
Result<InstallRecord> do_track(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                               std::string_view tool, const std::optional<std::string>& project_path);

// The whole commands. Only the catalog's agent list is needed, so an agent
// missing from the index is still found; an agent missing from the list is
// still uninstalled from its ledger rows (uninstall_orphan). The copies a
// removal made are added to `backups_made` when given.
Result<void> do_uninstall(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                          std::string_view tool, const std::optional<std::string>& project_path,
                          std::vector<std::filesystem::path>* backups_made = nullptr);
Result<AgentDiff> do_agent_diff(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                                std::string_view tool, const std::optional<std::string>& project_path);

} // namespace duzoza::install
