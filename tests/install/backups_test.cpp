// Restoring a backup copy as an install's file: what it writes, what it asks
// first, and the paths it refuses.
#include "install/backups.hpp"

#include <gtest/gtest.h>

#include "install/commands.hpp"
#include "install/ledger.hpp"
#include "install_support.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const std::string k_slug = "engineering-code-reviewer";

class BackupRestoreTest : public test_support::InstallerTest {
protected:
    fs::path dest = home / ".claude/agents/engineering-code-reviewer.md";

    void SetUp() override
    {
        seed("engineering/engineering-code-reviewer.md", test_support::k_teal_reviewer_source);
    }

    Result<Json> restore(const std::string& backup, bool confirm = false,
                         const std::optional<std::string>& project = std::nullopt, const std::string& slug = k_slug,
                         const std::string& tool = "claudeCode")
    {
        return backup_restore(*state, resources, backup, slug, tool, project, confirm);
    }

    // Installs the agent (for Claude Code and the user, unless told), edits
    // its file with `edit` and updates it: the update keeps the edit as a
    // backup, whose path is answered.
    std::string backup_of_edit(const std::string& edit, const std::string& tool = "claudeCode",
                               const std::optional<std::string>& project = std::nullopt,
                               const std::optional<fs::path>& file = std::nullopt)
    {
        EXPECT_TRUE(install_agent(*state, resources, k_slug, tool, project));
        write_file(file.value_or(dest), edit);
        auto updated = update_agent(*state, resources, k_slug, tool, project);
        EXPECT_TRUE(updated) << updated.error().message();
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
    EXPECT_EQ(*restored, (Json{{"restored", true},
                               {"dest", dest.string()},
                               {"destChanged", false},
                               {"tracked", true},
                               {"backups", Json::array()}}));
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
    EXPECT_EQ(*asked, (Json{{"restored", false},
                            {"dest", dest.string()},
                            {"destChanged", true},
                            {"tracked", false},
                            {"backups", Json::array()}}));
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

    // No row records the file any more: it goes back where it was taken
    // from, which is where an install would write it, and is recorded as an
    // install records it, so it reads as edited.
    auto restored = restore(copy, false, project.string());
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ((*restored)["dest"], file.string());
    EXPECT_EQ((*restored)["destChanged"], false);
    EXPECT_EQ((*restored)["tracked"], true);
    EXPECT_EQ(read_file(file), "project edit\n");
    auto ledger = load_ledger(data);
    ASSERT_TRUE(ledger);
    ASSERT_EQ(ledger->size(), 1u);
    const InstallRecord& row = ledger->front();
    EXPECT_EQ(key_of(row), (InstallKey{k_slug, "claudeCode", project.string()}));
    EXPECT_EQ(row.dest, file.string());
    EXPECT_EQ(row.source_path, "engineering/engineering-code-reviewer.md");
    EXPECT_EQ(row.rendered_hash, sha256_hex(test_support::k_teal_reviewer_source));
    auto rows = installs_reconcile(*state, resources, {project.string()});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u) << dump_compact(*rows);
    EXPECT_EQ((*rows)[0]["state"], "modified");

