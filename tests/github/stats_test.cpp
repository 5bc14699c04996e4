/*
 * Runs the github_repo_stats command against a scripted loopback server, an in-memory keychain and
 * a cache folder in the test's data home, then compares the answer, the recorded requests and the
 * cache file. Together the tests fix an order: settings and address are judged before the keychain
 * is asked, a keychain problem outranks a fresh cache, and a fresh cache spares the requests. A
 * fetch asks for the repository, then the latest release, and for tags if the release reply is a
 * 404. Star counts show the source of an answer: the standard server says 120, prepared cache
 * records say something else.
 */
#include "github/stats.hpp"

#include <chrono>
#include <filesystem>
#include <source_location>
#include <string>

#include <gtest/gtest.h>

#include "github/commands.hpp"
#include "github_fixture.hpp"

namespace duzoza::github {
namespace {

namespace fs = std::filesystem;

// The three counts differ, so a mix-up between fields would show in the expected record.
constexpr const char* full_repo = R"({"id":1,"stargazers_count":120,"forks_count":7,"open_issues_count":3,
  "archived":false,"archived_at":null,"default_branch":"main","language":"Rust",
  "license":{"key":"mit","spdx_id":"MIT"}})";

// The capital letters have to survive into the request paths, the cache file name and the owner
// and repo of the record.
const std::string homepage = "https://github.com/Octo/Hello";

// Googletest builds a new fixture object for each test, but the cases looped over inside one test
// share its cache folder and keychain. A loop whose earlier case may have left a fresh record has
// to delete or overwrite it before the next case.
class GithubStats : public duzoza::test_support::GithubTest {
protected:
    // Has to match the folder the command works out for itself. If the two differed, prepared
    // files would go unseen and the command would fetch instead.
    fs::path cache_dir() const
    {
        return m_home.data_home() / "com.zavuvuzed.duzoza-agents-app" / "github-cache";
    }

    // Serves the repository, release and tag requests of Octo/Hello.
    static ScriptedServer::Handler repo_server(ScriptedReply repo, ScriptedReply release, ScriptedReply tags)
    {
        // The tags route is listed without a query, although the command asks for tags?per_page=1.
        return ScriptedServer::routes({{"GET /api/repos/Octo/Hello", std::move(repo)},
                                       {"GET /api/repos/Octo/Hello/releases/latest", std::move(release)},
                                       {"GET /api/repos/Octo/Hello/tags", std::move(tags)}});
    }
    static ScriptedServer::Handler standard_server()
    {
        // The release names a tag, so the tags route goes unused and a full fetch costs two
        // requests.
        return repo_server(ScriptedReply::json(200, full_repo),
                           ScriptedReply::json(200, R"({"tag_name":"v1.2.0","published_at":"2026-01-02T03:04:05Z"})"),
                           ScriptedReply::json(200, "[]"));
    }

    duzoza::Result<Json> stats(ScriptedServer& server, const std::shared_ptr<duzoza::AppState>& state,
                               const std::string& address = homepage)
    {
        // The context is built for each call from the given server, so one state can serve a loop
        // that starts a new server for every case.
        const GithubContext context{duzoza::test_support::loopback_endpoints(server), m_keychain};
        return duzoza::github::github_repo_stats(*state, context, address);
    }

