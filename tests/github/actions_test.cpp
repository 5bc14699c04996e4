/*
 * Runs the GitHub commands (star, watch, create issue and their relatives) against a scripted
 * loopback server and an in-memory keychain. The first group checks the gate the commands share,
 * in the order offline mode, address, token, scope, and uses the server's request count to show
 * that a refusal sends nothing. The next group checks what is sent, which statuses count as
 * success, and how 403 replies and overlong bodies are reported. The issue tests then follow
 * title, body and labels through cleaning and limits, and the reply through parsing and the
 * address check. Two plain tests at the end call the helper functions directly.
 */
#include "github/actions.hpp"

#include <string>

#include <gtest/gtest.h>

#include "github/commands.hpp"
#include "github_fixture.hpp"

namespace duzoza::github {
namespace {

const std::string homepage = "https://github.com/Octo/Hello";

class GithubActions : public duzoza::test_support::GithubTest {
protected:
    // Pairs the server's addresses with the fixture's own keychain, the one whose calls the tests
    // count. Tests that need another keychain take just the endpoints from this context and build
    // a new GithubContext around them.
    GithubContext context_for(const ScriptedServer& server)
    {
        return GithubContext{duzoza::test_support::loopback_endpoints(server), m_keychain};
    }
};

using Command = std::function<duzoza::Result<Json>(duzoza::AppState&, const GithubContext&, const std::string&)>;

// name doubles as the feature that the offline error must carry, and scope is the one the
// scope_required error must ask for.
struct NamedCommand {
    const char* name;
    Command run;
    const char* scope;
};

// The generic lambdas give the commands one signature so that a single loop can drive them all.
// github_create_issue takes more arguments, so it gets a title, body and empty label list that
// pass its own checks, leaving the shared gate to decide the outcome.
const NamedCommand all_commands[] = {
    {"github_star", [](auto& s, auto& c, auto& h) { return duzoza::github::github_star(s, c, h); }, "public_repo"},
    {"github_unstar", [](auto& s, auto& c, auto& h) { return duzoza::github::github_unstar(s, c, h); }, "public_repo"},
    {"github_is_starred", [](auto& s, auto& c, auto& h) { return duzoza::github::github_is_starred(s, c, h); },
     "public_repo"},
    {"github_watch", [](auto& s, auto& c, auto& h) { return duzoza::github::github_watch(s, c, h); }, "notifications"},
    {"github_unwatch", [](auto& s, auto& c, auto& h) { return duzoza::github::github_unwatch(s, c, h); },
     "notifications"},
    {"github_create_issue",
     [](auto& s, auto& c, auto& h) { return duzoza::github::github_create_issue(s, c, h, "Title", "Body", {}); },
     "public_repo"},
};

// ---- the common gate ----------------------------------------------------------

TEST_F(GithubActions, OfflineModeBlocksEveryCommandWithItsName)
{
    // The server would answer 204 to anything, so a command that got past the gate would show up
    // in request_count() instead of failing on the connection.
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(204); });
    auto state = offline_state();
    for (const auto& command : all_commands) {
        // The second address is invalid on purpose: the expected error is still the offline one,
        // which proves that offline mode is checked before the address is parsed.
        for (const std::string& address : {homepage, std::string("not an address")}) {
            const auto answer = command.run(*state, context_for(server), address);
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), AppError::paranoid_mode_blocked(command.name));
        }
    }
    EXPECT_EQ(server.request_count(), 0u);
    // Offline mode must also come before the token lookup, so the keychain is not touched even for
    // a valid address.
    EXPECT_EQ(m_keychain.calls(), 0u);
}

