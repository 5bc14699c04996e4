/*
 * Answers a request for repository statistics from a cache file when it is fresh, and otherwise
 * from GitHub. A fetch reads the repository record first, then looks for a release or tag name,
 * and stores the combined record for the next call. One field table serves both writing and
 * reading the cache, while separate tables map GitHub's reply keys. Trouble with the repository
 * request is reported to the caller, whereas trouble with the release lookup or the cache write
 * only costs that extra. No state is kept in memory between calls.
 */
#include "github/stats.hpp"

#include <chrono>
#include <system_error>

#include "github/json_parse_error.hpp"
#include "github/rest.hpp"
#include "util/fs.hpp"
#include "util/json_record.hpp"

namespace duzoza::github {
namespace {

namespace fs = std::filesystem;

// The cache file's record; the texts that may be unknown are nullable.
constexpr json::Field<RepoStats> stats_fields[] = {
    json::field<&RepoStats::owner>("owner"),
    json::field<&RepoStats::repo>("repo"),
    json::field<&RepoStats::stars>("stars"),
    json::field<&RepoStats::forks>("forks"),
    json::field<&RepoStats::open_issues>("openIssues"),
    json::field<&RepoStats::last_release_tag>("lastReleaseTag", json::Optional),
    json::field<&RepoStats::last_release_date>("lastReleaseDate", json::Optional),
    json::field<&RepoStats::archived>("archived"),
    json::field<&RepoStats::archived_at>("archivedAt", json::Optional),
    json::field<&RepoStats::license_spdx>("licenseSpdx", json::Optional),
    json::field<&RepoStats::default_branch>("defaultBranch"),
    json::field<&RepoStats::primary_language>("primaryLanguage", json::Optional),
};
// Stops the build when the table does not cover the record, so a new member of RepoStats needs an
// entry here too.
static_assert(json::writes_every_field(stats_fields));

// Wraps the table in a plain function so that read_document can take it as its reader.
json::ReadResult<RepoStats> read_stats_node(const json::Node& node)
{
    return json::read_record(node, stats_fields, "struct RepoStats");
}

struct RawLicense {
    std::optional<std::string> spdx_id;
};
constexpr json::Field<RawLicense> license_fields[] = {
    json::field<&RawLicense::spdx_id>("spdx_id", json::Optional),
};

// A null licence is none.
json::ReadResult<std::optional<std::string>> read_license(const json::Node& node)
{
    if (node.is_null())
        return std::optional<std::string>();
    auto license = TRY(json::read_record(node, license_fields, "struct RawLicense"));
    return std::move(license.spdx_id);
}

// The subset of the repository reply that is used; every key may be missing.
constexpr json::Field<RepoStats> raw_repo_fields[] = {
    json::field<&RepoStats::stars>("stargazers_count", json::Optional),
    json::field<&RepoStats::forks>("forks_count", json::Optional),
    json::field<&RepoStats::open_issues>("open_issues_count", json::Optional),
    json::field<&RepoStats::archived>("archived", json::Optional),
    json::field<&RepoStats::archived_at>("archived_at", json::Optional),
    json::field<&RepoStats::default_branch>("default_branch", json::Optional),
    json::field<&RepoStats::primary_language>("language", json::Optional),
    json::field<&RepoStats::license_spdx, read_license>("license", json::Optional),
};

// Owner and name come from the request, not from the reply, because the cache check later compares
// them with the requested ones. The reply table has no entry for either, so reading cannot
// overwrite them. Counts missing from the reply stay 0.
json::ReadResult<RepoStats> read_raw_repo(const json::Node& node, const GithubRepo& repo)
{
    RepoStats stats;
    stats.owner = repo.owner;
    stats.repo = repo.repo;
    return json::read_record(node, raw_repo_fields, "struct RawRepo", std::move(stats));
}

// A release's tag and a tag's name read as "" when missing.
struct RawRelease {
    // An empty tag name makes fetch_latest_release answer none.
    std::string tag_name;
    std::optional<std::string> published_at;
};
constexpr json::Field<RawRelease> release_fields[] = {
    json::field<&RawRelease::tag_name>("tag_name", json::Optional),
    json::field<&RawRelease::published_at>("published_at", json::Optional),
};

struct RawTag {
    std::string name;
};
constexpr json::Field<RawTag> tag_fields[] = {
    json::field<&RawTag::name>("name", json::Optional),
};

http::ReceiveOptions release_receive()
{
    http::ReceiveOptions receive;
    // Bodies are wanted for success replies only; a 404 from the release lookup is judged by its
    // status alone.
    receive.want_body = [](const http::ResponseHead& head) { return head.status >= 200 && head.status < 300; };
    // Only the length read counts here, not a declared one.
    receive.cap = http::BodyCap{stats_cap, false, {}};
    return receive;
}

// A body read for the release lookups: a failed read counts as empty; over
// the cap gives none.
std::optional<std::string> release_body(const SendResult& sent)
{
    if (sent)
        return sent->body;
    // The empty text then fails JSON parsing in fetch_latest_release, so a broken read ends as no
    // release instead of an error.
    if (sent.error().stage == http::Failure::Stage::Body)
        return std::string();
    return std::nullopt;
}

// Gives the status even when the body broke off, since the head had arrived by then. A request
// that got no reply, or a body over the cap, has no usable status and ends the lookup.
std::optional<long> release_status(const SendResult& sent)
{
    if (sent)
        return sent->status();
    if (sent.error().stage == http::Failure::Stage::Body && sent.error().head.has_value()) {
        return sent.error().head->status;
    }
    return std::nullopt;
}

} // namespace

Json to_json(const RepoStats& stats)
{
    return json::to_object(stats_fields, stats);
}

// write_cache stores exactly this text, and parse_repo_stats reads it back.
std::string stats_text(const RepoStats& stats)
{
    return dump_compact(to_json(stats));
}

std::expected<RepoStats, std::string> parse_repo_stats(std::string_view bytes)
{
    return json::read_document(bytes, read_stats_node);
}

fs::path cache_path_for(const fs::path& dir, const GithubRepo& repo)
{
    return dir / (repo.owner + "__" + repo.repo + ".json");
}

// Most trouble counts as a miss, so that the caller fetches anew and replaces the file. The checks
// run from cheap to costly: metadata, age, content, and last the identity of the record.
Result<std::optional<RepoStats>> read_fresh_cache(const fs::path& path, const GithubRepo& repo)
{
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) {
        // Absence is the normal first-time case. Other errors, such as a folder that may not be
        // searched, are reported.
        if (error == std::errc::no_such_file_or_directory)
            return std::optional<RepoStats>();
        return fail(AppError::io("stat " + path_text(path) + ": " + error.message()));
    }
    // Absence may also show as a status without an error code.
    if (!fs::exists(status))
        return std::optional<RepoStats>();
    const auto modified = fs::last_write_time(path, error);
    // The file can vanish between the two calls; that too is a miss.
    if (error)
        return std::optional<RepoStats>();

