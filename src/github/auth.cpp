/*
 * Runs GitHub's device sign-in and keeps its outcome in three keychain entries: token, user name
 * and scopes. start_device_flow fetches a code for the user to enter, and poll_device_flow_with
 * then asks once per call whether it was approved. An approval is checked, given a login name
 * where one can be fetched, and stored entry by entry, with the earlier writes undone if a later
 * one fails. Scopes are stored as a JSON list, which status and read_scopes parse back. The token
 * entry alone decides whether someone counts as signed in.
 */
#include "github/auth.hpp"

#include <algorithm>

#include "github/json_parse_error.hpp"
#include "github/rest.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"

namespace duzoza::github {
namespace {

constexpr std::string_view placeholder_marker = "PLACEHOLDER";
// The fixed grant type under which RFC 8628 trades a device code for a token.
constexpr std::string_view grant_type = "urn:ietf:params:oauth:grant-type:device_code";

// Gives nothing both for text that is not JSON and for JSON of another shape, so callers treat
// every unreadable entry alike.
std::optional<std::vector<std::string>> parse_scopes(std::string_view text)
{
    auto node = json::parse_node(text);
    if (!node)
        return std::nullopt;
    auto list = json::read_string_list(*node);
    if (!list)
        return std::nullopt;
    return std::move(*list);
}

// Sign-in replies are read whole, but never more than the cap.
http::ReceiveOptions signin_receive(const std::string& url)
{
    http::ReceiveOptions receive;
    // Outside 200 to 299 no body is asked for, since both callers report such a reply by its
    // status alone.
    receive.want_body = [](const http::ResponseHead& head) { return head.status >= 200 && head.status < 300; };
    // The address is captured by value, so the message does not depend on how long the caller's
    // string lives. A length of 2000000 gives "body length 2000000 exceeds 1048576".
    receive.cap = http::BodyCap{signin_body_cap, true, [url](std::uint64_t length) {
                                    return AppError::network(url, "body length " + std::to_string(length) +
                                                                      " exceeds " + std::to_string(signin_body_cap));
                                }};
    return receive;
}

// Sends a sign-in request: the time-out, send and body failures, and the
// status test of both sign-in steps.
Result<std::string> signin_exchange(const http::Client& client, const http::Request& request)
{
    auto response = client.send(request, signin_receive(request.url));
    if (!response) {
        const auto& failure = response.error();
        // Each listed stage returns, because the code below reads response as a success. The
        // "body: " prefix sets a reply that broke off apart from a request that could not be sent.
        switch (failure.stage) {
        case http::Failure::Stage::Prepare:
        case http::Failure::Stage::Send: return fail(AppError::network(request.url, failure.message));
        case http::Failure::Stage::Body: return fail(AppError::network(request.url, "body: " + failure.message));
        // Takes the error carried by the failure if there is one, and otherwise falls back to a
        // network error with the plain message.
        case http::Failure::Stage::OverCap:
            return fail(failure.error.value_or(AppError::network(request.url, failure.message)));
        }
    }
    // The device-flow error codes are read from the body, so a reply outside 2xx never gets that
    // far and fails here with its status.
    if (response->status() < 200 || response->status() > 299) {
        return fail(AppError::http_status(request.url, static_cast<std::uint16_t>(response->status())));
    }
    return std::move(response->body);
}

// The two durations are read as 64-bit numbers, so that a value too large for the 32-bit members
// of DeviceFlowStart can still be clamped.
struct RawDeviceCode {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};
// Unlike in the token and user tables below, no field is marked optional: the flow needs the
// codes, the address and both durations.
constexpr json::Field<RawDeviceCode> device_code_fields[] = {
    json::field<&RawDeviceCode::device_code>("device_code"),
    json::field<&RawDeviceCode::user_code>("user_code"),
    json::field<&RawDeviceCode::verification_uri>("verification_uri"),
    json::field<&RawDeviceCode::expires_in>("expires_in"),
    json::field<&RawDeviceCode::interval>("interval"),
};

json::ReadResult<DeviceFlowStart> read_device_code(const json::Node& node)
{
    auto raw = TRY(json::read_record(node, device_code_fields, "struct DeviceCodeResponse"));
    DeviceFlowStart start;
    start.device_code = std::move(raw.device_code);
    start.user_code = std::move(raw.user_code);
    start.verification_uri = std::move(raw.verification_uri);
    // Clamping comes before the narrowing cast, so a large value cannot wrap: 900 stays 900 and
    // 7200 becomes 3600.
    start.expires_in = static_cast<std::uint32_t>(std::min<std::uint64_t>(raw.expires_in, 3600));
    // Raised to at least 5, then cut to at most 60: 0 becomes 5, 10 stays 10 and 90 becomes 60.
    start.interval = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(raw.interval, 5), 60));
    return start;
}