    // The command answers null: no statistics for the page.
    static void expect_null(const duzoza::Result<Json>& answer,
                            std::source_location caller = std::source_location::current())
    {
        // The default argument is evaluated where the helper is called, so the trace shows the
        // line of the test and not of this helper. A failed ASSERT_TRUE leaves the helper alone;
        // the calling test goes on.
        const ::testing::ScopedTrace trace(caller.file_name(), static_cast<int>(caller.line()), "answer");
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->is_null());
    }
    // Neither the server nor the keychain was asked.
    void expect_nothing_asked(const ScriptedServer& server,
                              std::source_location caller = std::source_location::current())
    {
        const ::testing::ScopedTrace trace(caller.file_name(), static_cast<int>(caller.line()), "requests");
        EXPECT_EQ(server.request_count(), 0u);
        // Failed reads are counted too, so zero means that no token lookup was even tried.
        EXPECT_EQ(m_keychain.calls(), 0u);
    }

    void write_cache_file(const std::string& name, const std::string& text,
                          std::chrono::seconds age = std::chrono::seconds(0))
    {
        duzoza::test_support::write_file(cache_dir() / name, text);
        // Set after the write, which would otherwise stamp the file with the current time. A
        // positive age dates the file back; the default of 0 makes it fresh.
        fs::last_write_time(cache_dir() / name, fs::file_time_type::clock::now() - age);
    }

    static std::string record_of(const std::string& owner, const std::string& repo, std::uint32_t stars)
    {
        // Goes through stats_text, so a prepared file has the form of a real record. Fields not
        // set here keep the defaults of RepoStats.
        RepoStats stats;
        stats.owner = owner;
        stats.repo = repo;
        stats.stars = stars;
        stats.default_branch = "main";
        return duzoza::github::stats_text(stats);
    }
};

TEST_F(GithubStats, NullUnlessTheSettingIsOn)
{
    ScriptedServer server(standard_server());
    write_cache_file("Octo__Hello.json", record_of("Octo", "Hello", 1));
    // Missing and unreadable settings count as off, and so does a first flag of false, whatever
    // the second one says. The record written above is fresh, so an answer taken from it would not
    // be null.
    for (auto settings : {SettingsLoadState::missing(), SettingsLoadState::unreadable("bad"),
                          SettingsLoadState::loaded(duzoza::test_support::settings_with(false, false)),
                          SettingsLoadState::loaded(duzoza::test_support::settings_with(false, true))}) {
        expect_null(stats(server, make_state(settings)));
    }
    expect_nothing_asked(server);
}

TEST_F(GithubStats, OfflineModeWinsOverAFreshCache)
{
    ScriptedServer server(standard_server());
    write_cache_file("Octo__Hello.json", record_of("Octo", "Hello", 1));
    auto state = offline_state();
    const auto answer = stats(server, state);
    ASSERT_FALSE(answer.has_value());
    // The cached record could be served without the network, yet the command is refused, and the
    // error names it.
    EXPECT_EQ(answer.error(), AppError::paranoid_mode_blocked("github_repo_stats"));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GithubStats, NotARepositoryAddressIsNull)
{
    ScriptedServer server(standard_server());
    auto state = online_state();
    // Another host, an address without a repository name and a text that is no address: these give
    // null and not an error.
    for (const std::string& address :
         {std::string("https://gitlab.com/a/b"), std::string("https://github.com/a"), std::string("not a url")}) {
        expect_null(stats(server, state, address));
    }
    expect_nothing_asked(server);
}

TEST_F(GithubStats, FetchesBuildsTheRecordAndServesItFromTheCache)
{
    ScriptedServer server(standard_server());
    auto state = online_state();
    const auto answer = stats(server, state);
    // The text after the assertion is evaluated just when it fails, so error() is not called on a
    // successful answer.
    ASSERT_TRUE(answer.has_value()) << answer.error().debug();
    // Compared as text, so the order of the keys counts as well as their values. The cache file
    // has to hold the same bytes as the answer.
    const std::string expected =
        R"({"owner":"Octo","repo":"Hello","stars":120,"forks":7,"openIssues":3,"lastReleaseTag":"v1.2.0",)"
        R"("lastReleaseDate":"2026-01-02T03:04:05Z","archived":false,"archivedAt":null,"licenseSpdx":"MIT",)"
        R"("defaultBranch":"main","primaryLanguage":"Rust"})";
    EXPECT_EQ(duzoza::dump_compact(*answer), expected);
    EXPECT_EQ(duzoza::test_support::read_file(cache_dir() / "Octo__Hello.json"), expected);
    // The repository and the latest release; the release supplied a tag, so tags were not asked
    // for.
    EXPECT_EQ(server.request_count(), 2u);
    // The keychain holds no token in this test, which is no error: the requests go out without
    // authorization.
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.has_header("authorization"));

    // Fresh now: answered without a request.
    const auto cached = stats(server, state);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(duzoza::dump_compact(*cached), expected);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(GithubStats, SendsTheStoredToken)
{
    ScriptedServer server(standard_server());
    auto state = online_state();
    // The entry name under which the command looks for its token.
    m_keychain.set("github_access_token", "gho_stats");
    ASSERT_TRUE(stats(server, state).has_value());
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("authorization"), "Bearer gho_stats");
}

