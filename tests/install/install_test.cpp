#include "install/install.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "install/backups.hpp"
#include "install/ledger.hpp"
#include "install/reconcile.hpp"
#include "install_support.hpp"
#include "render/render.hpp"
#include "util/time.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;

// The row of an install that succeeded, for tests that judge an install and
// an adoption alike.
Result<InstallRecord> row_of(Result<Installed> done)
{
    if (!done)
        return fail(done.error());
    return std::move(done->row);
}
using test_support::catalog_agent;
using test_support::read_file;
using test_support::write_file;
using namespace std::string_literals;

const std::string& k_source = test_support::k_reviewer_source;

std::vector<std::string> files_below(const fs::path& folder)
{
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), folder).string());
    std::ranges::sort(out);
    return out;
}

class InstallTest : public test_support::InstallerTest {
protected:
    CatalogAgent reviewer = catalog_agent();

    std::vector<InstallRecord> ledger()
    {
        auto rows = load_ledger(data);
        EXPECT_TRUE(rows) << rows.error().message();
        return rows.value_or(std::vector<InstallRecord>{});
    }

    InstallRecord install(std::string_view tool, std::optional<std::string> project = std::nullopt,
                          const CatalogAgent* agent = nullptr)
    {
        auto row = install_catalog_agent(*state, agent ? *agent : reviewer, tool, project);
        EXPECT_TRUE(row) << row.error().message();
        return row ? row->row : InstallRecord{};
    }

    void use_tool_paths(std::map<std::string, std::string> paths)
    {
        Settings settings;
        settings.tool_paths = std::move(paths);
        state = AppState::create(data, SettingsLoadState::loaded(settings));
    }

    // Puts a row in the ledger as if an earlier install had recorded `dest`.
    void record_previous(std::string_view tool, const fs::path& dest, std::optional<std::string> project = std::nullopt)
    {
        auto rows = ledger();
        InstallRecord row = record_for(reviewer.agent, dest, tool, project, "old", "old", "old", "v0", "then");
        replace_row(rows, row);
        ASSERT_TRUE(save_ledger(data, rows));
    }
};

TEST_F(InstallTest, InstallWritesTheRenderAndRecordsOneRow)
{
    InstallRecord row = install("codex");
    const fs::path dest = home / ".codex/agents/engineering-code-reviewer.toml";
    const std::string expected = render::render_source(k_source, "codex")->text;
    EXPECT_EQ(read_file(dest), expected);
    EXPECT_EQ(row.slug, "engineering-code-reviewer");
    EXPECT_EQ(row.tool, "codex");
    EXPECT_EQ(row.scope, Scope::User);
    EXPECT_FALSE(row.project_path);
    EXPECT_EQ(row.dest, dest.string());
    EXPECT_EQ(row.source_hash, sha256_hex(k_source));
    EXPECT_EQ(row.body_hash, "body-hash");
    EXPECT_EQ(row.rendered_hash, sha256_hex(expected));
    EXPECT_EQ(row.corpus_version, "v1");
    EXPECT_EQ(ledger(), std::vector<InstallRecord>{row});
}

TEST_F(InstallTest, ReinstallingRewritesTheSameBytesWithoutBackupAndMovesTheRowLast)
{
    CatalogAgent other = catalog_agent("other");
    InstallRecord first = install("claudeCode");
    install("claudeCode", std::nullopt, &other);
    InstallRecord again = install("claudeCode");
    EXPECT_EQ(again.dest, first.dest);
    auto rows = ledger();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].slug, "other");
    EXPECT_EQ(rows[1], again);
    EXPECT_FALSE(fs::exists(data / "backups"));
}

TEST_F(InstallTest, AnEditedFileIsBackedUpBeforeItIsReplaced)
{
    const fs::path dest = home / ".claude/agents/engineering-code-reviewer.md";
    write_file(dest, "my own edits\n");
    InstallRecord row = install("claudeCode");
    EXPECT_EQ(read_file(dest), k_source);
    const fs::path copy = data / "backups" / ("engineering-code-reviewer.md." + fs_stamp(row.installed_at) + ".bak");
    EXPECT_EQ(read_file(copy), "my own edits\n");
    EXPECT_EQ(files_below(data / "backups").size(), 1u);
}

