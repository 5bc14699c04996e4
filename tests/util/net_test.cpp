/*
 * Pins down which hosts and addresses count as public. The table drives is_public_host with names,
 * IPv4 and IPv6 text, with and without brackets, while the second test calls the address functions
 * directly. Text that fails the strict address forms is judged as a name by the first function but
 * refused by the others.
 */
#include <gtest/gtest.h>

#include "util/net.hpp"

namespace duzoza {
namespace {

TEST(PublicHost, Table)
{
    struct Case {
        const char* host;
        bool is_public;
    };
    const Case cases[] = {
        // Names.
        {"github.com", true},
        {"GitHub.COM", true},
        {"LocalHost", false},
        {"PRINTER.LOCAL", false},
        {"db.internal", false},
        {"localhost.example", true},
        {"local", true},
        {".", false},
        {"", false},
        {"   ", true},
        {"[not-an-address]", true},
        // IPv4.
        {"10.1.2.3", false},
        {"127.0.0.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"169.254.1.1", false},
        {"0.0.0.0", false},
        {"0.1.2.3", true},
        {"255.255.255.255", false},
        {"250.1.2.3", true},
        {"224.0.0.1", false},
        {"239.255.255.255", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.128.0.1", true},
        {"192.0.2.1", false},
        {"198.51.100.7", false},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.20.0.1", true},
        {"203.0.113.9", false},
        {"11.0.0.1", true},
        {"8.8.8.8", true},
        // Not the strict form: judged as names, and names are public.
        {"010.0.0.1", true},
        {"10.0.0", true},
        {"10.0.0.1.", true},
        // IPv6.
        {"::1", false},
        {"[::1]", false},
        {"::", false},
        {"[fe80::1]", false},
        {"febf::1", false},
        {"fec0::1", true},
        {"fc00::1", false},
        {"fdff::1", false},
        {"ff02::1", false},
        {"::ffff:192.168.1.1", false},
        {"::ffff:8.8.8.8", true},
        {"::ffff:c0a8:0101", false},
        {"2001:db8::1", true},
        {"2606:4700::1111", true},
        {"::192.168.1.1", true}, // IPv4-compatible form is not judged by its IPv4 part
        {"fe80::1%eth0", true}, // zone index: not the strict form, judged as a name
        {"[::1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_public_host(c.host), c.is_public) << '"' << c.host << '"';
}

TEST(PublicIp, TextForms)
{
    // Unlike is_public_host, there is no fallback to names here: text that is no address is not
    // public.
    EXPECT_FALSE(is_public_ip(std::string_view("not an address")));
    EXPECT_FALSE(is_public_ip(std::string_view("127.0.0.1")));
    EXPECT_TRUE(is_public_ip(std::string_view("1.1.1.1")));
    EXPECT_FALSE(parse_ipv4("1.2.3.256").has_value());
    EXPECT_FALSE(parse_ipv4(" 1.2.3.4").has_value());
    // The IPv4 tail of an IPv6 address follows the same strict rule, so a leading zero refuses the
    // whole text.
    EXPECT_FALSE(parse_ipv6("::ffff:01.2.3.4").has_value());
    EXPECT_FALSE(parse_ipv6("1:2:3:4:5:6:7:8:9").has_value());
    EXPECT_TRUE(parse_ipv6("1:2:3:4:5:6:7:8").has_value());
}

} // namespace
} // namespace duzoza
