// The public-address rules decide which hosts a repository address may name.
// Besides not crashing on any text, the rules must agree with themselves: a
// literal the strict parsers accept is judged the same as a bare address and
// as a host, and an IPv6 literal the same with and without its brackets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/net.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool as_host = duzoza::is_public_host(text);
    const bool as_address = duzoza::is_public_ip(text);
    if (auto v4 = duzoza::parse_ipv4(text)) {
        if (duzoza::is_public_ip(*v4) != as_address || as_host != as_address)
            std::abort();
    }
    if (auto v6 = duzoza::parse_ipv6(text)) {
        if (duzoza::is_public_ip(*v6) != as_address)
            std::abort();
        if (duzoza::is_public_host("[" + std::string(text) + "]") != as_address)
            std::abort();
    }
    return 0;
}