TEST_F(InstallTest, CopilotWritesBothUserFilesAndKeepsBothOldOnes)
{
    const fs::path copilot = home / ".copilot/agents/engineering-code-reviewer.md";
    const fs::path github = home / ".github/agents/engineering-code-reviewer.md";
    write_file(copilot, "old copilot");
    write_file(github, "old github");
    InstallRecord row = install("copilot");
    EXPECT_EQ(row.dest, copilot.string());
    EXPECT_EQ(read_file(copilot), k_source);
    EXPECT_EQ(read_file(github), k_source);
    // One stamp, one file name, two different old contents: two copies.
    const std::string name = "engineering-code-reviewer.md." + fs_stamp(row.installed_at);
    EXPECT_EQ(read_file(data / "backups" / (name + ".bak")), "old copilot");
    EXPECT_EQ(read_file(data / "backups" / (name + ".1.bak")), "old github");
}

TEST_F(InstallTest, APreviousRowAtTheSecondDestinationIsWrittenFirstAndRecorded)
{
    const fs::path github = home / ".github/agents/engineering-code-reviewer.md";
    record_previous("copilot", github);
    InstallRecord row = install("copilot");
    EXPECT_EQ(row.dest, github.string());
    EXPECT_TRUE(fs::exists(home / ".copilot/agents/engineering-code-reviewer.md"));
    EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(InstallTest, APreviousRowOutsideTheListKeepsTheListOrder)
{
    const fs::path elsewhere = home / "old-base/.github/agents/engineering-code-reviewer.md";
    write_file(elsewhere, "left alone");
    record_previous("copilot", elsewhere);
    InstallRecord row = install("copilot");
    EXPECT_EQ(row.dest, (home / ".copilot/agents/engineering-code-reviewer.md").string());
    EXPECT_EQ(read_file(elsewhere), "left alone");
}

TEST_F(InstallTest, ASingleDestinationFollowsThePreviouslyRecordedPath)
{
    // An adoption under the tool's output slug recorded this file.
    const fs::path adopted = home / ".codex/agents/code-reviewer.toml";
    record_previous("codex", adopted);
    InstallRecord row = install("codex");
    EXPECT_EQ(row.dest, adopted.string());
    EXPECT_TRUE(fs::exists(adopted));
    EXPECT_FALSE(fs::exists(home / ".codex/agents/engineering-code-reviewer.toml"));
}

// The ledger is a file on disk; a destination read back from it is followed
// only inside the tool's base folder or the project folder.
TEST_F(InstallTest, APreviousDestinationOutsideTheToolsFoldersIsNotFollowed)
{
    const fs::path outside = temp.root() / "outside" / "victim.md";
    write_file(outside, "precious");
    const std::vector<fs::path> previous = {
        outside,
        home / ".codex/agents/../../../outside/victim.md",
        "relative/victim.md",
    };
    for (const fs::path& dest : previous) {
        record_previous("codex", dest);
        InstallRecord row = install("codex");
        EXPECT_EQ(row.dest, (home / ".codex/agents/engineering-code-reviewer.toml").string()) << dest;
        EXPECT_EQ(read_file(outside), "precious") << dest;
    }

    // Inside the project folder of a project install it is followed.
    const fs::path project = temp.root() / "proj";
    const fs::path inside = project / "custom/place.toml";
    record_previous("codex", inside, project.string());
    EXPECT_EQ(install("codex", project.string()).dest, inside.string());
}

// After the tool's folder setting changed, an update rewrites the file the
// row recorded under the old folder instead of writing a second copy.
TEST_F(InstallTest, AChangedBaseFolderUpdatesTheRecordedFileInPlace)
{
    const fs::path old_base = temp.root() / "old";
    const fs::path new_base = temp.root() / "new";
    use_tool_paths({{"codex", old_base.string()}});
    InstallRecord before = install("codex");
    EXPECT_TRUE(fs::path(before.dest).string().starts_with(old_base.string()));
    write_file(before.dest, "edited by the user");
    use_tool_paths({{"codex", new_base.string()}});
    InstallRecord after = install("codex");
    EXPECT_EQ(after.dest, before.dest);
    EXPECT_NE(read_file(before.dest), "edited by the user");
    EXPECT_FALSE(fs::exists(new_base));
    EXPECT_EQ(files_below(data / "backups").size(), 1u);

    // A recorded file that is gone leaves nothing to update: the install
    // goes under the new folder.
    fs::remove(before.dest);
    EXPECT_EQ(install("codex").dest, (new_base / ".codex/agents/engineering-code-reviewer.toml").string());
}

TEST_F(InstallTest, AChangedBaseFolderKeepsCopilotsRecordedSecondFileFirst)
{
    const fs::path old_base = temp.root() / "old";
    use_tool_paths({{"copilot", old_base.string()}});
    const fs::path recorded = old_base / ".github/agents/engineering-code-reviewer.md";
    write_file(recorded, "old render");
    record_previous("copilot", recorded);
    use_tool_paths({{"copilot", (temp.root() / "new").string()}});
    InstallRecord row = install("copilot");
    EXPECT_EQ(row.dest, recorded.string());
    EXPECT_TRUE(fs::exists(temp.root() / "new/.copilot/agents/engineering-code-reviewer.md"));
    EXPECT_FALSE(fs::exists(temp.root() / "new/.github"));
}

// The recorded file outside today's folders is no longer a regular file:
// it is neither followed nor replaced, and the install says so.
TEST_F(InstallTest, ARecordedFileThatBecameALinkOrFolderFailsTheInstall)
{
    const fs::path old_base = temp.root() / "old";
    const fs::path recorded = old_base / ".codex/agents/engineering-code-reviewer.toml";
    const fs::path target = temp.root() / "precious";
    write_file(target, "keep");
    use_tool_paths({{"codex", (temp.root() / "new").string()}});
    for (int shape = 0; shape < 2; ++shape) {
        SCOPED_TRACE(shape);
        fs::remove_all(old_base);
        fs::create_directories(recorded.parent_path());
        if (shape == 0)
            fs::create_symlink(target, recorded);
        else
            fs::create_directory(recorded);
        record_previous("codex", recorded);
        const std::string ledger_before = read_file(ledger_path(data));
        auto row = install_catalog_agent(*state, reviewer, "codex", std::nullopt);
        ASSERT_FALSE(row);
        EXPECT_EQ(row.error().message(),
                  "recorded file " + recorded.string() + " is a link or not a regular file; it was left in place");
        EXPECT_EQ(read_file(target), "keep");
        EXPECT_FALSE(fs::exists(temp.root() / "new"));
        EXPECT_EQ(read_file(ledger_path(data)), ledger_before);
    }
}

TEST_F(InstallTest, ARelativeToolPathIsIgnored)
{
    use_tool_paths({{"claudeCode", "relative/base"}});
    EXPECT_EQ(install("claudeCode").dest, (home / ".claude/agents/engineering-code-reviewer.md").string());
}

TEST_F(InstallTest, AProjectFolderThatDoesNotExistYetIsCreated)
{
    const fs::path project = temp.root() / "new-project";
    InstallRecord row = install("cursor", project.string());
    EXPECT_EQ(row.scope, Scope::Project);
    EXPECT_EQ(row.project_path, project.string());
    EXPECT_EQ(row.dest, (project / ".cursor/rules/engineering-code-reviewer.mdc").string());
    EXPECT_TRUE(fs::is_regular_file(row.dest));
}

TEST_F(InstallTest, RefusalsChangeNothing)
{
    const fs::path project = temp.root() / "proj";
    struct Case {
        const char* tool;
        std::optional<std::string> project;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"aider", project.string(), "tool 'aider' is not supported for install yet (multi-file format)"},
        {"hermes", std::nullopt, "tool 'hermes' is not supported for install yet (multi-file format)"},
        {"cursor", std::nullopt, "tool 'cursor' is project-scoped; a project path is required"},
        {"claudeCode", "relative/proj", "project path must be absolute: relative/proj"},
        {"claudeCode", "/tmp/a\0b"s, "project path must be absolute: /tmp/a\0b"s},
    };
    for (const Case& item : cases) {
        auto row = install_catalog_agent(*state, reviewer, item.tool, item.project);
        ASSERT_FALSE(row) << item.tool;
        EXPECT_EQ(row.error().message(), item.message);
        auto tracked = track_catalog_agent(*state, reviewer, item.tool, item.project);
        ASSERT_FALSE(tracked) << item.tool;
        EXPECT_EQ(tracked.error().message(), item.message);
    }
    EXPECT_FALSE(fs::exists(project));
    EXPECT_FALSE(fs::exists(data / "state"));
    EXPECT_EQ(files_below(home), (std::vector<std::string>{".cache", ".config", ".local", ".local/share"}));
}

