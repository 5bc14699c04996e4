// Bodies of the catalog commands that acquire, inspect and choose the
// catalog: refresh from the archive, git status, update check and pull,
// detection, source selection and the managed catalog. Arguments arrive read
// and typed; the result is the command's JSON reply value. `resource_dir` is
// the application's resource folder, as for the corpus commands.
//
// Every command that goes online passes the network gate first, with its own
// label; `remotes` points the archive and clone addresses elsewhere and
// shortens git's limits (tests).
#pragma once

#include <filesystem>

#include "acquire/catalog_constants.hpp"
#include "error/app_error.hpp"
#include "records/records.hpp"
#include "util/json.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::acquire {

// Gate "corpus_refresh", then the refresh guard by try-lock
// (InvalidArgument "corpus refresh already in progress"), the archive
// refresh, a fresh resolution swapped into the cache. Answers its CorpusMeta.
Result<Json> corpus_refresh(AppState& state, const std::filesystem::path& resource_dir,
                            const CatalogRemotes& remotes = {});

// Gate "catalog_pull"; a read-only user clone is refused; a git checkout
// (with git available) is pulled fast-forward only, anything else refreshed
// from the archive under the refresh guard; then the corpus is rebuilt.
// Answers the rebuilt CorpusMeta. A failed pull or refresh rebuilds nothing.
Result<Json> catalog_pull(AppState& state, const std::filesystem::path& resource_dir,
                          const CatalogRemotes& remotes = {});

// Gate "catalog_check_updates"; fetches and counts ahead/behind against the
// upstream. Answers CatalogUpdateCheck (isGit false without a checkout or
// git).
Result<Json> catalog_check_updates(AppState& state, const std::filesystem::path& resource_dir,
                                   const CatalogRemotes& remotes = {});

// No gate, no remote contact: where the active catalog lives and, for a
// checkout, its branch, commit, last commit, dirty count and remote (user
// information removed), and the files the build skipped. Answers
// CatalogStatus. Builds the corpus when nothing has yet.
Result<Json> catalog_status(AppState& state, const std::filesystem::path& resource_dir);

// Gate "catalog_provision_managed"; ~/.duzoza-agents by clone or archive
// unless it is a catalog already; saves it as the Managed source and
// rebuilds. Answers the rebuilt CorpusMeta.
Result<Json> catalog_provision_managed(AppState& state, const std::filesystem::path& resource_dir,
                                       const CatalogRemotes& remotes = {});

// The stored catalog source (Bundled when there is none that reads).
Result<Json> catalog_source_get(AppState& state);

// Whether a catalog source file exists, whatever it holds.
Result<Json> catalog_configured(AppState& state);

// Validates a Managed or UserClone path (absolute, a folder, and for Managed
// a catalog), builds its corpus, and only when that holds an agent saves the
// source and swaps the corpus in. InvalidArgument "catalog path is not
// absolute: {}", "catalog path is not a directory: {}", "{} doesn't look
// like an duzoza-agents catalog (no scripts/convert.sh or category dirs)"
// (Managed), "{} holds no agent files: Markdown files with a name and a
// description in their frontmatter" (UserClone) and "{} holds no agent this
// program can read: N files skipped (...)" (Managed), each followed by the
// first few files skipped with their reasons; a refusal leaves the stored
// source and the shared corpus as they were.
Result<Json> catalog_source_set(AppState& state, const std::filesystem::path& resource_dir,
                                const CatalogSource& source);

// The catalogs found on disk (CatalogDetection). Never fails.
Result<Json> catalog_detect(AppState& state, const std::filesystem::path& resource_dir, bool scan);

} // namespace duzoza::acquire