TEST_F(GithubActions, GateOrder)
{
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(204); });
    auto state = online_state();
    for (const auto& command : all_commands) {
        // The address comes first, quoted exactly as given.
        const std::size_t calls_before = m_keychain.calls();
        // The spaces around the address are there to show it isn't trimmed: the expected message
        // has three spaces after its colon, one from the message and two from the input, and keeps
        // the trailing one.
        const auto bad_address = command.run(*state, context_for(server), "  https://gitlab.com/a/b ");
        ASSERT_FALSE(bad_address.has_value());
        EXPECT_EQ(bad_address.error(),
                  AppError::invalid_argument("not a github.com/<owner>/<repo> URL:   https://gitlab.com/a/b "));
        // Compared with a count taken beforehand and not with zero, since the signed-out step
        // below uses the same keychain in each round of the loop.
        EXPECT_EQ(m_keychain.calls(), calls_before);

        // Signed out.
        const auto signed_out = command.run(*state, context_for(server), homepage);
        ASSERT_FALSE(signed_out.has_value());
        EXPECT_EQ(signed_out.error(), AppError::auth_required()) << command.name;

        // Blank token.
        MemoryKeychain blank;
        // No scopes are stored beside this token, yet the error expected is about the empty token,
        // so the token is judged before the scope.
        blank.set("github_access_token", " \t");
        const auto blank_token = command.run(*state, GithubContext{context_for(server).endpoints, blank}, homepage);
        ASSERT_FALSE(blank_token.has_value());
        EXPECT_EQ(blank_token.error(), AppError::invalid_argument("token must not be empty"));

        // The keychain cannot be read.
        MemoryKeychain broken;
        // A keychain that fails to read must not be taken for one without a token; otherwise the
        // user would be told to sign in when that can't help.
        broken.fail_on(MemoryKeychain::Operation::Read, "github_access_token");
        const auto unavailable = command.run(*state, GithubContext{context_for(server).endpoints, broken}, homepage);
        ASSERT_FALSE(unavailable.has_value());
        EXPECT_EQ(unavailable.error().kind(), AppError::Kind::KeychainUnavailable);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GithubActions, ScopeMustBeGrantedExactly)
{
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(204); });
    auto state = online_state();
    // nullptr stands for no stored scopes at all. The others cover text that isn't JSON, an array
    // with a non-string in it, an empty list, scopes other than the one needed, and near misses in
    // letter case or with a trailing space. Each must end in scope_required, so an unreadable
    // grant counts as no grant and not as a parse error.
    const char* grants[] = {nullptr,
                            "not json",
                            R"(["a",1])",
                            "[]",
                            R"(["repo"])",
                            R"(["read:user"])",
                            R"(["PUBLIC_REPO","notifications "])"};
    for (const auto& command : all_commands) {
        for (const char* grant : grants) {
            MemoryKeychain keychain;
            keychain.set("github_access_token", "gho_x");
            if (grant != nullptr)
                keychain.set("github_access_token_scopes", grant);
            const auto answer = command.run(*state, GithubContext{context_for(server).endpoints, keychain}, homepage);
            ASSERT_FALSE(answer.has_value()) << command.name << " " << (grant ? grant : "<none>");
            EXPECT_EQ(answer.error(), AppError::scope_required(command.scope));
        }
    }
    // public_repo alone does not allow watching.
    sign_in(R"(["public_repo"])");
    // The keychain now grants a real scope, just not the one watching needs, so a gate that
    // accepted any known scope would fail here.
    const auto watch = duzoza::github::github_watch(*state, context_for(server), homepage);
    ASSERT_FALSE(watch.has_value());
    EXPECT_EQ(watch.error(), AppError::scope_required("notifications"));
    EXPECT_EQ(server.request_count(), 0u);
}

// ---- the requests -------------------------------------------------------------