// Serves approvals and refusals alike, so all three members are optional and the keys present tell
// the two apart.
struct TokenReply {
    std::optional<std::string> access_token;
    std::optional<std::string> scope;
    std::optional<std::string> error;
};
constexpr json::Field<TokenReply> token_reply_fields[] = {
    json::field<&TokenReply::access_token>("access_token", json::Optional),
    json::field<&TokenReply::scope>("scope", json::Optional),
    json::field<&TokenReply::error>("error", json::Optional),
};

// A reply that does not read counts as one without any of the three keys.
TokenReply read_token_reply(std::string_view body)
{
    auto node = json::parse_node(body);
    if (!node)
        return {};
    return json::read_record(*node, token_reply_fields, "struct TokenResponse").value_or(TokenReply{});
}

struct UserReply {
    std::string login;
};
// Optional, so that a reply without a login ends as an empty name, which fetch_username reports
// with a message of its own.
constexpr json::Field<UserReply> user_reply_fields[] = {
    json::field<&UserReply::login>("login", json::Optional),
};

// One step of storing an approval, remembered so that it can be undone.
struct StoredStep {
    std::string key;
    // Empty when the entry did not exist before, which tells undo to remove it instead of writing
    // a value back.
    std::optional<std::string> previous;
};

// Puts back what the approval's earlier steps replaced; best effort, the
// caller reports the failure that made it necessary.
void undo(KeychainSlot& keychain, const std::vector<StoredStep>& steps)
{
    // Newest first, the reverse of the order in which the entries were changed: after a failed
    // scopes write the user name is restored, then the token.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step->previous.has_value()) {
            (void)keychain.write(step->key, *step->previous);
        } else {
            (void)keychain.remove(step->key);
        }
    }
}

// What the page is told of the sign-in and of a started device flow.
constexpr json::Field<GithubStatus> status_fields[] = {
    json::written<&GithubStatus::signed_in>("signedIn"),
    json::written<&GithubStatus::username>("username"),
    json::written<&GithubStatus::scopes>("scopes"),
};
constexpr json::Field<DeviceFlowStart> device_flow_fields[] = {
    json::written<&DeviceFlowStart::device_code>("deviceCode"),
    json::written<&DeviceFlowStart::user_code>("userCode"),
    json::written<&DeviceFlowStart::verification_uri>("verificationUri"),
    json::written<&DeviceFlowStart::expires_in>("expiresIn"),
    json::written<&DeviceFlowStart::interval>("interval"),
};
// Stops the build when a table leaves out a member of its struct, so a new member cannot go
// missing from the JSON unnoticed.
static_assert(json::writes_every_field(status_fields) && json::writes_every_field(device_flow_fields));

} // namespace

Json to_json(const GithubStatus& status)
{
    return json::to_object(status_fields, status);
}

Json to_json(const DeviceFlowStart& start)
{
    return json::to_object(device_flow_fields, start);
}

Json to_json(const PollResult& result)
{
    Json value = Json::object();
    switch (result.kind) {
    case PollResult::Kind::Pending: value["kind"] = "pending"; break;
    case PollResult::Kind::SlowDown: value["kind"] = "slowDown"; break;
    case PollResult::Kind::Denied: value["kind"] = "denied"; break;
    case PollResult::Kind::Expired: value["kind"] = "expired"; break;
    case PollResult::Kind::Approved:
        value["kind"] = "approved";
        // An approval whose login name could not be fetched still carries the key, with null as
        // its value.
        value["username"] = result.username.has_value() ? Json(*result.username) : Json(nullptr);
        value["scopes"] = result.scopes;
        break;
    }
    return value;
}

Result<Token> Token::from_text(std::string text)
{
    // Trimming serves the test only: a token of nothing but blanks is refused, while one with
    // blanks around it is kept exactly as given.
    if (trim_white_space(text).empty())
        return fail(AppError::invalid_argument("token must not be empty"));
    // The cast matters where char is signed: byte 0xC3 would otherwise read as -61, fall below
    // 0x20 and count as a control character. Tabs and line breaks are refused too, as the text
    // later becomes part of a header line.
    const bool has_control = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (has_control)
        return fail(AppError::invalid_argument("token contains control characters"));
    return Token(std::move(text));
}

