#include "corpus/resolve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "corpus/catalog.hpp"
#include "corpus/categories.hpp"
#include "corpus/files.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace duzoza::corpus {

namespace {

std::mutex& catalog_files_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::expected<StoredMeta, std::string> parse_stored_meta(std::string_view bytes)
{
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    if (!node->is_object())
        return std::unexpected(json::invalid_type(*node, "struct StoredMeta").text());
    if (auto repeated = json::first_repeated_key(*node))
        return std::unexpected(repeated->text());
    return json::with_text(read_corpus_meta(*node, "struct StoredMeta"));
}

std::optional<StoredMeta> load_stored_meta(const std::filesystem::path& app_data)
{
    auto bytes = read_capped(meta_path(app_data), document_cap);
    if (!bytes)
        return std::nullopt;
    auto meta = parse_stored_meta(*bytes);
    if (!meta)
        return std::nullopt;
    return std::move(*meta);
}

bool is_empty_dir(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::directory_iterator it(path, error);
    if (error)
        return true;
    return it == std::filesystem::directory_iterator();
}

std::unique_lock<std::mutex> lock_catalog_files()
{
    return std::unique_lock<std::mutex>(catalog_files_mutex());
}

namespace {

std::unexpected<SeedFailure> seed_failure(AppError error, SeedSide side)
{
    return std::unexpected(SeedFailure{std::move(error), side});
}

// seed_from_baseline, telling which side a failure came from.
std::expected<std::uint32_t, SeedFailure> copy_seed(const std::filesystem::path& seed,
                                                    const std::filesystem::path& root,
                                                    const std::vector<std::string>& category_slugs)
{
    struct stat info { };
    if (::stat(seed.c_str(), &info) != 0)
        return seed_failure(AppError::io("baseline corpus not found at " + path_text(seed)), SeedSide::Seed);

    std::uint32_t count = 0;
    for (const auto& slug : category_slugs) {
        if (!is_safe_component(slug))
            continue;
        std::filesystem::path source_folder = seed / slug;
        std::error_code list_error;
        std::filesystem::directory_iterator probe(source_folder, list_error);
        if (list_error)
            continue;

        std::filesystem::path target_folder = root / slug;
        std::error_code create_error;
        std::filesystem::create_directories(target_folder, create_error);
        if (create_error)
            return seed_failure(AppError::io("create " + path_text(target_folder) + ": " + create_error.message()),
                                SeedSide::Copy);

        // Only the agent files at the top of each category folder; sub-folders
        // are not copied. Sorted, so a seeding that stops early has copied a
        // predictable prefix.
        for (const auto& entry : list_sorted(source_folder)) {
            if (entry.path.extension() != ".md")
                continue;
            auto bytes = read_capped(entry.path, agent_file_cap);
            if (!bytes)
                return seed_failure(std::move(bytes).error(), SeedSide::Seed);
            if (auto written = atomic_write(target_folder / entry.name, *bytes); !written)
                return seed_failure(std::move(written).error(), SeedSide::Copy);
            ++count;
        }
    }

    if (auto script = read_capped(seed / "scripts" / "convert.sh", agent_file_cap)) {
        std::error_code ignored;
        std::filesystem::create_directories(root / "scripts", ignored);
        (void)atomic_write(root / "scripts" / "convert.sh", *script);
    }

    log_for("corpus").info("corpus: seeded {} agents from baseline", count);
    return count;
}

} // namespace

Result<std::uint32_t> seed_from_baseline(const std::filesystem::path& seed, const std::filesystem::path& root,
                                         const std::vector<std::string>& category_slugs)
{
    auto copied = copy_seed(seed, root, category_slugs);
    if (!copied)
        return fail(std::move(copied).error().error);
    return *copied;
}

std::expected<void, SeedFailure> seed_own_copy(const std::filesystem::path& app_data, const std::filesystem::path& seed,
                                               const std::filesystem::path& root)
{
    // Another process on the same profile may be seeding at this moment; it
    // holds the lock until its copy is in place.
    auto lock = FileLock::acquire(app_data / "corpus.lock");
    if (!lock)
        return seed_failure(std::move(lock).error(), SeedSide::Copy);
    if (!is_empty_dir(root))
        return {};
    // Under the lock nobody else seeds: a staging folder lying around is a
    // killed start's, whatever its age.
    for_each_entry(app_data, [](const std::filesystem::directory_entry& entry) {
        std::error_code type_error;
        if (is_temp_name(entry.path().filename().native()) && entry.is_directory(type_error)) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
        // An entry whose type cannot be read ends the listing, as a failed
        // step of the listing does.
        return !type_error;
    });

    // The copy is made beside its place and moved there only once complete,
    // so a start killed halfway leaves no partial copy that later starts
    // would take for the catalog: the next start sees no copy and seeds anew.
    const std::filesystem::path staging = app_data / temp_name();
    std::error_code error;
    if (!std::filesystem::create_directory(staging, error))
        return seed_failure(AppError::io("create " + path_text(staging) + ": " + error.message()), SeedSide::Copy);
    const auto discard = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
    };
    if (auto seeded = copy_seed(seed, staging, discover_categories(seed)); !seeded) {
        discard();
        return std::unexpected(std::move(seeded).error());
    }
    // rename(2) replaces an empty folder in one step; a non-empty one or a
    // file in the way fails it.
    if (::rename(staging.c_str(), root.c_str()) != 0) {
        const int cause = errno;
        discard();
        return seed_failure(
            AppError::io("rename " + path_text(staging) + " -> " + path_text(root) + ": " + errno_text(cause)),
            SeedSide::Copy);
    }
    if (UniqueFd folder{::open(app_data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)})
        ::fsync(folder.get());
    return {};
}

