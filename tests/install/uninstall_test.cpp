/*
 * Runs the uninstall and diff calls on real files under a temporary home and checks three things
 * after each call: the agent files, the copies in the backups folder and the exact ledger text. A
 * test writes files, adds ledger rows with a helper, then calls the code with the shared state.
 * Uninstalling looks at the tool's candidate paths plus the path a row recorded, copies what
 * differs from the render, removes the files and saves the ledger last. The refusal and failure
 * tests therefore compare the ledger with a snapshot taken before the call. The diff fixture
 * builds on the uninstall one and reuses its helpers.
 */
#include "install/uninstall.hpp"

#include <gtest/gtest.h>

#include "install/ledger.hpp"
#include "install_support.hpp"
#include "render/render.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// These bytes are also what Claude Code's render of the agent gives, so a file holding exactly
// them counts as unedited and goes without a backup.
const std::string& k_source = test_support::k_reviewer_source;

// Sorted, since directory iteration has no fixed order and callers compare whole lists or take the
// first name.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> out;
    // With an error code a missing folder gives an empty list instead of an exception, so a
    // backups folder that was never made shows up as a failed count.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        out.push_back(entry.path().filename().string());
    std::ranges::sort(out);
    return out;
}

// The state, the home and data folders and the temporary root come from the base fixture. Rows and
// files are set up separately, so a test can have a file with no row or a row with no file.
class UninstallTest : public test_support::InstallerTest {
protected:
    CatalogAgent agent = test_support::catalog_agent();
    // The first candidate for a user-level Claude Code install, and so the path a diff falls back
    // to when no file or row exists.
    fs::path claude_dest = home / ".claude/agents/engineering-code-reviewer.md";

    // Appends user-level rows without touching the file at dest. Asking for more than one copy
    // makes rows with the same key on purpose. The assertion inside ends this helper alone, not
    // the calling test.
    void record(std::string_view tool, const fs::path& dest, int copies = 1)
    {
        auto rows = load_ledger(data).value_or(std::vector<InstallRecord>{});
        // Each row gets the same strings whatever the file holds, so nothing in a row can tell an
        // edited file from an unedited one.
        for (int i = 0; i < copies; ++i)
            rows.push_back(record_for(agent.agent, dest, tool, std::nullopt, "r", "s", "b", "v1", "t"));
        ASSERT_TRUE(save_ledger(data, rows));
    }

    struct SkillCopies {
        fs::path by_slug;
        fs::path by_name;
        fs::path recorded;
    };
    // Both candidate folders of a skill tool hold a file ("old one", "old
    // two"), and a recorded file ("old three") lies elsewhere under the
    // tool's folder.
    SkillCopies skill_copies()
    {
        // The order follows the struct's members, and the tests unpack the result by position, so
        // the two must change together.
        SkillCopies copies{home / ".osaurus/skills/engineering-code-reviewer/SKILL.md",
                           home / ".osaurus/skills/duzoza-code-reviewer/SKILL.md", home / ".osaurus/moved/SKILL.md"};
        // None of the three texts matches the render, so each file needs a backup, and they differ
        // so that each backup can be traced to its file.
        write_file(copies.by_slug, "old one");
        write_file(copies.by_name, "old two");
        write_file(copies.recorded, "old three");
        // This is the one path with a row; the other two are found as candidates alone.
        record("osaurus", copies.recorded);
        return copies;
    }

    // User-level removal with the default file operations. Tests that need a project path or a
    // failing removal call the function directly.
    Result<Removed> uninstall(std::string_view tool)
    {
        return uninstall_catalog_agent(*state, agent, tool, std::nullopt);
    }
};

TEST_F(UninstallTest, NothingInstalledStillSavesTheLedger)
{
    ASSERT_TRUE(uninstall("claudeCode"));
    // The ledger file did not exist before, so the empty list shows that the save happens even
    // with no row to drop.
    EXPECT_EQ(read_file(ledger_path(data)), "[]");
    EXPECT_FALSE(fs::exists(data / "backups"));
}

