// Repository addresses: the owner and name of a GitHub repository read out of
// a web address (strict) or a git remote address (lenient). Pure functions:
// no file, network or shared state; an address that names no repository on
// the GitHub web host yields none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace duzoza::github {

// The host that serves repository pages; also the host of the device-flow
// sign-in addresses.
inline constexpr std::string_view web_host = "github.com";

struct GithubRepo {
    std::string owner;
    std::string repo;

    bool operator==(const GithubRepo&) const = default;
};

// 1 to 39 bytes of A-Z, a-z, 0-9, ".", "_", "-", not starting with "-" or
// "." (so "." and ".." are refused too).
bool is_valid_owner_or_repo(std::string_view name);

// The strict reader, for addresses a caller passes in: http(s)://github.com/
// owner/repo with an optional single ".git", trailing slashes, or a
// blob/tree page below it. No query, no fragment.
std::optional<GithubRepo> parse_github_url(std::string_view address);

// The lenient reader, for a git remote address: also accepts an address with
// further path segments, a query or a fragment, and repeated ".git" endings;
// the result is checked again by the strict reader. SSH forms yield none.
std::optional<GithubRepo> extract_github_repo(std::string_view address);

} // namespace duzoza::github
