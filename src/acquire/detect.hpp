// Finding catalogs on disk and setting up the managed catalog in the home
// folder. Detection only reads folder listings and metadata; it never writes
// and never fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "acquire/catalog_constants.hpp"
#include "error/app_error.hpp"
#include "records/records.hpp"

namespace duzoza::acquire {

// <home>/".duzoza-agents".
inline constexpr std::string_view managed_folder_name = ".duzoza-agents";

// True when root/"scripts/convert.sh" exists (any type, links followed), a
// compiled-in category slug names a folder under root (links followed), or
// root's "divisions.json" reads and one of its categories names such a
// folder.
bool looks_like_catalog(const std::filesystem::path& root);

// The candidate record of a folder that looks like a catalog, none
// otherwise. `agent_count` counts the top-level "*.md" entries but
// "README.md" of each category the folder's own divisions.json names (else
// the compiled-in ones). A "userClone" folder that does not look like one
// but is read by its folders (build_from_folders) is a candidate when that
// build finds an agent, and counts the agents it finds.
std::optional<CatalogCandidate> candidate_for(const std::filesystem::path& folder, std::string_view kind);

enum class CatalogScan {
    ManagedOnly,
    // Also under each of ~/Software, Projects, git, Developer, code, dev and
    // src: the child "duzoza-agents" and every sub-folder whose name holds
    // "duzoza".
    HomeFolders,
};

// The managed catalog first, then the folders `scan` names; one candidate per
// path text, in discovery order.
CatalogDetection detect_catalogs(CatalogScan scan);

// Makes sure ~/.duzoza-agents holds a catalog: nothing when it already looks
// like one, else a git clone when git is available and the folder is empty
// or missing (or holds only a repository without commits, which a killed
// clone of an earlier version left), else the archive unpacked into it. The
// clone is made in a temporary folder beside it and moved into place when
// complete. Returns the folder. Io "cannot resolve home directory", "create
// {}: {}", "rename {} -> {}: {}", Internal "provision: snapshot tarball
// contained no agent files", and the errors of the clone, the download and
// the unpacking.
Result<std::filesystem::path> provision_managed(const CatalogRemotes& remotes = {});

} // namespace duzoza::acquire
