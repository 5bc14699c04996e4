#include <gtest/gtest.h>

#include <filesystem>
#include <source_location>
#include <string>

#include "acquire/commands.hpp"
#include "acquire/detect.hpp"
#include "acquire/git.hpp"
#include "acquire_support.hpp"
#include "corpus/catalog.hpp"
#include "corpus/corpus_support.hpp"
#include "corpus/resolve.hpp"
#include "support/processes.hpp"
#include "support/stalling_partial_clone.hpp"
#include "support/stalling_remote.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace duzoza::acquire {
namespace {

using test_support::git;

TEST(RedactUrlCredentials, RemovesUserInformationOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:token@github.com/o/r.git", "https://github.com/o/r.git"},
        {"https://token@github.com/o/r", "https://github.com/o/r"},
        {"fatal: unable to access 'https://u:p@host:8443/x/': 403",
         "fatal: unable to access 'https://host:8443/x/': 403"},
        {"two http://a:b@one/ and ssh://git@two:22/r", "two http://one/ and ssh://two:22/r"},
        {"https://github.com/o/r", "https://github.com/o/r"},
        {"git@github.com:o/r.git", "git@github.com:o/r.git"},
        {"mail me@example.com", "mail me@example.com"},
        {"https://host/path@not-userinfo", "https://host/path@not-userinfo"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(redact_url_credentials(input), expected) << input;
}

TEST(RunGit, FailureNamesTheArgumentsAndGitsErrorWithoutCredentials)
{
    TempHome home;
    auto result = run_git(std::nullopt, {"-C", "/nonexistent/duzoza", "fetch", "https://me:s3cret@example.invalid/r"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
    const std::string& message = result.error().message();
    EXPECT_TRUE(
        message.starts_with(R"(git ["-C", "/nonexistent/duzoza", "fetch", "https://example.invalid/r"] failed: )"))
        << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_FALSE(message.ends_with("\n"));
    EXPECT_NE(message.find("/nonexistent/duzoza"), std::string::npos);
}

TEST(RunGit, ArgumentListEscapesQuotesBackslashesAndControls)
{
    EXPECT_EQ(quoted_argument_list({"a\"b", "c\\d", "e\nf", "\x01"}), R"(["a\"b", "c\\d", "e\nf", "\u{1}"])");
}

TEST(RunGit, MissingGitIsASpawnErrorAndNotAvailable)
{
    TempHome home;
    auto path = test_support::without_git_on_path(home.root() / "empty-bin");
    auto result = run_git(std::nullopt, {"--version"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(result.error().message().starts_with("spawn git: ")) << result.error().message();
    EXPECT_FALSE(git_available());
}

TEST(RunGit, OutputIsReturnedUntrimmed)
{
    TempHome home;
    auto result = run_git(std::nullopt, {"--version"});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->starts_with("git version "));
    EXPECT_TRUE(result->ends_with("\n"));
    EXPECT_TRUE(git_available());
}

TEST(RunGit, CredentialPromptFailsInsteadOfWaiting)
{
    // A remote that asks for credentials: git must not wait for an answer.
    ScriptedServer server([](const test_support::RecordedRequest&) {
        return test_support::ScriptedReply::with_status(401).header("WWW-Authenticate", "Basic realm=\"x\"");
    });
    TempHome home;
    // An askpass program that would answer: it must not be asked.
    std::filesystem::path marker = home.root() / "asked";
    std::filesystem::path stub = home.root() / "answer.sh";
    write_file(stub, "#!/bin/sh\necho asked >> '" + marker.string() + "'\necho secret\n");
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    test_support::ScopedEnv askpass("GIT_ASKPASS", stub.string());
    test_support::ScopedEnv ssh_askpass("SSH_ASKPASS", stub.string());
    std::string address = server.base_url();
    address.insert(address.find("://") + 3, "reader:tok3n@");
    auto result = run_git(std::nullopt, {"ls-remote", address + "/o/r.git"}, GitReach::Network);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(result.error().message().find("tok3n"), std::string::npos) << result.error().message();
    EXPECT_NE(result.error().message().find(server.base_url() + "/o/r.git"), std::string::npos)
        << result.error().message();
    EXPECT_GE(server.request_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(marker));
}


// In a partial clone any git command may fetch an object the clone lacks.
// One that is to stay local (the status, off the network gate) fails
// instead of reaching the remote.
TEST(RunGit, ALocalCommandNeverFetchesWhatAPartialCloneLacks)
{
    TempHome home;
    test_support::StallingPartialClone remote(home.root() / "remote");
    remote.push("engineering/a.md", "one\n", "first");
    const std::filesystem::path clone = remote.clone();
    remote.push("engineering/a.md", "one\ntwo\n", "second");
    // The new commit and its trees, not its blobs.
    git(clone, {"fetch", "-q"});
    const std::size_t requests = remote.requests();

    auto local = run_git(std::nullopt, {"-C", clone.string(), "diff", "--stat", "HEAD..@{u}"});
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(remote.requests(), requests);
    // What needs no missing object still runs.
    auto count = run_git(std::nullopt, {"-C", clone.string(), "rev-list", "--count", "HEAD..@{u}"});
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, "1\n");

    // A step of a command that goes online may fetch it.
    auto online = GitSteps().run({"-C", clone.string(), "diff", "--stat", "HEAD..@{u}"});
    ASSERT_TRUE(online) << online.error().display();
    EXPECT_NE(online->find("1 file changed, 1 insertion(+)"), std::string::npos) << *online;
    EXPECT_EQ(remote.requests(), requests + 1);
}

// Which of the two limits is to end a stalled command: the whole-command
// deadline with git's transfer limit off, or the transfer limit with a
// deadline far away. The deadline of a fetch is short, yet long enough for
// git to reach the remote first on a machine busy with every other test.
enum class Limit {
    Deadline,
    TransferSpeed,
};

GitLimits short_limits(Limit which)
{
    GitLimits limits;
    if (which == Limit::Deadline) {
        limits.network_deadline = std::chrono::seconds(3);
        limits.clone_deadline = std::chrono::seconds(1);
        limits.low_speed_bytes = 0;
        limits.low_speed_time = std::chrono::seconds(3600);
    } else {
        limits.network_deadline = std::chrono::minutes(10);
        limits.clone_deadline = std::chrono::minutes(10);
        limits.low_speed_bytes = 1000;
        limits.low_speed_time = std::chrono::seconds(1);
    }
    return limits;
}

class GitCommandsTest : public test_support::AppFoldersTest {
protected:
    void SetUp() override
    {
        m_repo = GitCatalog::create(m_home.root() / "repos", agent_file("Alpha"));
        ASSERT_TRUE(corpus::save_catalog_source(
            m_data, CatalogSource::user_clone(m_repo.checkout.string(), CatalogSource::CloneAccess::Manage)));
    }

    Json status()
    {
        auto answer = catalog_status(*m_state, m_resources);
        EXPECT_TRUE(answer) << answer.error().display();
        return answer ? *answer : Json();
    }
    Json check(const CatalogRemotes& remotes = {})
    {
        auto answer = catalog_check_updates(*m_state, m_resources, remotes);
        EXPECT_TRUE(answer) << answer.error().display();
        return answer ? *answer : Json();
    }
    // The command failed as an I/O error naming the git run in the
    // checkout with `arguments` (after "-C" and the folder).
    void expect_git_failed(const Result<Json>& answer, const std::string& arguments,
                           std::source_location caller = std::source_location::current())
    {
        const ::testing::ScopedTrace trace(caller.file_name(), static_cast<int>(caller.line()), arguments);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), AppError::Kind::Io);
        EXPECT_TRUE(answer.error().message().starts_with("git [\"-C\", \"" + m_repo.checkout.string() + "\", " +
                                                         arguments + "] failed: "))
            << answer.error().message();
    }

    std::shared_ptr<const corpus::Corpus> cached()
    {
        return m_state->lock_corpus_cache().corpus();
    }

    GitCatalog m_repo;
};

TEST_F(GitCommandsTest, StatusOfACheckout)
{
    // Two changed files and one untracked one.
    write_file(m_repo.checkout / "engineering/a.md", agent_file("Alpha", "changed\n"));
    write_file(m_repo.checkout / "scripts/convert.sh", "changed");
    write_file(m_repo.checkout / "engineering/new.md", agent_file("New"));
    git(m_repo.checkout,
        {"remote", "set-url", "origin", "https://someone:ghp_secret@github.com/zezudorivuvi/duzoza-agents.git"});

    Json answer = status();
    EXPECT_EQ(answer["root"], m_repo.checkout.string());
    EXPECT_EQ(answer["isGit"], true);
    EXPECT_EQ(answer["branch"], "main");
    EXPECT_EQ(answer["commit"],
              std::string(test_support::trim_copy(git(m_repo.checkout, {"rev-parse", "--short", "HEAD"}))));
    EXPECT_EQ(answer["lastCommitSubject"], "first");
    ASSERT_TRUE(answer["lastCommitDate"].is_string());
    EXPECT_EQ(answer["lastCommitDate"].get<std::string>().size(), 25u) << answer["lastCommitDate"];
    EXPECT_EQ(answer["dirtyCount"], 3);
    EXPECT_EQ(answer["remoteUrl"], "https://github.com/zezudorivuvi/duzoza-agents.git");
    EXPECT_EQ(answer["repoSlug"], "zezudorivuvi/duzoza-agents");
    EXPECT_EQ(answer["version"], "baseline");
    EXPECT_EQ(answer["fetchedAt"], "");
    EXPECT_EQ(answer["agentCount"], 2); // the untracked agent is on disk, so in the corpus
    EXPECT_EQ(dump_compact(answer).find("ghp_secret"), std::string::npos);
}

TEST_F(GitCommandsTest, StatusOfAnScpRemoteAndAnEmptySubject)
{
    git(m_repo.checkout, {"remote", "set-url", "origin", "git@github.com:zezudorivuvi/duzoza-agents.git"});
    git(m_repo.checkout, {"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", ""});
    Json answer = status();
    EXPECT_EQ(answer["remoteUrl"], "git@github.com:zezudorivuvi/duzoza-agents.git");
    EXPECT_TRUE(answer["repoSlug"].is_null());
    EXPECT_EQ(answer["lastCommitSubject"], "");
    EXPECT_TRUE(answer["lastCommitDate"].is_string());
    EXPECT_EQ(answer["dirtyCount"], 0);
}

TEST_F(GitCommandsTest, StatusOfTheOwnCopyHasNoGitFields)
{
    ASSERT_TRUE(corpus::save_catalog_source(m_data, CatalogSource::bundled()));
    Json answer = status();
    EXPECT_TRUE(answer["root"].is_null());
    EXPECT_EQ(answer["isGit"], false);
    for (const char* key : {"branch", "commit", "lastCommitSubject", "lastCommitDate", "remoteUrl", "repoSlug"})
        EXPECT_TRUE(answer[key].is_null()) << key;
    EXPECT_EQ(answer["dirtyCount"], 0);
    EXPECT_EQ(answer["source"]["kind"], "bundled");
}

TEST_F(GitCommandsTest, CheckCountsBehindAndAhead)
{
    Json fresh = check();
    EXPECT_EQ(fresh,
              Json::parse(R"({"isGit":true,"behind":0,"ahead":0,"changedFiles":0,"diffstat":"","upToDate":true})"));

    m_repo.push_upstream("engineering/b.md", agent_file("Beta"), "add beta");
    m_repo.push_upstream("design/c.md", agent_file("Gamma"), "add gamma");
    write_file(m_repo.checkout / "engineering/local.md", agent_file("Local"));
    test_support::commit_all(m_repo.checkout, "local");

    Json answer = check();
    EXPECT_EQ(answer["isGit"], true);
    EXPECT_EQ(answer["behind"], 2);
    EXPECT_EQ(answer["ahead"], 1);
    // The two-dot diff compares the trees: the local commit's file counts too.
    EXPECT_EQ(answer["changedFiles"], 3);
    EXPECT_NE(answer["diffstat"].get<std::string>().find("3 files changed"), std::string::npos) << answer["diffstat"];
    EXPECT_EQ(answer["upToDate"], false);
    // The check changes nothing but the record of the remote.
    EXPECT_FALSE(std::filesystem::exists(m_repo.checkout / "engineering/b.md"));
}

TEST_F(GitCommandsTest, CheckWithoutUpstreamIsUpToDate)
{
    git(m_repo.checkout, {"switch", "-q", "-c", "topic"});
    Json answer = check();
    EXPECT_EQ(answer,
              Json::parse(R"({"isGit":true,"behind":0,"ahead":0,"changedFiles":0,"diffstat":"","upToDate":true})"));
}

TEST_F(GitCommandsTest, CheckFailsWhenTheFetchFails)
{
    std::filesystem::remove_all(m_repo.origin);
    expect_git_failed(catalog_check_updates(*m_state, m_resources), R"("fetch", "--quiet")");
}

TEST_F(GitCommandsTest, PullFastForwardsAndRebuilds)
{
    ASSERT_TRUE(corpus::ensure_corpus(*m_state, m_resources));
    m_repo.push_upstream("engineering/b.md", agent_file("Beta"), "add beta");
    auto answer = catalog_pull(*m_state, m_resources);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["count"], 2);
    EXPECT_EQ((*answer)["version"], "baseline");
    ASSERT_TRUE(cached());
    EXPECT_NE(cached()->agent("b"), nullptr);
}

TEST_F(GitCommandsTest, DivergedPullFailsAndRebuildsNothing)
{
    auto before = corpus::ensure_corpus(*m_state, m_resources);
    ASSERT_TRUE(before);
    std::string index_before = read_file(corpus::index_path(m_data));
    m_repo.push_upstream("engineering/b.md", agent_file("Beta"), "upstream");
    write_file(m_repo.checkout / "engineering/local.md", agent_file("Local"));
    test_support::commit_all(m_repo.checkout, "local");
    std::string head_before = git(m_repo.checkout, {"rev-parse", "HEAD"});

    expect_git_failed(catalog_pull(*m_state, m_resources), R"("pull", "--ff-only")");
    EXPECT_EQ(cached(), *before);
    EXPECT_EQ(read_file(corpus::index_path(m_data)), index_before);
    EXPECT_EQ(git(m_repo.checkout, {"rev-parse", "HEAD"}), head_before);
    EXPECT_FALSE(std::filesystem::exists(m_repo.checkout / "engineering/b.md"));
}

TEST_F(GitCommandsTest, WithoutGitTheCheckoutIsRefreshedFromTheArchive)
{
    ScriptedServer server(test_support::serve_archive(make_tar({
        TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(engineering)\n"),
        TarEntry::file("top/engineering/from-archive.md", agent_file("From Archive")),
    })));
    auto path = test_support::without_git_on_path(m_home.root() / "empty-bin");

    Json answer = status();
    EXPECT_EQ(answer["isGit"], false);
    EXPECT_TRUE(answer["branch"].is_null());
    EXPECT_EQ(answer["root"], m_repo.checkout.string());

    EXPECT_EQ(check(),
              Json::parse(R"({"isGit":false,"behind":0,"ahead":0,"changedFiles":0,"diffstat":"","upToDate":false})"));

    auto pulled = catalog_pull(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_TRUE(pulled) << pulled.error().display();
    EXPECT_TRUE(std::filesystem::exists(m_repo.checkout / "engineering/from-archive.md"));
    EXPECT_TRUE((*pulled)["version"].get<std::string>().starts_with("github:main@"));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(GitCommandsTest, MissingManagedFolderIsRefreshedFromTheArchive)
{
    std::filesystem::path gone = m_home.home() / "gone";
    ASSERT_TRUE(corpus::save_catalog_source(m_data, CatalogSource::managed(gone.string())));
    Json answer = status();
    EXPECT_EQ(answer["root"], gone.string());
    EXPECT_EQ(answer["isGit"], false);
    EXPECT_EQ(check()["isGit"], false);

    ScriptedServer server(
        test_support::serve_archive(make_tar({TarEntry::file("top/engineering/x.md", agent_file("X"))})));
    auto pulled = catalog_pull(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_TRUE(pulled) << pulled.error().display();
    EXPECT_TRUE(std::filesystem::exists(gone / "engineering/x.md"));
}

TEST_F(GitCommandsTest, AStalledRemoteEndsTheCheckAndThePullAndLeavesNoGitRunning)
{
    for (auto mode : {test_support::StallingRemote::Mode::Silent, test_support::StallingRemote::Mode::Trickle}) {
        for (auto which : {Limit::Deadline, Limit::TransferSpeed}) {
            SCOPED_TRACE(::testing::Message() << "trickle " << (mode == test_support::StallingRemote::Mode::Trickle)
                                              << ", transfer limit " << (which == Limit::TransferSpeed));
            test_support::StallingRemote remote(mode);
            CatalogRemotes remotes;
            remotes.git_limits = short_limits(which);
            git(m_repo.checkout, {"remote", "set-url", "origin", remote.url()});
            auto before = corpus::ensure_corpus(*m_state, m_resources);
            ASSERT_TRUE(before);

            auto checked = catalog_check_updates(*m_state, m_resources, remotes);
            auto pulled = catalog_pull(*m_state, m_resources, remotes);
            for (const auto* answer : {&checked, &pulled}) {
                ASSERT_FALSE(*answer);
                const AppError& error = answer->error();
                if (which == Limit::Deadline) {
                    // Ended by us: the remote gave no answer in time.
                    EXPECT_EQ(error.kind(), AppError::Kind::Network) << error.display();
                    EXPECT_EQ(error.url(), remote.url());
                    EXPECT_NE(error.message().find("did not finish within 3 seconds: the remote stopped answering"),
                              std::string::npos)
                        << error.message();
                } else {
                    // Given up by git itself, which says why.
                    EXPECT_EQ(error.kind(), AppError::Kind::Io) << error.display();
                    EXPECT_NE(error.message().find("failed: "), std::string::npos) << error.message();
                }
            }
            EXPECT_GE(remote.connections(), 2u);
            // Nothing was pulled, so nothing was rebuilt.
            EXPECT_EQ(cached(), *before);
            EXPECT_TRUE(test_support::none_left_mentioning(remote.url()));
            EXPECT_TRUE(test_support::none_left_mentioning(m_repo.checkout.string()));
        }
    }
}

// A partial clone whose remote answers the fetch and then stalls: the steps
// after the fetch fetch the objects the clone lacks. They share the
// command's deadline, so the check still answers, without a change summary,
// and the pull fails as a stalled fetch does; neither leaves a git running.
TEST_F(GitCommandsTest, APartialCloneWhoseRemoteStallsAfterTheFetchEndsTheCheckAndThePull)
{
    test_support::StallingPartialClone remote(m_home.root() / "partial-remote");
    remote.push("engineering/a.md", agent_file("Alpha"), "first");
    remote.push("scripts/convert.sh", "AGENT_DIRS=(engineering)\n", "script");
    const std::filesystem::path clone = remote.clone();
    ASSERT_TRUE(corpus::save_catalog_source(
        m_data, CatalogSource::user_clone(clone.string(), CatalogSource::CloneAccess::Manage)));
    remote.push("engineering/b.md", agent_file("Beta"), "add beta");
    remote.push("engineering/a.md", agent_file("Alpha", "changed\n"), "change alpha");
    CatalogRemotes remotes;
    remotes.git_limits = short_limits(Limit::Deadline);
    remotes.git_limits.network_deadline = std::chrono::seconds(3);

    remote.arm();
    Json answer = check(remotes);
    EXPECT_TRUE(remote.served());
    EXPECT_EQ(remote.stalled().size(), 1u);
    EXPECT_EQ(answer["isGit"], true);
    EXPECT_EQ(answer["behind"], 2);
    EXPECT_EQ(answer["upToDate"], false);
    // The summary is unknown.
    EXPECT_EQ(answer["diffstat"], "");
    EXPECT_TRUE(test_support::none_left_mentioning(test_support::StallingPartialClone::k_stall_seconds));
    EXPECT_TRUE(test_support::none_left_mentioning(clone.string()));

    remote.arm();
    auto pulled = catalog_pull(*m_state, m_resources, remotes);
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().kind(), AppError::Kind::Network) << pulled.error().display();
    EXPECT_NE(pulled.error().message().find("did not finish within 3 seconds"), std::string::npos)
        << pulled.error().message();
    EXPECT_EQ(remote.stalled().size(), 1u);
    EXPECT_TRUE(test_support::none_left_mentioning(test_support::StallingPartialClone::k_stall_seconds));
    EXPECT_TRUE(test_support::none_left_mentioning(clone.string()));
}

TEST_F(GitCommandsTest, ACloneFromAStalledRemoteEndsAndLeavesNoHalfCheckout)
{
    test_support::StallingRemote remote(test_support::StallingRemote::Mode::Trickle);
    CatalogRemotes remotes;
    remotes.clone_url = remote.url();
    remotes.git_limits = short_limits(Limit::Deadline);
    auto provided = provision_managed(remotes);
    ASSERT_FALSE(provided);
    EXPECT_EQ(provided.error().kind(), AppError::Kind::Network) << provided.error().display();
    EXPECT_EQ(provided.error().url(), remote.url());
    EXPECT_NE(provided.error().message().find("did not finish within 1 second: the remote stopped answering"),
              std::string::npos)
        << provided.error().message();
    EXPECT_FALSE(std::filesystem::exists(m_home.home() / managed_folder_name));
    EXPECT_TRUE(test_support::none_left_mentioning(remote.url()));
}

} // namespace
} // namespace duzoza::acquire
