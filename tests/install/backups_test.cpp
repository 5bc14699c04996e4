// Restoring a backup copy as an install's file: what it writes, what it asks
// first, and the paths it refuses.
#include "install/backups.hpp"

#include <gtest/gtest.h>

#include "install/commands.hpp"
#include "install/ledger.hpp"
#include "install_support.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

const std::string k_slug = "engineering-code-reviewer";

class BackupRestoreTest : public testing::InstallerTest {
protected:
    fs::path dest = home / ".claude/agents/engineering-code-reviewer.md";

    void SetUp() override
    {
        seed("engineering/engineering-code-reviewer.md", testing::k_teal_reviewer_source);
    }

    Result<Json> restore(const std::string& backup, bool confirm = false,
                         const std::optional<std::string>& project = std::nullopt, const std::string& slug = k_slug)
    {
        return backup_restore(*state, resources, backup, slug, "claudeCode", project, confirm);
    }

    // Installs the agent, edits its file with `edit` and updates it: the
    // update keeps the edit as a backup, whose path is answered.
    std::string backup_of_edit(const std::string& edit)
    {
        EXPECT_TRUE(install_agent(*state, resources, k_slug, "claudeCode", std::nullopt));
        write_file(dest, edit);
        auto updated = update_agent(*state, resources, k_slug, "claudeCode", std::nullopt);
        EXPECT_TRUE(updated);
        EXPECT_EQ((*updated)["backups"].size(), 1u);
        return (*updated)["backups"][0].get<std::string>();
    }

    std::string state_of_install()
    {
        auto rows = installs_reconcile(*state, resources, {});
        EXPECT_TRUE(rows);
        for (const auto& row : *rows)
            if (row["slug"] == k_slug && row["tool"] == "claudeCode")
                return row["state"].get<std::string>();
        return "absent";
    }
};

TEST_F(BackupRestoreTest, PutsTheEditBackAndTheInstallThenReadsModified)
{
    const std::string copy = backup_of_edit("my own edit\n");
    EXPECT_EQ(state_of_install(), "current");
    const auto ledger_before = load_ledger(data);

    auto restored = restore(copy);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored,
              (Json{{"restored", true}, {"dest", dest.string()}, {"destChanged", false}, {"backups", Json::array()}}));
    EXPECT_EQ(read_file(dest), "my own edit\n");
    // The row still records the catalog's version, so the file reads as edited.
    EXPECT_EQ(*load_ledger(data), *ledger_before);
    EXPECT_EQ(state_of_install(), "modified");
    // The backup stays where it was, and a second restore has nothing to do.
    EXPECT_EQ(read_file(copy), "my own edit\n");
    auto again = restore(copy);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)["restored"], true);
    EXPECT_EQ((*again)["destChanged"], false);
}

TEST_F(BackupRestoreTest, AFileChangedSinceItWasInstalledIsReplacedOnlyWhenConfirmed)
{
    const std::string copy = backup_of_edit("first edit\n");
    write_file(dest, "second edit\n");

    auto asked = restore(copy);
    ASSERT_TRUE(asked) << asked.error().message();
    EXPECT_EQ(*asked,
              (Json{{"restored", false}, {"dest", dest.string()}, {"destChanged", true}, {"backups", Json::array()}}));
    EXPECT_EQ(read_file(dest), "second edit\n");

    auto confirmed = restore(copy, true);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ((*confirmed)["restored"], true);
    EXPECT_EQ((*confirmed)["destChanged"], true);
    EXPECT_EQ(read_file(dest), "first edit\n");
    // The edit it replaced is kept as a backup of its own.
    ASSERT_EQ((*confirmed)["backups"].size(), 1u);
    const fs::path kept = (*confirmed)["backups"][0].get<std::string>();
    EXPECT_EQ(kept.parent_path(), data / "backups");
    EXPECT_EQ(read_file(kept), "second edit\n");
}

