// The catalog archive from the network: its download, the refresh of the
// application's own copy from it, and the gate that keeps every networked
// command off the network in paranoid mode.
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "acquire/commands.hpp"
#include "acquire/download.hpp"
#include "acquire/refresh.hpp"
#include "acquire/tarball.hpp"
#include "acquire_support.hpp"
#include "corpus/catalog.hpp"
#include "corpus/corpus_support.hpp"
#include "corpus/files.hpp"
#include "corpus/resolve.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace duzoza::acquire {
namespace {

using test_support::ScriptedReply;

std::string utc_date()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// ---------------------------------------------------------------------------
// Download

TEST(DownloadCorpusTarball, SendsTheUserAgentAndReturnsTheBody)
{
    ScriptedServer server(test_support::serve_archive("archive bytes"));
    auto body = download_corpus_tarball(test_support::remotes_for(server));
    ASSERT_TRUE(body) << body.error().display();
    EXPECT_EQ(*body, "archive bytes");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"),
              "duzoza-agents/0.1 (+https://github.com/zezudorivuvi/duzoza-agents)");
    EXPECT_EQ(server.requests()[0].path(), test_support::archive_path());
}

TEST(DownloadCorpusTarball, StatusOutside2xxIsHttpStatus)
{
    ScriptedServer server(ScriptedServer::routes({}));
    auto remotes = test_support::remotes_for(server);
    auto body = download_corpus_tarball(remotes);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), AppError::Kind::HttpStatus);
    EXPECT_EQ(body.error().status(), 404);
    EXPECT_EQ(body.error().url(), remotes.archive_url);
}

TEST(DownloadCorpusTarball, NoServerIsNetworkError)
{
    CatalogRemotes remotes;
    {
        ScriptedServer server(ScriptedServer::routes({}));
        remotes = test_support::remotes_for(server);
    }
    auto body = download_corpus_tarball(remotes);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(body.error().url(), remotes.archive_url);
}

