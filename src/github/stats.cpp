#include "github/stats.hpp"

#include <chrono>
#include <system_error>

#include "github/json_fields.hpp"
#include "github/rest.hpp"
#include "util/fs.hpp"

namespace duzoza::github {
namespace {

namespace fs = std::filesystem;

Json optional_text(const std::optional<std::string>& value)
{
    return value.has_value() ? Json(*value) : Json(nullptr);
}

// Optional, nullable text: missing or null is none.
json::ReadResult<std::optional<std::string>> nullable_text(const detail::Fields& fields, std::string_view key)
{
    const auto found = fields.find(key);
    if (found == fields.end())
        return std::optional<std::string>();
    return json::read_optional_string(*found->second);
}

json::ReadResult<RepoStats> read_stats_node(const json::Node& node)
{
    auto fields =
        detail::known_fields(node,
                             {"owner", "repo", "stars", "forks", "openIssues", "lastReleaseTag", "lastReleaseDate",
                              "archived", "archivedAt", "licenseSpdx", "defaultBranch", "primaryLanguage"},
                             "RepoStats");
    if (!fields)
        return std::unexpected(fields.error());
    auto required = [&](std::string_view key) -> json::ReadResult<const json::Node*> {
        const auto found = fields->find(key);
        if (found == fields->end())
            return std::unexpected(json::missing_field(key, node));
        return found->second;
    };
    RepoStats stats;
#define DUZOZA_READ(target, key, reader)                                                                               \
    do {                                                                                                               \
        auto value = required(key);                                                                                    \
        if (!value)                                                                                                    \
            return std::unexpected(value.error());                                                                     \
        auto read = reader(**value);                                                                                   \
        if (!read)                                                                                                     \
            return std::unexpected(read.error());                                                                      \
        target = std::move(*read);                                                                                     \
    } while (false)
#define DUZOZA_READ_OPTIONAL(target, key)                                                                              \
    do {                                                                                                               \
        auto read = nullable_text(*fields, key);                                                                       \
        if (!read)                                                                                                     \
            return std::unexpected(read.error());                                                                      \
        target = std::move(*read);                                                                                     \
    } while (false)
    DUZOZA_READ(stats.owner, "owner", json::read_string);
    DUZOZA_READ(stats.repo, "repo", json::read_string);
    DUZOZA_READ(stats.stars, "stars", json::read_u32);
    DUZOZA_READ(stats.forks, "forks", json::read_u32);
    DUZOZA_READ(stats.open_issues, "openIssues", json::read_u32);
    DUZOZA_READ_OPTIONAL(stats.last_release_tag, "lastReleaseTag");
    DUZOZA_READ_OPTIONAL(stats.last_release_date, "lastReleaseDate");
    DUZOZA_READ(stats.archived, "archived", json::read_bool);
    DUZOZA_READ_OPTIONAL(stats.archived_at, "archivedAt");
    DUZOZA_READ_OPTIONAL(stats.license_spdx, "licenseSpdx");
    DUZOZA_READ(stats.default_branch, "defaultBranch", json::read_string);
    DUZOZA_READ_OPTIONAL(stats.primary_language, "primaryLanguage");
    return stats;
}

// The subset of the repository reply that is used; every key may be missing.
json::ReadResult<RepoStats> read_raw_repo(const json::Node& node, const GithubRepo& repo)
{
    auto fields = TRY(detail::known_fields(node,
                                           {"stargazers_count", "forks_count", "open_issues_count", "archived",
                                            "archived_at", "default_branch", "language", "license"},
                                           "RawRepo"));
    RepoStats stats;
    stats.owner = repo.owner;
    stats.repo = repo.repo;
    auto count = [&](std::string_view key, std::uint32_t& target) -> json::ReadResult<void> {
        const auto found = fields.find(key);
        if (found == fields.end())
            return {};
        auto value = TRY(json::read_u32(*found->second));
        target = value;
        return {};
    };
    TRY(count("stargazers_count", stats.stars));
    TRY(count("forks_count", stats.forks));
    TRY(count("open_issues_count", stats.open_issues));
    if (const auto found = fields.find("archived"); found != fields.end()) {
        auto value = TRY(json::read_bool(*found->second));
        stats.archived = value;
    }
    auto archived_at = TRY(nullable_text(fields, "archived_at"));
    stats.archived_at = std::move(archived_at);
    if (const auto found = fields.find("default_branch"); found != fields.end()) {
        auto value = TRY(json::read_string(*found->second));
        stats.default_branch = std::move(value);
    }
    auto language = TRY(nullable_text(fields, "language"));
    stats.primary_language = std::move(language);
    if (const auto found = fields.find("license"); found != fields.end() && !found->second->is_null()) {
        auto license = TRY(detail::known_fields(*found->second, {"spdx_id"}, "RawLicense"));
        auto spdx = TRY(nullable_text(license, "spdx_id"));
        stats.license_spdx = std::move(spdx);
    }
    return stats;
}

// Text with "" when missing (the release's tag, a tag's name).
json::ReadResult<std::string> text_or_empty(const detail::Fields& fields, std::string_view key)
{
    const auto found = fields.find(key);
    if (found == fields.end())
        return std::string();
    return json::read_string(*found->second);
}

http::ReceiveOptions release_receive()
{
    http::ReceiveOptions receive;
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
    if (sent.error().stage == http::Failure::Stage::Body)
        return std::string();
    return std::nullopt;
}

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
    Json value = Json::object();
    value["owner"] = stats.owner;
    value["repo"] = stats.repo;
    value["stars"] = stats.stars;
    value["forks"] = stats.forks;
    value["openIssues"] = stats.open_issues;
    value["lastReleaseTag"] = optional_text(stats.last_release_tag);
    value["lastReleaseDate"] = optional_text(stats.last_release_date);
    value["archived"] = stats.archived;
    value["archivedAt"] = optional_text(stats.archived_at);
    value["licenseSpdx"] = optional_text(stats.license_spdx);
    value["defaultBranch"] = stats.default_branch;
    value["primaryLanguage"] = optional_text(stats.primary_language);
    return value;
}

std::string stats_text(const RepoStats& stats)
{
    return dump_compact(to_json(stats));
}

std::expected<RepoStats, std::string> parse_repo_stats(std::string_view bytes)
{
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    auto stats = read_stats_node(*node);
    if (!stats)
        return std::unexpected(stats.error().text());
    return std::move(*stats);
}

fs::path cache_path_for(const fs::path& dir, const GithubRepo& repo)
{
    return dir / (repo.owner + "__" + repo.repo + ".json");
}

Result<std::optional<RepoStats>> read_fresh_cache(const fs::path& path, const GithubRepo& repo)
{
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory)
            return std::optional<RepoStats>();
        return fail(AppError::io("stat " + path_text(path) + ": " + error.message()));
    }
    if (!fs::exists(status))
        return std::optional<RepoStats>();
    const auto modified = fs::last_write_time(path, error);
    if (error)
        return std::optional<RepoStats>();

    const auto now = fs::file_time_type::clock::now();
    const auto age = modified > now ? fs::file_time_type::duration::zero() : now - modified;
    if (std::chrono::duration_cast<std::chrono::seconds>(age).count() > cache_ttl_seconds) {
        return std::optional<RepoStats>();
    }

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