// The tool's refusal is part of the plan, made before the ledger lock: a
// refused install leaves no state folder behind.
TEST_F(InstallTest, AnAgentTheToolWouldRefuseIsRefusedBeforeTheLedgerIsTouched)
{
    const CatalogAgent bare = catalog_agent("engineering-code-reviewer", "---\nname: Code Reviewer\n---\nBody\n");
    auto row = install_catalog_agent(*state, bare, "codex", std::nullopt);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_FALSE(fs::exists(data / "state"));
}

TEST_F(InstallTest, AnAgentTheToolWouldRefuseIsNotWrittenAndTheOldFileStays)
{
    // An earlier install of the agent, then its description is gone.
    InstallRecord kept = install("codex");
    const fs::path dest = home / ".codex/agents/engineering-code-reviewer.toml";
    const std::string before = read_file(dest);
    const std::string ledger_before = read_file(ledger_path(data));

    const CatalogAgent bare = catalog_agent("engineering-code-reviewer", "---\nname: Code Reviewer\n---\nBody\n");
    auto row = install_catalog_agent(*state, bare, "codex", std::nullopt);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_EQ(
        row.error().message(),
        "cannot install agent 'engineering-code-reviewer' for Codex: it has no description, which Codex requires");
    EXPECT_EQ(read_file(dest), before);
    EXPECT_EQ(read_file(ledger_path(data)), ledger_before);
    EXPECT_FALSE(fs::exists(data / "backups"));

    // Tools that load it anyway still get it.
    install("claudeCode", std::nullopt, &bare);
    install("osaurus", std::nullopt, &bare);
}

