// Whether a host may be contacted as a public host. Pure: no name lookup.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duzoza {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;

// Strict textual forms: IPv4 as four decimal parts 0-255 of one to three
// digits without leading zeros; IPv6 full or compressed, possibly ending in a
// dotted IPv4 part, without zone index or blanks.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);
std::optional<Ipv6Address> parse_ipv6(std::string_view text);

bool is_public_ip(const Ipv4Address& address);
bool is_public_ip(const Ipv6Address& address);
// An address in one of the strict forms; text that is no address is false.
bool is_public_ip(std::string_view address_text);

// The host text of a URL (a name, an IP literal, an IPv6 literal in
// brackets): false for "", ".", "localhost", names ending ".local" or
// ".internal" (ASCII case ignored) and addresses is_public_ip refuses.
bool is_public_host(std::string_view host);

} // namespace duzoza
