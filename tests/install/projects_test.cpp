/*
 * Checks the functions that read the install ledger by project and by agent, and the one that
 * shows a path in the desktop's file manager. The ledger tests save hand-made rows into a
 * temporary data folder, call one function on that folder, then compare its answer or the ledger
 * read back. The opening tests build on the same folder: they put a stub xdg-open in it, point
 * PATH there, and learn what was launched from a note the stub writes. Because the opener runs on
 * its own, those tests have to wait for that note.
 */
#include "install/projects.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include "install/ledger.hpp"
#include "support/temp_home.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The scope is derived from whether a project is given, so a test cannot build a project row
// without a folder or a user row with one. The remaining fields keep their defaults.
InstallRecord row(std::string slug, std::string tool, std::optional<std::string> project)
{
    InstallRecord record;
    record.slug = std::move(slug);
    record.tool = std::move(tool);
    record.scope = project ? Scope::Project : Scope::User;
    record.project_path = std::move(project);
    return record;
}

class ProjectsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no ledger carries over. Being a
    // base class member, this is set before the members of RevealTest that are built from it.
    fs::path data = test_support::make_temp_dir();
    void TearDown() override
    {
        fs::remove_all(data);
    }
};

TEST_F(ProjectsTest, EmptyLedgerGivesEmptyAnswers)
{
    EXPECT_TRUE(list_projects(data)->empty());
    EXPECT_TRUE(rows_for_agent(data, "a")->empty());
    // Forgetting succeeds although no ledger was saved, and it leaves an empty list on disk.
    ASSERT_TRUE(forget_project(data, "/srv/a"));
    EXPECT_EQ(read_file(ledger_path(data)), "[]");
}

TEST_F(ProjectsTest, ProjectsAreCountedAndOrderedByTheirBytes)
{
    // "/srv/a" counts 4: three rows of x plus y's "/srv/a/". The user row belongs to no project.
    // In byte order "B" (0x42) precedes "a" (0x61), and "/srv/a/b" precedes "/srv/ab" because "/"
    // (0x2F) is below "b" (0x62).
    ASSERT_TRUE(save_ledger(data, {
                                      row("x", "claudeCode", std::nullopt),
                                      row("x", "claudeCode", "/srv/ab"),
                                      row("x", "claudeCode", "/srv/a"),
                                      row("x", "codex", "/srv/a"),
                                      row("x", "qwen", "/srv/a"),
                                      row("y", "codex", "/srv/a/b"),
                                      row("y", "codex", "/srv/a/"),
                                      row("y", "codex", "/"),
                                      row("y", "codex", "/srv/B"),
                                  }));
    auto projects = list_projects(data);
    ASSERT_TRUE(projects);
    // None of the folders under /srv is there.
    // "/srv/a/" is the folder "/srv/a".
    EXPECT_EQ(*projects, (std::vector<ProjectInfo>{
                             {"/", "/", 1, true},
                             {"/srv/B", "B", 1, false},
                             {"/srv/a", "a", 4, false},
                             {"/srv/a/b", "b", 1, false},
                             {"/srv/ab", "ab", 1, false},
                         }));
}

// The page's registered folders are listed beside the ledger's, counted from
// the ledger, and each says whether it is a folder now: a typing slip, a
// folder moved away, a file and a relative path are not.
TEST_F(ProjectsTest, GivenFoldersAreListedWithWhetherTheyExist)
{
    const fs::path root = test_support::make_temp_dir();
    const std::string shop = (root / "webshop").string();
    const std::string slip = (root / "webshpo").string();
    const std::string file = (root / "notes.txt").string();
    fs::create_directories(shop);
    test_support::write_file(file, "x");
    ASSERT_TRUE(save_ledger(data, {row("x", "claudeCode", shop), row("y", "codex", (root / "gone").string())}));
    // The shop is given twice and is in the ledger too, yet it appears once with its single row
    // counted. Given folders without rows count 0.
    auto projects = list_projects(data, {slip, shop, file, "relative/webshop", shop});
    // Removed before the assertions, so a failing ASSERT cannot leave the folder behind; the
    // answers about existence are already in the result.
    fs::remove_all(root);
    ASSERT_TRUE(projects);
    EXPECT_EQ(*projects, (std::vector<ProjectInfo>{
                             {(root / "gone").string(), "gone", 1, false},
                             {file, "notes.txt", 0, false},
                             {shop, "webshop", 1, true},
                             {slip, "webshpo", 0, false},
                             {"relative/webshop", "webshop", 0, false},
                         }));
}

TEST(ProjectLabel, LastComponentOrTheWholePath)
{
    EXPECT_EQ(project_label("/srv/a"), "a");
    EXPECT_EQ(project_label("/srv/a/"), "a");
    EXPECT_EQ(project_label("/srv/a/."), "a");
    EXPECT_EQ(project_label("/"), "/");
    EXPECT_EQ(project_label("."), ".");
    EXPECT_EQ(project_label(""), "");
    // A path ending in ".." has no usable last name, so the whole path is the label.
    EXPECT_EQ(project_label("/srv/.."), "/srv/..");
    // A byte that is not valid UTF-8 comes out as U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(project_label("/srv/\xFF"), "\xEF\xBF\xBD");
}