TEST_F(InstallTest, AFailureAtTheSecondDestinationLeavesBothDestinationsAndTheLedgerUnchanged)
{
    CatalogAgent other = catalog_agent("other");
    InstallRecord kept = install("claudeCode", std::nullopt, &other);
    const std::string before = read_file(ledger_path(data));

    write_file(home / ".github", "a file where a folder must go");
    auto row = install_catalog_agent(*state, reviewer, "copilot", std::nullopt);
    ASSERT_FALSE(row);
    // The backup's look at the old file is what trips over the blocker.
    EXPECT_EQ(row.error().message(), "read existing file " +
                                         (home / ".github/agents/engineering-code-reviewer.md").string() +
                                         " before backup: Not a directory");
    // The first destination was never put in place, and the folders made
    // for it went again: the tool's folders are as they were.
    EXPECT_FALSE(fs::exists(home / ".copilot"));
    EXPECT_EQ(read_file(ledger_path(data)), before);
}

// The files are put in place only after the ledger is saved; should that
// fail, the ledger is put back, so it never records what is not there.
TEST_F(InstallTest, FilesThatCannotBePutInPlaceAfterTheSaveTakeTheRecordBack)
{
    CatalogAgent other = catalog_agent("other");
    install("claudeCode", std::nullopt, &other);
    const std::string before = read_file(ledger_path(data));
    auto rows = ledger();

    const fs::path dest = home / ".claude/agents/engineering-code-reviewer.md";
    FileChanges changes;
    ASSERT_TRUE(changes.stage_write(dest, "rendered"));
    LedgerUndo undo;
    undo.replace_row(rows, record_for(reviewer.agent, dest, "claudeCode", std::nullopt, "r", "s", "b", "v1", "now"));
    fs::create_directories(dest); // takes the file's place after it was staged
    auto saved = save_with_changes(data, rows, std::move(undo), changes);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with("rename ")) << saved.error().message();
    EXPECT_EQ(read_file(ledger_path(data)), before);
    EXPECT_TRUE(fs::is_directory(dest));
}

