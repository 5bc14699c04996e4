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
using testing::read_file;
using testing::write_file;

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
    fs::path data = testing::make_temp_dir();
    void TearDown() override { fs::remove_all(data); }
};

TEST_F(ProjectsTest, EmptyLedgerGivesEmptyAnswers)
{
    EXPECT_TRUE(list_projects(data)->empty());
    EXPECT_TRUE(rows_for_agent(data, "a")->empty());
    ASSERT_TRUE(forget_project(data, "/srv/a"));
    EXPECT_EQ(read_file(ledger_path(data)), "[]");
}

TEST_F(ProjectsTest, ProjectsAreCountedAndOrderedByTheirBytes)
{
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
    EXPECT_EQ(*projects, (std::vector<ProjectInfo>{
                             {"/", "/", 1},
                             {"/srv/B", "B", 1},
                             {"/srv/a", "a", 3},
                             {"/srv/a/", "a", 1},
                             {"/srv/a/b", "b", 1},
                             {"/srv/ab", "ab", 1},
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
    EXPECT_EQ(project_label("/srv/.."), "/srv/..");
    EXPECT_EQ(project_label("/srv/\xFF"), "\xEF\xBF\xBD");
}

TEST_F(ProjectsTest, ForgettingAProjectDropsOnlyItsExactRows)
{
    ASSERT_TRUE(save_ledger(data, {row("x", "claudeCode", std::nullopt), row("x", "claudeCode", "/srv/a"),
                                   row("y", "codex", "/srv/a/"), row("z", "codex", "/srv/a")}));
    ASSERT_TRUE(forget_project(data, "/srv/a"));
    auto rows = load_ledger(data);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_FALSE((*rows)[0].project_path);
    EXPECT_EQ((*rows)[1].project_path, "/srv/a/");
}

TEST_F(ProjectsTest, RowsOfOneAgentAcrossToolsAndScopes)
{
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
    write_file(ledger_path(data), "[1]");
    EXPECT_FALSE(list_projects(data));
    EXPECT_FALSE(rows_for_agent(data, "x"));
    EXPECT_FALSE(forget_project(data, "/p"));
    EXPECT_EQ(read_file(ledger_path(data)), "[1]");
}

// A stub opener records its arguments; the real one is never run.
TEST_F(ProjectsTest, RevealHandsThePathToTheOpenerAsOneArgument)
{
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path bin = data / "bin";
    const fs::path log = data / "opened";
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + log.string() + ".tmp'\n/bin/mv '" +
                                     log.string() + ".tmp' '" + log.string() + "'\nexit 4\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    ::setenv("PATH", bin.c_str(), 1);
    auto opened = open_in_desktop("/some dir/with; $(rm -rf x) `x`");
    ASSERT_TRUE(opened);  // the opener's own exit status does not matter
    // The opener runs on its own; wait for its note.
    for (int i = 0; i < 500 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(log), "1|/some dir/with; $(rm -rf x) `x`|");

    fs::remove(bin / "xdg-open");
    auto missing = open_in_desktop("/x");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("could not open /x: ")) << missing.error().message();
}

} // namespace
} // namespace duzoza::install
