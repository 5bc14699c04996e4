// The catalog without git, whole: `refresh` unpacks a fresh archive over the
// active catalog and rewrites the index and metadata files.
#pragma once

#include <filesystem>
#include <string_view>

#include "acquire/catalog_constants.hpp"
#include "error/app_error.hpp"
#include "records/records.hpp"

namespace duzoza::acquire {

// "github:main@" and the UTC date.
inline constexpr std::string_view refresh_version_prefix = "github:main@";

// Unpacks a fresh archive over the active catalog root and records the
// fetch in the metadata file (version "github:main@<UTC date>", a new fetch
// time, no commit); activating the catalog then builds it and writes its
// index and count. Passes no network gate and takes no AppState lock; the
// caller passes the gate. InvalidArgument for a read-only user clone,
// Internal "corpus tarball contained no agent files under known
// categories", and the errors of the steps.
Result<void> refresh(const std::filesystem::path& app_data, const CatalogRemotes& remotes = {});

} // namespace duzoza::acquire