// The row a reinstall replaced comes back where it stood, ahead of the rows
// recorded after it.
TEST_F(InstallTest, AReinstallThatCannotPutItsFileInPlaceGetsItsOldRowBackInItsPlace)
{
    CatalogAgent other = catalog_agent("other");
    const InstallRecord first = install("claudeCode");
    const InstallRecord second = install("claudeCode", std::nullopt, &other);
    const std::string before = read_file(ledger_path(data));
    auto rows = ledger();

    const fs::path dest(first.dest);
    FileChanges changes;
    ASSERT_TRUE(changes.stage_write(dest, "rendered again"));
    LedgerUndo undo;
    undo.replace_row(rows, record_for(reviewer.agent, dest, "claudeCode", std::nullopt, "r", "s", "b", "v2", "now"));
    fs::remove(dest);
    fs::create_directories(dest);
    auto saved = save_with_changes(data, rows, std::move(undo), changes);
    ASSERT_FALSE(saved);
    EXPECT_EQ(read_file(ledger_path(data)), before);
    EXPECT_EQ(ledger(), (std::vector<InstallRecord>{first, second}));
}

// The home folder as the project folder of a tool whose folders have the
// same shape in both scopes names the user's own file: refused, so one file
// is never recorded as two installs.
TEST_F(InstallTest, AProjectFolderHoldingTheToolsUserFolderIsRefused)
{
    for (const char* tool : {"codex", "claudeCode"}) {
        SCOPED_TRACE(tool);
        for (bool adopt : {false, true}) {
            auto row = adopt ? track_catalog_agent(*state, reviewer, tool, home.string())
                             : row_of(install_catalog_agent(*state, reviewer, tool, home.string()));
            ASSERT_FALSE(row);
            EXPECT_EQ(row.error().kind(), AppError::Kind::Io);
            EXPECT_TRUE(row.error().message().starts_with("the project folder " + home.string() + " is where "))
                << row.error().message();
            EXPECT_TRUE(row.error().message().ends_with(" keeps its user installs; install for the user instead"));
        }
    }
    EXPECT_EQ(files_below(home), (std::vector<std::string>{".cache", ".config", ".local", ".local/share"}));
    EXPECT_FALSE(fs::exists(ledger_path(data)));
    // A folder below the home folder is a project like any other.
    install("codex", (home / "work").string());
}

// A project may carry links (a cloned repository can): a tool folder in it
// that leads elsewhere is never written through, nor adopted from, whatever
// the link's target; a link that stays in the project is followed.
TEST_F(InstallTest, AToolFolderThatLeadsOutOfTheProjectIsRefused)
{
    const fs::path project = home / "proj";
    const fs::path outside = temp.root() / "elsewhere";
    struct Case {
        const char* tool;
        fs::path link; // inside the project
        fs::path folder; // the destination's folder, as written
    };
    const std::vector<Case> cases = {
        {"cursor", project / ".cursor", project / ".cursor/rules"},
        {"claudeCode", project / ".claude/agents", project / ".claude/agents"},
        // Out of the project though still in the home folder.
        {"codex", project / ".codex", project / ".codex/agents"},
    };
    fs::create_directories(outside / "rules");
    fs::create_directories(project / ".claude");
    fs::create_directory_symlink(outside, project / ".cursor");
    fs::create_directory_symlink(outside, project / ".claude/agents");
    fs::create_directories(home / "other/.codex");
    fs::create_directory_symlink(home / "other/.codex", project / ".codex");
    for (const Case& item : cases) {
        SCOPED_TRACE(item.tool);
        const std::string real =
            fs::canonical(item.link).string() + (item.folder == item.link ? "" : "/" + item.folder.filename().string());
        const std::string message = "the folder " + item.folder.string() + " in the project " + project.string() +
                                    " leads to " + real + ", outside the project, through a link; refused";
        for (bool adopt : {false, true}) {
            auto row = adopt ? track_catalog_agent(*state, reviewer, item.tool, project.string())
                             : row_of(install_catalog_agent(*state, reviewer, item.tool, project.string()));
            ASSERT_FALSE(row);
            EXPECT_EQ(row.error(), AppError::io(message));
        }
    }
    EXPECT_EQ(files_below(outside), std::vector<std::string>{"rules"});
    EXPECT_EQ(files_below(home / "other"), std::vector<std::string>{".codex"});
    EXPECT_FALSE(fs::exists(ledger_path(data)));

    // A link from one folder of the project to another is the project's own.
    fs::create_directories(project / "shared-agents");
    fs::create_directories(project / ".gemini");
    fs::create_directory_symlink(project / "shared-agents", project / ".gemini/agents");
    InstallRecord inside = install("geminiCli", project.string());
    EXPECT_TRUE(fs::is_regular_file(project / "shared-agents/engineering-code-reviewer.md"));
    EXPECT_EQ(inside.dest, (project / ".gemini/agents/engineering-code-reviewer.md").string());
}

