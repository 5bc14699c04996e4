/*
 * Tells whether an address lies on the page's own origin, by prefix comparison.
 */
#include "shell/app_origin.hpp"

#include <string>

#include "util/text.hpp"

namespace duzoza::shell {

bool is_own_origin(std::string_view uri)
{
    const std::string prefix = std::string(app_scheme) + "://" + app_host;
    if (uri.size() < prefix.size() || to_lower_ascii(uri.substr(0, prefix.size())) != prefix)
        return false;
    auto rest = uri.substr(prefix.size());
    // The host must end here: a rest of ":80" or ".evil" is refused.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace duzoza::shell