Result<void> write_index_and_meta(const std::filesystem::path& app_data, const Corpus& corpus, const StoredMeta& meta)
{
    if (auto created = create_state_dir(state_dir(app_data)); !created)
        return created;
    // A file whose bytes would not change is left alone: loading an
    // unchanged catalog writes nothing.
    try {
        TRY(atomic_write_if_changed(index_path(app_data), [&] { return corpus.index_pieces(); }));
    } catch (const std::exception& error) {
        return fail(AppError::internal(std::string("serialize corpus-index.json: ") + error.what()));
    }
    return write_meta(app_data, meta);
}

Result<void> write_meta(const std::filesystem::path& app_data, const StoredMeta& meta)
{
    if (auto created = create_state_dir(state_dir(app_data)); !created)
        return created;
    std::string text;
    try {
        text = dump_pretty(to_json(meta));
    } catch (const std::exception& error) {
        return fail(AppError::internal(std::string("serialize corpus-meta.json: ") + error.what()));
    }
    TRY(atomic_write_if_changed(meta_path(app_data), text));
    return {};
}

Result<void> persist(const std::filesystem::path& app_data, const Corpus& corpus)
{
    // The record on disk is the one whose commit and fetch time carry over.
    std::optional<StoredMeta> previous = load_stored_meta(app_data);
    StoredMeta meta;
    meta.version = corpus.corpus_meta.version;
    meta.commit = previous ? previous->commit : std::nullopt;
    meta.fetched_at = previous && !previous->fetched_at.empty() ? previous->fetched_at : rfc3339_utc_now();
    meta.count = static_cast<std::uint32_t>(corpus.index.size());
    return write_index_and_meta(app_data, corpus, meta);
}