// A project folder that is a link to the home folder names the user's own
// files, as the home folder does: one file, one row.
TEST_F(InstallTest, AProjectFolderThatIsALinkToTheHomeFolderIsRefused)
{
    const fs::path link = home / "homelink";
    fs::create_directory_symlink(home, link);
    InstallRecord user = install("claudeCode");
    const std::string ledger_before = read_file(ledger_path(data));
    for (bool adopt : {false, true}) {
        auto row = adopt ? track_catalog_agent(*state, reviewer, "claudeCode", link.string())
                         : row_of(install_catalog_agent(*state, reviewer, "claudeCode", link.string()));
        ASSERT_FALSE(row);
        EXPECT_EQ(row.error(), AppError::io("the project folder " + link.string() +
                                            " is where Claude Code keeps its user installs; install for the user "
                                            "instead"));
    }
    EXPECT_EQ(read_file(ledger_path(data)), ledger_before);
    EXPECT_EQ(ledger(), std::vector<InstallRecord>{user});
}

// Two project folders that are one folder through a link would record one
// file twice, and removing either install would empty the other.
TEST_F(InstallTest, TwoProjectFoldersThatAreOneFolderGiveOneRow)
{
    const fs::path project = home / "proj";
    const fs::path alias = home / "alias";
    fs::create_directories(project);
    fs::create_directory_symlink(project, alias);
    InstallRecord first = install("codex", project.string());
    const std::string ledger_before = read_file(ledger_path(data));
    const std::string message = (alias / ".codex/agents/engineering-code-reviewer.toml").string() +
                                " reaches, through a link, the file " + first.dest +
                                " that another install records; refused";
    for (bool adopt : {false, true}) {
        auto row = adopt ? track_catalog_agent(*state, reviewer, "codex", alias.string())
                         : row_of(install_catalog_agent(*state, reviewer, "codex", alias.string()));
        ASSERT_FALSE(row);
        EXPECT_EQ(row.error(), AppError::io(message));
    }
    EXPECT_EQ(read_file(ledger_path(data)), ledger_before);
    // The install of the folder itself updates as before.
    install("codex", project.string());
    EXPECT_EQ(ledger().size(), 1u);
}

