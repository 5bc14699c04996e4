#include "corpus/catalog.hpp"

#include <sys/stat.h>

#include <mutex>

#include "corpus/files.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace duzoza::corpus {

Result<std::filesystem::path> app_data_dir(const AppState& state)
{
    if (state.data_dir.empty())
        return fail(AppError::internal("resolve app_data_dir: no application data folder"));
    return state.data_dir;
}

Result<std::filesystem::path> baseline_dir(const std::filesystem::path& resource_dir)
{
    if (resource_dir.empty())
        return fail(AppError::internal("resolve resource_dir: no resource folder"));
    return resource_dir / "resources" / "corpus-baseline";
}

std::filesystem::path state_dir(const std::filesystem::path& app_data)
{
    return app_data / "state";
}

std::filesystem::path catalog_source_path(const std::filesystem::path& app_data)
{
    return state_dir(app_data) / "catalog.json";
}

std::filesystem::path index_path(const std::filesystem::path& app_data)
{
    return state_dir(app_data) / "corpus-index.json";
}

std::filesystem::path meta_path(const std::filesystem::path& app_data)
{
    return state_dir(app_data) / "corpus-meta.json";
}

std::filesystem::path catalog_root(const std::filesystem::path& app_data, const CatalogSource& source)
{
    if (source.kind == CatalogSource::Kind::Bundled)
        return app_data / "corpus";
    return std::filesystem::path(source.path);
}

bool has_git_dir(const std::filesystem::path& root)
{
    struct stat info { };
    return ::stat((root / ".git").c_str(), &info) == 0;
}

namespace {

// The source is read by every command that needs the catalog; one broken
// file is worth one warning, not one per command.
void warn_once(const std::string& text)
{
    static std::mutex mutex;
    static std::string last;
    std::lock_guard lock(mutex);
    if (text == last)
        return;
    last = text;
    log_for("corpus").warn("{}", text);
}

} // namespace

CatalogSource load_catalog_source(const std::filesystem::path& app_data)
{
    // The file is the application's own; the cap only keeps a stray huge or
    // special file from being read without bound.
    const std::filesystem::path path = catalog_source_path(app_data);
    auto bytes = read_capped(path, document_cap);
    if (!bytes) {
        // No file is the usual case before a catalog is chosen; any other
        // failure silently switching catalogs would leave the user guessing.
        struct stat info { };
        if (::lstat(path.c_str(), &info) == 0)
            warn_once("corpus: " + path_text(path) + " is unreadable (" + bytes.error().message() +
                      "); using the bundled catalog");
        return CatalogSource::bundled();
    }
    auto source = parse_catalog_source(*bytes);
    if (!source) {
        warn_once("corpus: " + path_text(path) + " is not a valid catalog source (" + source.error() +
                  "); using the bundled catalog");
        return CatalogSource::bundled();
    }
    return std::move(*source);
}

Result<void> save_catalog_source(const std::filesystem::path& app_data, const CatalogSource& source)
{
    std::filesystem::path folder = state_dir(app_data);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(AppError::io("create state dir " + path_text(folder) + ": " + error.message()));
    return atomic_write(catalog_source_path(app_data), dump_pretty(to_json(source)));
}

bool catalog_source_exists(const std::filesystem::path& app_data)
{
    struct stat info { };
    return ::stat(catalog_source_path(app_data).c_str(), &info) == 0;
}

} // namespace duzoza::corpus
