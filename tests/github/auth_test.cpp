/*
 * Exercises GitHub sign-in as the app's commands expose it: status, stored scopes and sign-out
 * over a keychain, then the device flow's start and poll steps, and finally offline mode. Each
 * command test builds a GithubContext from endpoints and a keychain, passes it with an AppState to
 * one command, and checks the result along with what the server received or the keychain still
 * holds. A successful poll writes the same three entries that status reads and sign-out deletes,
 * so a change to how they are stored affects all of these groups. Tests that talk to a server
 * start a new one per table row, which ties request counts and bodies to that row.
 */
#include "github/auth.hpp"

#include <string>

#include <gtest/gtest.h>

#include "github/commands.hpp"
#include "github_fixture.hpp"

namespace duzoza::github {
namespace {

using Op = MemoryKeychain::Operation;

// GoogleTest builds a new fixture object for each test, so entries and injected failures in
// m_keychain do not carry over from one test to the next. Within a test they persist across loop
// iterations.
class GithubAuth : public duzoza::test_support::GithubTest { };

// ---- status, scopes and sign-out over the keychain --------------------------

TEST_F(GithubAuth, StatusFromTheEntries)
{
    struct Case {
        std::map<std::string, std::string> entries;
        const char* json;
    };
    // The token entry alone decides signedIn: a name and scopes without a token are reported as
    // null and an empty list. The token's content is not judged here, so three spaces still count
    // as signed in. Scopes that are not a JSON array of strings, such as read:user or ["a",1],
    // become an empty list instead of failing the call. A valid list keeps its order and
    // duplicates, so ["b","a","b"] comes back unchanged.
    const Case cases[] = {
        {{}, R"({"signedIn":false,"username":null,"scopes":[]})"},
        {{{"github_username", "octo"}, {"github_access_token_scopes", R"(["a"])"}},
         R"({"signedIn":false,"username":null,"scopes":[]})"},
        {{{"github_access_token", "t"}}, R"({"signedIn":true,"username":null,"scopes":[]})"},
        {{{"github_access_token", "   "}}, R"({"signedIn":true,"username":null,"scopes":[]})"},
        {{{"github_access_token", "t"},
          {"github_username", "octo"},
          {"github_access_token_scopes", R"( ["b","a","b"] )"}},
         R"({"signedIn":true,"username":"octo","scopes":["b","a","b"]})"},
        {{{"github_access_token", "t"}, {"github_access_token_scopes", "read:user"}},
         R"({"signedIn":true,"username":null,"scopes":[]})"},
        {{{"github_access_token", "t"}, {"github_access_token_scopes", R"(["a",1])"}},
         R"({"signedIn":true,"username":null,"scopes":[]})"},
        {{{"github_access_token", "t"}, {"github_access_token_scopes", "[]"}},
         R"({"signedIn":true,"username":null,"scopes":[]})"},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        // A new keychain for each row matters: the second row stores the name octo, and the third
        // expects a null username with only a token present.
        MemoryKeychain keychain;
        for (const auto& [key, value] : item.entries)
            keychain.set(key, value);
        const GithubContext context{duzoza::github::production_endpoints(), keychain};
        const auto status = duzoza::github::github_status(*state, context);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(duzoza::dump_compact(*status), item.json);
    }
}

TEST_F(GithubAuth, ReadScopes)
{
    // There are two layers in the result. The outer one says whether the keychain could be read,
    // the inner one whether a usable list was found. A missing entry, plain text, a mixed array
    // and an object all give no list, while "[]" gives an empty list. Status shows an empty array
    // in either case, so only callers of read_scopes can tell unknown scopes from none.
    const std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>> cases[] = {
        {std::nullopt, std::nullopt},
        {"read:user", std::nullopt},
        {R"(["a",1])", std::nullopt},
        {R"({"a":"b"})", std::nullopt},
        {"[]", std::vector<std::string>{}},
        {R"( ["public_repo","notifications"] )", std::vector<std::string>{"public_repo", "notifications"}},
    };
    for (const auto& [stored, expected] : cases) {
        MemoryKeychain keychain;
        // The nullopt row has to leave the entry absent, because that is a different input from an
        // entry holding unusable text.
        if (stored)
            keychain.set("github_access_token_scopes", *stored);
        const auto scopes = duzoza::github::read_scopes(keychain);
        ASSERT_TRUE(scopes.has_value());
        EXPECT_EQ(*scopes, expected) << stored.value_or("<missing>");
    }
}

TEST_F(GithubAuth, StatusFailsWhenTheKeychainCannotBeRead)
{
    m_keychain.fail_on(Op::Read, "github_access_token");
    auto state = online_state();
    const GithubContext context{duzoza::github::production_endpoints(), m_keychain};
    const auto status = duzoza::github::github_status(*state, context);
    // An unreadable keychain has to surface as an error. Answering signedIn false would tell a
    // user who may hold a token that they are signed out.
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind(), AppError::Kind::KeychainUnavailable);
    EXPECT_TRUE(status.error().message().starts_with("read github_access_token: "));
}

TEST_F(GithubAuth, SignOutDeletesInOrderAndStopsAtTheFirstFailure)
{
    auto state = online_state();
    const GithubContext context{duzoza::github::production_endpoints(), m_keychain};
    // sign_in stores only the token and the scopes, so the name is added by hand to have all three
    // entries present for deletion.
    sign_in();
    m_keychain.set("github_username", "octo");
    ASSERT_TRUE(duzoza::github::github_signout(*state, context).has_value());
    EXPECT_TRUE(m_keychain.entries().empty());
    // Signed out already: still a success.
    const auto again = duzoza::github::github_signout(*state, context);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->is_null());

