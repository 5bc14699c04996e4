// Which addresses the shell's opener hands to the system browser. GTK-free.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace duzoza::shell {

// Only absolute http and https addresses with a host pass. Control
// characters, blanks and non-ASCII bytes are refused outright rather than
// "repaired": the page sends addresses already normalised, so anything else
// did not come from it. Failure text: "Not allowed to open url {url}".
std::expected<void, std::string> check_external_url(std::string_view url);

} // namespace duzoza::shell
