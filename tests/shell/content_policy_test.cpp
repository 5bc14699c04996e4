/*
 * Checks the content security policy in two steps: the configured text, and the served header
 * built from it plus a list of script digests. A small parser splits a header into a map from
 * directive name to sources, so tests can look at one directive; where order and spacing matter,
 * the whole text is compared instead.
 */
#include "shell/content_policy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace duzoza::shell {
namespace {

// Splits at "; " and then at the first space. For "a b; c" the first end is 3 and the next start
// is 5; the last directive ends at 6, which moves start to 8 and stops the loop. A repeated name
// overwrites the earlier one, so the map's size counts distinct names.
std::map<std::string, std::string> directives_of(const std::string& header)
{
    std::map<std::string, std::string> directives;
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find("; ", start);
        if (end == std::string::npos)
            end = header.size();
        auto directive = header.substr(start, end - start);
        auto space = directive.find(' ');
        // Without a space, substr(0, npos) takes the whole text as the name, and the sources are
        // empty.
        directives[directive.substr(0, space)] = space == std::string::npos ? "" : directive.substr(space + 1);
        start = end + 2;
    }
    return directives;
}

TEST(ContentPolicy, ConfiguredPolicyHasEightDirectivesAndNoScriptSource)
{
    auto directives = directives_of(std::string(configured_policy()));
    // The size and the absence of script-src are checked before any lookup by [], because [] on a
    // missing name inserts an empty entry.
    EXPECT_EQ(directives.size(), 8u);
    EXPECT_FALSE(directives.contains("script-src"));
    EXPECT_EQ(directives["default-src"], "'self'");
    EXPECT_EQ(directives["object-src"], "'none'");
    EXPECT_EQ(directives["frame-ancestors"], "'none'");
    EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
}

TEST(ContentPolicy, ConfiguredDirectivesHoldTheirSourcesInOrder)
{
    const std::pair<std::string, std::string> expected[] = {
        {"default-src", "'self'"},
        {"connect-src",
         "'self' https://api.github.com https://github.com https://codeload.github.com "
         "https://objects.githubusercontent.com https://raw.githubusercontent.com https://updates.zavuvuzed.com"},
        {"img-src", "'self' data: https://raw.githubusercontent.com https://avatars.githubusercontent.com"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"font-src", "'self' data:"},
        {"object-src", "'none'"},
        {"base-uri", "'self'"},
        {"frame-ancestors", "'none'"},
    };
    std::string text;
    for (const auto& [name, sources] : expected)
        text += (text.empty() ? "" : "; ") + name + " " + sources;
    EXPECT_EQ(configured_policy(), text);
}

TEST(ContentPolicy, ServedPolicyAddsSelfAndEveryDigestToScriptSource)
{
    // One digest comes bare and one already quoted; both must come out with a single pair of
    // quotes.
    auto header = served_policy(configured_policy(), {"sha256-AAA=", "'sha256-BBB='"});
    auto directives = directives_of(header);
    // The eight configured directives plus the added script-src.
    EXPECT_EQ(directives.size(), 9u);
    EXPECT_EQ(directives["script-src"], "'self' 'sha256-AAA=' 'sha256-BBB='");
    // Nothing that would let an injected inline script or eval run.
    EXPECT_EQ(directives["script-src"].find("unsafe"), std::string::npos);
    EXPECT_EQ(header.find("'nonce-"), std::string::npos);
    // The configured directives are kept as they were.
    auto configured = directives_of(std::string(configured_policy()));
    for (const auto& [name, sources] : configured)
        EXPECT_EQ(directives[name], sources) << name;
}

TEST(ContentPolicy, ExistingScriptSourceGetsSelfOnceAndNoDuplicates)
{
    // 'self' and the first digest are there already, so just the second is appended.
    EXPECT_EQ(served_policy("default-src 'none'; script-src 'self' 'sha256-A='", {"sha256-A=", "sha256-B="}),
              "default-src 'none'; script-src 'self' 'sha256-A=' 'sha256-B='");
    EXPECT_EQ(served_policy("script-src https://cdn.example", {"sha256-A="}),
              "script-src https://cdn.example 'self' 'sha256-A='");
    // Nothing to add: the configured policy goes out unchanged.
    EXPECT_EQ(served_policy("script-src https://cdn.example", {}), "script-src https://cdn.example");
    // Without digests no script-src is added, which leaves default-src to govern scripts.
    EXPECT_EQ(served_policy("default-src 'self'", {}), "default-src 'self'");
    EXPECT_EQ(served_policy("", {}), "");
}

} // namespace
} // namespace duzoza::shell