    const auto now = fs::file_time_type::clock::now();
    // A time in the future, as after a clock change, counts as age zero instead of giving a
    // negative age.
    const auto age = modified > now ? fs::file_time_type::duration::zero() : now - modified;
    // The cast drops fractions, so an age of 86400.9 seconds still counts as 86400 and is fresh;
    // 86401 is stale.
    if (std::chrono::duration_cast<std::chrono::seconds>(age).count() > cache_ttl_seconds) {
        return std::optional<RepoStats>();
    }

    // The cap limits how much of a damaged or foreign file is taken in; a failed read is a miss.
    auto bytes = read_capped(path, stats_cap);
    if (!bytes)
        return std::optional<RepoStats>();
    auto stats = parse_repo_stats(*bytes);
    if (!stats)
        return std::optional<RepoStats>();
    // Two repositories can share a file name; a record of the other one is
    // no answer for this one.
    if (stats->owner != repo.owner || stats->repo != repo.repo)
        return std::optional<RepoStats>();
    return std::optional<RepoStats>(std::move(*stats));
}

// Asks for the latest release and falls back to the tag list only on a 404. Each failure on the
// way gives none, so the caller needs no error handling here.
std::optional<std::pair<std::string, std::optional<std::string>>>
fetch_latest_release(const http::Client& client, const Endpoints& endpoints, const GithubRepo& repo,
                     const std::optional<Token>& token)
{
    const std::string base = endpoints.api_base + "/repos/" + repo.owner + "/" + repo.repo;
    const SendResult latest = send_with_optional_auth(client, base + "/releases/latest", token, release_receive());
    const auto status = release_status(latest);
    if (!status.has_value())
        return std::nullopt;

    // A success reply settles the matter: if its record is unreadable or has no tag name, the tags
    // are not tried.
    if (*status >= 200 && *status <= 299) {
        const auto body = release_body(latest);
        if (!body.has_value())
            return std::nullopt;
        auto node = json::parse_node(*body);
        if (!node)
            return std::nullopt;
        auto release = json::read_record(*node, release_fields, "struct RawRelease");
        if (!release || release->tag_name.empty())
            return std::nullopt;
        return std::make_pair(std::move(release->tag_name), std::move(release->published_at));
    }
    // GitHub answers 404 here when a repository has no published release. Other statuses, such as
    // 403 or 500, say nothing about releases, so no second request is made.
    if (*status != 404)
        return std::nullopt;

    // Only the first tag is used, so the page is limited to one entry.
    const SendResult tags = send_with_optional_auth(client, base + "/tags?per_page=1", token, release_receive());
    const auto tags_status = release_status(tags);
    if (!tags_status.has_value() || *tags_status < 200 || *tags_status > 299)
        return std::nullopt;
    const auto body = release_body(tags);
    if (!body.has_value())
        return std::nullopt;
    auto node = json::parse_node(*body);
    if (!node || !node->is_array())
        return std::nullopt;
    std::optional<std::string> first;
    // Each item must be readable, even those after the first; one bad item discards the answer. An
    // empty list leaves `first` unset, which gives none below.
    for (const auto& item : node->items) {
        auto tag = json::read_record(item, tag_fields, "struct RawTag");
        if (!tag)
            return std::nullopt;
        if (!first.has_value())
            first = std::move(tag->name);
    }
    if (!first.has_value() || first->empty())
        return std::nullopt;
    // The date stays empty because only the name is read from a tag.
    return std::make_pair(std::move(*first), std::optional<std::string>());
}