    sign_in();
    m_keychain.set("github_username", "octo");
    // Failing the middle deletion reveals the order: token first, then name, then scopes.
    // Afterwards the token is gone while the scopes remain, so the deletions stop at the first
    // failure. With the token removed first, even a partial sign-out makes status report signedIn
    // false.
    m_keychain.fail_on(Op::Remove, "github_username");
    const auto failed = duzoza::github::github_signout(*state, context);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), AppError::keychain_unavailable("delete github_username: injected failure"));
    EXPECT_FALSE(m_keychain.get("github_access_token").has_value());
    EXPECT_TRUE(m_keychain.get("github_access_token_scopes").has_value());
}

// ---- device-flow start -------------------------------------------------------

TEST_F(GithubAuth, StartAsksForADeviceCodeAndClampsItsTimes)
{
    struct Case {
        const char* reply;
        std::uint32_t expires_in;
        std::uint32_t interval;
    };
    // The lifetime is capped at 3600 but has no lower limit, so 7200 becomes 3600 and 0 stays 0.
    // The polling interval is held between 5 and 60: 0 and 4 become 5, 6 is kept, and 61 and
    // 100000 become 60. The second row also shows that an unknown key in the reply is ignored.
    const Case cases[] = {
        {R"({"device_code":"dc","user_code":"AB-CD","verification_uri":"https://x/device","expires_in":900,"interval":5})",
         900, 5},
        {R"({"device_code":"dc","user_code":"u","verification_uri":"v","expires_in":7200,"interval":0,"extra":[1]})",
         3600, 5},
        {R"({"device_code":"dc","user_code":"u","verification_uri":"v","expires_in":0,"interval":4})", 0, 5},
        {R"({"device_code":"dc","user_code":"u","verification_uri":"v","expires_in":1,"interval":6})", 1, 6},
        {R"({"device_code":"dc","user_code":"u","verification_uri":"v","expires_in":1,"interval":61})", 1, 60},
        {R"({"device_code":"dc","user_code":"u","verification_uri":"v","expires_in":1,"interval":100000})", 1, 60},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        ScriptedServer server(
            ScriptedServer::routes({{"POST /login/device/code", ScriptedReply::json(200, item.reply)}}));
        const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
        const auto start = duzoza::github::github_signin_start(*state, context);
        ASSERT_TRUE(start.has_value()) << item.reply << ": " << start.error().debug();
        EXPECT_EQ((*start)["expiresIn"], item.expires_in) << item.reply;
        EXPECT_EQ((*start)["interval"], item.interval) << item.reply;
        EXPECT_EQ((*start)["deviceCode"], "dc");

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[0].header("accept"), "application/json");
        // The body is compared as a whole, which fixes both the field order and the form encoding:
        // a colon becomes %3A and the spaces between scopes become plus signs.
        EXPECT_EQ(requests[0].body, "client_id=Iv1testclient0000000&scope=read%3Auser+public_repo+notifications");
    }
}