Result<std::optional<std::vector<std::string>>> read_scopes(KeychainSlot& keychain)
{
    // A keychain failure is returned as an error, which keeps it apart from an entry that is
    // merely absent.
    auto stored = TRY(keychain.read(std::string(scopes_key)));
    if (!stored.has_value())
        return std::optional<std::vector<std::string>>();
    return parse_scopes(*stored);
}

Result<GithubStatus> status(KeychainSlot& keychain)
{
    auto entries =
        TRY(keychain.read_many({std::string(token_key), std::string(username_key), std::string(scopes_key)}));
    GithubStatus result;
    // A user name or scopes entry left behind without a token is ignored, and the defaults are
    // returned.
    if (!entries.contains(std::string(token_key)))
        return result;
    result.signed_in = true;
    if (auto found = entries.find(std::string(username_key)); found != entries.end())
        result.username = found->second;
    if (auto found = entries.find(std::string(scopes_key)); found != entries.end()) {
        // A damaged scopes entry shows as an empty list; it neither fails the call nor changes
        // signed_in.
        result.scopes = parse_scopes(found->second).value_or(std::vector<std::string>());
    }
    return result;
}

Result<void> sign_out(KeychainSlot& keychain)
{
    // The token goes first, so a failure at a later entry already leaves status answering signed
    // out. If the token itself cannot be removed, the other two entries stay untouched.
    for (const std::string_view key : {token_key, username_key, scopes_key}) {
        TRY(keychain.remove(std::string(key)));
    }
    return {};
}

std::vector<std::string> split_scopes(std::string_view text)
{
    std::vector<std::string> scopes;
    std::string current;
    const std::string decoded = decode_utf8_lossy(text);
    std::size_t index = 0;
    // Walk by UTF-8 sequence so that any Unicode white space separates.
    while (index < decoded.size()) {
        // The first byte tells the length of the sequence: 0x2C gives 1, 0xC2 gives 2, 0xE2 gives
        // 3 and 0xF0 gives 4. This relies on the decoding above having replaced malformed bytes,
        // so that index stands on a first byte each time round.
        const auto lead = static_cast<unsigned char>(decoded[index]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view piece(decoded.data() + index, std::min(length, decoded.size() - index));
        const bool separator = piece == "," || trim_white_space(piece).empty();
        if (separator) {
            // In "repo, gist" the comma stores "repo", and the blank after it finds nothing
            // collected, so no empty piece arises.
            if (!current.empty())
                scopes.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next piece
            // is collected.
            current.clear();
        } else {
            current += piece;
        }
        index += piece.size();
    }
    if (!current.empty())
        scopes.push_back(std::move(current));
    return scopes;
}

Result<http::Client> build_oauth_client(const Endpoints& endpoints)
{
    return build_client(endpoints, endpoints.oauth_timeout, endpoints.device_code_url());
}

Result<DeviceFlowStart> start_device_flow(const Endpoints& endpoints)
{
    // The marker counts wherever it stands in the identifier, not only when it is the whole text.
    if (endpoints.oauth_client_id.empty() || endpoints.oauth_client_id.find(placeholder_marker) != std::string::npos) {
        return fail(AppError::internal(std::string(no_client_id_message)));
    }
    auto client = TRY(build_oauth_client(endpoints));

    const std::string url = endpoints.device_code_url();
    http::Request request = http::Request::post_form(
        url, {{"client_id", endpoints.oauth_client_id}, {"scope", std::string(requested_scopes)}});
    request.header("Accept", "application/json");
    auto body = TRY(signin_exchange(client, request));

    auto node = json::parse_node(body);
    if (!node)
        return fail(detail::json_parse_error(url, node.error(), body));
    // Valid JSON with a missing or mistyped field is reported in the same way as text that is no
    // JSON at all.
    auto start = read_device_code(*node);
    if (!start)
        return fail(detail::json_parse_error(url, start.error(), body));
    return std::move(*start);
}

// Sends one token request and never waits, so the caller has to space its calls by the interval
// from start_device_flow. Pending, slow-down, denied and expired answers are results, not
// failures.
Result<PollResult> poll_device_flow_with(const Endpoints& endpoints, const std::string& device_code,
                                         KeychainSlot& keychain)
{
    auto client = TRY(build_oauth_client(endpoints));

    const std::string url = endpoints.token_url();
    // The device code is always form-encoded, never put into the address.
    http::Request request = http::Request::post_form(url, {{"client_id", endpoints.oauth_client_id},
                                                           {"device_code", device_code},
                                                           {"grant_type", std::string(grant_type)}});
    request.header("Accept", "application/json");
    auto body = TRY(signin_exchange(client, request));

    const TokenReply reply = read_token_reply(body);
    // The access token decides: when one is present, an error key beside it is not looked at.
    if (!reply.access_token.has_value()) {
        if (!reply.error.has_value()) {
            return fail(AppError::internal("github device flow returned neither access_token nor error"));
        }
        const std::string& code = *reply.error;
        if (code == "authorization_pending")
            return PollResult{PollResult::Kind::Pending, std::nullopt, {}};
        if (code == "slow_down")
            return PollResult{PollResult::Kind::SlowDown, std::nullopt, {}};
        if (code == "access_denied")
            return PollResult{PollResult::Kind::Denied, std::nullopt, {}};
        if (code == "expired_token")
            return PollResult{PollResult::Kind::Expired, std::nullopt, {}};
        return fail(AppError::internal("github device flow error: " + code));
    }

    // Checked before the keychain is touched, so an unusable token leaves the stored sign-in as it
    // was.
    auto token = TRY(Token::from_text(*reply.access_token));
    // A reply without a scope key is stored as an empty list, after which the commands that demand
    // a scope refuse to run.
    std::vector<std::string> scopes = reply.scope.has_value() ? split_scopes(*reply.scope) : std::vector<std::string>();

    std::optional<std::string> username;
    // A failed lookup is dropped on purpose: the token is valid without a name, and the approval
    // then goes through with username empty.
    if (auto login = fetch_username(client, endpoints, token))
        username = std::move(*login);

    // Stored in the form parse_scopes reads, for example ["read:user","public_repo"].
    const std::string scopes_text = dump_compact(Json(scopes));

    // What the entries hold now, so that a failed approval leaves them as
    // they were rather than half of one account and half of another.
    std::map<std::string, std::string> previous;
    // Has to come before the first write, both to capture the old values and so that a failing
    // read changes nothing.
    if (auto entries =
            keychain.read_many({std::string(token_key), std::string(username_key), std::string(scopes_key)})) {
        previous = std::move(*entries);
    } else {
        return fail(entries.error());
    }
    auto previous_of = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = previous.find(std::string(key));
        if (found == previous.end())
            return std::nullopt;
        return found->second;
    };

    // Holds the steps that succeeded, in order. The step that fails is not among them, so undo
    // touches only the entries before it.
    std::vector<StoredStep> done;
    auto step = [&](std::string_view key, const std::optional<std::string>& value) -> Result<void> {
        auto result = value.has_value() ? keychain.write(std::string(key), *value) : keychain.remove(std::string(key));
        if (!result) {
            undo(keychain, done);
            return fail(result.error());
        }
        // Recorded only after the change went through; the old value comes from the map read
        // above, not from the keychain, which already holds the new one.
        done.push_back(StoredStep{std::string(key), previous_of(key)});
        return {};
    };
    TRY(step(token_key, token.text()));
    // Without a login name the entry is removed: a name left from an
    // earlier sign-in would describe another account.
    TRY(step(username_key, username));
    TRY(step(scopes_key, scopes_text));

    return PollResult{PollResult::Kind::Approved, std::move(username), std::move(scopes)};
}

