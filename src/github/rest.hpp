// The common ground of every GitHub REST request: the client, the headers
// each request bears, how a failure to send is reported, and how a 403 is
// told apart as a rate limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "github/config.hpp"
#include "github/token.hpp"
#include "http/client.hpp"

namespace duzoza::github {

// The url of a send failure that carries no address of its own.
inline constexpr std::string_view unknown_github_url = "<unknown github url>";

// A REST client: the endpoints' User-Agent and REST time-out. Fails with
// Network {api_base, "client build: {}"}.
Result<http::Client> build_client(const Endpoints& endpoints);
// The same with another time-out, failing with Network {failure_url,
// "client build: {}"}: the sign-in's client is built by it too.
Result<http::Client> build_client(const Endpoints& endpoints, std::chrono::milliseconds timeout,
                                  std::string_view failure_url);

// A failure of a REST send, with the stage it happened at, so a caller that
// ignores body failures (the watch reply) can tell them apart.
struct RequestFailure {
    AppError error;
    http::Failure::Stage stage = http::Failure::Stage::Send;
    std::optional<http::ResponseHead> head;
};
using SendResult = std::expected<http::Response, RequestFailure>;

// GET `url` with "Accept", "X-GitHub-Api-Version" and, only with a token,
// "Authorization". Send failures are Network {url, description}; body
// failures Network {url, "body: {}"}; an over-cap body the cap's error.
SendResult send_with_optional_auth(const http::Client& client, const std::string& url,
                                   const std::optional<Token>& token, const http::ReceiveOptions& receive = {});

// Adds the three headers to a prepared request and sends it. A request that
// cannot be prepared fails with Network {"<unknown github url>", ...}.
SendResult send(const http::Client& client, http::Request request, const Token& token,
                const http::ReceiveOptions& receive = {});

// The error for a 403 reply: HttpStatus 403 when "x-ratelimit-remaining"
// reads as a positive u32, else GithubRateLimited with "x-ratelimit-reset"
// (u64, 0 when missing or unreadable).
AppError maybe_rate_limited(const http::ResponseHead& head, const std::string& url);

// The reading rule of the two rate-limit headers: present, not empty, only
// tabs and printable ASCII, digits with at most one leading "+".
std::optional<std::uint64_t> read_rate_limit_number(const std::optional<std::string>& value, std::uint64_t max);

} // namespace duzoza::github