TEST_F(GithubAuth, StartReplyKeyOrder)
{
    // The server sends the keys in exactly the reverse of the expected order, so a result that
    // merely followed the reply would fail. The comparison is on the dumped text because comparing
    // parsed fields would not notice their order.
    ScriptedServer server(ScriptedServer::routes(
        {{"POST /login/device/code",
          ScriptedReply::json(
              200, R"({"interval":5,"expires_in":900,"verification_uri":"v","user_code":"u","device_code":"d"})")}}));
    const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
    auto state = online_state();
    const auto start = duzoza::github::github_signin_start(*state, context);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(duzoza::dump_compact(*start),
              R"({"deviceCode":"d","userCode":"u","verificationUri":"v","expiresIn":900,"interval":5})");
}

TEST_F(GithubAuth, StartFailures)
{
    // Longer than the excerpt an error may carry, so the "not JSON" row can show the cut from 1000
    // characters to 256.
    const std::string long_body(1000, 'z');
    struct Case {
        const char* name;
        ScriptedReply reply;
        AppError::Kind kind;
        // An empty string means the excerpt is not compared for that row.
        std::string excerpt;
    };
    // Clamping applies only to whole numbers that are not negative: an interval of -1 or 1.5 is a
    // parse error and is not raised to 5. A repeated key is refused as well, so neither value
    // wins. A 401 is reported as a status error without regard to its JSON body. The last row is
    // one byte over the cap of 1,048,576 and gives a Network error, although its blank body would
    // not parse either.
    const Case cases[] = {
        {"no interval",
         ScriptedReply::json(200, R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":1})"),
         AppError::Kind::JsonParse, R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":1})"},
        {"negative interval",
         ScriptedReply::json(
             200, R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":1,"interval":-1})"),
         AppError::Kind::JsonParse, ""},
        {"fractional interval",
         ScriptedReply::json(
             200, R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":1,"interval":1.5})"),
         AppError::Kind::JsonParse, ""},
        {"only an error", ScriptedReply::json(200, R"({"error":"unauthorized_client"})"), AppError::Kind::JsonParse,
         ""},
        {"repeated key",
         ScriptedReply::json(
             200,
             R"({"device_code":"d","device_code":"e","user_code":"u","verification_uri":"v","expires_in":1,"interval":5})"),
         AppError::Kind::JsonParse, ""},
        {"not JSON", ScriptedReply::with_status(200, long_body), AppError::Kind::JsonParse, std::string(256, 'z')},
        {"status", ScriptedReply::json(401, R"({"device_code":"d"})"), AppError::Kind::HttpStatus, ""},
        {"over 1 MiB", ScriptedReply::json(200, std::string(1'048'577, ' ')), AppError::Kind::Network, ""},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        ScriptedServer server(ScriptedServer::routes({{"POST /login/device/code", item.reply}}));
        const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
        const auto start = duzoza::github::github_signin_start(*state, context);
        ASSERT_FALSE(start.has_value()) << item.name;
        EXPECT_EQ(start.error().kind(), item.kind) << item.name << ": " << start.error().debug();
        const std::string url = server.base_url() + "/login/device/code";
        // The address of the failing request sits in a different place depending on the kind:
        // parse errors carry it in command(), status and network errors in url().
        if (item.kind == AppError::Kind::JsonParse) {
            EXPECT_EQ(start.error().command(), url) << item.name;
            if (!item.excerpt.empty()) {
                EXPECT_EQ(start.error().raw_excerpt(), item.excerpt) << item.name;
            }
        } else {
            EXPECT_EQ(start.error().url(), url) << item.name;
        }
    }
}