Resolution build_source(const std::filesystem::path& app_data, const std::filesystem::path& seed,
                        const CatalogSource& source)
{
    auto& log = log_for("corpus");
    std::filesystem::path root = catalog_root(app_data, source);

    std::optional<AppError> copy_failure;
    if (source.kind == CatalogSource::Kind::Bundled && is_empty_dir(root)) {
        if (auto seeded = seed_own_copy(app_data, seed, root); !seeded) {
            log.warn("corpus: seed from baseline failed: {}", seeded.error().error.display());
            if (seeded.error().side == SeedSide::Copy)
                copy_failure = std::move(seeded).error().error;
        }
    }

    std::optional<StoredMeta> stored = load_stored_meta(app_data);
    std::string version = stored ? stored->version : std::string(default_version);

    // A collection the user cloned as it is: its divisions are its folders.
    // A clone that has gone keeps the compiled-in categories, empty.
    std::error_code missing;
    if (source.kind == CatalogSource::Kind::UserClone && !reads_by_category_folders(root) &&
        std::filesystem::is_directory(root, missing))
        return Resolution{build_from_folders(root, std::move(version)), std::move(copy_failure)};

    CatalogDivisions divisions = catalog_divisions(root);
    // A refresh killed while it wrote leaves temporary files of ours in the
    // category folders; the walk never reads them, but they should not pile
    // up either.
    const auto folders = folder_names(root);
    for (const std::string& category : divisions.categories) {
        if (folders && !folders->contains(category))
            continue;
        if (auto folder = category_folder(root, category))
            sweep_stale_temp_files(*folder);
    }
    CategoryRules rules;
    rules.user_clone = source.kind == CatalogSource::Kind::UserClone;
    if (divisions.unreadable)
        rules.divisions_error = divisions.error;
    rules.not_read = std::move(divisions.not_read);
    Corpus corpus = build_from_dir(root, std::move(version), divisions.categories, rules);
    corpus.division_meta = std::move(divisions.meta);
    corpus.divisions_error = std::move(divisions.error);
    return Resolution{std::move(corpus), std::move(copy_failure)};
}

namespace {

AppError not_prepared(const AppError& cause)
{
    return AppError::io("the catalog could not be prepared: " + cause.message());
}

} // namespace

Result<std::shared_ptr<const Corpus>> activate(AppState& state, const std::filesystem::path& resource_dir,
                                               const Activation& activation, AppState::CorpusCache* held)
{
    auto app_data = TRY(app_data_dir(state));
    auto seed = TRY(baseline_dir(resource_dir));

    auto files_lock = lock_catalog_files();
    Resolution resolution =
        build_source(app_data, seed, activation.source ? *activation.source : load_catalog_source(app_data));
    if (activation.accept)
        TRY(activation.accept(resolution.corpus));
    if (activation.source)
        TRY(save_catalog_source(app_data, *activation.source));
    if (auto persisted = persist(app_data, resolution.corpus); !persisted)
        log_for("corpus").warn("corpus: persist index/meta failed: {}", persisted.error().display());
    files_lock.unlock();

    // A corpus without agents for want of room on the disk is no catalog:
    // nothing goes on with it, and the next caller tries again.
    std::shared_ptr<const Corpus> corpus;
    if (!resolution.copy_failure)
        corpus = std::make_shared<const Corpus>(std::move(resolution.corpus));
    if (held)
        held->store(corpus);
    else
        store_corpus(state, corpus);
    if (resolution.copy_failure)
        return fail(not_prepared(*resolution.copy_failure));
    return corpus;
}

Result<std::shared_ptr<const Corpus>> ensure_corpus(AppState& state, const std::filesystem::path& resource_dir)
{
    // Held across the first build, so concurrent first callers wait for one
    // build and then share it; afterwards held only to copy the pointer.
    auto cache = state.lock_corpus_cache();
    if (cache.corpus())
        return cache.corpus();
    return activate(state, resource_dir, {}, &cache);
}

Result<CorpusMeta> rebuild_corpus(AppState& state, const std::filesystem::path& resource_dir)
{
    auto corpus = TRY(activate(state, resource_dir));
    return corpus->meta();
}

void store_corpus(AppState& state, std::shared_ptr<const Corpus> corpus)
{
    std::shared_ptr<const Corpus> replaced;
    {
        replaced = state.lock_corpus_cache().exchange(std::move(corpus));
    }
    // The old corpus, if this was its last holder, is freed here, outside the
    // lock.
}

} // namespace duzoza::corpus