Result<void> write_cache(const fs::path& path, const RepoStats& stats)
{
    const fs::path folder = path.parent_path();
    std::error_code error;
    (void)fs::status(folder, error);
    if (error) {
        // Creates missing parent folders as well. It is reached only when the folder's status
        // could not be read.
        fs::create_directories(folder, error);
        if (error)
            return fail(AppError::io("create " + path_text(folder) + ": " + error.message()));
    }
    const std::string bytes = stats_text(stats);
    // The same limit applies when reading, so a larger file would be written only to be refused
    // later. Exactly 1048576 bytes still pass.
    if (bytes.size() > stats_cap) {
        return fail(AppError::internal("serialized stats " + std::to_string(bytes.size()) + " exceeds cap"));
    }
    return atomic_write(path, bytes);
}

// The client should be built for the same endpoints, because the addresses are formed from them
// here. The token is optional and is used for the repository and release requests alike.
Result<std::optional<RepoStats>> fetch_repo_stats(const http::Client& client, const Endpoints& endpoints,
                                                  const GithubRepo& repo, const std::optional<Token>& token,
                                                  const fs::path& dir)
{
    const fs::path path = cache_path_for(dir, repo);
    // A cache hit ends the call without network traffic. An unreadable file status ends it too, as
    // an error.
    auto cached = TRY(read_fresh_cache(path, repo));
    if (cached.has_value())
        return cached;

    const std::string url = endpoints.api_base + "/repos/" + repo.owner + "/" + repo.repo;
    http::ReceiveOptions receive;
    // Error replies are judged by status and head, so their bodies are not asked for.
    receive.want_body = [](const http::ResponseHead& head) { return head.status == 200; };
    // Here a declared length counts as well as the length read. The callback holds its own copy of
    // the address; a length of 2000000 gives "body length 2000000 exceeds 1048576".
    receive.cap = http::BodyCap{stats_cap, true, [url](std::uint64_t length) {
                                    return AppError::network(url, "body length " + std::to_string(length) +
                                                                      " exceeds " + std::to_string(stats_cap));
                                }};
    auto sent = send_with_optional_auth(client, url, token, receive);
    if (!sent)
        return fail(sent.error().error);
    const long status = sent->status();
    // This answer is not cached, so the next call asks GitHub again.
    if (status == 404)
        return std::optional<RepoStats>();
    // Must come before the general status check, which would hide a rate limit and its reset time
    // behind a plain 403.
    if (status == 403)
        return fail(maybe_rate_limited(sent->head, url));
    if (status != 200)
        return fail(AppError::http_status(url, static_cast<std::uint16_t>(status)));

    const std::string& body = sent->body;
    auto node = json::parse_node(body);
    // Both malformed JSON and a well-formed reply of the wrong shape, checked next, are reported
    // with the address and a piece of the body.
    if (!node)
        return fail(detail::json_parse_error(url, node.error(), body));
    auto stats = read_raw_repo(*node, repo);
    if (!stats)
        return fail(detail::json_parse_error(url, stats.error(), body));

    // Without a release the tag and date stay empty, and the record is still cached and returned.
    if (auto release = fetch_latest_release(client, endpoints, repo, token)) {
        stats->last_release_tag = std::move(release->first);
        stats->last_release_date = std::move(release->second);
    }
    (void)write_cache(path, *stats);
    // The record is moved out only after the cache write has used it. A failed write does not
    // change the answer.
    return std::optional<RepoStats>(std::move(*stats));
}

} // namespace duzoza::github