std::optional<std::pair<std::string, std::optional<std::string>>>
fetch_latest_release(const http::Client& client, const Endpoints& endpoints, const GithubRepo& repo,
                     const std::optional<Token>& token)
{
    const std::string base = endpoints.api_base + "/repos/" + repo.owner + "/" + repo.repo;
    const SendResult latest = send_with_optional_auth(client, base + "/releases/latest", token, release_receive());
    const auto status = release_status(latest);
    if (!status.has_value())
        return std::nullopt;

    if (*status >= 200 && *status <= 299) {
        const auto body = release_body(latest);
        if (!body.has_value())
            return std::nullopt;
        auto node = json::parse_node(*body);
        if (!node)
            return std::nullopt;
        auto fields = detail::known_fields(*node, {"tag_name", "published_at"}, "RawRelease");
        if (!fields)
            return std::nullopt;
        auto tag = text_or_empty(*fields, "tag_name");
        auto date = nullable_text(*fields, "published_at");
        if (!tag || !date || tag->empty())
            return std::nullopt;
        return std::make_pair(std::move(*tag), std::move(*date));
    }
    if (*status != 404)
        return std::nullopt;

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
    for (const auto& item : node->items) {
        auto fields = detail::known_fields(item, {"name"}, "RawTag");
        if (!fields)
            return std::nullopt;
        auto name = text_or_empty(*fields, "name");
        if (!name)
            return std::nullopt;
        if (!first.has_value())
            first = std::move(*name);
    }
    if (!first.has_value() || first->empty())
        return std::nullopt;
    return std::make_pair(std::move(*first), std::optional<std::string>());
}

Result<void> write_cache(const fs::path& path, const RepoStats& stats)
{
    const fs::path folder = path.parent_path();
    std::error_code error;
    (void)fs::status(folder, error);
    if (error) {
        fs::create_directories(folder, error);
        if (error)
            return fail(AppError::io("create " + path_text(folder) + ": " + error.message()));
    }
    const std::string bytes = stats_text(stats);
    if (bytes.size() > stats_cap) {
        return fail(AppError::internal("serialized stats " + std::to_string(bytes.size()) + " exceeds cap"));
    }
    return atomic_write(path, bytes);
}

Result<std::optional<RepoStats>> fetch_repo_stats(const http::Client& client, const Endpoints& endpoints,
                                                  const GithubRepo& repo, const std::optional<Token>& token,
                                                  const fs::path& dir)
{
    const fs::path path = cache_path_for(dir, repo);
    auto cached = TRY(read_fresh_cache(path, repo));
    if (cached.has_value())
        return cached;

    const std::string url = endpoints.api_base + "/repos/" + repo.owner + "/" + repo.repo;
    http::ReceiveOptions receive;
    receive.want_body = [](const http::ResponseHead& head) { return head.status == 200; };
    receive.cap = http::BodyCap{stats_cap, true, [url](std::uint64_t length) {
                                    return AppError::network(url, "body length " + std::to_string(length) +
                                                                      " exceeds " + std::to_string(stats_cap));
                                }};
    auto sent = send_with_optional_auth(client, url, token, receive);
    if (!sent)
        return fail(sent.error().error);
    const long status = sent->status();
    if (status == 404)
        return std::optional<RepoStats>();
    if (status == 403)
        return fail(maybe_rate_limited(sent->head, url));
    if (status != 200)
        return fail(AppError::http_status(url, static_cast<std::uint16_t>(status)));

    const std::string& body = sent->body;
    auto node = json::parse_node(body);
    if (!node)
        return fail(detail::json_parse_error(url, node.error(), body));
    auto stats = read_raw_repo(*node, repo);
    if (!stats)
        return fail(detail::json_parse_error(url, stats.error(), body));

    if (auto release = fetch_latest_release(client, endpoints, repo, token)) {
        stats->last_release_tag = std::move(release->first);
        stats->last_release_date = std::move(release->second);
    }
    (void)write_cache(path, *stats);
    return std::optional<RepoStats>(std::move(*stats));
}

} // namespace duzoza::github
