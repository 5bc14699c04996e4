// Sign-in: the stored credentials' status, the granted scopes and the OAuth
// device flow (RFC 8628) that writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "github/config.hpp"
#include "github/keychain.hpp"
#include "github/token.hpp"
#include "http/client.hpp"
#include "util/json.hpp"

namespace duzoza::github {

// The answer of github_status.
struct GithubStatus {
    bool signed_in = false;
    std::optional<std::string> username;
    std::vector<std::string> scopes;
};
Json to_json(const GithubStatus& status); // {"signedIn","username","scopes"}

// The stored scopes entry read as a JSON list of texts; none when missing or
// not such a list.
Result<std::optional<std::vector<std::string>>> read_scopes(KeychainSlot& keychain);

// Signed in exactly when the token entry exists (whatever its value).
Result<GithubStatus> status(KeychainSlot& keychain);

// Deletes token, user name and scopes in this order; the first failure stops.
Result<void> sign_out(KeychainSlot& keychain);

struct DeviceFlowStart {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint32_t expires_in = 0; // at most 3600
    std::uint32_t interval = 5; // 5 to 60
};
Json to_json(const DeviceFlowStart& start); // deviceCode, userCode, verificationUri, expiresIn, interval

struct PollResult {
    enum class Kind {
        Pending,
        SlowDown,
        Approved,
        Denied,
        Expired
    };
    Kind kind = Kind::Pending;
    std::optional<std::string> username; // Approved only
    std::vector<std::string> scopes; // Approved only
};
Json to_json(const PollResult& result); // {"kind": ...} (+ "username", "scopes")

// Scopes the sign-in asks for, in this order, joined by blanks.
inline constexpr std::string_view requested_scopes = "read:user public_repo notifications";

// Largest sign-in reply read.
inline constexpr std::uint64_t signin_body_cap = 1'048'576;

// The OAuth client: the User-Agent and the 15-second time-out. Fails with
// Network {device-code address, "client build: {}"}.
Result<http::Client> build_oauth_client(const Endpoints& endpoints);

// What sign-in answers when there is no client identifier.
inline constexpr std::string_view no_client_id_message =
    "GitHub sign-in needs the Client ID of a GitHub OAuth App, and this build has none. Enter the Client ID of "
    "your own OAuth App (with Device Flow enabled) in Settings \xE2\x80\xBA GitHub.";

// Asks for a device code. Internal with `no_client_id_message` when the
// client identifier is empty or still the placeholder (nothing is sent).
Result<DeviceFlowStart> start_device_flow(const Endpoints& endpoints);

// One token request for the device code; on approval the token, the login
// name and the scopes are stored through `keychain`.
Result<PollResult> poll_device_flow_with(const Endpoints& endpoints, const std::string& device_code,
                                         KeychainSlot& keychain);

// The signed-in user's login name.
Result<std::string> fetch_username(const http::Client& client, const Endpoints& endpoints, const Token& token);

// The scope text of a token reply split at commas and white space, empty
// pieces dropped.
std::vector<std::string> split_scopes(std::string_view text);

} // namespace duzoza::github
