#include "acquire/commands.hpp"

#include <mutex>

#include "acquire/detect.hpp"
#include "acquire/git.hpp"
#include "acquire/refresh.hpp"
#include "corpus/catalog.hpp"
#include "corpus/resolve.hpp"
#include "github/url.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace duzoza::acquire {

namespace {

constexpr std::string_view refresh_busy = "corpus refresh already in progress";

std::string trimmed(std::string_view text)
{
    return std::string(trim_white_space(text));
}

bool is_git_checkout(const std::filesystem::path& root)
{
    return corpus::has_git_dir(root) && git_available();
}

std::vector<std::string> in_root(const std::string& root, std::initializer_list<std::string> arguments)
{
    std::vector<std::string> all = {"-C", root};
    all.insert(all.end(), arguments);
    return all;
}

// How many skipped files a refusal names; the rest are counted.
constexpr std::size_t k_named_skips = 3;

// "N files skipped (a: why; b: why; c: why; and 2 more)".
std::string skipped_summary(const std::vector<SkippedFile>& skipped)
{
    std::string summary = std::to_string(skipped.size()) + (skipped.size() == 1 ? " file" : " files") + " skipped (";
    for (std::size_t at = 0; at < std::min(skipped.size(), k_named_skips); ++at)
        summary += (at > 0 ? "; " : "") + skipped[at].path + ": " + skipped[at].reason;
    if (skipped.size() > k_named_skips)
        summary += "; and " + std::to_string(skipped.size() - k_named_skips) + " more";
    return summary + ")";
}

AppError no_agents_error(std::string_view path, const std::vector<SkippedFile>& skipped)
{
    std::string message = std::string(path) + " holds no agent this program can read";
    if (skipped.empty())
        return AppError::invalid_argument(message + " (no agent files in its category folders)");
    return AppError::invalid_argument(message + ": " + skipped_summary(skipped));
}

// A user's clone is read for what it holds, so its refusal says what was
// looked for, and then what was passed over of it.
AppError no_agent_files_error(std::string_view path, const std::vector<SkippedFile>& skipped)
{
    std::string message =
        std::string(path) + " holds no agent files: Markdown files with a name and a description in their frontmatter";
    if (skipped.empty())
        return AppError::invalid_argument(message);
    return AppError::invalid_argument(message + "; " + skipped_summary(skipped));
}

} // namespace

Result<Json> corpus_refresh(AppState& state, const std::filesystem::path& resource_dir, const CatalogRemotes& remotes)
{
    TRY(state.require_network("corpus_refresh"));
    std::unique_lock guard = state.try_lock_refresh();
    if (!guard.owns_lock())
        return fail(AppError::invalid_argument(std::string(refresh_busy)));

    auto app_data = TRY(corpus::app_data_dir(state));
    TRY(refresh(app_data, remotes));
    auto corpus = TRY(corpus::activate(state, resource_dir));
    return to_json(corpus->meta());
}

Result<Json> catalog_pull(AppState& state, const std::filesystem::path& resource_dir, const CatalogRemotes& remotes)
{
    TRY(state.require_network("catalog_pull"));
    auto app_data = TRY(corpus::app_data_dir(state));
    CatalogSource source = corpus::load_catalog_source(app_data);
    if (source.kind == CatalogSource::Kind::UserClone && !source.manage)
        return fail(AppError::invalid_argument("catalog source is read-only (manage-with-permission is off)"));
    std::filesystem::path root = corpus::catalog_root(app_data, source);

    if (is_git_checkout(root)) {
        TRY(GitSteps(GitReach::Network, remotes.git_limits).run(in_root(path_text(root), {"pull", "--ff-only"})));
        auto meta = TRY(corpus::rebuild_corpus(state, resource_dir));
        return to_json(meta);
    }

    // The archive road writes the same files as corpus_refresh, so it takes
    // the same guard: two unpackings into one root never overlap.
    std::unique_lock guard = state.try_lock_refresh();
    if (!guard.owns_lock())
        return fail(AppError::invalid_argument(std::string(refresh_busy)));
    TRY(refresh(app_data, remotes));
    auto meta = TRY(corpus::rebuild_corpus(state, resource_dir));
    return to_json(meta);
}

Result<Json> catalog_check_updates(AppState& state, const std::filesystem::path& /*resource_dir*/,
                                   const CatalogRemotes& remotes)
{
    TRY(state.require_network("catalog_check_updates"));
    auto app_data = TRY(corpus::app_data_dir(state));
    std::filesystem::path root = corpus::catalog_root(app_data, corpus::load_catalog_source(app_data));

    CatalogUpdateCheck check;
    if (!is_git_checkout(root))
        return to_json(check);
    check.is_git = true;
    std::string root_text = path_text(root);

    // One deadline for every step: in a partial clone the diffs fetch the
    // objects they lack, and a remote that stalls then leaves the change
    // summary unknown ("" and 0) instead of the command waiting.
    GitSteps steps(GitReach::Network, remotes.git_limits);
    TRY(steps.run(in_root(root_text, {"fetch", "--quiet"})));

    // No upstream or a detached checkout fails the count: both stay 0.
    if (auto counts = steps.run(in_root(root_text, {"rev-list", "--left-right", "--count", "HEAD...@{u}"}))) {
        auto words = split_ascii_white_space(*counts);
        check.ahead = words.size() > 0 ? parse_u32_decimal(words[0]).value_or(0) : 0;
        check.behind = words.size() > 1 ? parse_u32_decimal(words[1]).value_or(0) : 0;
    }
    if (check.behind > 0) {
        if (auto stat = steps.run(in_root(root_text, {"diff", "--stat", "HEAD..@{u}"})))
            check.diffstat = std::move(*stat);
        if (auto names = steps.run(in_root(root_text, {"diff", "--name-only", "HEAD..@{u}"})))
            check.changed_files = count_non_blank_lines(*names);
    }
    check.up_to_date = check.behind == 0;
    return to_json(check);
}

