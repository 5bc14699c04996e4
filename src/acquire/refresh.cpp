#include "acquire/refresh.hpp"
#include "acquire/download.hpp"
#include "acquire/tarball.hpp"

#include <chrono>
#include <ctime>

#include "corpus/catalog.hpp"
#include "corpus/categories.hpp"
#include "corpus/resolve.hpp"
#include "error/app_error.hpp"
#include "util/time.hpp"

namespace duzoza::acquire {

namespace {

std::string utc_date_today()
{
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

} // namespace

Result<void> refresh(const std::filesystem::path& app_data, const CatalogRemotes& remotes)
{
    CatalogSource source = corpus::load_catalog_source(app_data);
    if (source.kind == CatalogSource::Kind::UserClone && !source.manage)
        return fail(AppError::invalid_argument(
            "catalog source is a read-only user clone; enable manage-with-permission or switch source to refresh"));

    auto archive = TRY(download_corpus_tarball(remotes));
    std::vector<std::string> slugs = categories_from_tarball(archive).value_or(corpus::bundled_division_slugs());
    std::filesystem::path root = corpus::catalog_root(app_data, source);

    // Unpacking and the metadata file are one writer of the catalog files;
    // the download above ran without the lock.
    auto files_lock = corpus::lock_catalog_files();
    auto unpacked = TRY(extract_categories(archive, root, slugs));
    if (unpacked.written == 0)
        return fail(AppError::internal("corpus tarball contained no agent files under known categories"));

    // The fetch is recorded; the catalog's build, its index and its count
    // are the activation's that follows.
    corpus::StoredMeta meta;
    meta.version = std::string(refresh_version_prefix) + utc_date_today();
    meta.commit = std::nullopt;
    meta.fetched_at = rfc3339_utc_now();
    meta.count = unpacked.written;
    TRY(corpus::write_meta(app_data, meta));
    return {};
}

} // namespace duzoza::acquire