TEST_F(UninstallTest, AnUnchangedFileGoesWithoutACopyAnEditedOneWithOne)
{
    write_file(claude_dest, k_source);
    record("claudeCode", claude_dest, 2);
    ASSERT_TRUE(uninstall("claudeCode"));
    EXPECT_FALSE(fs::exists(claude_dest));
    EXPECT_FALSE(fs::exists(data / "backups"));
    EXPECT_EQ(read_file(ledger_path(data)), "[]"); // both rows of the key went

    // No row is left at this point, so the file is found through the candidate paths alone.
    write_file(claude_dest, "edited");
    ASSERT_TRUE(uninstall("claudeCode"));
    EXPECT_FALSE(fs::exists(claude_dest));
    auto copies = names_in(data / "backups");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(test_support::is_backup_name(copies[0], "engineering-code-reviewer.md")) << copies[0];
    EXPECT_EQ(read_file(data / "backups" / copies[0]), "edited");
}

TEST_F(UninstallTest, EveryExistingCandidateAndTheRecordedFileGoWithNumberedCopies)
{
    const auto [by_slug, by_name, recorded] = skill_copies();
    ASSERT_TRUE(uninstall("osaurus"));
    EXPECT_FALSE(fs::exists(by_slug));
    EXPECT_FALSE(fs::exists(by_name));
    EXPECT_FALSE(fs::exists(recorded));
    auto copies = names_in(data / "backups");
    ASSERT_EQ(copies.size(), 3u);
    // One stamp for the removal; the three files of one name are told apart
    // as every other copy is: the plain name, then ".1", ".2" before ".bak".
    std::map<std::string, std::string> by_number;
    for (const auto& name : copies) {
        EXPECT_TRUE(test_support::is_backup_name(name, "SKILL.md")) << name;
        // A name ending in ".1.bak" gives "1", one ending in ".2.bak" gives "2", and any other
        // gives the empty key of the plain name.
        const std::string number = name.ends_with(".1.bak") ? "1" : name.ends_with(".2.bak") ? "2" : "";
        by_number[number] = read_file(data / "backups" / name);
    }
    // The numbers show the order of work: candidates first, slug before name, then the recorded
    // file. If two backups shared a number, one key would be missing, read as an empty string and
    // fail here.
    EXPECT_EQ(by_number[""], "old one");
    EXPECT_EQ(by_number["1"], "old two");
    EXPECT_EQ(by_number["2"], "old three");
}

// Running as root, no permission makes a removal fail, so the removal itself
// is swapped for one that fails at a chosen path.
FileChangeOptions failing_at(const fs::path& unremovable)
{
    // The path is captured by value because the options outlive this call. Other paths go to the
    // real operation, so files handled before the failure really have been moved and must be
    // brought back.
    return {.set_aside = [unremovable](const fs::path& path) -> Result<std::optional<fs::path>> {
        if (path == unremovable)
            return fail(AppError::io("remove agent file " + path.string() + ": Device or resource busy"));
        return set_file_aside(path);
    }};
}

TEST_F(UninstallTest, ARemovalThatFailsMidwayPutsBackWhatItTookAndLeavesTheLedgerUnchanged)
{
    const auto [by_slug, by_name, recorded] = skill_copies();
    const std::string before = read_file(ledger_path(data));

    // The failing path is the second of three: one file is already set aside and must return, and
    // one has not been reached yet.
    auto removed = uninstall_catalog_agent(*state, agent, "osaurus", std::nullopt, failing_at(by_name));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "remove agent file " + by_name.string() + ": Device or resource busy");
    EXPECT_EQ(read_file(by_slug), "old one");
    EXPECT_EQ(read_file(by_name), "old two");
    EXPECT_EQ(read_file(recorded), "old three");
    // Put back under its own name: nothing else is left in its folder.
    EXPECT_EQ(names_in(by_slug.parent_path()), std::vector<std::string>{"SKILL.md"});
    EXPECT_EQ(read_file(ledger_path(data)), before);
    // Every copy was made before the first removal.
    EXPECT_EQ(names_in(data / "backups").size(), 3u);

    // Trying again finishes the job.
    ASSERT_TRUE(uninstall("osaurus"));
    // The same call now runs with the real removal, which shows that the failed attempt left
    // nothing behind that blocks a second one.
    EXPECT_FALSE(fs::exists(by_name));
    EXPECT_FALSE(fs::exists(recorded));
    EXPECT_EQ(read_file(ledger_path(data)), "[]");
}

