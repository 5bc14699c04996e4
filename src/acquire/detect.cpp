#include "acquire/detect.hpp"


#include <set>
#include <vector>

#include "acquire/download.hpp"
#include "acquire/git.hpp"
#include "acquire/tarball.hpp"
#include "corpus/catalog.hpp"
#include "corpus/categories.hpp"
#include "corpus/corpus.hpp"
#include "corpus/files.hpp"
#include "corpus/resolve.hpp"
#include "util/fs.hpp"

namespace duzoza::acquire {

using corpus::build_from_folders;
using corpus::bundled_division_meta;
using corpus::bundled_division_slugs;
using corpus::category_folder;
using corpus::Corpus;
using corpus::default_version;
using corpus::discover_categories;
using corpus::has_git_dir;
using corpus::is_empty_dir;
using corpus::lock_catalog_files;
using corpus::own_categories;
using corpus::reads_by_category_folders;

namespace {

constexpr std::string_view scan_parents[] = {"Software", "Projects", "git", "Developer", "code", "dev", "src"};
constexpr std::string_view fixed_child = "duzoza-agents";
constexpr std::string_view name_fragment = "duzoza";

bool is_folder_following_links(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace

bool looks_like_catalog(const std::filesystem::path& root)
{
    if (exists_following_links(root / "scripts" / "convert.sh"))
        return true;
    for (const auto& [slug, row] : bundled_division_meta())
        if (is_folder_following_links(root / slug))
            return true;
    // A catalog of its own categories says so in its divisions file.
    if (auto own = own_categories(root)) {
        for (const std::string& slug : *own)
            if (is_folder_following_links(root / slug))
                return true;
    }
    return false;
}

std::optional<CatalogCandidate> candidate_for(const std::filesystem::path& folder, std::string_view kind)
{
    CatalogCandidate candidate;
    candidate.path = path_text(folder);
    candidate.kind = std::string(kind);
    if (!looks_like_catalog(folder)) {
        // A collection cloned as it is holds no marker to look for: it is a
        // catalog when its build, the one choosing it would make, finds an
        // agent.
        if (kind != "userClone" || reads_by_category_folders(folder))
            return std::nullopt;
        const Corpus corpus = build_from_folders(folder, std::string(default_version), 1);
        if (corpus.index.empty())
            return std::nullopt;
        candidate.has_git = has_git_dir(folder);
        candidate.agent_count = static_cast<std::uint32_t>(corpus.index.size());
        return candidate;
    }
    candidate.has_git = has_git_dir(folder);

    std::uint32_t count = 0;
    for (const auto& slug : discover_categories(folder)) {
        auto usable = category_folder(folder, slug);
        if (!usable)
            continue;
        for_each_entry(*usable, [&](const std::filesystem::directory_entry& entry) {
            const std::filesystem::path& path = entry.path();
            // The entry's type plays no part: only its name is looked at.
            if (path.extension() == ".md" && path.filename() != "README.md")
                ++count;
            return true;
        });
    }
    candidate.agent_count = count;
    return candidate;
}

CatalogDetection detect_catalogs(CatalogScan scan)
{
    CatalogDetection detection;
    detection.git_available = git_available();
    detection.scanned = scan == CatalogScan::HomeFolders;

    std::set<std::string> seen;
    auto add = [&](std::optional<CatalogCandidate> candidate) {
        if (!candidate)
            return;
        if (!seen.insert(candidate->path).second)
            return;
        detection.candidates.push_back(std::move(*candidate));
    };

    std::filesystem::path home = home_dir();
    if (home.empty())
        return detection;
    add(candidate_for(home / managed_folder_name, "managed"));
    if (scan == CatalogScan::ManagedOnly)
        return detection;

    for (std::string_view name : scan_parents) {
        std::filesystem::path parent = home / name;
        add(candidate_for(parent / fixed_child, "userClone"));
        for_each_entry(parent, [&](const std::filesystem::directory_entry& entry) {
            const std::filesystem::path& path = entry.path();
            if (path.filename().string().find(name_fragment) != std::string::npos && is_folder_following_links(path))
                add(candidate_for(path, "userClone"));
            return true;
        });
    }
    return detection;
}

Result<std::filesystem::path> provision_managed(const CatalogRemotes& remotes)
{
    std::filesystem::path home = home_dir();
    if (home.empty())
        return fail(AppError::io("cannot resolve home directory"));
    std::filesystem::path destination = home / managed_folder_name;
    if (looks_like_catalog(destination))
        return destination;

    if (git_available() && is_empty_dir(destination)) {
        std::error_code probe;
        const bool existed = std::filesystem::exists(destination, probe);
        auto cloned = run_git(std::nullopt, {"clone", remotes.clone_url, path_text(destination)}, GitReach::Clone,
                              remotes.git_limits);
        if (!cloned) {
            // A clone ended at its deadline had no chance to clean up after
            // itself; what it left is half a checkout that later starts
            // would take for the catalog. Nothing of the user's was there.
            std::error_code ignored;
            if (!existed) {
                std::filesystem::remove_all(destination, ignored);
            } else {
                std::vector<std::filesystem::path> left;
                for_each_entry(destination, [&](const std::filesystem::directory_entry& entry) {
                    left.push_back(entry.path());
                    return true;
                });
                for (const auto& path : left)
                    std::filesystem::remove_all(path, ignored);
            }
            return fail(cloned.error());
        }
        return destination;
    }

    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error)
        return fail(AppError::io("create " + path_text(destination) + ": " + error.message()));
    auto archive = TRY(download_corpus_tarball(remotes));
    std::vector<std::string> slugs = categories_from_tarball(archive).value_or(bundled_division_slugs());
    auto files_lock = lock_catalog_files();
    auto written = TRY(extract_categories(archive, destination, slugs));
    if (written == 0)
        return fail(AppError::internal("provision: snapshot tarball contained no agent files"));
    return destination;
}

} // namespace duzoza::acquire
