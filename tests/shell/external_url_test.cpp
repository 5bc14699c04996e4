/*
 * Checks which addresses from the page may be opened outside the application. Each case goes
 * through one check that yields either success or an error text, and the refusals cover other
 * schemes, missing hosts and characters that do not belong in an address.
 */
#include "shell/external_url.hpp"

#include <gtest/gtest.h>

namespace duzoza::shell {
namespace {

TEST(ExternalUrl, OnlyHttpAndHttpsWithAHostPass)
{
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        // Allowed.
        {"https://github.com/zezudorivuvi/duzoza-agents", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"https://example.com:8443/path?q=1#frag", true},
        {"https://user@example.com/", true},
        {"https://[2001:db8::1]/", true},
        // Other schemes, as the page might be tricked into sending.
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"tel:+123", false},
        {"ftp://example.com/", false},
        {"duzoza://localhost/", false},
        {"data:text/html,hi", false},
        // Malformed or smuggled.
        {"https://example.com/\nfile:///x", false},
        {"https://example.com/\r", false},
        {"https://exa mple.com/", false},
        {"https://example.com/\t", false},
        {"https://", false},
        {"https:///path", false},
        {"https:example.com", false},
        {"https://user@/", false},
        {"https://[]/", false},
        {"https://ex\\ample.com/", false},
        {"https://\xc3\xa9xample.com/", false},
        {"", false},
        {"example.com", false},
        {" https://example.com", false},
    };
    for (const auto& c : cases) {
        auto result = check_external_url(c.url);
        EXPECT_EQ(result.has_value(), c.allowed) << c.url;
        if (!result) {
            // The refusal repeats the address exactly as it was given.
            EXPECT_EQ(result.error(), "Not allowed to open url " + c.url);
        }
    }
}

} // namespace
} // namespace duzoza::shell
