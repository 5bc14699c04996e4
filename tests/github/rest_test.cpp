/*
 * Checks how GitHub replies and tokens are judged and what goes over the wire. The rate-limit rule
 * and the token rules are tested directly, on response heads and texts built by hand. The
 * remaining tests send requests through a client from build_client to a scripted loopback server,
 * then look at the recorded requests or at the error that came back.
 */
#include "github/rest.hpp"

#include <string>

#include <gtest/gtest.h>

#include "github/token.hpp"
#include "github_fixture.hpp"

namespace duzoza::github {
namespace {

using http::ResponseHead;

// An absent optional leaves the header out, while an empty string adds it with an empty value, so
// both situations can be told apart. The two names are written in different letter case, and the
// lookup has to find both.
ResponseHead head_with(std::optional<std::string> remaining, std::optional<std::string> reset)
{
    ResponseHead head;
    head.status = 403;
    if (remaining)
        head.headers.push_back({"X-RateLimit-Remaining", *remaining});
    if (reset)
        head.headers.push_back({"x-ratelimit-reset", *reset});
    return head;
}

TEST(GithubRest, RateLimitRuleOnA403)
{
    const std::string url = "https://api.example/repos/a/b";
    struct Case {
        std::optional<std::string> remaining;
        std::optional<std::string> reset;
        // Zero is a real expectation here: a rate limit whose reset is missing or unreadable. An
        // empty optional means that no rate limit is reported.
        std::optional<std::uint64_t> rate_limited_reset; // none: plain HttpStatus 403
    };
    // The remaining count has to fit 32 bits: 4294967295 is a plain refusal, and 4294967296 is
    // unreadable and so a rate limit. The reset has to fit 64 bits: 18446744073709551615 is passed
    // on, one more becomes 0. One leading plus is accepted, but a second plus or a surrounding
    // blank is not.
    const Case cases[] = {
        // A positive remaining count: a plain refusal.
        {"12", "1700000000", std::nullopt},
        {"+12", std::nullopt, std::nullopt},
        {"4294967295", std::nullopt, std::nullopt},
        // Zero, missing or unreadable: a rate limit, the reset passed on.
        {"0", "1700000000", 1700000000},
        {std::nullopt, "1700000000", 1700000000},
        {"", "+42", 42},
        {" 12", "7", 7},
        {"12 ", "7", 7},
        {"-1", "7", 7},
        {"abc", "7", 7},
        {"++1", "7", 7},
        {"4294967296", "7", 7},
        {"1\x01", "7", 7},
        {"0", std::nullopt, 0},
        {"0", "", 0},
        {"0", "soon", 0},
        {"0", "18446744073709551615", 18446744073709551615ULL},
        {"0", "18446744073709551616", 0},
        {"0", "-5", 0},
    };
    for (const auto& item : cases) {
        const AppError error = maybe_rate_limited(head_with(item.remaining, item.reset), url);
        const std::string label = item.remaining.value_or("<missing>") + " / " + item.reset.value_or("<missing>");
        if (item.rate_limited_reset.has_value()) {
            EXPECT_EQ(error, AppError::github_rate_limited(*item.rate_limited_reset)) << label;
        } else {
            EXPECT_EQ(error, AppError::http_status(url, 403)) << label;
        }
    }
}

TEST(GithubRest, TokenRefusesBlankAndControlCharacters)
{
    // The blank check comes before the one for control characters, so a tab and a newline alone
    // are reported as empty. The explicit length 7 keeps the NUL and the letters after it in the
    // string; without it the text would end at "gho" and hold nothing to refuse.
    const std::pair<std::string, const char*> refused[] = {
        {"", "token must not be empty"},
        {"   ", "token must not be empty"},
        {"\t\n", "token must not be empty"},
        {"\xE3\x80\x80", "token must not be empty"}, // ideographic space
        {"gho_abc\r\nX-Evil: 1", "token contains control characters"},
        {"gho_abc\n", "token contains control characters"},
        {"gho\tabc", "token contains control characters"},
        {std::string("gho\0abc", 7), "token contains control characters"},
        {"gho\x7F", "token contains control characters"},
    };
    for (const auto& [text, message] : refused) {
        const auto token = Token::from_text(text);
        ASSERT_FALSE(token.has_value());
        EXPECT_EQ(token.error(), AppError::invalid_argument(message));
    }
    const auto kept = Token::from_text(" gho_abc ");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->text(), " gho_abc "); // not trimmed
}

TEST(GithubRest, HeadersWithAndWithoutToken)
{
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    const auto endpoints = duzoza::test_support::loopback_endpoints(server);
    const auto client = build_client(endpoints);
    ASSERT_TRUE(client.has_value());

    // The order of these three sends matters, because the checks below pick the recorded requests
    // by index: no token, a token, then a PUT with a token.
    ASSERT_TRUE(duzoza::github::send_with_optional_auth(*client, endpoints.api_base + "/x", std::nullopt).has_value());
    const auto token = Token::from_text("gho_secret");
    ASSERT_TRUE(duzoza::github::send_with_optional_auth(*client, endpoints.api_base + "/y", *token).has_value());
    ASSERT_TRUE(
        duzoza::github::send(*client, duzoza::http::Request::put(endpoints.api_base + "/z"), *token).has_value());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
        EXPECT_EQ(request.header("x-github-api-version"), "2022-11-28");
        EXPECT_EQ(request.header("user-agent"), "duzoza-agents-app/0.3.0 (+https://example.invalid/project)");
    }
    EXPECT_FALSE(requests[0].has_header("authorization"));
    EXPECT_EQ(requests[1].header("authorization"), "Bearer gho_secret");
    EXPECT_EQ(requests[2].header("authorization"), "Bearer gho_secret");
    // A PUT without a body still has to declare its length.
    EXPECT_EQ(requests[2].header("content-length"), "0");
}