TEST_F(UninstallTest, ARecordedFileOutsideTheToolsFolderIsNotRemoved)
{
    // Unlike the old-folder path in the next test, this one does not end in the tool's own
    // ".claude/agents" layout. The row is dropped all the same, while the file stays.
    const fs::path outside = temp.root() / "elsewhere" / "keep.md";
    write_file(outside, "precious");
    record("claudeCode", outside);
    ASSERT_TRUE(uninstall("claudeCode"));
    EXPECT_EQ(read_file(outside), "precious");
    EXPECT_EQ(read_file(ledger_path(data)), "[]");
}

// After the tool's folder setting changed, the file the row recorded under
// the old folder is the one removed; nothing is reported removed that stays.
TEST_F(UninstallTest, ARecordedFileUnderAnOldBaseFolderIsRemoved)
{
    // Lies outside the present home, but ends in the same relative path as the current
    // destination.
    const fs::path recorded = temp.root() / "old/.claude/agents/engineering-code-reviewer.md";
    write_file(recorded, "edited");
    record("claudeCode", recorded);
    ASSERT_TRUE(uninstall("claudeCode"));
    EXPECT_FALSE(fs::exists(recorded));
    EXPECT_EQ(names_in(data / "backups").size(), 1u);
    EXPECT_EQ(read_file(ledger_path(data)), "[]");

    // Became a link since: refused, nothing removed, the row stays.
    const fs::path target = temp.root() / "precious";
    write_file(target, "keep");
    // The link can be made here because the removal above has just cleared this path.
    fs::create_symlink(target, recorded);
    record("claudeCode", recorded);
    // An ordinary removable candidate beside the refused link: if it survives, the recorded path
    // was checked before the first removal.
    write_file(claude_dest, k_source);
    const std::string ledger_before = read_file(ledger_path(data));
    auto refused = uninstall("claudeCode");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "recorded file " + recorded.string() + " is a link or not a regular file; it was left in place");
    EXPECT_TRUE(fs::is_symlink(recorded));
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_TRUE(fs::exists(claude_dest));
    EXPECT_EQ(read_file(ledger_path(data)), ledger_before);
}

// An agent named "Beta" has the other agent's file among its candidates
// (its name's slug is that agent's slug); the ledger says whose it is.
TEST_F(UninstallTest, AFileTheLedgerRecordsForAnotherAgentStays)
{
    CatalogAgent alpha = agent;
    alpha.agent.slug = "alpha";
    // The name gives the slug "beta", so alpha's candidates are alpha.toml and beta.toml.
    alpha.agent.name = "Beta";
    alpha.source = "---\nname: Beta\ndescription: Named like another\n---\nBody.\n";
    const fs::path alpha_file = home / ".codex/agents/alpha.toml";
    const fs::path beta_file = home / ".codex/agents/beta.toml";
    write_file(alpha_file, "alpha's");
    write_file(beta_file, "beta's");
    auto rows = load_ledger(data).value_or(std::vector<InstallRecord>{});
    CatalogAgent beta = agent;
    beta.agent.slug = "beta";
    rows.push_back(record_for(alpha.agent, alpha_file, "codex", std::nullopt, "r", "s", "b", "v1", "t"));
    rows.push_back(record_for(beta.agent, beta_file, "codex", std::nullopt, "r", "s", "b", "v1", "t"));
    ASSERT_TRUE(save_ledger(data, rows));
    auto candidates = candidate_dests(alpha.agent, alpha.source, "codex", home, std::nullopt);
    ASSERT_TRUE(candidates);
    // Without beta.toml among the candidates the test would pass without ever putting the other
    // agent's file at risk.
    ASSERT_EQ(candidates->size(), 2u) << "the fixture needs beta.toml among alpha's candidates";

    ASSERT_TRUE(uninstall_catalog_agent(*state, alpha, "codex", std::nullopt));
    EXPECT_FALSE(fs::exists(alpha_file));
    EXPECT_EQ(read_file(beta_file), "beta's");
    auto left = load_ledger(data);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().slug, "beta");
}