// A run of installs keeps the ledger's rows by the files they reach; after
// every change of the rows it answers as the check over the whole ledger
// does: a row reached through a link refuses, the key's own row and a row
// written alike do not, a replaced row no longer counts and a row added
// counts whether or not its file name was checked before.
TEST_F(InstallTest, RowsKeptByFileAnswerAsTheWholeLedgerDoes)
{
    const fs::path project = home / "proj";
    const fs::path other = home / "other";
    fs::create_directories(project / ".codex/agents");
    fs::create_directories(other / ".codex/agents");
    fs::create_directory_symlink(project, home / "alias");
    fs::create_directory_symlink(other, home / "other-link");
    const auto row = [&](const std::string& slug, const fs::path& folder, const std::string& file) {
        return record_for(catalog_agent(slug).agent, folder / ".codex/agents" / file, "codex", folder.string(), "h",
                          "s", "b", "v", "t");
    };
    std::vector<InstallRecord> rows = {row("a", project, "a.toml")};
    ReachedFiles reached(rows);

    struct Step {
        const char* what;
        std::optional<InstallRecord> replaced; // else a check
        std::string slug;
        fs::path dest;
        std::optional<std::string> project_path;
        bool refused = false;
    };
    const std::vector<Step> steps = {
        {"through a link", {}, "a", home / "alias/.codex/agents/a.toml", (home / "alias").string(), true},
        {"the key's own row", {}, "a", project / ".codex/agents/a.toml", project.string()},
        {"written alike", {}, "b", fs::path(project.string() + "//.codex/agents/a.toml"), project.string()},
        {"another folder", {}, "a", other / ".codex/agents/a.toml", other.string()},
        {"the row moves", row("a", project, "renamed.toml"), {}, {}, {}},
        {"gone from there", {}, "c", home / "alias/.codex/agents/a.toml", (home / "alias").string()},
        {"a row of a checked name", row("d", other, "a.toml"), {}, {}, {}},
        {"reaches it", {}, "e", home / "other-link/.codex/agents/a.toml", (home / "other-link").string(), true},
        {"a row of a new name", row("f", project, "f.toml"), {}, {}, {}},
        {"reaches that", {}, "g", home / "alias/.codex/agents/f.toml", (home / "alias").string(), true},
    };
    for (const Step& step : steps) {
        if (step.replaced) {
            replace_row(rows, *step.replaced);
            reached.replaced(*step.replaced);
            continue;
        }
        const InstallKey key{step.slug, "codex", step.project_path};
        const auto kept = reached.check({step.dest}, key);
        const auto whole = check_no_other_row_reaches({step.dest}, rows, key);
        EXPECT_EQ(!kept, step.refused) << step.what;
        ASSERT_EQ(bool(kept), bool(whole)) << step.what;
        if (!kept) {
            EXPECT_EQ(kept.error(), whole.error()) << step.what;
        }
    }
}

// What stands at a destination is read only within the cap installed files
// are read within: a file beyond it (sparse here, so nothing is written to
// the disk) is neither read nor copied into the backups, and the install is
// refused, naming it.
TEST_F(InstallTest, AFileBeyondTheInstalledFileCapAtTheDestinationIsLeftAndRefusesTheInstall)
{
    const fs::path dest = home / ".claude/agents/engineering-code-reviewer.md";
    struct Case {
        std::uintmax_t size;
        bool installed;
    };
    const std::vector<Case> cases = {
        {k_installed_file_cap, true},
        {k_installed_file_cap + 1, false},
        {400u * 1024 * 1024, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.size);
        fs::remove_all(data);
        fs::create_directories(data);
        write_file(dest, "");
        fs::resize_file(dest, item.size);
        auto row = install_catalog_agent(*state, reviewer, "claudeCode", std::nullopt);
        if (item.installed) {
            ASSERT_TRUE(row) << row.error().message();
            EXPECT_EQ(read_file(dest), render::render_source(k_source, "claudeCode")->text);
            ASSERT_EQ(files_below(backups_dir(data)).size(), 1u);
            continue;
        }
        ASSERT_FALSE(row);
        EXPECT_EQ(row.error(),
                  AppError::io("the file " + dest.string() + " where the agent goes is " + std::to_string(item.size) +
                               " bytes, more than the 4194304 an agent "
                               "file may have; refused"));
        EXPECT_EQ(fs::file_size(dest), item.size);
        EXPECT_FALSE(fs::exists(backups_dir(data)));
        EXPECT_FALSE(fs::exists(ledger_path(data)));
    }
}

TEST_F(InstallTest, AFolderAtTheDestinationStopsTheInstall)
{
    fs::create_directories(home / ".claude/agents/engineering-code-reviewer.md");
    auto row = install_catalog_agent(*state, reviewer, "claudeCode", std::nullopt);
    ASSERT_FALSE(row);
    EXPECT_TRUE(row.error().message().starts_with("read existing file ")) << row.error().message();
    EXPECT_FALSE(fs::exists(ledger_path(data)));
}