TEST_F(GithubStats, CacheFreshness)
{
    struct Case {
        std::chrono::milliseconds age;
        bool fresh;
    };
    using std::chrono::milliseconds;
    // The limit is 86,400 whole seconds, inclusive. An age of 86,400,900 ms counts as 86,400
    // seconds and is fresh; 86,401,000 ms counts as 86,401 and is stale. The file goes on ageing
    // until the command looks at it, so the second case has 100 ms to spare.
    const Case cases[] = {
        {milliseconds(0), true},
        {milliseconds(86'400'000 + 900), true}, // whole seconds are compared
        {milliseconds(86'401'000), false},
        {milliseconds(-3'600'000), true}, // dated in the future
    };
    auto state = online_state();
    for (const auto& item : cases) {
        ScriptedServer server(standard_server());
        // Written again for each case, because a stale file is replaced by the fetched record with
        // 120 stars.
        duzoza::test_support::write_file(cache_dir() / "Octo__Hello.json", record_of("Octo", "Hello", 999));
        // Set directly, as write_cache_file takes its age in whole seconds and could not express
        // the 900 ms.
        fs::last_write_time(cache_dir() / "Octo__Hello.json", fs::file_time_type::clock::now() - item.age);
        const auto answer = stats(server, state);
        ASSERT_TRUE(answer.has_value());
        // Both checks compare two truth values, so a stale case also has to show that the answer
        // is not 999 and that the server was asked.
        EXPECT_EQ((*answer)["stars"] == 999, item.fresh) << item.age.count();
        EXPECT_EQ(server.request_count() == 0, item.fresh) << item.age.count();
    }
}

TEST_F(GithubStats, CacheFilesThatDoNotAnswer)
{
    struct Case {
        const char* name;
        std::string content;
        bool answered;
    };
    // Both texts start from a valid record and lose one key, so that key alone decides whether the
    // file is accepted.
    Json without_language = Json::parse(record_of("Octo", "Hello", 999));
    without_language.erase("primaryLanguage");
    Json without_branch = Json::parse(record_of("Octo", "Hello", 999));
    without_branch.erase("defaultBranch");
    // A file that is not accepted does not fail the command: it fetches, and the answer has 120
    // stars instead of 999. Owner and repo are compared exactly, so a record for octo/hello does
    // not answer for Octo/Hello.
    const Case cases[] = {
        {"missing optional key", without_language.dump(), true},
        {"missing required key", without_branch.dump(), false},
        {"not JSON", "{oops", false},
        {"repeated key",
         R"({"owner":"Octo","owner":"Octo","repo":"Hello","stars":999,"forks":0,"openIssues":0,"archived":false,"defaultBranch":"m"})",
         false},
        {"over the cap", std::string(1'048'577, ' '), false},
        // Another repository's record under the same file name.
        {"other repository", record_of("Octo__Hello", "x", 999), false},
        {"other case", record_of("octo", "hello", 999), false},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        ScriptedServer server(standard_server());
        write_cache_file("Octo__Hello.json", item.content);
        const auto answer = stats(server, state);
        ASSERT_TRUE(answer.has_value()) << item.name;
        EXPECT_EQ((*answer)["stars"] == 999, item.answered) << item.name;
        // The missing optional key comes back as null in the answer.
        if (item.answered) {
            EXPECT_TRUE((*answer)["primaryLanguage"].is_null());
        }
    }
}

