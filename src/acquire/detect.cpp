#include "acquire/detect.hpp"

#include <cerrno>
#include <cstdio>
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
#include "util/text.hpp"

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

namespace {

// Whether `folder` holds nothing but the ".git" folder of a repository
// without a commit: what a clone made straight into the folder left when the
// program was killed before it ended (earlier versions cloned so). Nothing of
// the user's can be in it. The repository is named outright, so that git
// never looks for one in the folders above.
bool holds_only_a_repository_without_commits(const std::filesystem::path& folder)
{
    bool git_folder = false;
    bool other = false;
    for_each_entry(folder, [&](const std::filesystem::directory_entry& entry) {
        std::error_code error;
        if (entry.path().filename() == ".git" && entry.is_directory(error) && !entry.is_symlink(error))
            git_folder = true;
        else
            other = true;
        return !other;
    });
    if (!git_folder || other)
        return false;
    return !run_git(std::nullopt,
                    {"--git-dir=" + path_text(folder / ".git"), "rev-parse", "--verify", "--quiet", "HEAD"});
}

// Clones into a folder of ours beside `destination` and moves it there once
// the clone is complete, so a clone ended by a crash or a logout leaves no
// half checkout at the destination for later provisions to take for one;
// only its temporary folder, which a later provision sweeps once it is older
// than any clone may take (the clone deadline is minutes, the sweep's age an
// hour).
Result<std::filesystem::path> clone_into_place(const std::filesystem::path& destination, const CatalogRemotes& remotes)
{
    const std::filesystem::path parent = destination.parent_path();
    sweep_stale_temp_files(parent);
    const std::filesystem::path staging = parent / temp_name();
    const auto discard = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
    };
    auto cloned =
        run_git(std::nullopt, {"clone", remotes.clone_url, path_text(staging)}, GitReach::Clone, remotes.git_limits);
    if (!cloned) {
        // A clone ended at its deadline had no chance to clean up after itself.
        discard();
        return fail(cloned.error());
    }
    // rename(2) replaces an empty folder in one step; one that was filled
    // meanwhile fails it and is left as it is.
    if (::rename(staging.c_str(), destination.c_str()) != 0) {
        const int cause = errno;
        discard();
        return fail(
            AppError::io("rename " + path_text(staging) + " -> " + path_text(destination) + ": " + errno_text(cause)));
    }
    sync_folder_of(destination);
    return destination;
}

} // namespace

Result<std::filesystem::path> provision_managed(const CatalogRemotes& remotes)
{
    std::filesystem::path home = home_dir();
    if (home.empty())
        return fail(AppError::io("cannot resolve home directory"));
    std::filesystem::path destination = home / managed_folder_name;
    if (looks_like_catalog(destination))
        return destination;

    if (git_available()) {
        if (holds_only_a_repository_without_commits(destination)) {
            std::error_code ignored;
            std::filesystem::remove_all(destination / ".git", ignored);
        }
        if (is_empty_dir(destination))
            return clone_into_place(destination, remotes);
    }

    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error)
        return fail(AppError::io("create " + path_text(destination) + ": " + error.message()));
    auto archive = TRY(download_corpus_tarball(remotes));
    std::vector<std::string> slugs = categories_from_tarball(archive).value_or(bundled_division_slugs());
    auto files_lock = lock_catalog_files();
    auto unpacked = TRY(extract_categories(archive, destination, slugs));
    if (unpacked.written == 0)
        return fail(AppError::internal("provision: snapshot tarball contained no agent files"));
    return destination;
}

} // namespace duzoza::acquire