    // Any other file found there now is someone's.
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

// Every place an install may not write is refused to a restore too, and a
// copy goes back only to the install and the file it was made of: nothing
// is written, no folder made, the ledger unchanged.
TEST_F(BackupRestoreTest, APlaceAnInstallMayNotWriteIsRefusedToo)
{
    const std::string copy = backup_of_edit("user edit\n");
    const std::string installed = read_file(dest);

    // A Cursor install in a project whose tool folder then became a link
    // out of the project.
    const fs::path project = temp.root() / "work/site";
    const fs::path elsewhere = temp.root() / "work/elsewhere";
    const std::string cursor_copy = backup_of_edit("cursor edit\n", "cursor", project.string(),
                                                   project / ".cursor/rules/engineering-code-reviewer.mdc");
    fs::rename(project / ".cursor", elsewhere);
    fs::create_directory_symlink("../elsewhere", project / ".cursor");
    const std::string outside = read_file(elsewhere / "rules/engineering-code-reviewer.mdc");

    // A row that records the user's file for the home folder given as a
    // project (an older version could write one), and a copy of that file
    // made before copies knew where they came from.
    const fs::path old_copy = data / "backups/engineering-code-reviewer.md.2025-01-01T00-00-00+00-00.bak";
    write_file(old_copy, "old copy\n");
    auto rows = load_ledger(data);
    ASSERT_TRUE(rows);
    InstallRecord home_row = rows->front();
    home_row.scope = Scope::Project;
    home_row.project_path = home.string();
    rows->push_back(home_row);
    ASSERT_TRUE(save_ledger(data, *rows));
    const auto ledger_before = load_ledger(data);

    const fs::path gone = temp.root() / "gone/project";
    const std::string not_a_copy = " is not a copy of an agent file of " + k_slug + " for ";
    struct Case {
        std::string backup;
        std::string tool;
        std::optional<std::string> project;
        std::string message;
    };
    const Case cases[] = {
        {cursor_copy, "cursor", project.string(),
         "the folder " + (project / ".cursor/rules").string() + " in the project " + project.string() + " leads to " +
             fs::canonical(elsewhere / "rules").string() + ", outside the project, through a link; refused"},
        // The user's copy asked back for the home folder as a project.
        {copy, "claudeCode", home.string(), "backup " + copy + not_a_copy + "claudeCode"},
        {old_copy.string(), "claudeCode", home.string(),
         "the project folder " + home.string() +
             " is where Claude Code keeps its user installs; install for the user "
             "instead"},
        // The Claude Code file asked back into tools whose files bear its name.
        {copy, "copilot", std::nullopt, "backup " + copy + not_a_copy + "copilot"},
        {copy, "opencode", std::nullopt, "backup " + copy + not_a_copy + "opencode"},
        {copy, "qwen", std::nullopt, "backup " + copy + not_a_copy + "qwen"},
        {copy, "geminiCli", std::nullopt, "backup " + copy + not_a_copy + "geminiCli"},
        {copy, "claudeCode", gone.string(),
         "the project folder " + gone.string() + " does not exist; nothing was restored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.project.value_or("user") + " " + c.backup);
        auto refused = restore(c.backup, true, c.project, k_slug, c.tool);
        ASSERT_FALSE(refused) << dump_compact(*refused);
        EXPECT_EQ(refused.error().message(), c.message);
    }
    EXPECT_EQ(read_file(dest), installed);
    EXPECT_EQ(read_file(elsewhere / "rules/engineering-code-reviewer.mdc"), outside);
    for (const char* folder : {".copilot", ".github", ".config/opencode", ".qwen", ".gemini"})
        EXPECT_FALSE(fs::exists(home / folder)) << folder;
    EXPECT_FALSE(fs::exists(temp.root() / "gone"));
    EXPECT_EQ(*load_ledger(data), *ledger_before);
}

// A copy made before copies knew where they came from goes back only to the
// file a row of its install records, when it bears that file's name:
// after a removal there is no such row, and the catalog's place is not
// taken on the name alone.
TEST_F(BackupRestoreTest, ACopyWithoutItsOriginGoesBackOnlyToTheRecordedFile)
{
    ASSERT_TRUE(install_agent(*state, resources, k_slug, "claudeCode", std::nullopt));
    // Both name forms copies have had: a removal's stamps once ended in "-0".
    const fs::path backups = data / "backups";
    const fs::path install_form = backups / "engineering-code-reviewer.md.2025-01-01T00-00-00.659+00-00.bak";
    const fs::path removal_form = backups / "engineering-code-reviewer.md.2025-01-01T00-00-00.142+00-00-0.bak";
    write_file(install_form, "old install copy\n");
    write_file(removal_form, "old removal copy\n");

    for (const fs::path& old_copy : {install_form, removal_form}) {
        SCOPED_TRACE(old_copy.filename().string());
        auto restored = restore(old_copy.string(), true);
        ASSERT_TRUE(restored) << restored.error().message();
        EXPECT_EQ((*restored)["dest"], dest.string());
        EXPECT_EQ((*restored)["tracked"], true);
        EXPECT_EQ(read_file(dest), read_file(old_copy));
    }

    ASSERT_TRUE(uninstall_agent(*state, resources, k_slug, "claudeCode", std::nullopt));
    ASSERT_FALSE(fs::exists(dest));
    auto refused = restore(install_form.string(), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "backup " + install_form.string() + " is not a copy of an agent file of " + k_slug + " for claudeCode");
    EXPECT_FALSE(fs::exists(dest));
}

// Every copy, whichever command makes it, is named in the one form and
// knows the install and the file it was made of.
TEST_F(BackupRestoreTest, EveryCopyHasOneNameFormAndItsOrigin)
{
    const fs::path project = temp.root() / "work/site";
    fs::create_directories(project);
    const fs::path copilot = home / ".copilot/agents/engineering-code-reviewer.md";
    const fs::path github = home / ".github/agents/engineering-code-reviewer.md";
    write_file(copilot, "copilot's own\n");
    write_file(github, "github's own\n");
    auto installed = install_agent(*state, resources, k_slug, "copilot", std::nullopt);
    ASSERT_TRUE(installed) << installed.error().message();

    const std::string update_copy = backup_of_edit("edit before an update\n");
    write_file(dest, "edit before a removal\n");
    auto removed = uninstall_agent(*state, resources, k_slug, "claudeCode", std::nullopt);
    ASSERT_TRUE(removed) << removed.error().message();
    ASSERT_EQ((*removed)["backups"].size(), 1u);
    const std::string removal_copy = (*removed)["backups"][0].get<std::string>();
    auto restored = restore(update_copy);
    ASSERT_TRUE(restored) << restored.error().message();
    write_file(dest, "edit before a restore\n");
    auto replaced = restore(removal_copy, true);
    ASSERT_TRUE(replaced) << replaced.error().message();
    ASSERT_EQ((*replaced)["backups"].size(), 1u);

    const BackupOrigin user_file = backup_origin({k_slug, "claudeCode", std::nullopt}, dest);
    struct Made {
        fs::path copy;
        BackupOrigin origin;
        std::string bytes;
    };
    const Made made[] = {
        {(*installed)["backups"][0].get<std::string>(), backup_origin({k_slug, "copilot", std::nullopt}, copilot),
         "copilot's own\n"},
        {(*installed)["backups"][1].get<std::string>(), backup_origin({k_slug, "copilot", std::nullopt}, github),
         "github's own\n"},
        {update_copy, user_file, "edit before an update\n"},
        {removal_copy, user_file, "edit before a removal\n"},
        {(*replaced)["backups"][0].get<std::string>(), user_file, "edit before a restore\n"},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.copy.string());
        EXPECT_EQ(m.copy.parent_path(), data / "backups");
        EXPECT_TRUE(
            test_support::is_backup_name(m.copy.filename().string(), fs::path(m.origin.dest).filename().string()));
        EXPECT_EQ(read_file(m.copy), m.bytes);
        EXPECT_EQ(read_backup_origin(m.copy), m.origin);
    }
    // Copilot's two files of one name, copied with one stamp, are told apart
    // by the number the second one takes.
    EXPECT_EQ(made[1].copy.string(), made[0].copy.string().substr(0, made[0].copy.string().size() - 4) + ".1.bak");
}

} // namespace
} // namespace duzoza::install