TEST_F(GithubStats, RepositoriesSharingAFileNameDoNotAnswerForEachOther)
{
    // Owner and repo are joined by two underscores, so "a" with "b__c" and "a__b" with "c" both
    // give a__b__c.json. The names inside the record have to settle whose it is.
    const GithubRepo first{"a", "b__c"};
    const GithubRepo second{"a__b", "c"};
    EXPECT_EQ(duzoza::github::cache_path_for(cache_dir(), first), duzoza::github::cache_path_for(cache_dir(), second));
    EXPECT_EQ(duzoza::github::cache_path_for(cache_dir(), first), cache_dir() / "a__b__c.json");

    write_cache_file("a__b__c.json", record_of("a__b", "c", 5));
    const auto path = duzoza::github::cache_path_for(cache_dir(), first);
    const auto for_first = duzoza::github::read_fresh_cache(path, first);
    // The result has two layers: the outer one says that reading did not fail, the inner one
    // whether a usable record was found. A record of another repository is a miss, not an error.
    ASSERT_TRUE(for_first.has_value());
    EXPECT_FALSE(for_first->has_value());
    const auto for_second = duzoza::github::read_fresh_cache(path, second);
    ASSERT_TRUE(for_second.has_value());
    ASSERT_TRUE(for_second->has_value());
    EXPECT_EQ((*for_second)->stars, 5u);
}

TEST_F(GithubStats, CacheFolderThatIsAFileFailsTheCommand)
{
    // The path of the cache file now runs through a plain file. Looking it up fails in a way that
    // does not count as a missing cache, so the command stops before any request.
    duzoza::test_support::write_file(cache_dir(), "not a folder");
    ScriptedServer server(standard_server());
    auto state = online_state();
    const auto answer = stats(server, state);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Io);
    // Just the beginning is compared, because the rest of the message is the reason for the
    // failure.
    EXPECT_TRUE(answer.error().message().starts_with("stat " + (cache_dir() / "Octo__Hello.json").string() + ": "))
        << answer.error().message();
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GithubStats, FailedCacheWriteStillAnswers)
{
    // A folder where the cache file should be: unreadable and unwritable.
    fs::create_directories(cache_dir() / "Octo__Hello.json");
    ScriptedServer server(standard_server());
    auto state = online_state();
    const auto answer = stats(server, state);
    ASSERT_TRUE(answer.has_value()) << answer.error().debug();
    // Unlike a cache folder that is a file, a cache file that can be neither read nor replaced
    // costs the caching and not the answer.
    EXPECT_EQ((*answer)["stars"], 120);
    // With nothing cached, the second call repeats both requests of the first: 2 + 2 = 4.
    ASSERT_TRUE(stats(server, state).has_value());
    EXPECT_EQ(server.request_count(), 4u); // fetched again
}