Result<std::string> fetch_username(const http::Client& client, const Endpoints& endpoints, const Token& token)
{
    const std::string url = endpoints.api_base + "/user";
    http::Request request = http::Request::get(url);
    request.header("Accept", "application/vnd.github+json")
        .header("Authorization", "Bearer " + token.text())
        .header("X-GitHub-Api-Version", "2022-11-28");
    // Sent directly and not through signin_exchange, because a failed body is treated differently
    // here.
    auto response = client.send(request, signin_receive(url));
    std::string body;
    if (!response) {
        const auto& failure = response.error();
        if (failure.stage == http::Failure::Stage::Prepare || failure.stage == http::Failure::Stage::Send) {
            return fail(AppError::network(url, failure.message));
        }
        // A bad status outranks the body failure: a 401 whose body also broke off is reported as a
        // 401.
        if (failure.head.has_value() && (failure.head->status < 200 || failure.head->status > 299)) {
            return fail(AppError::http_status(url, static_cast<std::uint16_t>(failure.head->status)));
        }
        // A body that breaks off counts as empty.
    } else {
        if (response->status() < 200 || response->status() > 299) {
            return fail(AppError::http_status(url, static_cast<std::uint16_t>(response->status())));
        }
        body = std::move(response->body);
    }

    std::string login;
    // An empty body, text that is no JSON and a reply of another shape all leave login empty and
    // end in the one error below.
    if (auto node = json::parse_node(body))
        login = json::read_record(*node, user_reply_fields, "struct UserResponse").value_or(UserReply{}).login;
    if (login.empty())
        return fail(AppError::internal("github /user returned empty login"));
    return login;
}

} // namespace duzoza::github
