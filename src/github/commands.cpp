/*
 * Carries out the GitHub commands: checks what each one needs, calls the matching operation and
 * turns its outcome into JSON. Starring, watching and filing issues pass through authed_gate,
 * which yields a repository, a client and a token only when every check holds. Sign-in needs the
 * network gate but no token, while status and sign-out use the keychain alone. Repository
 * statistics follow looser rules, answering null where the others would fail and working without a
 * token.
 */
#include "github/commands.hpp"

#include <functional>

#include "github/actions.hpp"
#include "github/auth.hpp"
#include "github/rest.hpp"
#include "github/stats.hpp"
#include "github/url.hpp"

namespace duzoza::github {
namespace {

// Made only at the end of authed_gate, so holding one means that all its checks have passed.
struct Gate {
    GithubRepo repo;
    http::Client client;
    Token token;
};

// In this order: the network gate, the address, the stored token, the
// granted scope, the client. The token is read only once the address is
// accepted, the scopes only once a usable token was found.
Result<Gate> authed_gate(AppState& state, const GithubContext& context, const std::string& homepage,
                         std::string_view feature, std::string_view scope)
{
    TRY(state.require_network(feature));
    auto repo = parse_github_url(homepage);
    if (!repo) {
        return fail(AppError::invalid_argument("not a " + std::string(web_host) + "/<owner>/<repo> URL: " + homepage));
    }
    auto stored = TRY(context.keychain.read(std::string(token_key)));
    // No entry means nobody is signed in. An entry that is blank or holds control characters fails
    // one step later, as an invalid argument.
    if (!stored.has_value())
        return fail(AppError::auth_required());
    auto token = TRY(Token::from_text(std::move(*stored)));
    auto scopes = TRY(read_scopes(context.keychain));
    // A missing or unreadable scopes entry counts as nothing granted, so the command ends in
    // scope_required. A stored ["repo"] does not satisfy "public_repo" either.
    const std::vector<std::string> granted = scopes.value_or(std::vector<std::string>());
    // Exact match only: a broader scope at GitHub does not stand in.
    if (std::find(granted.begin(), granted.end(), scope) == granted.end()) {
        return fail(AppError::scope_required(std::string(scope)));
    }
    auto client = TRY(build_client(context.endpoints));
    return Gate{std::move(*repo), std::move(client), std::move(token)};
}

using Action = std::function<Result<void>(const http::Client&, const Endpoints&, const Token&, const GithubRepo&)>;

// Shared by the commands that have no answer beyond success, which is given as null. The feature
// name goes to the network gate, the scope to the check of the stored list.
Result<Json> run_action(AppState& state, const GithubContext& context, const std::string& homepage,
                        std::string_view feature, std::string_view scope, const Action& action)
{
    auto gate = TRY(authed_gate(state, context, homepage, feature, scope));
    TRY(action(gate.client, context.endpoints, gate.token, gate.repo));
    return Json(nullptr);
}

// The endpoints of sign-in: the context's, with the client identifier of the
// user's githubClientId setting when it holds one. An empty setting, or
// settings that cannot be read, leave the context's (the build's) own.
Endpoints signin_endpoints(const AppState& state, const GithubContext& context)
{
    // A copy, since the context is shared and const; the user's identifier applies to this one
    // call.
    Endpoints endpoints = context.endpoints;
    if (auto settings = state.effective_settings(); settings && !settings->github_client_id.empty())
        endpoints.oauth_client_id = settings->github_client_id;
    return endpoints;
}

} // namespace

const GithubContext& default_context()
{
    // The context keeps a reference to this keychain, so it is declared first: it is then built
    // before the context and destroyed after it. Both are set up once, even when worker tasks make
    // the first call together.
    static SystemKeychain keychain;
    static const GithubContext context{production_endpoints(), keychain};
    return context;
}

Result<Json> github_status(AppState&, const GithubContext& context)
{
    auto result = TRY(status(context.keychain));
    return to_json(result);
}

Result<Json> github_signin_start(AppState& state, const GithubContext& context)
{
    TRY(state.require_network("github_signin"));
    auto start = TRY(start_device_flow(signin_endpoints(state, context)));
    return to_json(start);
}

Result<Json> github_signin_poll(AppState& state, const GithubContext& context, const std::string& device_code)
{
    TRY(state.require_network("github_signin"));
    // The client identifier is worked out anew for each poll, so it follows the settings of that
    // moment.
    auto result = TRY(poll_device_flow_with(signin_endpoints(state, context), device_code, context.keychain));
    return to_json(result);
}

Result<Json> github_signout(AppState&, const GithubContext& context)
{
    TRY(sign_out(context.keychain));
    return Json(nullptr);
}

Result<Json> github_repo_stats(AppState& state, const GithubContext& context, const std::string& homepage)
{
    // Opt-in: without loaded settings that turn it on, nothing is touched.
    const SettingsLoadState settings = state.settings_snapshot();
    // Points into the local snapshot, which therefore has to stay alive for as long as loaded is
    // used.
    const auto* loaded = std::get_if<SettingsLoaded>(&settings.value);
    if (loaded == nullptr || !loaded->settings.github_enabled)
        return Json(nullptr);

    TRY(state.require_network("github_repo_stats"));
    auto repo = parse_github_url(homepage);
    // An address that names no repository is an ordinary case here and gives null, where
    // authed_gate would report an invalid argument.
    if (!repo)
        return Json(nullptr);
    auto client = TRY(build_client(context.endpoints));

    // Stays empty when nobody is signed in, and the statistics are then fetched without a token. A
    // keychain failure or an unusable stored token still fails the command, and no scope is asked
    // for.
    std::optional<Token> token;
    auto stored = TRY(context.keychain.read(std::string(token_key)));
    if (stored.has_value()) {
        auto made = TRY(Token::from_text(std::move(*stored)));
        token = std::move(made);
    }

    auto stats = TRY(fetch_repo_stats(client, context.endpoints, *repo, token, state.data_dir / "github-cache"));
    if (!stats.has_value())
        return Json(nullptr);
    return to_json(*stats);
}

Result<Json> github_star(AppState& state, const GithubContext& context, const std::string& homepage)
{
    // The scope has to match an entry of requested_scopes letter for letter, or no sign-in could
    // ever satisfy the gate. Watching asks for "notifications" instead.
    return run_action(state, context, homepage, "github_star", "public_repo", star);
}

Result<Json> github_unstar(AppState& state, const GithubContext& context, const std::string& homepage)
{
    return run_action(state, context, homepage, "github_unstar", "public_repo", unstar);
}

Result<Json> github_is_starred(AppState& state, const GithubContext& context, const std::string& homepage)
{
    // Uses the gate directly, because run_action would drop the yes or no answer.
    auto gate = TRY(authed_gate(state, context, homepage, "github_is_starred", "public_repo"));
    auto starred = TRY(is_starred(gate.client, context.endpoints, gate.token, gate.repo));
    return Json(starred);
}

Result<Json> github_watch(AppState& state, const GithubContext& context, const std::string& homepage)
{
    return run_action(state, context, homepage, "github_watch", "notifications", watch);
}

Result<Json> github_unwatch(AppState& state, const GithubContext& context, const std::string& homepage)
{
    return run_action(state, context, homepage, "github_unwatch", "notifications", unwatch);
}

Result<Json> github_create_issue(AppState& state, const GithubContext& context, const std::string& homepage,
                                 const std::string& title, const std::string& body,
                                 const std::vector<std::string>& labels)
{
    // The gate comes first, so title, body and labels are handed on only for a signed-in user with
    // the scope.
    auto gate = TRY(authed_gate(state, context, homepage, "github_create_issue", "public_repo"));
    auto issue = TRY(create_issue(gate.client, context.endpoints, gate.token, gate.repo, title, body, labels));
    return to_json(issue);
}

} // namespace duzoza::github
