// The content security policy the page runs under, and how the served header
// is formed from it. GTK-free.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace duzoza::shell {

// The configured policy: eight directives and no script-src. Scripts are
// confined by the script-src that served_policy adds.
std::string_view configured_policy();

// The header value for one HTML page: the configured directives unchanged
// plus script-src with 'self' and every digest, each written as
// 'sha256-<base64>' (with no digest at all, the configured policy alone). Never 'unsafe-inline' or 'unsafe-eval': the
// boot script runs by its digest and nothing else inline runs.
std::string served_policy(std::string_view configured, const std::vector<std::string>& script_digests);

} // namespace duzoza::shell