TEST_F(InstallTest, ALedgerThatDoesNotParseStopsBeforeAnyFileIsWritten)
{
    write_file(ledger_path(data), "[{]");
    auto row = install_catalog_agent(*state, reviewer, "claudeCode", std::nullopt);
    ASSERT_FALSE(row);
    EXPECT_TRUE(row.error().message().starts_with("parse installs.json: "));
    EXPECT_FALSE(fs::exists(home / ".claude"));
    EXPECT_EQ(read_file(ledger_path(data)), "[{]");
}

TEST_F(InstallTest, OverlappingInstallsKeepEveryRow)
{
    constexpr int count = 12;
    std::vector<CatalogAgent> agents;
    for (int i = 0; i < count; ++i)
        agents.push_back(catalog_agent("agent-" + std::to_string(i)));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            const char* tool = i % 2 ? "claudeCode" : "geminiCli";
            EXPECT_TRUE(install_catalog_agent(*state, agents[i], tool, std::nullopt));
            EXPECT_TRUE(track_catalog_agent(*state, agents[i], "qwen", std::nullopt));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ledger().size(), static_cast<std::size_t>(2 * count));
}

TEST_F(InstallTest, CandidatesAddTheOutputSlugPaths)
{
    auto osaurus = candidate_dests(reviewer.agent, k_source, "osaurus", home, std::nullopt);
    ASSERT_TRUE(osaurus);
    EXPECT_EQ(*osaurus, (std::vector<fs::path>{home / ".osaurus/skills/engineering-code-reviewer/SKILL.md",
                                               home / ".osaurus/skills/duzoza-code-reviewer/SKILL.md"}));
    auto copilot = candidate_dests(reviewer.agent, k_source, "copilot", home, std::nullopt);
    ASSERT_TRUE(copilot);
    EXPECT_EQ(copilot->size(), 2u); // the output slug is the catalog slug
    // An agent whose name already is its slug adds nothing.
    CatalogAgent plain = catalog_agent("code-reviewer");
    auto codex = candidate_dests(plain.agent, k_source, "codex", home, std::nullopt);
    ASSERT_TRUE(codex);
    EXPECT_EQ(*codex, std::vector<fs::path>{home / ".codex/agents/code-reviewer.toml"});
    // A name without ASCII letters gives no output slug: only the catalog
    // slug's paths, rather than a refusal that would block removal.
    const std::string greek = "---\nname: Δέλτα\ndescription: d\n---\nBody\n";
    auto unnamed = candidate_dests(reviewer.agent, greek, "codex", home, std::nullopt);
    ASSERT_TRUE(unnamed) << unnamed.error().message();
    EXPECT_EQ(*unnamed, std::vector<fs::path>{home / ".codex/agents/engineering-code-reviewer.toml"});
}

TEST_F(InstallTest, TrackRecordsTheFirstExistingCandidateWithoutTouchingFiles)
{
    const std::string rendered_hash = render::render_source(k_source, "codex")->hash;

    // Nothing on disk: the first candidate.
    auto none = track_catalog_agent(*state, reviewer, "codex", std::nullopt);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(none->dest, (home / ".codex/agents/engineering-code-reviewer.toml").string());
    EXPECT_EQ(none->rendered_hash, rendered_hash);
    EXPECT_FALSE(fs::exists(home / ".codex"));

    // Only the output-slug file exists (with content of the user's own).
    write_file(home / ".codex/agents/code-reviewer.toml", "whatever");
    auto output = track_catalog_agent(*state, reviewer, "codex", std::nullopt);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->dest, (home / ".codex/agents/code-reviewer.toml").string());
    EXPECT_EQ(output->rendered_hash, rendered_hash);
    EXPECT_EQ(read_file(home / ".codex/agents/code-reviewer.toml"), "whatever");
    EXPECT_EQ(ledger(), std::vector<InstallRecord>{*output});
    EXPECT_FALSE(fs::exists(data / "backups"));

    // Both exist: the catalog slug comes first.
    write_file(home / ".codex/agents/engineering-code-reviewer.toml", "x");
    auto both = track_catalog_agent(*state, reviewer, "codex", std::nullopt);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->dest, (home / ".codex/agents/engineering-code-reviewer.toml").string());
}

} // namespace
} // namespace duzoza::install