// The other side of the 1 MiB sign-in cap: a reply of exactly the cap is read.
TEST_F(GithubAuth, SignInReplyOfExactlyTheCapIsRead)
{
    std::string reply = R"({"device_code":"dc","user_code":"u","verification_uri":"v","expires_in":1,"interval":5})";
    // JSON allows whitespace after the value, so padding with spaces reaches the cap while the
    // reply still parses. The subtraction relies on the reply being shorter than the cap.
    reply.append(duzoza::github::signin_body_cap - reply.size(), ' ');
    // Pins the constant to 1 MiB. Without this, a changed cap would quietly move the size tested
    // here away from the one-byte-over row in StartFailures.
    ASSERT_EQ(reply.size(), 1'048'576u);
    ScriptedServer server(ScriptedServer::routes({{"POST /login/device/code", ScriptedReply::json(200, reply)}}));
    const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
    auto state = online_state();
    const auto start = duzoza::github::github_signin_start(*state, context);
    ASSERT_TRUE(start.has_value()) << start.error().debug();
    EXPECT_EQ((*start)["deviceCode"], "dc");
}

TEST_F(GithubAuth, StartWithThePlaceholderSendsNothing)
{
    // This handler answers every request with 200, so a request sent by mistake would be served
    // and then show up in request_count.
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    auto endpoints = duzoza::test_support::loopback_endpoints(server);
    endpoints.oauth_client_id = "PLACEHOLDER_CLIENT_ID";
    const GithubContext context{endpoints, m_keychain};
    auto state = online_state();
    const auto start = duzoza::github::github_signin_start(*state, context);
    ASSERT_FALSE(start.has_value());
    EXPECT_EQ(start.error(), AppError::internal(std::string(duzoza::github::no_client_id_message)));
    // The escaped bytes are the UTF-8 form of the › sign. The message has to lead the user to the
    // settings page and must not mention the build instructions.
    EXPECT_NE(start.error().message().find("Settings \xE2\x80\xBA GitHub"), std::string::npos);
    EXPECT_EQ(start.error().message().find("BUILD.md"), std::string::npos);
    EXPECT_EQ(server.request_count(), 0u);
    // The build's identifier is empty unless configured.
    EXPECT_EQ(duzoza::github::production_endpoints().oauth_client_id, duzoza::build::github_oauth_client_id);
}