TEST_F(GithubStats, RepositoryReplyStatuses)
{
    const std::string url_suffix = "/api/repos/Octo/Hello";
    struct Case {
        ScriptedReply reply;
        std::optional<AppError::Kind> kind; // none: null answer
        // Compared for the rate-limit cases, as status is for the HttpStatus cases; elsewhere the
        // defaults are not looked at.
        std::uint64_t reset = 0;
        std::uint16_t status = 0;
    };
    // A 404 means no statistics, not a failure. Among the successes 200 alone is accepted: a 201
    // is refused even with a complete repository body. A 403 without a remaining count is a rate
    // limit with reset 0, while 59 remaining makes it a plain refusal.
    const Case cases[] = {
        {ScriptedReply::json(404, R"({"message":"Not Found"})"), std::nullopt},
        {ScriptedReply::json(403, "{}").header("X-RateLimit-Remaining", "0").header("X-RateLimit-Reset", "1700000123"),
         AppError::Kind::GithubRateLimited, 1700000123},
        {ScriptedReply::json(403, "{}"), AppError::Kind::GithubRateLimited, 0},
        {ScriptedReply::json(403, "{}").header("X-RateLimit-Remaining", "59"), AppError::Kind::HttpStatus, 0, 403},
        {ScriptedReply::json(201, full_repo), AppError::Kind::HttpStatus, 0, 201},
        {ScriptedReply::with_status(204), AppError::Kind::HttpStatus, 0, 204},
        {ScriptedReply::json(500, "{}"), AppError::Kind::HttpStatus, 0, 500},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        ScriptedServer server(repo_server(item.reply, ScriptedReply::json(404, "{}"), ScriptedReply::json(200, "[]")));
        const auto answer = stats(server, state);
        if (!item.kind) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_TRUE(answer->is_null());
            // The null answer is not cached, so a later call asks the server again.
            EXPECT_FALSE(fs::exists(cache_dir() / "Octo__Hello.json"));
            continue;
        }
        ASSERT_FALSE(answer.has_value()) << item.reply.status;
        EXPECT_EQ(answer.error().kind(), *item.kind) << item.reply.status;
        if (*item.kind == AppError::Kind::GithubRateLimited) {
            EXPECT_EQ(answer.error().reset_at(), item.reset);
        }
        if (*item.kind == AppError::Kind::HttpStatus) {
            // Built inside the loop because each case has its own server and so its own base
            // address.
            EXPECT_EQ(answer.error(), AppError::http_status(server.base_url() + url_suffix, item.status));
        }
        // A failed repository request ends the command before the release is asked for.
        EXPECT_EQ(server.request_count(), 1u);
    }
}

TEST_F(GithubStats, BodyCapFromBothSides)
{
    auto state = online_state();
    // Exactly the cap: a JSON object padded with blanks.
    std::string at_cap = "{}";
    // The two braces plus 1,048,574 blanks make 1,048,576 bytes. Blanks after the object are valid
    // JSON, so size alone is being tested.
    at_cap.resize(1'048'576, ' ');
    {
        ScriptedServer server(repo_server(ScriptedReply::json(200, at_cap), ScriptedReply::json(404, "{}"),
                                          ScriptedReply::json(200, "[]")));
        const auto answer = stats(server, state);
        ASSERT_TRUE(answer.has_value()) << answer.error().debug();
        EXPECT_EQ((*answer)["stars"], 0);
    }
    // The successful call above left a fresh record, which would answer the next calls without a
    // request.
    fs::remove_all(cache_dir());
    // Declared one byte over: refused before the body is read.
    {
        ScriptedReply declared = ScriptedReply::json(200, "{}");
        // The real body is two bytes long, so the refusal can come from the declared length alone.
        declared.declared_length = 1'048'577;
        ScriptedServer server(repo_server(declared, ScriptedReply::json(404, "{}"), ScriptedReply::json(200, "[]")));
        const auto answer = stats(server, state);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), AppError::network(server.base_url() + "/api/repos/Octo/Hello",
                                                    "body length 1048577 exceeds 1048576"));
    }
    // No length declared, more sent: reading stops at cap + 1.
    {
        // 1,048,579 bytes are sent, but the error reports 1,048,577, the point where reading
        // stopped.
        std::string over = at_cap + "   ";
        ScriptedReply streamed = ScriptedReply::json(200, over);
        streamed.omit_content_length = true;
        ScriptedServer server(repo_server(streamed, ScriptedReply::json(404, "{}"), ScriptedReply::json(200, "[]")));
        const auto answer = stats(server, state);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), AppError::network(server.base_url() + "/api/repos/Octo/Hello",
                                                    "body length 1048577 exceeds 1048576"));
    }
}

