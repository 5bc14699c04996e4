// The page's own origin: our custom scheme with a fixed host. A host is
// needed for a proper (non-opaque) origin, which persistent local storage
// and the secure-context APIs require. GTK-free.
#pragma once

#include <string_view>

namespace duzoza::shell {

inline constexpr const char* app_scheme = "duzoza";
inline constexpr const char* app_host = "localhost";
inline constexpr const char* app_start_url = "duzoza://localhost/";

// True when the address is on our origin exactly: scheme and host equal
// (scheme and host in any letter case), no port, no user information.
bool is_own_origin(std::string_view uri);

} // namespace duzoza::shell