// Forgetting a folder drops its rows however they write it, and nothing of
// another folder, a folder inside it or the user's.
TEST_F(ProjectsTest, ForgettingAProjectDropsOnlyTheRowsOfThatFolder)
{
    // Three of the six rows spell the same folder: "/srv/a", "/srv/a/" and "//srv/./a". "/srv/a/b"
    // and "/srv/ab" would be lost as well if paths were matched by prefix.
    ASSERT_TRUE(save_ledger(data, {row("x", "claudeCode", std::nullopt), row("x", "claudeCode", "/srv/a"),
                                   row("y", "codex", "/srv/a/"), row("z", "codex", "//srv/./a"),
                                   row("w", "codex", "/srv/a/b"), row("v", "codex", "/srv/ab")}));
    ASSERT_TRUE(forget_project(data, "/srv/a/."));
    auto rows = load_ledger(data);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_FALSE((*rows)[0].project_path);
    EXPECT_EQ((*rows)[1].project_path, "/srv/a/b");
    EXPECT_EQ((*rows)[2].project_path, "/srv/ab");
}

TEST_F(ProjectsTest, RowsOfOneAgentAcrossToolsAndScopes)
{
    // The slug "xx" guards against matching by prefix.
    ASSERT_TRUE(save_ledger(data, {row("x", "claudeCode", std::nullopt), row("y", "codex", "/p"),
                                   row("x", "codex", "/p"), row("xx", "codex", std::nullopt)}));
    auto rows = rows_for_agent(data, "x");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].tool, "claudeCode");
    EXPECT_EQ((*rows)[1].tool, "codex");
    EXPECT_TRUE(rows_for_agent(data, "nobody")->empty());
}

TEST_F(ProjectsTest, ALedgerThatDoesNotParseFailsEveryCommand)
{
    // Valid JSON, but its element is a number and not a row.
    write_file(ledger_path(data), "[1]");
    EXPECT_FALSE(list_projects(data));
    EXPECT_FALSE(rows_for_agent(data, "x"));
    EXPECT_FALSE(forget_project(data, "/p"));
    // A failed forget must leave the ledger's bytes alone, not replace what it could not read.
    EXPECT_EQ(read_file(ledger_path(data)), "[1]");
}

// A stub opener records its arguments; the real one is never run.
class RevealTest : public ProjectsTest {
protected:
    // getenv returns null when PATH is unset, and a std::string must not be built from null.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::path bin = data / "bin";
    fs::path log = data / "opened";

    // The stub's printf repeats its format for each argument, so one argument P gives "1|P|". It
    // writes to a temporary name and then renames, so a waiting test never reads half a note. PATH
    // holds the stub's folder alone, which is why mv is called by its full path.
    void SetUp() override
    {
        // It exits with a failure status: that must not matter.
        write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + log.string() + ".tmp'\n/bin/mv '" +
                                         log.string() + ".tmp' '" + log.string() + "'\nexit 4\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        ::setenv("PATH", bin.c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", saved_path.c_str(), 1);
        // The override replaces the base version, so without this call the data folder would stay
        // on disk.
        ProjectsTest::TearDown();
    }

    // What the opener was given, once it has run on its own.
    std::string opened()
    {
        // Waits up to about 5 seconds, in 500 steps of 10 ms.
        for (int i = 0; i < 500 && !fs::exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string note = fs::exists(log) ? read_file(log) : std::string("(not run)");
        // Without this, the next case in a loop would read the previous note at once.
        fs::remove(log);
        return note;
    }
};

TEST_F(RevealTest, AFolderIsOpenedItselfAndAFileByItsFolder)
{
    // A shell would split this name at its spaces and expand the $( ) and backquotes; the stub's
    // count of 1 shows that it arrived whole.
    const fs::path odd = data / "some dir/with; $(rm -rf x) `x`";
    write_file(odd / "run-me.desktop", "[Desktop Entry]\nExec=false\n");
    write_file(data / "script.sh", "#!/bin/sh\n");

    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {odd, odd}, // one argument, no shell
        {odd / "run-me.desktop", odd}, // a launcher file is never launched
        {data / "script.sh", data},
        {data / "some dir/", data / "some dir/"},
    };
    for (const auto& [given, shown] : cases) {
        auto result = open_in_desktop(given.string());
        ASSERT_TRUE(result) << given << ": " << result.error().message();
        EXPECT_EQ(opened(), "1|" + shown.string() + "|") << given;
    }
}

TEST_F(RevealTest, RelativeAndMissingPathsAreRefusedBeforeAnyOpenerRuns)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"relative/folder", "could not open relative/folder: not an absolute path"},
        {"", "could not open : not an absolute path"},
        {(data / "missing").string(), "could not open " + (data / "missing").string() + ": No such file or directory"},
    };
    for (const auto& [given, message] : cases) {
        auto result = open_in_desktop(given);
        ASSERT_FALSE(result) << given;
        EXPECT_EQ(result.error().message(), message);
    }
    // Gives a wrongly started opener time to write its note, which an immediate check could miss.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(RevealTest, AnOpenerThatCannotBeStartedIsReported)
{
    // PATH names just this folder, so no other xdg-open can be found in its place.
    fs::remove(bin / "xdg-open");
    auto missing = open_in_desktop(data.string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("could not open " + data.string() + ": "))
        << missing.error().message();
}

} // namespace
} // namespace duzoza::install
