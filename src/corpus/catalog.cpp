#include "corpus/catalog.hpp"

#include <sys/stat.h>

#include "corpus/files.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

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

CatalogSource load_catalog_source(const std::filesystem::path& app_data)
{
    // The file is the application's own; the cap only keeps a stray huge or
    // special file from being read without bound.
    auto bytes = read_capped(catalog_source_path(app_data), document_cap);
    if (!bytes)
        return CatalogSource::bundled();
    auto source = parse_catalog_source(*bytes);
    if (!source)
        return CatalogSource::bundled();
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