TEST_F(GithubStats, RepositoryReplyReading)
{
    struct Case {
        const char* body;
        // Three states: a text is the expected value, a null pointer inside the optional expects a
        // JSON null, and an empty optional goes with the replies that cannot be read.
        std::optional<const char*> license; // expected licenseSpdx, or the reply fails
        bool readable = true;
    };
    const Case cases[] = {
        {"{}", nullptr},
        {R"({"license":null})", nullptr},
        {R"({"license":{"key":"x"}})", nullptr},
        {R"({"license":{"spdx_id":null}})", nullptr},
        {R"({"license":{"spdx_id":"NOASSERTION"}})", "NOASSERTION"},
        {R"({"stargazers_count":-1})", std::nullopt, false},
        {R"({"stargazers_count":1.5})", std::nullopt, false},
        {R"({"stargazers_count":4294967296})", std::nullopt, false},
        {R"({"default_branch":null})", std::nullopt, false},
        {R"({"archived":null})", std::nullopt, false},
        {R"({"forks_count":1,"forks_count":2})", std::nullopt, false},
        {R"({"license":"MIT"})", std::nullopt, false},
        {"[]", std::nullopt, false},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        // A readable case leaves a fresh record behind, which would answer the next case before
        // its reply was read.
        fs::remove_all(cache_dir());
        ScriptedServer server(repo_server(ScriptedReply::json(200, item.body), ScriptedReply::json(404, "{}"),
                                          ScriptedReply::json(200, "[]")));
        const auto answer = stats(server, state);
        if (!item.readable) {
            ASSERT_FALSE(answer.has_value()) << item.body;
            EXPECT_EQ(answer.error().kind(), AppError::Kind::JsonParse) << item.body;
            // For a parse error, command() holds the address of the request.
            EXPECT_EQ(answer.error().command(), server.base_url() + "/api/repos/Octo/Hello");
            // These bodies are shorter than the 256-byte limit on excerpts, so they come back
            // whole.
            EXPECT_EQ(answer.error().raw_excerpt(), item.body);
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << item.body << ": " << answer.error().debug();
        // Reading through the optional is valid here because the unreadable cases, where it is
        // empty, have already gone on to the next round.
        EXPECT_EQ((*answer)["licenseSpdx"], *item.license == nullptr ? Json(nullptr) : Json(*item.license))
            << item.body;
        // The empty object shows the default of every field taken from the reply: 0 for counts,
        // false for archived, an empty default branch and null for the rest.
        if (std::string(item.body) == "{}") {
            EXPECT_EQ(duzoza::dump_compact(*answer),
                      R"({"owner":"Octo","repo":"Hello","stars":0,"forks":0,"openIssues":0,"lastReleaseTag":null,)"
                      R"("lastReleaseDate":null,"archived":false,"archivedAt":null,"licenseSpdx":null,)"
                      R"("defaultBranch":"","primaryLanguage":null})");
        }
    }
}

TEST_F(GithubStats, UnreadableReplyExcerptIsCutAt256Bytes)
{
    // The two-byte character takes up bytes 256 and 257, so the cut at 256 splits it. The lone
    // first byte is replaced by U+FFFD, three bytes long, and the excerpt ends up with 258 bytes.
    std::string body = std::string(255, 'x') + "\xC3\xA9" + std::string(100, 'y');
    ScriptedServer server(repo_server(ScriptedReply::with_status(200, body), ScriptedReply::json(404, "{}"),
                                      ScriptedReply::json(200, "[]")));
    auto state = online_state();
    const auto answer = stats(server, state);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), AppError::Kind::JsonParse);
    EXPECT_EQ(answer.error().raw_excerpt(), std::string(255, 'x') + "\xEF\xBF\xBD");
}