// Sign-in sends the user's githubClientId when it holds one, else the build's
// (the context's); with neither it asks for one and sends nothing.
TEST_F(GithubAuth, ClientIdOfSignInComesFromTheSettings)
{
    struct Case {
        const char* name;
        const char* setting; // nullptr: no settings file
        const char* built;
        const char* sent; // nullptr: refused, nothing sent
    };
    // An empty setting counts as none, so the built identifier is used in its place. The last row
    // shows that the placeholder is treated like an empty built identifier and is refused, not
    // sent.
    const Case cases[] = {
        {"own over the build's", "Ov23liUserOwnApp0001", "Iv1testclient0000000", "Ov23liUserOwnApp0001"},
        {"own without a build's", "Ov23liUserOwnApp0001", "", "Ov23liUserOwnApp0001"},
        {"empty setting keeps the build's", "", "Iv1testclient0000000", "Iv1testclient0000000"},
        {"no settings file keeps the build's", nullptr, "Iv1testclient0000000", "Iv1testclient0000000"},
        {"neither", "", "", nullptr},
        {"neither, placeholder build", "", "PLACEHOLDER_CLIENT_ID", nullptr},
    };
    const char* reply = R"({"device_code":"dc","user_code":"u","verification_uri":"v","expires_in":9,"interval":5})";
    for (const auto& c : cases) {
        ScriptedServer server(ScriptedServer::routes(
            {{"POST /login/device/code", ScriptedReply::json(200, reply)},
             {"POST /login/oauth/access_token", ScriptedReply::json(200, R"({"error":"authorization_pending"})")}}));
        auto endpoints = duzoza::test_support::loopback_endpoints(server);
        endpoints.oauth_client_id = c.built;
        const GithubContext context{endpoints, m_keychain};
        auto settings = duzoza::test_support::settings_with(true, false);
        if (c.setting)
            settings.github_client_id = c.setting;
        // Without a setting the state reports a missing file, and the settings prepared above are
        // not used at all.
        auto state = make_state(c.setting ? SettingsLoadState::loaded(settings) : SettingsLoadState::missing());
        const auto start = duzoza::github::github_signin_start(*state, context);
        if (!c.sent) {
            ASSERT_FALSE(start.has_value()) << c.name;
            EXPECT_EQ(start.error(), AppError::internal(std::string(duzoza::github::no_client_id_message))) << c.name;
            EXPECT_EQ(server.request_count(), 0u) << c.name;
            continue;
        }
        ASSERT_TRUE(start.has_value()) << c.name << ": " << start.error().debug();
        // The poll has to present the same identifier as the start, since a device code belongs to
        // the client it was issued to. The pending reply lets this call succeed without storing
        // anything in the keychain that the rows share.
        const auto poll = duzoza::github::github_signin_poll(*state, context, "dc");
        ASSERT_TRUE(poll.has_value()) << c.name << ": " << poll.error().debug();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << c.name;
        // Without a file the setting's default is the build's own identifier.
        const std::string built = duzoza::build::github_oauth_client_id;
        const std::string sent = (!c.setting && !built.empty()) ? built : c.sent;
        // The closing ampersand makes this an exact match of the field, so a longer identifier
        // with the same beginning would not pass.
        const std::string field = "client_id=" + sent + "&";
        EXPECT_TRUE(requests[0].body.starts_with(field)) << c.name << ": " << requests[0].body;
        EXPECT_TRUE(requests[1].body.starts_with(field)) << c.name << ": " << requests[1].body;
    }
}

// ---- device-flow poll --------------------------------------------------------

ScriptedServer::Handler poll_server(ScriptedReply token_reply, ScriptedReply user_reply)
{
    // Scripts both halves of a poll: the token exchange on the sign-in host and the name lookup on
    // the REST API. The second path starts with /api because loopback_endpoints puts the API base
    // there, which keeps the two apart on one server.
    return ScriptedServer::routes(
        {{"POST /login/oauth/access_token", std::move(token_reply)}, {"GET /api/user", std::move(user_reply)}});
}