TEST(DownloadCorpusTarball, SizeCapIsInclusiveAndEnforcedWhileReceiving)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool declare_length;
        bool accepted;
    };
    const Case cases[] = {
        {"exact, declared", archive_size_cap, true, true},
        {"one over, declared", archive_size_cap + 1, true, false},
        {"exact, streamed", archive_size_cap, false, true},
        {"one over, streamed", archive_size_cap + 1, false, false},
    };
    for (const auto& c : cases) {
        ScriptedReply reply = ScriptedReply::with_status(200, std::string(c.size, 'z'));
        reply.omit_content_length = !c.declare_length;
        ScriptedServer server(ScriptedServer::routes({{"GET " + test_support::archive_path(), reply}}));
        auto body = download_corpus_tarball(test_support::remotes_for(server));
        if (c.accepted) {
            ASSERT_TRUE(body) << c.name << ": " << body.error().display();
            EXPECT_EQ(body->size(), c.size) << c.name;
        } else {
            ASSERT_FALSE(body) << c.name;
            EXPECT_EQ(body.error().kind(), AppError::Kind::Io) << c.name;
            EXPECT_EQ(body.error().message(), "corpus tarball 33554433 bytes exceeds 33554432 cap") << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// corpus_refresh and the archive road of the commands

class RefreshTest : public test_support::AppFoldersTest {
protected:
    std::string catalog_archive()
    {
        return make_tar({
            TarEntry::file("duzoza-agents-main/scripts/convert.sh", "AGENT_DIRS=(engineering design)\n"),
            TarEntry::file("duzoza-agents-main/engineering/builder.md", agent_file("Builder")),
            TarEntry::file("duzoza-agents-main/design/painter.md", agent_file("Painter")),
        });
    }
};

TEST_F(RefreshTest, RefreshesTheOwnCopyAndSwapsTheCorpus)
{
    ScriptedServer server(test_support::serve_archive(catalog_archive()));
    auto answer = corpus_refresh(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_TRUE(answer) << answer.error().display();

    std::string version = "github:main@" + utc_date();
    EXPECT_EQ((*answer)["version"], version);
    EXPECT_EQ((*answer)["count"], 2);
    EXPECT_TRUE((*answer)["commit"].is_null());
    EXPECT_EQ((*answer)["fetchedAt"], "");

    EXPECT_EQ(read_file(m_data / "corpus/engineering/builder.md"), agent_file("Builder"));
    EXPECT_TRUE(std::filesystem::exists(m_data / "corpus/scripts/convert.sh"));
    auto stored = corpus::load_stored_meta(m_data);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->version, version);
    EXPECT_EQ(stored->commit, std::nullopt);
    EXPECT_FALSE(stored->fetched_at.empty());
    EXPECT_EQ(stored->count, 2u);

    auto cache = m_state->lock_corpus_cache();
    ASSERT_TRUE(cache.corpus());
    EXPECT_EQ(cache.corpus()->meta().version, version);
    EXPECT_NE(cache.corpus()->agent("builder"), nullptr);
}

TEST_F(RefreshTest, ReadOnlyUserCloneIsRefusedBeforeAnyDownload)
{
    std::filesystem::path clone = m_home.home() / "clone";
    write_file(clone / "scripts/convert.sh", "");
    ASSERT_TRUE(corpus::save_catalog_source(
        m_data, CatalogSource::user_clone(clone.string(), CatalogSource::CloneAccess::ReadOnly)));
    ScriptedServer server(test_support::serve_archive(catalog_archive()));

    auto refreshed = corpus_refresh(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_EQ(refreshed.error().message(),
              "catalog source is a read-only user clone; enable manage-with-permission or switch source to refresh");
    auto pulled = catalog_pull(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().message(), "catalog source is read-only (manage-with-permission is off)");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(RefreshTest, ManagedUserCloneGetsTheArchiveOverItsTree)
{
    std::filesystem::path clone = m_home.home() / "clone";
    write_file(clone / "engineering/kept.md", agent_file("Kept"));
    ASSERT_TRUE(corpus::save_catalog_source(
        m_data, CatalogSource::user_clone(clone.string(), CatalogSource::CloneAccess::Manage)));
    ScriptedServer server(test_support::serve_archive(catalog_archive()));
    auto answer = corpus_refresh(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["count"], 3);
    EXPECT_TRUE(std::filesystem::exists(clone / "design/painter.md"));
    EXPECT_FALSE(std::filesystem::exists(m_data / "corpus"));
}

TEST_F(RefreshTest, ArchiveWithoutKnownAgentsFailsAfterWritingTheScript)
{
    ScriptedServer server(test_support::serve_archive(make_tar({
        TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(engineering)\n"),
        TarEntry::file("top/other/a.md", "a"),
    })));
    auto answer = corpus_refresh(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Internal);
    EXPECT_EQ(answer.error().message(), "corpus tarball contained no agent files under known categories");
    EXPECT_TRUE(std::filesystem::exists(m_data / "corpus/scripts/convert.sh"));
    EXPECT_FALSE(std::filesystem::exists(corpus::meta_path(m_data)));
    EXPECT_FALSE(m_state->lock_corpus_cache().corpus());
}

TEST_F(RefreshTest, ArchiveWithoutScriptUsesTheCompiledInCategories)
{
    ScriptedServer server(test_support::serve_archive(make_tar({
        TarEntry::file("top/security/guard.md", agent_file("Guard")),
    })));
    auto answer = corpus_refresh(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["count"], 1);
}

TEST_F(RefreshTest, FailedDownloadLeavesTheCacheAndReleasesTheGuard)
{
    ScriptedServer server(ScriptedServer::routes({}));
    auto answer = corpus_refresh(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), AppError::Kind::HttpStatus);
    EXPECT_TRUE(m_state->try_lock_refresh().owns_lock());
}

TEST_F(RefreshTest, HeldGuardRefusesRefreshAndArchivePull)
{
    ScriptedServer server(test_support::serve_archive(catalog_archive()));
    auto held = m_state->try_lock_refresh();
    ASSERT_TRUE(held.owns_lock());
    auto refreshed = corpus_refresh(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_EQ(refreshed.error().message(), "corpus refresh already in progress");
    auto pulled = catalog_pull(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().message(), "corpus refresh already in progress");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(RefreshTest, TwoRefreshesAtOnceRunOne)
{
    // The first refresh is held inside its download until the second one
    // has answered, so the two overlap for certain.
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool release = false;
    std::string archive = catalog_archive();
    ScriptedServer server([&](const test_support::RecordedRequest&) {
        std::unique_lock lock(mutex);
        arrived = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return ScriptedReply::with_status(200, archive);
    });
    auto remotes = test_support::remotes_for(server);

    auto first = std::async(std::launch::async, [&] { return corpus_refresh(*m_state, m_resources, remotes); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return arrived; });
    }
    auto second = corpus_refresh(*m_state, m_resources, remotes);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    auto first_result = first.get();

    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "corpus refresh already in progress");
    ASSERT_TRUE(first_result) << first_result.error().display();
    EXPECT_EQ(server.request_count(), 1u);
}

// ---------------------------------------------------------------------------
// The network gate

TEST(NetworkGate, EveryNetworkedCommandIsRefusedWithItsOwnLabel)
{
    TempHome home;
    std::filesystem::path data = home.data_home() / "com.zavuvuzed.duzoza-agents-app";
    std::filesystem::path resources = home.root() / "share/duzoza-agents";
    ScriptedServer server(ScriptedServer::routes({}));
    auto remotes = test_support::remotes_for(server, server.base_url() + "/clone.git");

    auto offline = test_support::make_offline_state(data);
    std::filesystem::create_directories(data);
    auto unreadable = AppState::create(data, SettingsLoadState::unreadable("broken"));

    for (const auto& state : {offline, unreadable}) {
        const std::pair<const char*, Result<Json>> cases[] = {
            {"corpus_refresh", corpus_refresh(*state, resources, remotes)},
            {"catalog_pull", catalog_pull(*state, resources, remotes)},
            {"catalog_check_updates", catalog_check_updates(*state, resources)},
            {"catalog_provision_managed", catalog_provision_managed(*state, resources, remotes)},
        };
        for (const auto& [label, result] : cases) {
            ASSERT_FALSE(result) << label;
            EXPECT_EQ(result.error().kind(), AppError::Kind::ParanoidModeBlocked) << label;
            EXPECT_EQ(result.error().feature(), label);
        }
        // The gate comes before the guard: a held guard does not change the
        // answer.
        auto held = state->try_lock_refresh();
        ASSERT_TRUE(held.owns_lock());
        auto refreshed = corpus_refresh(*state, resources, remotes);
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error().kind(), AppError::Kind::ParanoidModeBlocked);
        // Offline, catalog_status still answers.
        EXPECT_TRUE(catalog_status(*state, resources));
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.home() / ".duzoza-agents"));
}

} // namespace
} // namespace duzoza::acquire