TEST(GithubRest, SendFailuresNameTheAddress)
{
    // The handler marks its reply as hanging, so both sends must end in an error instead of a
    // response.
    ScriptedServer hung([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.hang = true;
        return reply;
    });
    const auto endpoints = duzoza::test_support::loopback_endpoints(hung, std::chrono::milliseconds(300));
    const auto client = build_client(endpoints);
    ASSERT_TRUE(client.has_value());
    const std::string url = endpoints.api_base + "/repos/a/b";
    const auto sent = duzoza::github::send_with_optional_auth(*client, url, std::nullopt);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().error.kind(), AppError::Kind::Network);
    // The error carries the full address that was asked for, with and without a token.
    EXPECT_EQ(sent.error().error.url(), url);
    EXPECT_FALSE(sent.error().error.message().empty());

    const auto put = duzoza::github::send(*client, duzoza::http::Request::put(url), *Token::from_text("t"));
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().error.url(), url);
}

TEST(GithubRest, RequestThatCannotBePreparedHasNoAddress)
{
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(204); });
    const auto endpoints = duzoza::test_support::loopback_endpoints(server);
    const auto client = build_client(endpoints);
    ASSERT_TRUE(client.has_value());
    auto request = duzoza::http::Request::put(endpoints.api_base + "/user/starred/a/b");
    // A line break inside a header value makes the request impossible to prepare. The failure
    // comes before anything is sent, which the request count of 0 confirms, and the error carries
    // a placeholder although the request had an address.
    request.header("X-Extra", "a\r\nb");
    const auto sent = duzoza::github::send(*client, request, *Token::from_text("gho_secret"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().error.kind(), AppError::Kind::Network);
    EXPECT_EQ(sent.error().error.url(), "<unknown github url>");
    // The request carried a token, and the error text must not repeat it.
    EXPECT_EQ(sent.error().error.message().find("gho_secret"), std::string::npos);
    EXPECT_EQ(server.request_count(), 0u);
}

} // namespace
} // namespace duzoza::github
