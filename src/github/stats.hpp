// Repository statistics: a small record of public facts about a repository,
// fetched from the REST API and kept in a file cache for 24 hours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "error/app_error.hpp"
#include "github/config.hpp"
#include "github/token.hpp"
#include "github/url.hpp"
#include "http/client.hpp"
#include "util/json.hpp"

namespace duzoza::github {

struct RepoStats {
    std::string owner;
    std::string repo;
    std::uint32_t stars = 0;
    std::uint32_t forks = 0;
    std::uint32_t open_issues = 0;
    std::optional<std::string> last_release_tag;
    std::optional<std::string> last_release_date;
    bool archived = false;
    std::optional<std::string> archived_at;
    std::optional<std::string> license_spdx;
    std::string default_branch;
    std::optional<std::string> primary_language;

    bool operator==(const RepoStats&) const = default;
};

// Keys in declaration order, camelCase, absent values as null.
Json to_json(const RepoStats& stats);
// The compact text of the reply and of a cache file.
std::string stats_text(const RepoStats& stats);
// Reads a cache file's bytes ("struct RepoStats" in messages).
std::expected<RepoStats, std::string> parse_repo_stats(std::string_view bytes);

inline constexpr std::uint64_t stats_cap = 1'048'576;
inline constexpr std::int64_t cache_ttl_seconds = 86'400;

// <dir>/<owner>__<repo>.json. The name alone does not tell ("a","b__c") from
// ("a__b","c"): the record's own owner and repo decide (read_fresh_cache).
std::filesystem::path cache_path_for(const std::filesystem::path& dir, const GithubRepo& repo);

// The record of a fresh (at most 24 hours old, or dated ahead), readable
// cache file for `repo`, or none. A record of another repository is a miss.
// Io "stat {}: {}" only when the metadata cannot be read for another reason
// than absence.
Result<std::optional<RepoStats>> read_fresh_cache(const std::filesystem::path& path, const GithubRepo& repo);

// The latest release (tag, date), else the first tag's name; never fails.
std::optional<std::pair<std::string, std::optional<std::string>>>
fetch_latest_release(const http::Client& client, const Endpoints& endpoints, const GithubRepo& repo,
                     const std::optional<Token>& token);

// Stores a record in the cache (folder created as needed).
Result<void> write_cache(const std::filesystem::path& path, const RepoStats& stats);

// Cache lookup, then the repository and release requests, then the cache
// write. None for a 404.
Result<std::optional<RepoStats>> fetch_repo_stats(const http::Client& client, const Endpoints& endpoints,
                                                  const GithubRepo& repo, const std::optional<Token>& token,
                                                  const std::filesystem::path& dir);

} // namespace duzoza::github
