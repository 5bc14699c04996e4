/*
 * Checks an address by peeling it from the left: its bytes first, then the scheme, the two slashes
 * and the authority, from which the host is cut out.
 */
#include "shell/external_url.hpp"

#include "util/text.hpp"

namespace duzoza::shell {

std::expected<void, std::string> check_external_url(std::string_view url)
{
    auto refuse = [&] { return std::unexpected("Not allowed to open url " + std::string(url)); };
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f)
            return refuse();
    }
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return refuse();
    auto scheme = to_lower_ascii(url.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return refuse();
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//"))
        return refuse();
    rest.remove_prefix(2);
    // The authority ends at the first slash, question mark or hash, or at the end of the text.
    // From "me@host:8080/x" it takes "me@host:8080", and the next steps leave "host".
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // Drop user information; what stays must name a host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    auto host = authority;
    // A bracketed IPv6 host contains colons itself, so it is cut at the bracket and not at a
    // colon: "[::1]:80" gives "[::1]", while "[]" is refused.
    if (host.starts_with("[")) {
        auto close = host.find(']');
        if (close == std::string_view::npos || close == 1)
            return refuse();
        host = host.substr(0, close + 1);
    } else if (auto port = host.find(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    if (host.empty() || host.find('\\') != std::string_view::npos)
        return refuse();
    return {};
}

} // namespace duzoza::shell