TEST_F(GithubActions, RequestsAndTheStatusesThatSucceed)
{
    // status is what the server replies with. answer is compared only when ok is set; the refused
    // rows carry nullptr there as a filler.
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        int status;
        bool ok;
        Json answer;
    };
    // Success is tied to one exact status per command and not to the 2xx range: starring wants 204
    // and refuses 200, watching wants 200 and refuses 204. github_is_starred is the exception,
    // since 404 is a proper answer there and becomes false, while the same 404 is an error for
    // github_unstar.
    const Case cases[] = {
        {"github_star", "PUT", "/api/user/starred/Octo/Hello", 204, true, nullptr},
        {"github_star", "PUT", "/api/user/starred/Octo/Hello", 200, false, nullptr},
        {"github_unstar", "DELETE", "/api/user/starred/Octo/Hello", 204, true, nullptr},
        {"github_unstar", "DELETE", "/api/user/starred/Octo/Hello", 404, false, nullptr},
        {"github_is_starred", "GET", "/api/user/starred/Octo/Hello", 204, true, true},
        {"github_is_starred", "GET", "/api/user/starred/Octo/Hello", 404, true, false},
        {"github_is_starred", "GET", "/api/user/starred/Octo/Hello", 200, false, nullptr},
        {"github_watch", "PUT", "/api/repos/Octo/Hello/subscription", 200, true, nullptr},
        {"github_watch", "PUT", "/api/repos/Octo/Hello/subscription", 204, false, nullptr},
        {"github_unwatch", "DELETE", "/api/repos/Octo/Hello/subscription", 204, true, nullptr},
        {"github_unwatch", "DELETE", "/api/repos/Octo/Hello/subscription", 200, false, nullptr},
    };
    auto state = online_state();
    sign_in();
    for (const auto& item : cases) {
        // A new server for each row keeps the request log to that row, which the size check and
        // the requests[0] lookups below depend on.
        ScriptedServer server([&](const RecordedRequest&) { return ScriptedReply::with_status(item.status); });
        // The result is used without comparing it to the end, so each name in the table above must
        // be spelled exactly as in all_commands.
        const auto* command = std::find_if(std::begin(all_commands), std::end(all_commands),
                                           [&](const NamedCommand& c) { return std::string(c.name) == item.name; });
        const auto answer = command->run(*state, context_for(server), homepage);
        const std::string label = std::string(item.name) + " " + std::to_string(item.status);
        if (item.ok) {
            ASSERT_TRUE(answer.has_value()) << label << ": " << answer.error().debug();
            EXPECT_EQ(*answer, item.answer) << label;
        } else {
            ASSERT_FALSE(answer.has_value()) << label;
            // The error must carry the full address requested. The server's base address differs
            // from run to run, so the expected text is put together here.
            EXPECT_EQ(answer.error(), AppError::http_status(server.base_url() + item.path, item.status)) << label;
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, item.method) << label;
        EXPECT_EQ(requests[0].target, item.path) << label;
        EXPECT_EQ(requests[0].header("authorization"), "Bearer gho_testtoken");
        EXPECT_EQ(requests[0].header("accept"), "application/vnd.github+json");
        if (std::string(item.name) == "github_watch") {
            EXPECT_EQ(requests[0].body, R"({"ignored":false,"subscribed":true})");
            EXPECT_EQ(requests[0].header("content-type"), "application/json");
        }
        if (std::string(item.name) == "github_star") {
            // A PUT without a body must still state a length of 0, because a server may reject one
            // that gives no length.
            EXPECT_EQ(requests[0].header("content-length"), "0");
        }
    }
}

TEST_F(GithubActions, A403IsARateLimitUnlessRequestsRemain)
{
    auto state = online_state();
    sign_in();
    for (const auto& command : all_commands) {
        // No requests remain, so the 403 is reported as a rate limit and the reset value 77 is
        // carried over into the error unchanged.
        ScriptedServer limited([](const RecordedRequest&) {
            return ScriptedReply::json(403, "{}")
                .header("X-RateLimit-Remaining", "0")
                .header("X-RateLimit-Reset", "77");
        });
        const auto answer = command.run(*state, context_for(limited), homepage);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), AppError::github_rate_limited(77)) << command.name;

        // The same status with 10 requests left is an ordinary refusal and must stay an HTTP
        // error, otherwise the user would be told to wait for something that waiting doesn't cure.
        ScriptedServer refused([](const RecordedRequest&) {
            return ScriptedReply::json(403, "{}").header("X-RateLimit-Remaining", "10");
        });
        const auto plain = command.run(*state, context_for(refused), homepage);
        ASSERT_FALSE(plain.has_value());
        EXPECT_EQ(plain.error().kind(), AppError::Kind::HttpStatus) << command.name;
        EXPECT_EQ(plain.error().status(), 403);
    }
}

