/*
 * Builds the HTTP client from the endpoints, sends requests with GitHub's headers, and sorts
 * failures into app errors. Both send functions pass a client failure through one translation that
 * keeps its stage and response head, so callers can still react to how far the exchange got. The
 * 403 helper works on a response head alone and needs no body.
 */
#include "github/rest.hpp"

#include <charconv>

namespace duzoza::github {
namespace {

constexpr const char* accept_value = "application/vnd.github+json";
constexpr const char* api_version = "2022-11-28";

RequestFailure to_request_failure(const http::Failure& failure, const std::string& send_url)
{
    // The empty internal error only fills the field until the switch picks the real one by stage.
    RequestFailure result{AppError::internal(""), failure.stage, failure.head};
    switch (failure.stage) {
    case http::Failure::Stage::Prepare:
    case http::Failure::Stage::Send: result.error = AppError::network(send_url, failure.message); break;
    case http::Failure::Stage::Body: result.error = AppError::network(send_url, "body: " + failure.message); break;
    case http::Failure::Stage::OverCap:
        // The error made by the caller's body cap wins; without one the plain message becomes a
        // network error.
        result.error = failure.error.value_or(AppError::network(send_url, failure.message));
        break;
    }
    return result;
}

} // namespace

Result<http::Client> build_client(const Endpoints& endpoints)
{
    // The API base doubles as the address named in a build failure, since no request exists yet.
    return build_client(endpoints, endpoints.rest_timeout, endpoints.api_base);
}

Result<http::Client> build_client(const Endpoints& endpoints, std::chrono::milliseconds timeout,
                                  std::string_view failure_url)
{
    http::ClientOptions options;
    options.user_agent = endpoints.user_agent;
    options.timeout = timeout;
    options.ca_bundle_pem = endpoints.ca_bundle_pem;
    options.allow_plain_http = endpoints.allow_plain_http;
    auto client = http::Client::create(std::move(options));
    if (!client)
        return fail(AppError::network(std::string(failure_url), "client build: " + client.error()));
    return std::move(*client);
}

SendResult send_with_optional_auth(const http::Client& client, const std::string& url,
                                   const std::optional<Token>& token, const http::ReceiveOptions& receive)
{
    http::Request request = http::Request::get(url);
    request.header("Accept", accept_value).header("X-GitHub-Api-Version", api_version);
    // Without a token the header is left out altogether, so the request goes out anonymously.
    if (token.has_value())
        request.header("Authorization", "Bearer " + token->text());
    auto response = client.send(request, receive);
    if (!response)
        return std::unexpected(to_request_failure(response.error(), url));
    return std::move(*response);
}

SendResult send(const http::Client& client, http::Request request, const Token& token,
                const http::ReceiveOptions& receive)
{
    request.header("Accept", accept_value)
        .header("X-GitHub-Api-Version", api_version)
        .header("Authorization", "Bearer " + token.text());
    auto response = client.send(request, receive);
    if (!response) {
        // A request that failed in preparation is reported under the fixed placeholder. Otherwise
        // the client's own address is used, or the request's when that is empty.
        const auto& failure = response.error();
        const std::string url = failure.stage == http::Failure::Stage::Prepare
                                    ? std::string(unknown_github_url)
                                    : (failure.url.empty() ? request.url : failure.url);
        return std::unexpected(to_request_failure(failure, url));
    }
    return std::move(*response);
}

std::optional<std::uint64_t> read_rate_limit_number(const std::optional<std::string>& value, std::uint64_t max)
{
    if (!value.has_value() || value->empty())
        return std::nullopt;
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return std::nullopt;
    }
    std::string_view digits = *value;
    // One sign is dropped: "+60" reads as 60, while "++60" fails the digit check and "+" alone
    // leaves nothing.
    if (digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t number = 0;
    // from_chars reports overflow of 64 bits through `error`; the caller's smaller limit is
    // checked afterwards. With a limit of 4294967295, "4294967296" gives none.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number > max)
        return std::nullopt;
    return number;
}

AppError maybe_rate_limited(const http::ResponseHead& head, const std::string& url)
{
    const auto remaining = read_rate_limit_number(head.header("x-ratelimit-remaining"), UINT32_MAX);
    // Requests left means the 403 has another cause: "57" gives the plain status error. "0", a
    // missing header or an unreadable one goes on to the rate-limit error.
    if (remaining.has_value() && *remaining > 0)
        return AppError::http_status(url, 403);
    const auto reset = read_rate_limit_number(head.header("x-ratelimit-reset"), UINT64_MAX);
    return AppError::github_rate_limited(reset.value_or(0));
}

} // namespace duzoza::github