// A tool that keeps each agent in a folder of its own: the emptied folder
// goes with the file, one still holding a file of the user's stays.
TEST_F(UninstallTest, AFileAnotherInstallOfTheSameAgentRecordsStays)
{
    // A project row that records the user's own file (as a project folder
    // holding the user folder once made): removing it leaves that file.
    write_file(claude_dest, k_source);
    record("claudeCode", claude_dest);
    auto rows = load_ledger(data).value();
    // Same tool, agent and file as the row above, but with a project path, which makes it a
    // separate install. Removing it must drop this row alone.
    rows.push_back(record_for(agent.agent, claude_dest, "claudeCode", temp.root().string(), "r", "s", "b", "v1", "t"));
    ASSERT_TRUE(save_ledger(data, rows));
    ASSERT_TRUE(uninstall_catalog_agent(*state, agent, "claudeCode", temp.root().string()));
    EXPECT_EQ(read_file(claude_dest), k_source);
    auto left = load_ledger(data).value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(left[0].project_path);
}

// Rows an earlier version recorded through links: a tool folder of the
// project that leads out of it, and a project folder that is a link to the
// home folder. The removal neither follows the first nor lets the second
// take the user's file.
TEST_F(UninstallTest, ARemovalFollowsNoLinkOutOfTheProjectNorTakesAFileAnotherRowRecords)
{
    const fs::path project = home / "proj";
    const fs::path outside = temp.root() / "elsewhere";
    // The same file as the path recorded below: the project's ".cursor" link turns its "rules"
    // folder into this one.
    const fs::path victim = outside / "rules/engineering-code-reviewer.mdc";
    write_file(victim, "not the project's");
    fs::create_directories(project);
    fs::create_directory_symlink(outside, project / ".cursor");
    const fs::path through = project / ".cursor/rules/engineering-code-reviewer.mdc";
    auto rows = load_ledger(data).value_or(std::vector<InstallRecord>{});
    rows.push_back(record_for(agent.agent, through, "cursor", project.string(), "r", "s", "b", "v1", "t"));
    ASSERT_TRUE(save_ledger(data, rows));
    const std::string ledger_before = read_file(ledger_path(data));
    auto refused = uninstall_catalog_agent(*state, agent, "cursor", project.string());
    ASSERT_FALSE(refused);
    // The message names the resolved folder, so the expected text needs the canonical form of the
    // temporary path, which may itself run through a link.
    EXPECT_EQ(refused.error(),
              AppError::io("the folder " + through.parent_path().string() + " in the project " + project.string() +
                           " leads to " + (fs::canonical(outside) / "rules").string() +
                           ", outside the project, through a link; refused"));
    EXPECT_EQ(read_file(victim), "not the project's");
    EXPECT_EQ(read_file(ledger_path(data)), ledger_before);
    // The refusal comes before any copy is made, so the outside file's content does not reach the
    // backups either.
    EXPECT_FALSE(fs::exists(data / "backups"));
    // The comparison refuses it alike: that file is none of the project's.
    auto diff = diff_catalog_agent(*state, agent, "cursor", project.string());
    ASSERT_FALSE(diff);
    EXPECT_EQ(diff.error(), refused.error());

    const fs::path link = home / "homelink";
    fs::create_directory_symlink(home, link);
    write_file(claude_dest, k_source);
    // Drops the refused cursor row, which is still in the ledger and would otherwise be counted at
    // the end.
    ASSERT_TRUE(save_ledger(data, {}));
    record("claudeCode", claude_dest);
    rows = load_ledger(data).value();
    // This path and the user row's path are spelt differently but reach one file through the link,
    // so comparing the path text alone would not protect it.
    rows.push_back(record_for(agent.agent, link / ".claude/agents/engineering-code-reviewer.md", "claudeCode",
                              link.string(), "r", "s", "b", "v1", "t"));
    ASSERT_TRUE(save_ledger(data, rows));
    ASSERT_TRUE(uninstall_catalog_agent(*state, agent, "claudeCode", link.string()));
    EXPECT_EQ(read_file(claude_dest), k_source);
    auto left = load_ledger(data).value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(left[0].project_path);
}

