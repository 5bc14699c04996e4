/*
 * Decides whether an address or host name counts as public. Text is parsed strictly into bytes
 * first and the verdict is made on the bytes, so different spellings of one IPv6 address get the
 * same answer. An IPv6 address that wraps an IPv4 one goes back through the IPv4 rules. Text that
 * is no address gives false where an address is asked for, while a host is then judged as a name
 * by its spelling, with no lookup here.
 */
#include "util/net.hpp"

#include <arpa/inet.h>

#include "util/text.hpp"

namespace duzoza {

std::optional<Ipv4Address> parse_ipv4(std::string_view text)
{
    Ipv4Address address{};
    std::size_t index = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (index >= text.size() || text[index] != '.')
                return std::nullopt;
            ++index;
        }
        std::size_t begin = index;
        unsigned value = 0;
        // The cap of three digits bounds value at 999 and leaves a fourth digit over: in
        // "1234.1.1.1" the 4 stands where the dot must be, so the text is refused.
        while (index < text.size() && text[index] >= '0' && text[index] <= '9' && index - begin < 3) {
            value = value * 10 + static_cast<unsigned>(text[index] - '0');
            ++index;
        }
        std::size_t digits = index - begin;
        if (digits == 0 || value > 255)
            return std::nullopt;
        // "010" is not an address: a leading zero would be read as octal by
        // other parsers, so the strict form refuses it.
        if (digits > 1 && text[begin] == '0')
            return std::nullopt;
        address[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    }
    if (index != text.size())
        return std::nullopt;
    return address;
}

// The limit of 45 characters is the longest written form: six groups of four digits with their
// colons (30) and an IPv4 tail (15).
std::optional<Ipv6Address> parse_ipv6(std::string_view text)
{
    // Only hexadecimal digits, colons and the dots of an IPv4 tail: no zone
    // index, no blanks.
    if (text.empty() || text.size() > 45)
        return std::nullopt;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.')
            return std::nullopt;
    }
    // An IPv4 tail must itself be in the strict form.
    if (auto dot = text.find('.'); dot != std::string_view::npos) {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos || colon > dot || !parse_ipv4(text.substr(colon + 1)))
            return std::nullopt;
    }
    // inet_pton needs a terminating null, which a string_view does not promise.
    std::string copy(text);
    Ipv6Address address{};
    if (::inet_pton(AF_INET6, copy.c_str(), address.data()) != 1)
        return std::nullopt;
    return address;
}

bool is_public_ip(const Ipv4Address& address)
{
    unsigned a = address[0], b = address[1], c = address[2], d = address[3];
    if (a == 10 || a == 127)
        return false;
    if (a == 172 && b >= 16 && b <= 31)
        return false;
    if (a == 192 && b == 168)
        return false;
    if (a == 169 && b == 254)
        return false;
    if (a == 0 && b == 0 && c == 0 && d == 0)
        return false;
    if (a == 255 && b == 255 && c == 255 && d == 255)
        return false;
    if (a >= 224 && a <= 239)
        return false;
    // A second octet of 64 to 127 marks the /10 block that carriers share for address translation.
    if (a == 100 && b >= 64 && b <= 127)
        return false;
    // This test and the next three cover the three blocks reserved for documentation and the one
    // for network benchmarks.
    if (a == 192 && b == 0 && c == 2)
        return false;
    if (a == 198 && b == 51 && c == 100)
        return false;
    if (a == 198 && (b == 18 || b == 19))
        return false;
    if (a == 203 && b == 0 && c == 113)
        return false;
    return true;
}

bool is_public_ip(const Ipv6Address& address)
{
    bool all_zero_but_last = true;
    for (std::size_t k = 0; k < 15; ++k)
        if (address[k] != 0)
            all_zero_but_last = false;
    if (all_zero_but_last && (address[15] == 0 || address[15] == 1))
        return false;
    unsigned s0 = (static_cast<unsigned>(address[0]) << 8) | address[1];
    if (s0 >= 0xff00)
        return false;
    // The mask keeps the top seven bits, so fc00 to fdff match: 0xfd12 & 0xfe00 is 0xfc00. The
    // link-local mask below keeps ten, for fe80 to febf.
    if ((s0 & 0xfe00) == 0xfc00)
        return false;
    if ((s0 & 0xffc0) == 0xfe80)
        return false;
    bool mapped = address[10] == 0xff && address[11] == 0xff;
    for (std::size_t k = 0; k < 10 && mapped; ++k)
        if (address[k] != 0)
            mapped = false;
    if (mapped)
        return is_public_ip(Ipv4Address{address[12], address[13], address[14], address[15]});
    return true;
}

bool is_public_ip(std::string_view address_text)
{
    if (auto v4 = parse_ipv4(address_text))
        return is_public_ip(*v4);
    if (auto v6 = parse_ipv6(address_text))
        return is_public_ip(*v6);
    return false;
}

bool is_public_host(std::string_view host)
{
    std::string_view candidate = host;
    // Only the address parsers see the host without its brackets; the name tests below use it
    // whole. The size test keeps front and back off an empty host.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        candidate = host.substr(1, host.size() - 2);
    if (auto v4 = parse_ipv4(candidate))
        return is_public_ip(*v4);
    if (auto v6 = parse_ipv6(candidate))
        return is_public_ip(*v6);
    if (host.empty())
        return false;
    std::string lower = to_lower_ascii(host);
    auto ends_with = [&lower](std::string_view suffix) { return lower.ends_with(suffix); };
    return !(lower == "localhost" || ends_with(".local") || ends_with(".internal") || lower == ".");
}

} // namespace duzoza