TEST_F(GithubAuth, PollAnswersWithoutStoring)
{
    // Each row sets exactly one of kind and error. The loop dereferences error whenever kind is
    // absent, so a row with neither would be undefined behaviour.
    struct Case {
        ScriptedReply reply;
        std::optional<std::string> kind; // none: the error below
        std::optional<AppError> error;
    };
    // Four error codes become ordinary answers, and the match is case-sensitive: ACCESS_DENIED is
    // reported as an unknown error while access_denied means denied. Text that is not JSON, a
    // repeated key and a token that is not a string all end in the same "neither" error as an
    // empty object. A blank token is a string, so it gets further and fails as an invalid
    // argument.
    const Case cases[] = {
        {ScriptedReply::json(200, R"({"error":"authorization_pending"})"), "pending", {}},
        {ScriptedReply::json(200, R"({"error":"slow_down","interval":10})"), "slowDown", {}},
        {ScriptedReply::json(200, R"({"error":"access_denied"})"), "denied", {}},
        {ScriptedReply::json(200, R"({"error":"expired_token"})"), "expired", {}},
        {ScriptedReply::json(200, R"({"error":"ACCESS_DENIED"})"),
         {},
         AppError::internal("github device flow error: ACCESS_DENIED")},
        {ScriptedReply::json(200, R"({"error":"bad_verification_code"})"),
         {},
         AppError::internal("github device flow error: bad_verification_code")},
        {ScriptedReply::json(200, "{}"),
         {},
         AppError::internal("github device flow returned neither access_token nor error")},
        {ScriptedReply::json(200, "not json"),
         {},
         AppError::internal("github device flow returned neither access_token nor error")},
        {ScriptedReply::json(200, R"({"error":"slow_down","error":"x"})"),
         {},
         AppError::internal("github device flow returned neither access_token nor error")},
        {ScriptedReply::json(200, R"({"access_token":5})"),
         {},
         AppError::internal("github device flow returned neither access_token nor error")},
        {ScriptedReply::json(200, R"({"access_token":"   "})"),
         {},
         AppError::invalid_argument("token must not be empty")},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        ScriptedServer server(poll_server(item.reply, ScriptedReply::json(200, R"({"login":"octo"})")));
        const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
        const auto polled = duzoza::github::github_signin_poll(*state, context, "the-device-code");
        if (item.kind) {
            ASSERT_TRUE(polled.has_value()) << item.reply.body;
            // The whole answer is compared, so it holds nothing but the kind. The interval of 10
            // sent with slow_down is therefore not passed on to the caller.
            EXPECT_EQ(duzoza::dump_compact(*polled), R"({"kind":")" + *item.kind + R"("})");
        } else {
            ASSERT_FALSE(polled.has_value()) << item.reply.body;
            EXPECT_EQ(polled.error(), *item.error) << item.reply.body;
        }
        // All rows share m_keychain, so an entry stored by one of them would also fail the rows
        // after it.
        EXPECT_TRUE(m_keychain.entries().empty()) << item.reply.body;
        const auto requests = server.requests();
        // Guards the access to the first request below. It does not limit the count, so these rows
        // say nothing about whether a name lookup followed.
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, "client_id=Iv1testclient0000000&device_code=the-device-code&grant_type=urn%3Aietf%"
                                    "3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    }
}

TEST_F(GithubAuth, PollStatusIsAnErrorWhateverTheBody)
{
    // The body alone would mean "pending" and keep the caller polling. The 400 has to take
    // precedence, so that a rejected request ends in an error.
    ScriptedServer server(
        poll_server(ScriptedReply::json(400, R"({"error":"authorization_pending"})"), ScriptedReply::json(200, "{}")));
    const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
    auto state = online_state();
    const auto polled = duzoza::github::github_signin_poll(*state, context, "dc");
    ASSERT_FALSE(polled.has_value());
    EXPECT_EQ(polled.error(), AppError::http_status(server.base_url() + "/login/oauth/access_token", 400));
}

TEST_F(GithubAuth, ApprovalStoresTokenNameAndScopes)
{
    // The reply carries both a token and an error, and the token wins. The scope text mixes
    // commas, spaces and an empty item, yet has to come out as three clean names.
    ScriptedServer server(poll_server(
        ScriptedReply::json(
            200,
            R"({"access_token":"gho_new","token_type":"bearer","scope":"read:user, public_repo,,notifications ","error":"ignored"})"),
        ScriptedReply::json(200, R"({"login":"octocat","id":1})")));
    const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
    auto state = online_state();
    const auto polled = duzoza::github::github_signin_poll(*state, context, "dc");
    ASSERT_TRUE(polled.has_value()) << polled.error().debug();
    EXPECT_EQ(duzoza::dump_compact(*polled),
              R"({"kind":"approved","username":"octocat","scopes":["read:user","public_repo","notifications"]})");
    // The context works on the caller's keychain and not on a copy, which is why the poll's writes
    // can be read here. The scopes are stored as JSON text because that is the form read_scopes
    // accepts; the raw comma-separated text would read back as no list.
    EXPECT_EQ(m_keychain.get("github_access_token"), "gho_new");
    EXPECT_EQ(m_keychain.get("github_username"), "octocat");
    EXPECT_EQ(m_keychain.get("github_access_token_scopes"), R"(["read:user","public_repo","notifications"])");

    const auto requests = server.requests();
    // The token exchange comes first, and the name lookup then uses the token just received,
    // before any later command has read it from the keychain.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path(), "/api/user");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer gho_new");
    EXPECT_EQ(requests[1].header("accept"), "application/vnd.github+json");
    // The token never shows up in what the poll answers.
    EXPECT_EQ(duzoza::dump_compact(*polled).find("gho_new"), std::string::npos);
}

TEST_F(GithubAuth, ApprovalWithoutScopeStoresAnEmptyList)
{
    ScriptedServer server(poll_server(ScriptedReply::json(200, R"({"access_token":"gho_new"})"),
                                      ScriptedReply::json(200, R"({"login":"octocat"})")));
    const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
    auto state = online_state();
    const auto polled = duzoza::github::github_signin_poll(*state, context, "dc");
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ((*polled)["scopes"], Json::array());
    // Storing "[]" instead of leaving the entry out makes read_scopes return an empty list, not
    // the "no list" result of a missing entry.
    EXPECT_EQ(m_keychain.get("github_access_token_scopes"), "[]");
}

// A name left from an earlier sign-in would describe another account.
TEST_F(GithubAuth, FailedLoginLookupRemovesAnOlderName)
{
    // Four ways for the lookup to yield no name: a refused request, no login field, an empty login
    // and a body that is not JSON. None of them fails the sign-in, as the token is already
    // granted; the username is just null.
    const ScriptedReply user_replies[] = {
        ScriptedReply::json(401, R"({"message":"Bad credentials"})"),
        ScriptedReply::json(200, R"({"id":1})"),
        ScriptedReply::json(200, R"({"login":""})"),
        ScriptedReply::json(200, "oops"),
    };
    auto state = online_state();
    for (const auto& user_reply : user_replies) {
        MemoryKeychain keychain;
        // Seeded for each row because a successful poll removes it, and without it the final check
        // would pass even if nothing were deleted.
        keychain.set("github_username", "previous-account");
        ScriptedServer server(
            poll_server(ScriptedReply::json(200, R"({"access_token":"gho_new","scope":"read:user"})"), user_reply));
        const GithubContext context{duzoza::test_support::loopback_endpoints(server), keychain};
        const auto polled = duzoza::github::github_signin_poll(*state, context, "dc");
        ASSERT_TRUE(polled.has_value()) << user_reply.body;
        EXPECT_TRUE((*polled)["username"].is_null());
        EXPECT_EQ(keychain.get("github_access_token"), "gho_new");
        EXPECT_EQ(keychain.get("github_access_token_scopes"), R"(["read:user"])");
        EXPECT_FALSE(keychain.get("github_username").has_value()) << user_reply.body;
    }
}

TEST_F(GithubAuth, FailedKeychainWriteUndoesTheApproval)
{
    struct Case {
        const char* failing;
        Op operation;
    };
    // Together the rows fail each of the three writes once, so the undo has to work wherever in
    // the sequence the failure falls.
    const Case cases[] = {
        {"github_access_token", Op::Write},
        {"github_username", Op::Write},
        {"github_access_token_scopes", Op::Write},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        MemoryKeychain keychain;
        keychain.set("github_access_token", "gho_old");
        keychain.set("github_username", "old-name");
        keychain.set("github_access_token_scopes", R"(["public_repo"])");
        // A copy of all entries, taken before the poll, to compare the whole keychain against
        // afterwards.
        const auto before = keychain.entries();
        keychain.fail_on(item.operation, item.failing);
        // The new token, name and scopes all differ from the old ones, so any single value left
        // behind by a half-finished approval breaks the comparison with the snapshot.
        ScriptedServer server(poll_server(ScriptedReply::json(200, R"({"access_token":"gho_new","scope":"read:user"})"),
                                          ScriptedReply::json(200, R"({"login":"new-name"})")));
        const GithubContext context{duzoza::test_support::loopback_endpoints(server), keychain};
        const auto polled = duzoza::github::github_signin_poll(*state, context, "dc");
        ASSERT_FALSE(polled.has_value()) << item.failing;
        EXPECT_EQ(polled.error(),
                  AppError::keychain_unavailable(std::string("write ") + item.failing + ": injected failure"));
        EXPECT_EQ(keychain.entries(), before) << item.failing;
    }

    // Nothing stored before: a failure leaves nothing behind.
    MemoryKeychain empty;
    // With no earlier values to put back, undoing means deleting what was written. A token left
    // here would make the next status report signedIn true after a sign-in that failed.
    empty.fail_on(Op::Write, "github_access_token_scopes");
    ScriptedServer server(poll_server(ScriptedReply::json(200, R"({"access_token":"gho_new"})"),
                                      ScriptedReply::json(200, R"({"login":"n"})")));
    const GithubContext context{duzoza::test_support::loopback_endpoints(server), empty};
    ASSERT_FALSE(duzoza::github::github_signin_poll(*state, context, "dc").has_value());
    EXPECT_TRUE(empty.entries().empty());
}

TEST_F(GithubAuth, TokenWithLineBreakIsNeverStoredOrSent)
{
    // Inside the raw string, \r\n is a JSON escape, so the parsed token contains a real carriage
    // return and line feed. Placed in the Authorization header, it would end that line and start a
    // second header.
    ScriptedServer server(poll_server(ScriptedReply::json(200, R"({"access_token":"gho_x\r\nX-Evil: 1"})"),
                                      ScriptedReply::json(200, R"({"login":"n"})")));
    const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
    auto state = online_state();
    const auto polled = duzoza::github::github_signin_poll(*state, context, "dc");
    ASSERT_FALSE(polled.has_value());
    EXPECT_EQ(polled.error().kind(), AppError::Kind::InvalidArgument);
    // The error may end up in a log or on screen, so it must not quote the token it refused.
    EXPECT_EQ(polled.error().message().find("gho_x"), std::string::npos);
    EXPECT_TRUE(m_keychain.entries().empty());
    // The one request is the token exchange, which shows that the token is checked before the name
    // lookup would use it.
    EXPECT_EQ(server.request_count(), 1u); // no user request with it
}

TEST_F(GithubAuth, SplitScopes)
{
    // Commas and whitespace both separate, including tabs, line feeds and the three-byte
    // ideographic space U+3000. Runs of separators and those at the ends give no empty names, so "
    // a, ,b,,c " yields three. Duplicates are kept. The U+3000 literal is written in two pieces
    // because a hex escape takes in every hex digit that follows, and the letter b would otherwise
    // become part of it.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a,b", {"a", "b"}},
        {"a b", {"a", "b"}},
        {" a, ,b,,c ", {"a", "b", "c"}},
        {"a\tb\nc", {"a", "b", "c"}},
        {"a\xE3\x80\x80"
         "b",
         {"a", "b"}},
        {"x,x", {"x", "x"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(duzoza::github::split_scopes(text), expected) << text;
}

// ---- offline mode ------------------------------------------------------------

TEST_F(GithubAuth, OfflineModeBlocksBothStepsBeforeAnyRequest)
{
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
    const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
    // Settings that cannot be read block sign-in just like paranoid mode switched on. The user's
    // choice is unknown in that case, so the network stays off.
    for (auto state : {offline_state(), make_state(SettingsLoadState::unreadable("bad"))}) {
        const auto start = duzoza::github::github_signin_start(*state, context);
        ASSERT_FALSE(start.has_value());
        EXPECT_EQ(start.error(), AppError::paranoid_mode_blocked("github_signin"));
        const auto polled = duzoza::github::github_signin_poll(*state, context, "dc");
        ASSERT_FALSE(polled.has_value());
        EXPECT_EQ(polled.error(), AppError::paranoid_mode_blocked("github_signin"));
    }
    EXPECT_EQ(server.request_count(), 0u);
    // The refusal comes before the keychain is touched as well, so a locked or missing keychain
    // cannot hide the offline error behind its own.
    EXPECT_EQ(m_keychain.calls(), 0u);
}

} // namespace
} // namespace duzoza::github