TEST_F(UninstallTest, AnEmptiedAgentFolderGoesWithItsFile)
{
    auto dests = render::dests("osaurus", agent.agent.slug, home, std::nullopt);
    ASSERT_TRUE(dests);
    const fs::path skill = dests->front();
    // The folder checks below make sense only if the file sits in a folder of its own, named for
    // the agent.
    ASSERT_EQ(skill.filename(), "SKILL.md");
    write_file(skill, k_source);
    record("osaurus", skill);
    ASSERT_TRUE(uninstall("osaurus"));
    EXPECT_FALSE(fs::exists(skill.parent_path()));
    // Clearing up stops after one level: the shared folder above the agent's own stays, even when
    // empty.
    EXPECT_TRUE(fs::exists(skill.parent_path().parent_path()));

    write_file(skill, k_source);
    write_file(skill.parent_path() / "notes.txt", "the user's");
    record("osaurus", skill);
    ASSERT_TRUE(uninstall("osaurus"));
    EXPECT_FALSE(fs::exists(skill));
    EXPECT_EQ(read_file(skill.parent_path() / "notes.txt"), "the user's");
}

TEST_F(UninstallTest, LinksAreRemovedThemselves)
{
    const fs::path target = temp.root() / "target.md";
    write_file(target, "target bytes");
    fs::create_directories(claude_dest.parent_path());
    fs::create_symlink(target, claude_dest);
    const fs::path dangling = home / ".copilot/agents/engineering-code-reviewer.md";
    fs::create_directories(dangling.parent_path());
    fs::create_symlink(temp.root() / "missing", dangling);

    ASSERT_TRUE(uninstall("claudeCode"));
    // Looks at the path itself without following it, so a leftover link fails the check whatever
    // it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude_dest)));
    EXPECT_EQ(read_file(target), "target bytes");
    auto copies = names_in(data / "backups");
    ASSERT_EQ(copies.size(), 1u);
    // The copy is made by reading through the link, so it holds the target's content and not a
    // link.
    EXPECT_EQ(read_file(data / "backups" / copies[0]), "target bytes");

    ASSERT_TRUE(uninstall("copilot"));
    EXPECT_TRUE(fs::is_symlink(dangling)); // a dangling link does not exist
}

TEST_F(UninstallTest, AFolderAtACandidateStopsBeforeAnythingIsRemoved)
{
    write_file(home / ".copilot/agents/engineering-code-reviewer.md", "first");
    // A folder cannot be read as a file, so the second candidate fails after the first, perfectly
    // removable one has been found.
    fs::create_directories(home / ".github/agents/engineering-code-reviewer.md");
    record("copilot", home / ".copilot/agents/engineering-code-reviewer.md");
    const std::string before = read_file(ledger_path(data));
    auto removed = uninstall("copilot");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().message().starts_with("read existing file ")) << removed.error().message();
    EXPECT_EQ(read_file(home / ".copilot/agents/engineering-code-reviewer.md"), "first");
    EXPECT_EQ(read_file(ledger_path(data)), before);
}

TEST_F(UninstallTest, RefusedToolsAndPathsChangeNothing)
{
    // A project path is given so that the refusal can only be about the tool, not about a missing
    // path.
    auto aider = uninstall_catalog_agent(*state, agent, "aider", "/p");
    ASSERT_FALSE(aider);
    EXPECT_EQ(aider.error().message(), "tool 'aider' is not supported for install yet (multi-file format)");
    auto cursor = uninstall("cursor");
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error().message(), "tool 'cursor' is project-scoped; a project path is required");
    auto relative = uninstall_catalog_agent(*state, agent, "claudeCode", "rel");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message(), "project path must be absolute: rel");
    // A successful removal would have written "[]" here even with nothing installed, so the
    // missing file shows that each refusal came before the save.
    EXPECT_FALSE(fs::exists(ledger_path(data)));
}

