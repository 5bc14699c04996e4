/*
 * Checks two readers of GitHub addresses and the rule for a single name behind them. One table
 * drives both readers: a row holds an address with the answer expected from the strict reader and
 * from the lenient one, where std::nullopt stands for a refusal. The two agree on plain repository
 * addresses and on file or folder pages, and part where an address carries another page, a query,
 * a fragment or a doubled slash. Separate tests pin the 39-character limit and the characters a
 * name may hold.
 */
#include "github/url.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

using duzoza::github::extract_github_repo;
using duzoza::github::GithubRepo;
using duzoza::github::is_valid_owner_or_repo;
using duzoza::github::parse_github_url;

namespace {

struct Case {
    const char* address;
    std::optional<GithubRepo> strict;
    std::optional<GithubRepo> lenient;
};

GithubRepo r(const char* owner, const char* repo)
{
    return GithubRepo{owner, repo};
}

const std::string name39(39, 'a');
const std::string name40(40, 'a');

TEST(GithubUrl, StrictAndLenientReaders)
{
    // The path starts at the first slash after the host, so in o@x/r the @ belongs to the owner
    // name and is refused, while user information before the host is dropped up to its last @. The
    // .git ending is case-sensitive and comes off once, so r.git.git gives r.git; with ?x=1 behind
    // it the lenient answer is r instead.
    const Case cases[] = {
        // Plain forms, case of scheme and host ignored, owner and repo kept.
        {"https://github.com/owner/repo", r("owner", "repo"), r("owner", "repo")},
        {"  https://github.com/Owner/Repo \n", r("Owner", "Repo"), r("Owner", "Repo")},
        {"HTTPS://GitHub.COM/o/r", r("o", "r"), r("o", "r")},
        {"http://github.com/o/r", r("o", "r"), r("o", "r")},
        {"\xE2\x80\x83https://github.com/o/r\xE3\x80\x80", r("o", "r"), r("o", "r")}, // Unicode blanks
        // Trailing slashes and ".git".
        {"https://github.com/o/r/", r("o", "r"), r("o", "r")},
        {"https://github.com/o/r///", r("o", "r"), r("o", "r")},
        {"https://github.com/o/r.git", r("o", "r"), r("o", "r")},
        {"https://github.com/o/r.GIT", r("o", "r.GIT"), r("o", "r.GIT")},
        {"https://github.com/o/r.git.git", r("o", "r.git"), r("o", "r.git")},
        {"https://github.com/o/r.git/", r("o", "r"), r("o", "r")},
        // Port and user information are ignored.
        {"https://user:pw@github.com:443/o/r", r("o", "r"), r("o", "r")},
        {"https://a@b@github.com/o/r", r("o", "r"), r("o", "r")},
        // File and folder pages.
        {"https://github.com/o/r/blob/main/README.md", r("o", "r"), r("o", "r")},
        {"https://github.com/o/r/TREE/main/src", r("o", "r"), r("o", "r")},
        // Strict refuses, lenient reads.
        {"https://github.com/o/r/issues/12", std::nullopt, r("o", "r")},
        {"https://github.com/o/r?tab=readme", std::nullopt, r("o", "r")},
        {"https://github.com/o/r#readme", std::nullopt, r("o", "r")},
        {"https://github.com/o/r.git.git?x=1", std::nullopt, r("o", "r")},
        {"https://github.com//o/r", std::nullopt, r("o", "r")},
        {"https://github.com/o//r", std::nullopt, r("o", "r")},
        // Both refuse.
        {"https://github.com/o", std::nullopt, std::nullopt},
        {"https://github.com/", std::nullopt, std::nullopt},
        {"https://github.com", std::nullopt, std::nullopt},
        {"https://github.com?o/r", std::nullopt, std::nullopt},
        {"https://www.github.com/o/r", std::nullopt, std::nullopt},
        {"https://github.com.evil.example/o/r", std::nullopt, std::nullopt},
        {"https://gitlab.com/o/r", std::nullopt, std::nullopt},
        {"https://@/o/r", std::nullopt, std::nullopt},
        {"https://", std::nullopt, std::nullopt},
        {"ftp://github.com/o/r", std::nullopt, std::nullopt},
        {"git@github.com:o/r.git", std::nullopt, std::nullopt},
        {"ssh://git@github.com/o/r.git", std::nullopt, std::nullopt},
        {"github.com/o/r", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {"\xC3\xA9https://github.com/o/r", std::nullopt, std::nullopt},
        {"\xFF\xFE", std::nullopt, std::nullopt},
        // Names: the owner/name rule decides.
        {"https://github.com/-o/r", std::nullopt, std::nullopt},
        {"https://github.com/o/.r", std::nullopt, std::nullopt},
        {"https://github.com/_o/_r", r("_o", "_r"), r("_o", "_r")},
        {"https://github.com/o/r%20x", std::nullopt, std::nullopt},
        {"https://github.com/o@x/r", std::nullopt, std::nullopt},
        {"https://github.com/o/r\xC3\xA9", std::nullopt, std::nullopt},
        {"https://github.com/o/..", std::nullopt, std::nullopt},
        {"https://github.com/o/.git", std::nullopt, std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // address tells which row failed.
    for (const auto& item : cases) {
        EXPECT_EQ(parse_github_url(item.address), item.strict) << "strict: " << item.address;
        EXPECT_EQ(extract_github_repo(item.address), item.lenient) << "lenient: " << item.address;
    }
}

TEST(GithubUrl, NameLengthLimits)
{
    // Parentheses, because the preprocessor would take the comma inside braces as one more macro
    // argument. Comparing an optional with a plain value also fails when the optional is empty, so
    // a refusal cannot pass.
    EXPECT_EQ(parse_github_url("https://github.com/" + name39 + "/" + name39), GithubRepo(name39, name39));
    EXPECT_EQ(parse_github_url("https://github.com/" + name40 + "/r"), std::nullopt);
    EXPECT_EQ(parse_github_url("https://github.com/o/" + name40), std::nullopt);
    // The extra path segment makes this an address that the lenient reader alone would accept; the
    // length limit must hold there too.
    EXPECT_EQ(extract_github_repo("https://github.com/o/" + name40 + "/issues"), std::nullopt);
}

TEST(GithubUrl, OwnerOrRepoRule)
{
    // A hyphen or dot may stand inside a name but not first, while an underscore may. The two-byte
    // UTF-8 letter shows that letters outside ASCII are refused.
    const std::pair<std::string, bool> cases[] = {
        {"a", true},     {"A-b_c.d9", true}, {"_x", true},        {name39, true}, {"", false},
        {name40, false}, {"-x", false},      {".x", false},       {".", false},   {"..", false},
        {"a b", false},  {"a/b", false},     {"\xC3\xA9", false}, {"a@b", false},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(is_valid_owner_or_repo(name), valid) << name;
}

} // namespace
