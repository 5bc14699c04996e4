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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corpus/corpus.hpp"
#include "error/app_error.hpp"
#include "records/records.hpp"
#include "util/json.hpp"

namespace duzoza {
class AppState;
}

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
Resolution resolve_active_reporting(const std::filesystem::path& app_data, const std::filesystem::path& seed);

// Writes the index file, then the metadata file with `meta`. Io
// "create state dir {}: {}", Internal "serialize corpus-meta.json: {}" and
// the atomic_write errors. The caller holds lock_catalog_files().
Result<void> write_index_and_meta(const std::filesystem::path& app_data, const Corpus& corpus, const StoredMeta& meta);

// The resolution's step of that name: index and metadata files for a new
// corpus, carrying the stored commit and fetch time over. The caller holds
// lock_catalog_files().
Result<void> persist(const std::filesystem::path& app_data, const Corpus& corpus);

// Never fails: reads the catalog source, seeds the own copy when it is the
// active source and empty, builds, attaches the catalog's division metadata
// and writes the index and metadata files (failures only logged). Takes
// lock_catalog_files() itself; leaves the corpus cache alone.
Corpus resolve_active(const std::filesystem::path& app_data, const std::filesystem::path& seed);

// The part of the resolution before the files are written, for `source`
// whether or not it is the active one: seeds the own copy when that is the
// source and empty, builds and attaches the division metadata. The caller
// holds lock_catalog_files().
Resolution build_source(const std::filesystem::path& app_data, const std::filesystem::path& seed,
                        const CatalogSource& source);

// The shared corpus, built on first use; concurrent first callers wait for
// one build. Fails when a folder cannot be resolved, and with Io "the
// catalog could not be prepared: {}" when the own copy could not be seeded
// for want of space or permission; nothing is cached then, so a later call
// (or the next start, once there is room) seeds again.
Result<std::shared_ptr<const Corpus>> ensure_corpus(AppState& state, const std::filesystem::path& resource_dir);

// Builds the corpus of the active catalog without holding the cache, then
// swaps it in; returns its CorpusMeta. A seeding that failed while writing
// fails the same way as ensure_corpus and empties the cache, so the next
// caller tries again rather than go on with the previous catalog.
Result<CorpusMeta> rebuild_corpus(AppState& state, const std::filesystem::path& resource_dir);

// Swaps a corpus that the caller resolved into the cache (the refresh uses
// it after its own resolution). Takes only the cache lock.
void store_corpus(AppState& state, std::shared_ptr<const Corpus> corpus);

} // namespace duzoza::corpus