Result<Json> catalog_status(AppState& state, const std::filesystem::path& resource_dir)
{
    auto app_data = TRY(corpus::app_data_dir(state));
    CatalogSource source = corpus::load_catalog_source(app_data);
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    CorpusMeta meta = corpus->meta();
    std::filesystem::path root = corpus::catalog_root(app_data, source);

    CatalogStatus status;
    status.source = source;
    status.is_git = is_git_checkout(root);
    if (status.is_git) {
        std::string root_text = path_text(root);
        if (auto branch = run_git(std::nullopt, in_root(root_text, {"rev-parse", "--abbrev-ref", "HEAD"})))
            status.branch = trimmed(*branch);
        if (auto commit = run_git(std::nullopt, in_root(root_text, {"rev-parse", "--short", "HEAD"})))
            status.commit = trimmed(*commit);
        if (auto last = run_git(std::nullopt, in_root(root_text, {"log", "-1", "--format=%s%x1f%cI"}))) {
            std::string line = trimmed(*last);
            std::size_t separator = line.find('\x1f');
            if (separator == std::string::npos) {
                status.last_commit_subject = line;
            } else {
                status.last_commit_subject = line.substr(0, separator);
                status.last_commit_date = trimmed(std::string_view(line).substr(separator + 1));
            }
        }
        if (auto porcelain = run_git(std::nullopt, in_root(root_text, {"status", "--porcelain"})))
            status.dirty_count = count_non_blank_lines(*porcelain);
        if (auto remote = run_git(std::nullopt, in_root(root_text, {"remote", "get-url", "origin"}))) {
            // A token in the remote address stays out of the record.
            std::string address = redact_url_credentials(trimmed(*remote));
            if (!address.empty()) {
                status.remote_url = address;
                if (auto repo = github::extract_github_repo(address))
                    status.repo_slug = repo->owner + "/" + repo->repo;
            }
        }
    }
    if (source.kind != CatalogSource::Kind::Bundled)
        status.root = path_text(root);
    status.version = meta.version;
    status.fetched_at = meta.fetched_at;
    status.agent_count = static_cast<std::uint32_t>(corpus->index.size());
    status.skipped = corpus->skipped;
    status.divisions_error = corpus->divisions_error;
    return to_json(status);
}

Result<Json> catalog_provision_managed(AppState& state, const std::filesystem::path& resource_dir,
                                       const CatalogRemotes& remotes)
{
    TRY(state.require_network("catalog_provision_managed"));
    auto destination = TRY(provision_managed(remotes));
    auto corpus = TRY(corpus::activate(state, resource_dir, {CatalogSource::managed(path_text(destination)), {}}));
    return to_json(corpus->meta());
}

Result<Json> catalog_source_get(AppState& state)
{
    auto app_data = TRY(corpus::app_data_dir(state));
    return to_json(corpus::load_catalog_source(app_data));
}

Result<Json> catalog_configured(AppState& state)
{
    auto app_data = TRY(corpus::app_data_dir(state));
    return Json(corpus::catalog_source_exists(app_data));
}

Result<Json> catalog_source_set(AppState& state, const std::filesystem::path& resource_dir, const CatalogSource& source)
{
    if (source.kind != CatalogSource::Kind::Bundled) {
        // A relative path would be resolved against whatever the working
        // folder of the process happens to be, now and at every later start.
        std::filesystem::path path(source.path);
        if (!path.is_absolute())
            return fail(AppError::invalid_argument("catalog path is not absolute: " + source.path));
        std::error_code error;
        if (!std::filesystem::is_directory(path, error))
            return fail(AppError::invalid_argument("catalog path is not a directory: " + source.path));
        // A user's clone is a catalog when it holds an agent, which its
        // build below tells; a managed folder must look like the program's
        // catalog.
        if (source.kind == CatalogSource::Kind::Managed && !looks_like_catalog(path))
            return fail(AppError::invalid_argument(
                source.path + " doesn't look like an duzoza-agents catalog (no scripts/convert.sh or category dirs)"));
    }
    // The folder is built before it is chosen: one that gives no agent at
    // all is refused with what was wrong, and the catalog in use stays.
    corpus::Activation activation{source, {}};
    if (source.kind != CatalogSource::Kind::Bundled)
        activation.accept = [&source](const corpus::Corpus& corpus) -> Result<void> {
            if (!corpus.agents.empty())
                return {};
            return fail(source.kind == CatalogSource::Kind::UserClone
                            ? no_agent_files_error(source.path, corpus.skipped)
                            : no_agents_error(source.path, corpus.skipped));
        };
    auto corpus = TRY(corpus::activate(state, resource_dir, activation));
    return to_json(corpus->meta());
}

Result<Json> catalog_detect(AppState& /*state*/, const std::filesystem::path& /*resource_dir*/, bool scan)
{
    return to_json(detect_catalogs(scan ? CatalogScan::HomeFolders : CatalogScan::ManagedOnly));
}

} // namespace duzoza::acquire