TEST_F(UninstallTest, RemovingAMissingFileIsFine)
{
    EXPECT_TRUE(remove_file_strict(temp.root() / "never"));
    // An empty folder is the telling case: std::filesystem::remove would delete it, while this
    // function has to refuse.
    fs::create_directories(temp.root() / "dir");
    auto folder = remove_file_strict(temp.root() / "dir");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().message().starts_with("remove agent file " + (temp.root() / "dir").string() + ": "));
}

class DiffTest : public UninstallTest {
protected:
    // A function that returns a value cannot use the fatal assertions, so a failed diff is
    // reported and an empty result is returned for the test to go on with.
    AgentDiff diff(std::string_view tool = "claudeCode")
    {
        auto result = diff_catalog_agent(*state, agent, tool, std::nullopt);
        EXPECT_TRUE(result) << result.error().message();
        return result.value_or(AgentDiff{});
    }
};

TEST_F(DiffTest, ComparesTheFileOnDiskWithTheRender)
{
    // Nothing anywhere: the first candidate.
    AgentDiff none = diff();
    EXPECT_EQ(none.dest, claude_dest.string());
    EXPECT_FALSE(none.on_disk);
    // A missing file counts as different, so the flag alone does not say whether there is anything
    // on disk.
    EXPECT_TRUE(none.differs);
    EXPECT_EQ(none.proposed, k_source);

    write_file(claude_dest, k_source);
    EXPECT_FALSE(diff().differs);
    write_file(claude_dest, k_source + "\n");
    // The comparison is exact: one extra newline at the end is enough.
    EXPECT_TRUE(diff().differs);
    write_file(claude_dest, "bad \xFF byte");
    AgentDiff invalid = diff();
    // The byte 0xFF is never valid in UTF-8 and comes back as U+FFFD, whose three bytes are EF BF
    // BD.
    EXPECT_EQ(invalid.on_disk, "bad \xEF\xBF\xBD byte");
    EXPECT_TRUE(invalid.differs);

    // The cap, from both sides.
    write_file(claude_dest, std::string(4194304, 'a'));
    EXPECT_TRUE(diff().on_disk);
    write_file(claude_dest, std::string(4194305, 'a'));
    // 4194304 bytes, or 4 MiB, are still read; one byte more gives no text, the same result as for
    // a missing file.
    EXPECT_FALSE(diff().on_disk);
}

TEST_F(DiffTest, TheRecordedFileIsComparedEvenWhenItIsGone)
{
    // Never written to disk. The candidate below matches the render exactly, so comparing that one
    // instead would wrongly report no difference.
    const fs::path recorded = home / ".claude/agents/renamed.md";
    write_file(claude_dest, k_source);
    record("claudeCode", recorded);
    AgentDiff result = diff();
    EXPECT_EQ(result.dest, recorded.string());
    EXPECT_FALSE(result.on_disk);
    EXPECT_TRUE(result.differs);
    EXPECT_EQ(result.slug, "engineering-code-reviewer");
    EXPECT_EQ(result.tool, "claudeCode");
    EXPECT_FALSE(result.project_path);

    // A recorded file outside the tool's folder (the folder setting changed
    // since) is still the one compared; a diff writes nothing.
    const fs::path moved = temp.root() / "old-base/.claude/agents/engineering-code-reviewer.md";
    write_file(moved, k_source);
    // Clears the earlier row, so that the moved path is the one recorded for this install.
    ASSERT_TRUE(save_ledger(data, {}));
    record("claudeCode", moved);
    AgentDiff outside = diff();
    EXPECT_EQ(outside.dest, moved.string());
    EXPECT_EQ(outside.on_disk, k_source);
    EXPECT_FALSE(outside.differs);
}

TEST_F(DiffTest, ARefusedToolFailsBeforeTheLedgerIsRead)
{
    // With a ledger that cannot be parsed, the error that comes back shows which check ran first:
    // the refused tool never reaches it, the supported one does.
    write_file(ledger_path(data), "not json");
    auto refused = diff_catalog_agent(*state, agent, "windsurf", "/p");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "tool 'windsurf' is not supported for install yet (multi-file format)");
    auto broken = diff_catalog_agent(*state, agent, "claudeCode", std::nullopt);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().starts_with("parse installs.json: "));
}

} // namespace
} // namespace duzoza::install
