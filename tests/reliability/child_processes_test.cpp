// The program ending while git waits on a remote that accepted the
// connection and then went silent: killed outright, or leaving the way it
// does when its window closes, it leaves no git process behind, and no half
// clone that a later start would take for the catalog.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acquire/acquire_support.hpp"
#include "acquire/detect.hpp"
#include "child.hpp"
#include "corpus/catalog.hpp"
#include "process/process.hpp"
#include "support/processes.hpp"
#include "support/stalling_partial_clone.hpp"
#include "support/stalling_remote.hpp"
#include "support/temp_home.hpp"

namespace duzoza::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void git_in(const fs::path& folder, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"git", "-C", folder.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto ran = process::run(argv);
    ASSERT_TRUE(ran && ran->success()) << (ran ? ran->standard_error : ran.error().message);
}

enum class Ending {
    Killed,
    Left,
};

TEST(ChildProcessesTest, NoGitOutlivesTheProgram)
{
    for (Ending ending : {Ending::Killed, Ending::Left}) {
        SCOPED_TRACE(ending == Ending::Killed ? "killed" : "left");
        TempHome home;
        const fs::path data = home.data_home() / "com.zavuvuzed.duzoza-agents-app";
        const fs::path checkout = home.home() / "catalog-checkout";
        StallingRemote remote(StallingRemote::Mode::Silent);
        fs::create_directories(checkout);
        git_in(checkout, {"init", "-q"});
        git_in(checkout, {"remote", "add", "origin", remote.url()});
        write_file(checkout / "engineering/a.md", "---\nname: Alpha\ndescription: A\n---\nBody\n");
        ASSERT_TRUE(corpus::save_catalog_source(
            data, CatalogSource::user_clone(checkout.string(), CatalogSource::CloneAccess::Manage)));
        // A transfer limit short enough that a transport helper whose git
        // was killed under it gives up soon on its own.
        ::setenv("DUZOZA_TEST_GIT_LOW_SPEED_SECONDS", "2", 1);

        Child child({DUZOZA_STATE_CHILD, "leave", "catalog_check_updates", "{}"});
        ::unsetenv("DUZOZA_TEST_GIT_LOW_SPEED_SECONDS");
        ASSERT_EQ(child.next_line(60s), std::optional<std::string>("started"));
        // The fetch is under way once the remote has its connection.
        for (int attempt = 0; attempt < 3000 && remote.connections() == 0; ++attempt)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(remote.connections(), 0u);
        EXPECT_FALSE(processes_mentioning(checkout.string()).empty());

        if (ending == Ending::Killed)
            child.kill();
        else
            child.terminate();
        EXPECT_TRUE(none_left_mentioning(checkout.string()));
        EXPECT_TRUE(none_left_mentioning(remote.url()));
    }
}

// In a partial clone the check's diff fetches the objects the clone lacks
// through a git of its own, which the kernel's death signal for the program's
// child does not reach. It goes with the program all the same, and so does
// the remote's end it talks to.
TEST(ChildProcessesTest, NoFetchOfAPartialCloneOutlivesTheProgram)
{
    for (Ending ending : {Ending::Killed, Ending::Left}) {
        SCOPED_TRACE(ending == Ending::Killed ? "killed" : "left");
        TempHome home;
        const fs::path data = home.data_home() / "com.zavuvuzed.duzoza-agents-app";
        StallingPartialClone remote(home.root() / "remote");
        remote.push("engineering/a.md", "---\nname: Alpha\ndescription: A\n---\nBody\n", "first");
        const fs::path clone = remote.clone();
        ASSERT_TRUE(corpus::save_catalog_source(
            data, CatalogSource::user_clone(clone.string(), CatalogSource::CloneAccess::Manage)));
        remote.push("engineering/b.md", "---\nname: Beta\ndescription: B\n---\nBody\n", "second");
        remote.arm();

        Child child({DUZOZA_STATE_CHILD, "leave", "catalog_check_updates", "{}"});
        ASSERT_EQ(child.next_line(60s), std::optional<std::string>("started"));
        // The fetch went through; the diff's fetch of the new file waits.
        for (int attempt = 0; attempt < 3000 && remote.stalled().empty(); ++attempt)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(remote.stalled().size(), 1u);
        EXPECT_FALSE(processes_mentioning(StallingPartialClone::k_stall_seconds).empty());

        if (ending == Ending::Killed)
            child.kill();
        else
            child.terminate();
        EXPECT_TRUE(none_left_mentioning(StallingPartialClone::k_stall_seconds));
        EXPECT_TRUE(none_left_mentioning(remote.stand_in()));
        EXPECT_TRUE(none_left_mentioning(clone.string()));
    }
}

// A provision killed while its clone waits on the remote (a crash, a
// logout) leaves no half clone at the managed folder: the next provision
// clones, and the archive it would take for a folder that is not empty is
// never fetched.
TEST(ChildProcessesTest, AProvisionKilledDuringItsCloneLeavesNoHalfClone)
{
    TempHome home;
    const fs::path managed = home.home() / acquire::managed_folder_name;
    StallingRemote stalled(StallingRemote::Mode::Silent);
    ScriptedServer server(serve_archive(make_tar({
        TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(engineering)\n"),
        TarEntry::file("top/engineering/from-archive.md", "---\nname: Archived\ndescription: A\n---\nBody\n"),
    })));
    const acquire::CatalogRemotes remotes = remotes_for(server);
    ScopedEnv clone_url("DUZOZA_TEST_CLONE_URL", stalled.url());
    ScopedEnv archive_url("DUZOZA_TEST_ARCHIVE_URL", remotes.archive_url);

    Child child({DUZOZA_STATE_CHILD, "leave", "catalog_provision_managed", "{}"});
    ASSERT_EQ(child.next_line(60s), std::optional<std::string>("started"));
    for (int attempt = 0; attempt < 3000 && stalled.connections() == 0; ++attempt)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(stalled.connections(), 0u);
    child.kill();
    EXPECT_TRUE(none_left_mentioning(stalled.url()));
    EXPECT_FALSE(fs::exists(managed));

    GitCatalog repo = GitCatalog::create(home.root() / "repos", "---\nname: Alpha\ndescription: A\n---\nBody\n");
    auto provided = acquire::provision_managed(remotes_for(server, repo.origin.string()));
    ASSERT_TRUE(provided) << provided.error().display();
    EXPECT_EQ(trim_copy(git(managed, {"log", "-1", "--format=%s"})), "first");
    EXPECT_TRUE(fs::exists(managed / "engineering/a.md"));
    EXPECT_FALSE(fs::exists(managed / "engineering/from-archive.md"));
    EXPECT_EQ(server.request_count(), 0u);
}

} // namespace
} // namespace duzoza::test_support
