// Acting on a repository for the signed-in user: star, unstar, ask whether
// starred, watch, unwatch, and file an issue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "github/config.hpp"
#include "github/token.hpp"
#include "github/url.hpp"
#include "http/client.hpp"
#include "util/json.hpp"

namespace duzoza::github {

inline constexpr std::size_t issue_title_cap = 256; // characters
inline constexpr std::size_t issue_body_cap = 65'536; // bytes
inline constexpr std::size_t issue_label_count_cap = 10;
inline constexpr std::size_t issue_label_length_cap = 50; // bytes
inline constexpr std::uint64_t action_reply_cap = 262'144;

struct CreatedIssue {
    std::uint32_t number = 0;
    std::string html_url;
};
Json to_json(const CreatedIssue& issue); // {"number", "htmlUrl"}

// The owner/name rule again, before any request: InvalidArgument
// "github repo failed re-validation: {}/{}".
Result<void> revalidate_repo(const GithubRepo& repo);

// Control characters but TAB dropped, white space trimmed; not empty, at most
// 256 characters.
Result<std::string> sanitise_title(std::string_view title);

// At most 10 labels, each 1 to 50 bytes of A-Z a-z 0-9 . / _ -.
Result<std::vector<std::string>> sanitise_labels(const std::vector<std::string>& labels);

// Whether an address is a plain https address on GitHub's web host, the only
// kind of issue address create_issue hands on: "https://github.com/" first,
// then printable ASCII without blanks or backslashes.
bool is_github_web_address(std::string_view address);

// The request operations: each revalidates the repository first. An issue
// reply whose html_url fails is_github_web_address is Internal "github
// create_issue returned an html_url that is not an https://github.com/
// address".
Result<void> star(const http::Client& client, const Endpoints& endpoints, const Token& token, const GithubRepo& repo);
Result<void> unstar(const http::Client& client, const Endpoints& endpoints, const Token& token, const GithubRepo& repo);
Result<bool> is_starred(const http::Client& client, const Endpoints& endpoints, const Token& token,
                        const GithubRepo& repo);
Result<void> watch(const http::Client& client, const Endpoints& endpoints, const Token& token, const GithubRepo& repo);
Result<void> unwatch(const http::Client& client, const Endpoints& endpoints, const Token& token,
                     const GithubRepo& repo);
Result<CreatedIssue> create_issue(const http::Client& client, const Endpoints& endpoints, const Token& token,
                                  const GithubRepo& repo, std::string_view title, std::string_view body,
                                  const std::vector<std::string>& labels);

} // namespace duzoza::github
