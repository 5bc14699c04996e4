/*
 * Reads a repository's owner and name out of a web address by cutting it into host and path and
 * then narrowing the path to two names. Both public readers trim the text and split it with the
 * same helper. The strict one demands an exact path shape; the lenient one tries the strict reader
 * first, and on refusal rebuilds a plain address from the first two path segments and hands that
 * back to it. Every accepted result has therefore passed the strict reader's name checks.
 */
#include "github/url.hpp"

#include <vector>

#include "util/net.hpp"
#include "util/text.hpp"

namespace duzoza::github {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        // Folds A-Z only and ignores the locale, so other bytes must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[index]) != lower(b[index]))
            return false;
    }
    return true;
}

// Compares leading bytes only, so any text (multi-byte characters too) that
// does not begin with the prefix is refused without decoding it.
bool starts_with_ascii_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// Both views point into the text given to split_address, which must outlive them.
struct Authority {
    std::string_view host;
    std::string_view path; // from the delimiter after the authority, or empty
};

// Steps shared by both readers: scheme, authority, user information, port.
std::optional<Authority> split_address(std::string_view text)
{
    std::string_view rest;
    if (starts_with_ascii_ignoring_case(text, "https://")) {
        rest = text.substr(8);
    } else if (starts_with_ascii_ignoring_case(text, "http://")) {
        rest = text.substr(7);
    } else {
        return std::nullopt;
    }
    if (rest.empty())
        return std::nullopt;

    const auto delimiter = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, delimiter);
    if (authority.empty())
        return std::nullopt;

    std::string_view host_and_port = authority;
    // User information goes before the port is cut, because "user:pw@host" has a colon of its own.
    // The last "@" counts, so "a@b@host" gives "host".
    if (const auto at = host_and_port.rfind('@'); at != std::string_view::npos)
        host_and_port = host_and_port.substr(at + 1);
    if (host_and_port.empty())
        return std::nullopt;
    const std::string_view host = host_and_port.substr(0, host_and_port.find(':'));

    Authority result;
    result.host = host;
    // substr would throw for a start of npos, so an address without a delimiter gets an empty path
    // here.
    result.path = delimiter == std::string_view::npos ? std::string_view() : rest.substr(delimiter);
    return result;
}

std::vector<std::string_view> non_empty_segments(std::string_view path)
{
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // start may equal the size after a trailing slash; substr then gives an empty piece, which is
    // skipped, and the loop ends.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!piece.empty())
            segments.push_back(piece);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

} // namespace

bool is_valid_owner_or_repo(std::string_view name)
{
    if (name.empty() || name.size() >= 40)
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return name.front() != '-' && name.front() != '.';
}

std::optional<GithubRepo> parse_github_url(std::string_view address)
{
    const std::string_view text = trim_white_space(address);
    if (text.empty())
        return std::nullopt;
    const auto parts = split_address(text);
    if (!parts.has_value())
        return std::nullopt;
    if (!iequals_ascii(parts->host, web_host) || !is_public_host(parts->host))
        return std::nullopt;

    std::string path(parts->path);
    if (path.find_first_of("?#") != std::string::npos)
        return std::nullopt;
    // Slashes go before the ".git" test, so "/o/r.git/" still ends up as "/o/r".
    while (!path.empty() && path.back() == '/')
        path.pop_back();

    const auto segments = non_empty_segments(path);
    if (segments.size() >= 3 && (iequals_ascii(segments[2], "blob") || iequals_ascii(segments[2], "tree"))) {
        // The right side is built in full before path is replaced. The segments view the old path
        // and must not be used after this.
        path = "/" + std::string(segments[0]) + "/" + std::string(segments[1]);
    }
    if (path.ends_with(".git"))
        path.resize(path.size() - 4);

    // Exactly "/owner/repo": an empty first piece and two more.
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    const auto second_slash = path.find('/', 1);
    if (second_slash == std::string::npos)
        return std::nullopt;
    if (path.find('/', second_slash + 1) != std::string::npos)
        return std::nullopt;
    // For "/ab/cd" second_slash is 3, giving "ab" and "cd". An empty name, as in "//cd", is
    // refused by the check below.
    std::string owner = path.substr(1, second_slash - 1);
    std::string repo = path.substr(second_slash + 1);
    if (!is_valid_owner_or_repo(owner) || !is_valid_owner_or_repo(repo) || owner == ".." || repo == "..") {
        return std::nullopt;
    }
    return GithubRepo{std::move(owner), std::move(repo)};
}

std::optional<GithubRepo> extract_github_repo(std::string_view address)
{
    const std::string_view text = trim_white_space(address);
    if (text.empty())
        return std::nullopt;
    if (auto strict = parse_github_url(text))
        return strict;

    const auto parts = split_address(text);
    if (!parts.has_value() || !iequals_ascii(parts->host, web_host))
        return std::nullopt;
    std::string_view path = parts->path;
    // With "/o/r/issues?x=1" the query is cut here, and the first two segments then leave "o" and
    // "r".
    path = path.substr(0, path.find_first_of("?#"));

    const auto segments = non_empty_segments(path);
    if (segments.size() < 2)
        return std::nullopt;
    const std::string_view owner = segments[0];
    std::string_view repo = segments[1];
    while (repo.ends_with(".git"))
        repo.remove_suffix(4);

    // User information, port and further segments are left behind. If the repo was only ".git",
    // the address ends in "/o/" and the strict reader yields none.
    std::string canonical = "https://";
    canonical += web_host;
    canonical += "/";
    canonical += owner;
    canonical += "/";
    canonical += repo;
    return parse_github_url(canonical);
}

} // namespace duzoza::github
