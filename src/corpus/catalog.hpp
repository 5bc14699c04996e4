// Where everything of the agent catalog lives on disk, and the catalog source
// file "state/catalog.json" that stores which catalog is active. Nothing here
// holds a lock, goes online or parses an agent.
#pragma once

#include <filesystem>

#include "error/app_error.hpp"
#include "records/records.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::corpus {

// The application data folder as the catalog sees it: the folder AppState
// holds (created at start-up, never here). Internal "resolve app_data_dir: {}"
// when it is unknown.
Result<std::filesystem::path> app_data_dir(const AppState& state);

// The seed catalog: <resource folder>/"resources"/"corpus-baseline", where the
// resource folder is <prefix>/share/duzoza-agents (the build tree mirrors
// it). Only joins; Internal "resolve resource_dir: {}" when the resource
// folder is unknown.
Result<std::filesystem::path> baseline_dir(const std::filesystem::path& resource_dir);

// <app data>/"state".
std::filesystem::path state_dir(const std::filesystem::path& app_data);
// <app data>/"state"/"catalog.json".
std::filesystem::path catalog_source_path(const std::filesystem::path& app_data);
// <app data>/"state"/"corpus-index.json".
std::filesystem::path index_path(const std::filesystem::path& app_data);
// <app data>/"state"/"corpus-meta.json".
std::filesystem::path meta_path(const std::filesystem::path& app_data);

// The catalog root of a source: <app data>/"corpus" for Bundled, the stored
// path text as it is for Managed and UserClone (a relative path is taken
// against the working folder).
std::filesystem::path catalog_root(const std::filesystem::path& app_data, const CatalogSource& source);

// True when root/".git" exists, links followed (a folder, or the file of a
// linked worktree).
bool has_git_dir(const std::filesystem::path& root);

// Never fails: a missing, unreadable or invalid file means Bundled.
CatalogSource load_catalog_source(const std::filesystem::path& app_data);

// Creates the state folder and replaces the file (pretty JSON, no trailing
// line break). Io "create state dir {}: {}" or the atomic_write errors.
Result<void> save_catalog_source(const std::filesystem::path& app_data, const CatalogSource& source);

// Whether anything exists at the catalog source file's path; its content is
// not looked at.
bool catalog_source_exists(const std::filesystem::path& app_data);

} // namespace duzoza::corpus
