// From the active catalog to the one shared Corpus: resolution (seeding the
// application's own copy, building, writing the index and metadata files) and
// the corpus cache in AppState.
//
// Locks, in the one order they may nest:
//   refresh_lock  ->  corpus_cache_mutex  ->  lock_catalog_files()
// ensure_corpus holds the cache across its first build, and the build takes
// the catalog files lock inside it; nobody takes the cache while holding the
// files lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corpus/corpus.hpp"
#include "error/app_error.hpp"
#include "records/records.hpp"
#include "state/app_state.hpp"
#include "util/json.hpp"

namespace duzoza::corpus {

inline constexpr std::string_view default_version = "baseline";

// The record of "state/corpus-meta.json": a corpus's meta, the same record
// the catalog commands answer with.
using StoredMeta = CorpusMeta;

// "version", "fetchedAt" and "count" required, "commit" missing or null;
// other keys ignored; a repeated key, a wrong type or trailing text refused.
std::expected<StoredMeta, std::string> parse_stored_meta(std::string_view bytes);
// None when the file is missing or does not read.
std::optional<StoredMeta> load_stored_meta(const std::filesystem::path& app_data);

// True when the folder cannot be listed or has no entry at all.
bool is_empty_dir(const std::filesystem::path& path);

// Serialises every writer of the application's own catalog copy and of the
// index and metadata files — resolutions from a first build and a rebuild,
// and the archive refresh — so that two of them cannot interleave their
// seeding, nor read a stored version and write it back over a newer one.
// Never take the corpus cache while holding it.
std::unique_lock<std::mutex> lock_catalog_files();

// Which side a seeding failed on: the seed catalog shipped with the program
// (missing, a file over the limit or unreadable), or the own copy being
// written (a full disk, a folder that cannot be written).
enum class SeedSide {
    Seed,
    Copy,
};

struct SeedFailure {
    AppError error;
    SeedSide side = SeedSide::Seed;
};

// Copies the top-level agent files of the given categories and the
// conversion script from the seed catalog into `root`. Returns the number of
// agent files copied. Io "baseline corpus not found at {}", "create {}: {}",
// and the capped reader's and atomic_write's errors (which stop the seeding).
Result<std::uint32_t> seed_from_baseline(const std::filesystem::path& seed, const std::filesystem::path& root,
                                         const std::vector<std::string>& category_slugs);

// Seeds the application's own copy `root` (missing or empty): copies the seed
// catalog into a staging folder beside it and renames that into place once
// complete, under an advisory lock on app_data/"corpus.lock" so that two
// processes never seed at once. A failure leaves no copy, so the next start
// seeds again. Errors: "lock {}: {}", "create {}: {}", "rename {} -> {}: {}"
// and those of seed_from_baseline, each with the side it happened on.
std::expected<void, SeedFailure> seed_own_copy(const std::filesystem::path& app_data, const std::filesystem::path& seed,
                                               const std::filesystem::path& root);

// What a resolution gives: the corpus, and the error of a seeding that
// failed while writing the own copy, which then stays empty. Such a corpus
// has no agents because the disk refused them, not because the catalog has
// none, and must not be taken for the catalog.
struct Resolution {
    Corpus corpus;
    std::optional<AppError> copy_failure;
};

// Writes the index file, then the metadata file with `meta`. Io
// "create state dir {}: {}", Internal "serialize corpus-meta.json: {}" and
// the atomic_write errors. The caller holds lock_catalog_files().
Result<void> write_index_and_meta(const std::filesystem::path& app_data, const Corpus& corpus, const StoredMeta& meta);

// Writes the metadata file alone, with the same errors.
Result<void> write_meta(const std::filesystem::path& app_data, const StoredMeta& meta);

// The resolution's step of that name: index and metadata files for a new
// corpus, carrying the stored commit and fetch time over. The caller holds
// lock_catalog_files().
Result<void> persist(const std::filesystem::path& app_data, const Corpus& corpus);

// The part of the resolution before the files are written, for `source`
// whether or not it is the active one: seeds the own copy when that is the
// source and empty, builds and attaches the division metadata. The caller
// holds lock_catalog_files().
Resolution build_source(const std::filesystem::path& app_data, const std::filesystem::path& seed,
                        const CatalogSource& source);

// What becomes the active catalog, and on what terms.
struct Activation {
    // The source to choose, stored once its corpus is accepted; none for the
    // source stored already.
    std::optional<CatalogSource> source;
    // Refuses a corpus before anything is stored or written (a folder chosen
    // that holds no agent): the catalog in use then stays.
    std::function<Result<void>(const Corpus&)> accept;
};

// This catalog becomes the active one: builds the catalog of the source
// (seeding the own copy when that is the source and empty), stores the
// source, writes the index and metadata files (a failure only logged) and
// swaps the corpus into the cache, through `held` when the caller holds the
// cache (a first build), else taking it only for the swap. A seeding that
// failed while writing the own copy fails with Io "the catalog could not be
// prepared: {}" and leaves the cache empty, so that the next caller tries
// again rather than go on with another catalog. Takes lock_catalog_files()
// for the build and the writes, and lets go of it before the swap.
Result<std::shared_ptr<const Corpus>> activate(AppState& state, const std::filesystem::path& resource_dir,
                                               const Activation& activation = {},
                                               AppState::CorpusCache* held = nullptr);

// The shared corpus, activated on first use; concurrent first callers wait
// for one build. Fails as activate() does, and when a folder cannot be
// resolved.
Result<std::shared_ptr<const Corpus>> ensure_corpus(AppState& state, const std::filesystem::path& resource_dir);

// Activates the active catalog anew; returns its CorpusMeta.
Result<CorpusMeta> rebuild_corpus(AppState& state, const std::filesystem::path& resource_dir);

// Swaps a corpus into the cache (tests put a corpus of their own there).
// Takes only the cache lock.
void store_corpus(AppState& state, std::shared_ptr<const Corpus> corpus);

} // namespace duzoza::corpus