TEST_F(BackupRestoreTest, AfterARemovalTheFileComesBackWhereAnInstallWouldWriteIt)
{
    const fs::path project = temp.root() / "work/site";
    const fs::path file = project / ".claude/agents/engineering-code-reviewer.md";
    ASSERT_TRUE(install_agent(*state, resources, k_slug, "claudeCode", project.string()));
    write_file(file, "project edit\n");
    auto removed = uninstall_agent(*state, resources, k_slug, "claudeCode", project.string());
    ASSERT_TRUE(removed) << removed.error().message();
    ASSERT_EQ((*removed)["backups"].size(), 1u);
    const std::string copy = (*removed)["backups"][0].get<std::string>();
    ASSERT_FALSE(fs::exists(file));

    // No row records the file any more: it goes where an install would write it.
    auto restored = restore(copy, false, project.string());
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ((*restored)["dest"], file.string());
    EXPECT_EQ((*restored)["destChanged"], false);
    EXPECT_EQ(read_file(file), "project edit\n");
    EXPECT_TRUE(load_ledger(data)->empty());

    // With no row, any other file found there is someone's.
    write_file(file, "something else\n");
    auto asked = restore(copy, false, project.string());
    ASSERT_TRUE(asked) << asked.error().message();
    EXPECT_EQ((*asked)["restored"], false);
    EXPECT_EQ((*asked)["destChanged"], true);
    EXPECT_EQ(read_file(file), "something else\n");
}

TEST_F(BackupRestoreTest, RefusesWhatIsNotABackupOfThisInstall)
{
    const std::string copy = backup_of_edit("mine\n");
    const fs::path backups = data / "backups";
    const fs::path outside = temp.root() / "elsewhere/engineering-code-reviewer.md.2025-01-01T00-00-00+00-00.bak";
    write_file(outside, "not a backup\n");
    fs::create_symlink(outside, backups / "engineering-code-reviewer.md.link.bak");
    fs::create_directories(backups / "engineering-code-reviewer.md.folder.bak");
    fs::create_directories(backups / "sub");
    write_file(backups / "sub/engineering-code-reviewer.md.x.bak", "nested\n");
    fs::create_directory_symlink(outside.parent_path(), backups / "out");
    write_file(backups / "other-agent.md.2025-01-01T00-00-00+00-00.bak", "another file's copy\n");
    write_file(backups / "engineering-code-reviewer.md.notes", "no .bak\n");
    const std::string in_folder = "is not in the backups folder " + backups.string();
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {outside.string(), "backup " + outside.string() + " " + in_folder},
        {"engineering-code-reviewer.md.x.bak", "backup engineering-code-reviewer.md.x.bak " + in_folder},
        {(backups / "../state/installs.json").string(),
         "backup " + (backups / "../state/installs.json").string() + " " + in_folder},
        {(backups / "sub/engineering-code-reviewer.md.x.bak").string(),
         "backup " + (backups / "sub/engineering-code-reviewer.md.x.bak").string() + " " + in_folder},
        {(backups / "out" / outside.filename()).string(),
         "backup " + (backups / "out" / outside.filename()).string() + " " + in_folder},
        {(backups / "engineering-code-reviewer.md.link.bak").string(),
         "backup " + (backups / "engineering-code-reviewer.md.link.bak").string() + " is not a regular file"},
        {(backups / "engineering-code-reviewer.md.folder.bak").string(),
         "backup " + (backups / "engineering-code-reviewer.md.folder.bak").string() + " is not a regular file"},
        {(backups / "engineering-code-reviewer.md.notes").string(),
         "backup " + (backups / "engineering-code-reviewer.md.notes").string() + " is not named as a backup copy"},
        {(backups / "other-agent.md.2025-01-01T00-00-00+00-00.bak").string(),
         "backup " + (backups / "other-agent.md.2025-01-01T00-00-00+00-00.bak").string() +
             " is not a copy of an agent file of engineering-code-reviewer for claudeCode"},
        {(backups / "engineering-code-reviewer.md.gone.bak").string(),
         "backup " + (backups / "engineering-code-reviewer.md.gone.bak").string() + " no longer exists"},
    };
    const std::string installed = read_file(dest);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto refused = restore(c.path, true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), c.message);
        EXPECT_EQ(read_file(dest), installed);
    }
    EXPECT_EQ(read_file(outside), "not a backup\n");

    // An agent neither the catalog nor the ledger knows has no file to restore into.
    auto unknown = restore(copy, true, std::nullopt, "gone");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "not in this catalog: gone");
}

TEST_F(BackupRestoreTest, ALinkInPlaceOfTheInstalledFileIsLeftAlone)
{
    const std::string copy = backup_of_edit("mine\n");
    const fs::path target = temp.root() / "target.md";
    write_file(target, "the link's target\n");
    fs::remove(dest);
    fs::create_symlink(target, dest);

    auto refused = restore(copy, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "recorded file " + dest.string() + " is a link or not a regular file; it was left in place");
    EXPECT_TRUE(fs::is_symlink(dest));
    EXPECT_EQ(read_file(target), "the link's target\n");
}

} // namespace
} // namespace duzoza::install
