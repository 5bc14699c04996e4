// Command bodies of the eleven github_* commands. Arguments arrive read and
// typed; the result is the command's JSON (null for commands without one).
// They run on worker tasks: keychain calls may wait on an unlock prompt.
#pragma once

#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "github/config.hpp"
#include "github/keychain.hpp"
#include "state/app_state.hpp"
#include "util/json.hpp"

namespace duzoza::github {

// Where the commands reach GitHub and the keychain. The dispatcher hands in
// default_context(): the build's endpoints and the Secret Service; tests
// hand in a loopback server and a keychain in memory of their own
// (tests/github/memory_keychain.hpp).
struct GithubContext {
    Endpoints endpoints;
    KeychainSlot& keychain;
};
const GithubContext& default_context();

// {"signedIn","username","scopes"}; no network, no settings.
Result<Json> github_status(AppState& state, const GithubContext& context);

// Gate "github_signin"; {"deviceCode","userCode","verificationUri","expiresIn","interval"}.
Result<Json> github_signin_start(AppState& state, const GithubContext& context);

// Gate "github_signin"; {"kind": ...}.
Result<Json> github_signin_poll(AppState& state, const GithubContext& context, const std::string& device_code);

// Deletes the three entries; null.
Result<Json> github_signout(AppState& state, const GithubContext& context);

// Null unless the settings are loaded with githubEnabled on (before the
// gate), and null for an address that names no repository; else the record.
Result<Json> github_repo_stats(AppState& state, const GithubContext& context, const std::string& homepage);

// Gate: the command's own name; then the address, the token and the scope.
Result<Json> github_star(AppState& state, const GithubContext& context, const std::string& homepage);
Result<Json> github_unstar(AppState& state, const GithubContext& context, const std::string& homepage);
Result<Json> github_is_starred(AppState& state, const GithubContext& context, const std::string& homepage);
Result<Json> github_watch(AppState& state, const GithubContext& context, const std::string& homepage);
Result<Json> github_unwatch(AppState& state, const GithubContext& context, const std::string& homepage);
Result<Json> github_create_issue(AppState& state, const GithubContext& context, const std::string& homepage,
                                 const std::string& title, const std::string& body,
                                 const std::vector<std::string>& labels);

} // namespace duzoza::github
