// The HTTPS client of the back end (catalog download, GitHub, sign-in), on
// libcurl.
//
// What every client guarantees, whoever builds it:
// - TLS is verified against the CA bundle compiled into the program (Debian's
//   ca-certificates at build time), never against whatever the machine holds
//   at run time; tests may hand in a bundle of their own.
// - Only https:// addresses are fetched, and redirects (at most 10) may only
//   lead to https:// addresses. Plain http:// exists for loopback tests only
//   and must be asked for explicitly (`ClientOptions::allow_plain_http`).
// - An Authorization header is never carried to another host on a redirect.
// - Header values with CR, LF or NUL are refused before anything is sent, so
//   no caller text can add a header or split the request. Such a refusal
//   never quotes the value (it may be a token).
// - Body caps are enforced while the body streams: a declared Content-Length
//   over the cap is refused before the body is read, and reading stops at
//   cap + 1 bytes otherwise.
// - Never verbose, never signals (CURLOPT_NOSIGNAL), proxies from the
//   environment as libcurl reads them (https_proxy, no_proxy, ...).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza::http {

// Loads and initialises libcurl once for the process and ignores SIGPIPE
// (libcurl does not when signals are off, and a write to a closed TLS peer
// would end the process). Called by every client constructor, from any
// thread: the libcurl of Debian 12 (7.88) initialises thread-safely. The
// program does not link libcurl; a session that never goes online never
// loads it.
void global_init();

enum class Method {
    Get,
    Post,
    Put,
    Delete
};

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    // Sent in this order, after the client's User-Agent.
    std::vector<Header> headers;
    // The request body and its content type. A PUT or POST without a body
    // sends "Content-Length: 0".
    std::optional<std::string> body;
    std::string content_type;

    static Request get(std::string url);
    static Request del(std::string url);
    static Request put(std::string url);
    // application/x-www-form-urlencoded, fields in the given order.
    static Request post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& fields);
    // A body already written as JSON text, sent as application/json.
    static Request with_json(Method method, std::string url, std::string json_text);

    Request& header(std::string name, std::string value);
};

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, a blank
// as "+", every other byte as %XX.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The status line and headers of the final response (after redirects).
struct ResponseHead {
    long status = 0;
    std::vector<Header> headers;
    std::string url; // the address that answered

    // First value of a header, name compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // Content-Length when present and a plain decimal number.
    std::optional<std::uint64_t> content_length() const;
};

struct Response {
    ResponseHead head;
    std::string body;
    // False when the caller's `want_body` declined it: the body was not read.
    bool body_read = false;

    long status() const
    {
        return head.status;
    }
    std::optional<std::string> header(std::string_view name) const
    {
        return head.header(name);
    }
};

struct BodyCap {
    // Most bytes accepted; a body of exactly this length is read.
    std::uint64_t max_bytes = 0;
    // Refuse a declared Content-Length over the cap before reading.
    bool check_declared_length = true;
    // The caller's error for a body over the cap, given the declared length
    // (body unread) or max_bytes + 1 (reading stopped there).
    std::function<AppError(std::uint64_t length)> error;
};

struct ReceiveOptions {
    // Asked once the final response head has arrived: whether to read the
    // body. Declined bodies are not read and not checked against the cap.
    // Every body is read when absent.
    std::function<bool(const ResponseHead&)> want_body;
    std::optional<BodyCap> cap;
};

// Why a send did not produce a response.
struct Failure {
    enum class Stage {
        Prepare, // refused before anything was sent (bad header, URL scheme)
        Send, // no final response head: connection, TLS, time-out, redirects
        Body, // the head arrived, the body broke off or timed out
        OverCap, // the body was over the cap; `error` holds the caller's error
    };
    Stage stage = Stage::Send;
    // The address the failure belongs to: empty for Prepare, else the
    // request's address (or the redirect target that failed).
    std::string url;
    // libcurl's description, or ours for Prepare; never a header value.
    std::string message;
    std::optional<AppError> error;
    // The final response head, when it had arrived (Body and OverCap).
    std::optional<ResponseHead> head;
};

struct ClientOptions {
    std::string user_agent;
    // Total time per request: connection, response and body.
    std::chrono::milliseconds timeout{30'000};
    // PEM bundle to trust instead of the compiled-in one (tests).
    std::optional<std::string> ca_bundle_pem;
    // Tests only: allow http:// (for the loopback server). Production code
    // never sets it.
    bool allow_plain_http = false;
    long max_redirects = 10;
};

class Client {
public:
    // Fails with libcurl's description when the library cannot be set up,
    // or with why it could not be loaded.
    static std::expected<Client, std::string> create(ClientOptions options);

    // Sends one request and waits for the reply, whatever its status.
    // Blocking: call it from a worker thread. Not for concurrent use of one
    // Client (each command builds its own).
    std::expected<Response, Failure> send(const Request& request, const ReceiveOptions& receive = {}) const;

    const ClientOptions& options() const
    {
        return m_options;
    }

private:
    explicit Client(ClientOptions options) : m_options(std::move(options)) { }
    ClientOptions m_options;
};

// The CA bundle compiled into the program (PEM).
std::string_view embedded_ca_bundle();

} // namespace duzoza::http