TEST_F(GithubActions, WatchReplyLengthIsCheckedWhateverTheStatus)
{
    auto state = online_state();
    sign_in();
    const std::string url_suffix = "/api/repos/Octo/Hello/subscription";
    // A failing row with network_message expects a network error with that text; a failing row
    // without one expects the plain HTTP status error.
    struct Case {
        int status;
        std::uint64_t declared;
        bool ok;
        std::optional<std::string> network_message;
    };
    // The limit is 262144 bytes inclusive, so one byte more is refused. The third row combines an
    // overlong reply with status 500 and still expects the length error, which puts the length
    // check before the status check; the last row shows that a short 500 is reported by its
    // status.
    const Case cases[] = {
        {200, 262'144, true, std::nullopt},
        {200, 262'145, false, "watch body length 262145 exceeds 262144"},
        {500, 262'145, false, "watch body length 262145 exceeds 262144"},
        {500, 10, false, std::nullopt},
    };
    for (const auto& item : cases) {
        ScriptedServer server([&](const RecordedRequest&) {
            // The body really is as long as declared. It consists of spaces, which is not a JSON
            // document, so the accepted row also shows that success doesn't depend on the body's
            // content.
            ScriptedReply reply = ScriptedReply::json(item.status, std::string(item.declared, ' '));
            return reply;
        });
        const auto answer = duzoza::github::github_watch(*state, context_for(server), homepage);
        if (item.ok) {
            ASSERT_TRUE(answer.has_value()) << answer.error().debug();
            continue;
        }
        ASSERT_FALSE(answer.has_value());
        if (item.network_message) {
            EXPECT_EQ(answer.error(), AppError::network(server.base_url() + url_suffix, *item.network_message));
        } else {
            EXPECT_EQ(answer.error(), AppError::http_status(server.base_url() + url_suffix, item.status));
        }
    }
    // Only a declared length is refused: a longer body without one is read
    // up to the cap and dropped, and the status decides.
    for (const int status : {200, 500}) {
        ScriptedServer undeclared([&](const RecordedRequest&) {
            ScriptedReply reply = ScriptedReply::json(status, std::string(300'000, ' '));
            reply.omit_content_length = true;
            return reply;
        });
        const auto answer = duzoza::github::github_watch(*state, context_for(undeclared), homepage);
        if (status == 200) {
            EXPECT_TRUE(answer.has_value()) << answer.error().debug();
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), AppError::http_status(undeclared.base_url() + url_suffix, 500));
        }
    }
    // A watch reply that breaks off is still decided by its status.
    ScriptedServer cut([](const RecordedRequest&) {
        // The 14 bytes sent fall short of the 200 declared, so the client sees the reply end too
        // early.
        ScriptedReply reply = ScriptedReply::json(200, "{\"subscribed\":");
        reply.declared_length = 200;
        return reply;
    });
    EXPECT_TRUE(duzoza::github::github_watch(*state, context_for(cut), homepage).has_value());
}

// ---- issues ------------------------------------------------------------------

TEST_F(GithubActions, CreateIssueSendsTheCleanedIssue)
{
    ScriptedServer server(ScriptedServer::routes(
        {{"POST /api/repos/Octo/Hello/issues",
          ScriptedReply::json(201, R"({"number":42,"html_url":"https://github.com/Octo/Hello/issues/42","id":9})")}}));
    auto state = online_state();
    sign_in();
    // The title mixes what is trimmed with what is dropped: the outer tabs and spaces go, and so
    // do the line break and \x01 inside, which joins the words into "Brokenthing". The body is
    // built with a length of 3 because a plain literal would end at its NUL; that byte is dropped
    // and "ab" is sent.
    const auto created =
        duzoza::github::github_create_issue(*state, context_for(server), homepage, "\t Broken\nthing\x01 \t",
                                            std::string("a\0b", 3), {"bug", "area/ui", "v1.2_x-y"});
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    // Only two members come back, with html_url renamed to htmlUrl and the reply's id left out.
    // Comparing the dumped text fixes their order as well.
    EXPECT_EQ(duzoza::dump_compact(*created), R"({"number":42,"htmlUrl":"https://github.com/Octo/Hello/issues/42"})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"body":"ab","labels":["bug","area/ui","v1.2_x-y"],"title":"Brokenthing"})");

    const auto empty = duzoza::github::github_create_issue(*state, context_for(server), homepage, "T", "", {});
    ASSERT_TRUE(empty.has_value());
    // Index 1, because this server has already logged the first issue. An empty body and an empty
    // label list are sent as such and not left out.
    EXPECT_EQ(server.requests()[1].body, R"({"body":"","labels":[],"title":"T"})");
}

TEST_F(GithubActions, CreateIssueChecksBeforeAnyRequest)
{
    ScriptedServer server([](const RecordedRequest&) {
        return ScriptedReply::json(201, R"({"number":1,"html_url":"https://github.com/Octo/Hello/issues/1"})");
    });
    auto state = online_state();
    sign_in();
    // One character but two bytes in UTF-8. A title of 256 of these is 512 bytes long and must
    // pass, which shows that the title cap counts characters; the body cap counts bytes.
    const std::string e_acute = "\xC3\xA9";
    std::string title_256, title_257;
    for (int i = 0; i < 256; ++i)
        title_256 += e_acute;
    title_257 = title_256 + e_acute;
    // error holds the expected message; without one the issue must be accepted.
    struct Case {
        std::string title;
        std::string body;
        std::vector<std::string> labels;
        std::optional<std::string> error;
    };
    // Some rows fix the order of the checks. The body of 65536 letters plus a NUL passes, so NULs
    // are removed before the length is measured. The eleven labels each contain a space, yet the
    // error is about their number, so the count is checked before the labels themselves. In the
    // bad-character messages the label appears in quoted form, with quotes, backslashes and line
    // breaks escaped and é left as it is.
    const std::vector<Case> cases = {
        {" \t\x01\x02 ", "", {}, "issue title must not be empty"},
        {title_256, "", {}, std::nullopt},
        {title_257, "", {}, "issue title exceeds 256-char cap"},
        {"t", std::string(65'536, 'b'), {}, std::nullopt},
        {"t", std::string(65'537, 'b'), {}, "issue body exceeds 65536-byte cap"},
        {"t", std::string(65'536, 'b') + std::string(1, '\0'), {}, std::nullopt},
        {"t", "", std::vector<std::string>(10, "x"), std::nullopt},
        {"t", "", std::vector<std::string>(11, "has space"), "too many labels (11 > 10)"},
        {"t", "", {"ok", ""}, "label length must be 1..=50; got 0"},
        {"t", "", {std::string(50, 'l')}, std::nullopt},
        {"t", "", {std::string(51, 'l')}, "label length must be 1..=50; got 51"},
        {"t", "", {"has space"}, "label contains invalid character: \"has space\""},
        {"t", "", {"quo\"te\\"}, "label contains invalid character: \"quo\\\"te\\\\\""},
        {"t", "", {"caf" + e_acute}, "label contains invalid character: \"caf\xC3\xA9\""},
        {"t", "", {"new\nline"}, "label contains invalid character: \"new\\nline\""},
    };
    // Grows by one for each accepted row, so the check at the end of the loop catches both a
    // refused issue that was sent anyway and an accepted one sent twice.
    std::size_t expected_requests = 0;
    for (const auto& item : cases) {
        const auto created = duzoza::github::github_create_issue(*state, context_for(server), homepage, item.title,
                                                                 item.body, item.labels);
        if (item.error) {
            ASSERT_FALSE(created.has_value()) << *item.error;
            EXPECT_EQ(created.error(), AppError::invalid_argument(*item.error));
        } else {
            ASSERT_TRUE(created.has_value()) << created.error().debug();
            ++expected_requests;
        }
        EXPECT_EQ(server.request_count(), expected_requests);
    }
}

TEST_F(GithubActions, CreateIssueReplies)
{
    const std::string url_suffix = "/api/repos/Octo/Hello/issues";
    const std::string issue = "https://github.com/Octo/Hello/issues/7";
    // Without a kind the reply must be accepted. An empty message means that the text is not
    // compared, just the kind.
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::optional<AppError::Kind> kind;
        std::string message;
    };
    // Two ways of being one byte over the limit: here the header alone claims 262145 bytes over a
    // two-byte body, while streamed_over sends that many without declaring a length. Both must
    // give the same message, so the limit also holds while reading, unlike for a watch reply.
    ScriptedReply over = ScriptedReply::json(201, "{}");
    over.declared_length = 262'145;
    ScriptedReply streamed_over = ScriptedReply::json(201, std::string(262'145, ' '));
    streamed_over.omit_content_length = true;
    // The reply may be an object or a two-element array. Missing parts and a number of 0 are an
    // Internal error, as with [7], whereas a value of the wrong shape, such as -7, a bare string
    // or a third array element, is a JsonParse error. A well-formed reply with status 200 is still
    // refused, since creation is expected to answer 201.
    const Case cases[] = {
        {"object", ScriptedReply::json(201, R"({"number":7,"html_url":")" + issue + R"("})"), std::nullopt, ""},
        {"array", ScriptedReply::json(201, R"([7,")" + issue + R"("])"), std::nullopt, ""},
        {"no html_url", ScriptedReply::json(201, R"({"number":7})"), AppError::Kind::Internal,
         "github create_issue returned no number/html_url"},
        {"number 0", ScriptedReply::json(201, R"({"number":0,"html_url":")" + issue + R"("})"),
         AppError::Kind::Internal, "github create_issue returned no number/html_url"},
        {"short array", ScriptedReply::json(201, R"([7])"), AppError::Kind::Internal,
         "github create_issue returned no number/html_url"},
        {"long array", ScriptedReply::json(201, R"([7,"u",1])"), AppError::Kind::JsonParse, ""},
        {"negative", ScriptedReply::json(201, R"({"number":-7,"html_url":"u"})"), AppError::Kind::JsonParse, ""},
        {"not JSON", ScriptedReply::with_status(201, std::string(300, '<')), AppError::Kind::JsonParse, ""},
        {"a string", ScriptedReply::json(201, R"("x")"), AppError::Kind::JsonParse, ""},
        {"422", ScriptedReply::json(422, R"({"message":"Validation Failed"})"), AppError::Kind::HttpStatus, ""},
        {"200", ScriptedReply::json(200, R"({"number":7,"html_url":"u"})"), AppError::Kind::HttpStatus, ""},
        {"declared over", over, AppError::Kind::Network, "create_issue body length 262145 exceeds 262144"},
        {"streamed over", streamed_over, AppError::Kind::Network, "create_issue body length 262145 exceeds 262144"},
    };
    auto state = online_state();
    sign_in();
    for (const auto& item : cases) {
        ScriptedServer server([&](const RecordedRequest&) { return item.reply; });
        const auto created = duzoza::github::github_create_issue(*state, context_for(server), homepage, "t", "b", {});
        if (!item.kind) {
            ASSERT_TRUE(created.has_value()) << item.name << ": " << created.error().debug();
            EXPECT_EQ(duzoza::dump_compact(*created), R"({"number":7,"htmlUrl":")" + issue + R"("})");
            continue;
        }
        ASSERT_FALSE(created.has_value()) << item.name;
        EXPECT_EQ(created.error().kind(), *item.kind) << item.name << ": " << created.error().debug();
        const std::string url = server.base_url() + url_suffix;
        if (!item.message.empty()) {
            EXPECT_EQ(created.error().message(), item.message) << item.name;
        }
        if (*item.kind == AppError::Kind::JsonParse) {
            EXPECT_EQ(created.error().command(), url);
            // The "not JSON" row sends 300 bytes, so its excerpt has to be cut to fit; the shorter
            // replies fit as they are.
            EXPECT_LE(created.error().raw_excerpt().size(), 256u);
        }
        if (*item.kind == AppError::Kind::HttpStatus) {
            EXPECT_EQ(created.error().url(), url);
        }
    }
}

// A reply's issue address reaches the page only when it is a plain https
// address on GitHub's web host; the issue was made all the same.
TEST_F(GithubActions, CreateIssueRefusesAnIssueAddressOffGitHub)
{
    const char* refused[] = {
        "javascript:alert(1)",
        "http://github.com/Octo/Hello/issues/7",
        "HTTPS://github.com/Octo/Hello/issues/7",
        "https://github.com.evil.example/Octo/Hello/issues/7",
        "https://github.com@evil.example/Octo",
        "https://evil.example/https://github.com/",
        "https://github.com",
        "https://github.com/Octo/Hello/issues/7 onclick",
        "https://github.com/\\evil.example",
        "https://github.com/Octo/\nHello",
        "data:text/html,<script>1</script>",
    };
    auto state = online_state();
    sign_in();
    for (const char* address : refused) {
        ScriptedServer server([&](const RecordedRequest&) {
            // Built as a Json value and not pasted into a string, so that the backslash and line
            // break in some addresses are escaped and the reply stays valid JSON. Otherwise those
            // rows would fail at parsing and never reach the address check.
            return ScriptedReply::json(201, duzoza::dump_compact(Json::object({{"number", 7}, {"html_url", address}})));
        });
        const auto created = duzoza::github::github_create_issue(*state, context_for(server), homepage, "t", "b", {});
        ASSERT_FALSE(created.has_value()) << address;
        EXPECT_EQ(created.error(), AppError::internal("github create_issue returned an html_url that is not an "
                                                      "https://github.com/ address"))
            << address;
        // The refusal comes after the issue has been posted, so exactly one request is expected; a
        // retry would create a second issue.
        EXPECT_EQ(server.request_count(), 1u);
    }
}

// ---- checks of their own ------------------------------------------------------

TEST(GithubActionChecks, RevalidateRepo)
{
    EXPECT_TRUE(duzoza::github::revalidate_repo({"Octo", "Hello.js"}).has_value());
    // The owner may not start with a hyphen, be empty or reach 40 characters; the repository name
    // may not be empty, "..", or contain a slash.
    const GithubRepo refused[] = {{"-octo", "r"}, {"o", ".."},  {"o", ""},
                                  {"", "r"},      {"o", "a/b"}, {std::string(40, 'a'), "r"}};
    for (const auto& repo : refused) {
        const auto result = duzoza::github::revalidate_repo(repo);
        ASSERT_FALSE(result.has_value());
        // Owner and name are quoted as given and joined by a slash, so {"o", "a/b"} is reported as
        // "o/a/b".
        EXPECT_EQ(result.error(),
                  AppError::invalid_argument("github repo failed re-validation: " + repo.owner + "/" + repo.repo));
    }
}

TEST(GithubActionChecks, SanitiseTitle)
{
    // Trimming covers Unicode white space, here U+3000 as the bytes E3 80 80, but only at the
    // ends: the inner tab stays. A line break is deleted and not replaced by a space, and \x7F is
    // kept although it is a control character.
    const std::pair<std::string, std::string> kept[] = {
        {"plain", "plain"},           {"  spaced  ", "spaced"},       {"\tinner\ttab\t", "inner\ttab"},
        {"line\nbreak", "linebreak"}, {"del\x7Fkept", "del\x7Fkept"}, {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},
    };
    for (const auto& [title, cleaned] : kept)
        EXPECT_EQ(duzoza::github::sanitise_title(title), cleaned) << title;
}

} // namespace
} // namespace duzoza::github