TEST_F(GithubStats, LatestReleaseAndTagFallback)
{
    struct Case {
        const char* name;
        ScriptedReply release;
        ScriptedReply tags;
        Json tag;
        Json date;
        bool asks_tags;
    };
    // A 404 for the release is what leads on to the tags. A 403, a 500, an unreadable release or
    // an empty tag_name leaves tag and date null without asking for them, even where the server
    // has a tag to offer. A tag found through the fallback carries no date.
    const Case cases[] = {
        {"release", ScriptedReply::json(200, R"({"tag_name":"v2","published_at":null})"),
         ScriptedReply::json(200, "[]"), "v2", nullptr, false},
        {"no release, no tags", ScriptedReply::json(404, "{}"), ScriptedReply::json(200, "[]"), nullptr, nullptr, true},
        {"no release, one tag", ScriptedReply::json(404, "{}"),
         ScriptedReply::json(200, R"([{"name":"v0.9","commit":{}}])"), "v0.9", nullptr, true},
        {"no release, empty tag name", ScriptedReply::json(404, "{}"), ScriptedReply::json(200, R"([{"name":""}])"),
         nullptr, nullptr, true},
        {"no release, tags fail", ScriptedReply::json(404, "{}"), ScriptedReply::json(500, "[]"), nullptr, nullptr,
         true},
        {"empty tag_name", ScriptedReply::json(200, R"({"tag_name":""})"),
         ScriptedReply::json(200, R"([{"name":"v1"}])"), nullptr, nullptr, false},
        {"release 403", ScriptedReply::json(403, "{}"), ScriptedReply::json(200, R"([{"name":"v1"}])"), nullptr,
         nullptr, false},
        {"release 500", ScriptedReply::json(500, "{}"), ScriptedReply::json(200, R"([{"name":"v1"}])"), nullptr,
         nullptr, false},
        {"release unreadable", ScriptedReply::json(200, R"({"tag_name":5})"),
         ScriptedReply::json(200, R"([{"name":"v1"}])"), nullptr, nullptr, false},
    };
    auto state = online_state();
    for (const auto& item : cases) {
        // Each case leaves a cached record, which would otherwise answer the next one.
        fs::remove_all(cache_dir());
        ScriptedServer server(repo_server(ScriptedReply::json(200, full_repo), item.release, item.tags));
        const auto answer = stats(server, state);
        // No failure of the release or tags request fails the command; the repository data is
        // enough for an answer.
        ASSERT_TRUE(answer.has_value()) << item.name;
        EXPECT_EQ((*answer)["lastReleaseTag"], item.tag) << item.name;
        EXPECT_EQ((*answer)["lastReleaseDate"], item.date) << item.name;
        const auto requests = server.requests();
        // Requests are recorded in the order repository, latest release, tags, so a tags lookup is
        // the third. One tag per page is enough, since the first name is the one used.
        const bool asked = requests.size() == 3 && requests[2].target == "/api/repos/Octo/Hello/tags?per_page=1";
        EXPECT_EQ(asked, item.asks_tags) << item.name;
        // Cached even when the release lookup failed.
        EXPECT_TRUE(fs::exists(cache_dir() / "Octo__Hello.json")) << item.name;
    }
}

TEST_F(GithubStats, KeychainProblemsFailEvenWithAFreshCache)
{
    ScriptedServer server(standard_server());
    write_cache_file("Octo__Hello.json", record_of("Octo", "Hello", 1));
    auto state = online_state();

    // The record is fresh and would need no token, yet the failed read ends the command.
    m_keychain.fail_on(MemoryKeychain::Operation::Read, "github_access_token");
    const auto unavailable = stats(server, state);
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(unavailable.error().kind(), AppError::Kind::KeychainUnavailable);

    // The injected failure would otherwise hide the blank token behind the same keychain error.
    m_keychain.clear_failures();
    m_keychain.set("github_access_token", "  ");
    const auto blank = stats(server, state);
    ASSERT_FALSE(blank.has_value());
    // A stored token of blanks is refused with the error of Token::from_text; it is not treated as
    // having no token.
    EXPECT_EQ(blank.error(), AppError::invalid_argument("token must not be empty"));
    EXPECT_EQ(server.request_count(), 0u);
}

} // namespace
} // namespace duzoza::github
