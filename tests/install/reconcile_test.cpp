#include "install/reconcile.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <source_location>

#include "corpus/corpus.hpp"
#include "install/backups.hpp"
#include "install/commit_record.hpp"
#include "install/install.hpp"
#include "install/interrupted_commits.hpp"
#include "install/ledger.hpp"
#include "install/projects.hpp"
#include "install/uninstall.hpp"
#include "install_support.hpp"
#include "render/render.hpp"
#include "util/time.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The kill: the process ends here, with nothing unwound or rolled back.
[[noreturn]] void kill_point()
{
    std::_Exit(0);
}

// Runs `work` in a child process, which `work` ends at its kill_point(): the
// disk as a process killed there leaves it. `work` returns (false) only
// when a step before that point failed.
void killed_at_kill_point(const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        std::_Exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the killed run failed before its kill point";
}

// Our temporary files below `root`.
std::vector<fs::path> temp_files_below(const fs::path& root)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (is_temp_name(it->path().filename().string()))
            found.push_back(it->path());
    }
    return found;
}

// Dates every temporary file of ours below `root` two hours back: the next
// start comes long after the kill.
void age_temp_files(const fs::path& root)
{
    const auto then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(2));
    const timeval times[2] = {{then, 0}, {then, 0}};
    for (const auto& path : temp_files_below(root))
        ::lutimes(path.c_str(), times);
}

const std::string& k_reviewer = test_support::k_reviewer_source;
const std::string k_writer = "---\nname: Tech Writer\ndescription: Writes docs\n---\nBe clear.\n";

// A catalog in the application's own copy (the bundled source), so the
// source reader finds the files the corpus was built from.
class ReconcileTest : public test_support::InstallerTest {
protected:
    corpus::Corpus catalog;

    void SetUp() override
    {
        write_file(data / "corpus/engineering/engineering-code-reviewer.md", k_reviewer);
        write_file(data / "corpus/engineering/tech-writer.md", k_writer);
        rebuild();
    }

    void rebuild()
    {
        catalog = corpus::build_from_dir(data / "corpus", "v1", {"engineering"});
    }

    std::vector<InstalledAgent> reconcile(const std::vector<std::string>& roots = {})
    {
        auto rows = reconcile_with(*state, catalog, roots);
        EXPECT_TRUE(rows) << rows.error().message();
        return rows.value_or(std::vector<InstalledAgent>{});
    }

    // Reconciliation finds one row, in the `expected` state and not
    // tracked, and writes no ledger for it.
    void expect_one_untracked_row(InstallState expected, std::source_location caller = std::source_location::current())
    {
        const ::testing::ScopedTrace trace(caller.file_name(), static_cast<int>(caller.line()), "checked here");
        auto rows = reconcile();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].state, expected);
        EXPECT_FALSE(rows[0].tracked);
        EXPECT_FALSE(fs::exists(ledger_path(data)));
    }

    std::vector<InstallRecord> ledger()
    {
        return load_ledger(data).value_or(std::vector<InstallRecord>{});
    }

    std::string render(const std::string& source, const char* tool)
    {
        return render::render_source(source, tool)->text;
    }

    // killed_at_kill_point with the ledger lock held and the ledger loaded,
    // as a command holds them.
    void killed_holding_the_ledger(const std::function<bool(std::vector<InstallRecord>& rows)>& work)
    {
        killed_at_kill_point([&] {
            auto guard = lock_ledger(data);
            auto rows = load_ledger(data);
            return guard && rows && work(*rows);
        });
    }

    // One install planned and staged into `rows`, as a command stages it.
    bool stage_install(const CatalogAgent& agent, const char* tool, const std::optional<std::string>& project,
                       std::vector<InstallRecord>& rows, LedgerUndo& undo, FileChanges& changes)
    {
        auto plan = plan_install(*state, agent, tool, CheckedProject::check(project).value());
        return plan && install_with_ledger(*state, *plan, rows, undo, changes);
    }

    CatalogAgent catalog_agent(const std::string& slug)
    {
        CatalogAgent made;
        made.agent = *catalog.agent(slug);
        made.entry = catalog.entry(slug).value_or(CorpusEntry{});
        made.source = read_file(data / "corpus/engineering" / (slug + ".md"));
        made.corpus_version = "v1";
        return made;
    }

    // The states of the rows, "{tool} {project or user} {state}", sorted.
    std::vector<std::string> states(const std::vector<InstalledAgent>& rows)
    {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            const char* state_name = row.state == InstallState::Current    ? "current"
                                     : row.state == InstallState::Removed  ? "removed"
                                     : row.state == InstallState::Foreign  ? "foreign"
                                     : row.state == InstallState::Modified ? "modified"
                                                                           : "outdated";
            out.push_back(row.tool + " " + row.project_path.value_or("user") + " " + state_name);
        }
        std::ranges::sort(out);
        return out;
    }

    InstallRecord row_for(const std::string& slug, const fs::path& dest, const std::string& rendered_hash,
                          std::optional<std::string> project = std::nullopt)
    {
        Agent agent;
        agent.slug = slug;
        const CorpusEntry entry = catalog.entry(slug).value_or(CorpusEntry{});
        return record_for(agent, dest, "claudeCode", std::move(project), rendered_hash, entry.source_hash,
                          entry.body_hash, "v1", "t");
    }
};

TEST_F(ReconcileTest, NothingInstalledAndNothingOnDiskAnswersNothingAndWritesNothing)
{
    EXPECT_TRUE(reconcile().empty());
    EXPECT_FALSE(fs::exists(ledger_path(data)));
}

TEST_F(ReconcileTest, LedgerRowsAreJudgedAgainstTheirFilesAndTheCatalog)
{
    const fs::path agents = home / ".claude/agents";
    const std::string hash = sha256_hex(k_reviewer);

    std::vector<InstallRecord> rows;
    // current
    write_file(agents / "current.md", k_reviewer);
    rows.push_back(row_for("engineering-code-reviewer", agents / "current.md", hash));
    // removed: deleted, a folder, too large
    rows.push_back(row_for("engineering-code-reviewer", agents / "deleted.md", hash, "/p1"));
    fs::create_directories(agents / "folder.md");
    rows.push_back(row_for("engineering-code-reviewer", agents / "folder.md", hash, "/p2"));
    const std::string big(4194305, 'x');
    write_file(agents / "big.md", big);
    rows.push_back(row_for("engineering-code-reviewer", agents / "big.md", sha256_hex(big), "/p3"));
    // exactly at the cap: still hashed
    const std::string at_cap(4194304, 'y');
    write_file(agents / "cap.md", at_cap);
    rows.push_back(row_for("engineering-code-reviewer", agents / "cap.md", sha256_hex(at_cap), "/p4"));
    // modified by hand
    write_file(agents / "edited.md", k_reviewer + "my note\n");
    rows.push_back(row_for("engineering-code-reviewer", agents / "edited.md", hash, "/p5"));
    // outdated: frontmatter only, body changed, body hash unknown
    InstallRecord cosmetic = row_for("engineering-code-reviewer", agents / "current.md", hash, "/p6");
    cosmetic.source_hash = "older";
    rows.push_back(cosmetic);
    InstallRecord substantive = cosmetic;
    substantive.project_path = "/p7";
    substantive.body_hash = "older body";
    rows.push_back(substantive);
    InstallRecord unknown_body = cosmetic;
    unknown_body.project_path = "/p8";
    unknown_body.body_hash = "";
    rows.push_back(unknown_body);
    // an agent the catalog no longer has: unchanged, yet nothing to be in
    // sync with; named by its slug
    rows.push_back(row_for("gone", agents / "current.md", hash));
    ASSERT_TRUE(save_ledger(data, rows));

    auto result = reconcile();
    ASSERT_GE(result.size(), rows.size());
    // The file at the cap is hashed: its hash equals the row's, so it is
    // judged against the catalog (current), not taken for removed.
    const std::vector<std::pair<InstallState, std::optional<UpdateKind>>> expected = {
        {InstallState::Current, std::nullopt},
        {InstallState::Removed, std::nullopt},
        {InstallState::Removed, std::nullopt},
        {InstallState::Removed, std::nullopt},
        {InstallState::Current, std::nullopt},
        {InstallState::Modified, std::nullopt},
        {InstallState::Outdated, UpdateKind::Cosmetic},
        {InstallState::Outdated, UpdateKind::Substantive},
        {InstallState::Outdated, UpdateKind::Substantive},
        {InstallState::NotInCatalog, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(result[i].state, expected[i].first) << i;
        EXPECT_EQ(result[i].update_kind, expected[i].second) << i;
        EXPECT_TRUE(result[i].tracked) << i;
        EXPECT_EQ(result[i].dest, rows[i].dest) << i;
    }
    EXPECT_EQ(result[0].name, "Code Reviewer");
    EXPECT_EQ(result[9].name, "gone");
    EXPECT_EQ(result.size(), rows.size()); // the files there name no agent, so the scan adds none
}

TEST_F(ReconcileTest, AFileThatMatchesARenderIsAdoptedOnceAndThenComesFromTheLedger)
{
    write_file(home / ".codex/agents/code-reviewer.toml", render(k_reviewer, "codex"));
    auto first = reconcile();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].slug, "engineering-code-reviewer");
    EXPECT_EQ(first[0].tool, "codex");
    EXPECT_EQ(first[0].state, InstallState::Current);
    EXPECT_TRUE(first[0].tracked);
    EXPECT_EQ(first[0].scope, Scope::User);
    auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dest, (home / ".codex/agents/code-reviewer.toml").string());
    EXPECT_EQ(rows[0].corpus_version, "v1");

    auto second = reconcile();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].state, InstallState::Current);
    EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(ReconcileTest, FoundFilesThatDoNotMatchAreForeign)
{
    write_file(home / ".claude/agents/tech-writer.md", k_writer + "edited\n");
    write_file(home / ".claude/agents/.md", k_writer); // empty stem
    write_file(home / ".claude/agents/stranger.md", k_writer); // no such agent
    write_file(home / ".claude/agents/tech-writer.txt", k_writer); // wrong suffix
    expect_one_untracked_row(InstallState::Foreign);
}

TEST_F(ReconcileTest, SkillFoldersArePrefixedAndNamedBySlugOrName)
{
    const std::string skill = render(k_reviewer, "osaurus");
    write_file(home / ".osaurus/skills/duzoza-engineering-code-reviewer/SKILL.md", skill);
    // A folder without its file installs nothing: reported, it would be a
    // foreign install that no removal can clear.
    fs::create_directories(home / ".osaurus/skills/duzoza-tech-writer");
    auto rows = reconcile();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].slug, "engineering-code-reviewer");
    EXPECT_EQ(rows[0].state, InstallState::Current);
    EXPECT_TRUE(rows[0].tracked);
    EXPECT_EQ(ledger().size(), 1u);

    // With a file of its own that is no render, the folder is foreign.
    write_file(home / ".osaurus/skills/duzoza-tech-writer/SKILL.md", "the user's own");
    rows = reconcile();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].state, InstallState::Foreign);
    EXPECT_EQ(rows[1].dest, (home / ".osaurus/skills/duzoza-tech-writer/SKILL.md").string());

    // The same skill under the name's slug is the same install: known now.
    write_file(home / ".osaurus/skills/duzoza-code-reviewer/SKILL.md", skill);
    EXPECT_EQ(reconcile().size(), 2u);
}

TEST_F(ReconcileTest, ARelativeProjectRootIsRefused)
{
    for (const std::string& root : {std::string("projects/a"), std::string("/srv/a\0b", 9)}) {
        auto rows = reconcile_with(*state, catalog, {root});
        ASSERT_FALSE(rows);
        EXPECT_TRUE(rows.error().message().starts_with("project path must be absolute: ")) << rows.error().message();
    }
    EXPECT_FALSE(fs::exists(ledger_path(data)));
}

// Another process removed the agent between the scan and the save: its
// file is gone, and recording it would bring back a removed row.
TEST_F(ReconcileTest, AFileThatWentDuringTheScanIsNotAdopted)
{
    const fs::path file = home / ".claude/agents/tech-writer.md";
    write_file(file, k_writer);
    auto rows = reconcile_with(*state, catalog, {}, {.after_scan = [&] { fs::remove(file); }});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_TRUE(ledger().empty());
}

TEST_F(ReconcileTest, CopilotsTwoUserFoldersGiveOneRowAndOneAdoption)
{
    write_file(home / ".copilot/agents/tech-writer.md", k_writer);
    write_file(home / ".github/agents/tech-writer.md", k_writer);
    auto rows = reconcile();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dest, (home / ".copilot/agents/tech-writer.md").string());
    EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(ReconcileTest, AdoptionRecordsTheFileThatMatchedAndItsRowWinsOverAForeignOne)
{
    // The first folder holds an edited copy, the second the render: the
    // install is the second file, and the next call must not call it
    // modified.
    const fs::path edited = home / ".copilot/agents/tech-writer.md";
    const fs::path matching = home / ".github/agents/tech-writer.md";
    write_file(edited, k_writer + "my own line\n");
    write_file(matching, k_writer);

    auto first = reconcile();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].state, InstallState::Current);
    EXPECT_TRUE(first[0].tracked);
    EXPECT_EQ(first[0].dest, matching.string());
    auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dest, matching.string());

    auto second = reconcile();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].state, InstallState::Current);
    EXPECT_EQ(second[0].dest, matching.string());
}

TEST_F(ReconcileTest, AnInstallSavedDuringTheScanIsKept)
{
    write_file(home / ".claude/agents/tech-writer.md", k_writer);
    InstallRecord meanwhile = row_for("engineering-code-reviewer", home / ".codex/agents/x.toml", "h");
    meanwhile.tool = "codex";
    auto rows = reconcile_with(*state, catalog, {}, {.after_scan = [&] {
        // What an install finishing between the scan and the save does.
        auto guard = lock_ledger(data);
        ASSERT_TRUE(guard);
        auto current = load_ledger(data);
        ASSERT_TRUE(current);
        replace_row(*current, meanwhile);
        ASSERT_TRUE(save_ledger(data, *current));
    }});
    ASSERT_TRUE(rows) << rows.error().message();
    auto saved = ledger();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].tool, "codex");
    EXPECT_EQ(saved[1].slug, "tech-writer");
    EXPECT_EQ(saved[1].tool, "claudeCode");
}

TEST_F(ReconcileTest, AMatchingFileWithoutAnIndexRowIsCurrentButNotTracked)
{
    catalog.index.erase("tech-writer");
    write_file(home / ".claude/agents/tech-writer.md", k_writer);
    expect_one_untracked_row(InstallState::Current);
}

TEST_F(ReconcileTest, ProjectRootsFromArgumentsAndLedgerAreScannedOnceEach)
{
    const fs::path a = temp.root() / "a";
    const fs::path b = temp.root() / "b";
    write_file(a / ".cursor/rules/tech-writer.mdc", render(k_writer, "cursor"));
    write_file(b / ".claude/agents/tech-writer.md", k_writer);
    // Cursor has no user folder, Osaurus no project folder.
    write_file(home / ".cursor/rules/tech-writer.mdc", render(k_writer, "cursor"));
    write_file(a / ".osaurus/skills/duzoza-tech-writer/SKILL.md", render(k_writer, "osaurus"));
    // b is known only to the ledger.
    InstallRecord known = row_for("engineering-code-reviewer", b / "x.md", "h", b.string());
    ASSERT_TRUE(save_ledger(data, {known}));

    // One root written two ways is one root.
    auto rows = reconcile({a.string(), a.string() + "/"});
    std::vector<std::string> seen;
    for (const auto& row : rows)
        seen.push_back(row.tool + " " + row.project_path.value_or("user") + " " +
                       to_json(row.state).get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "claudeCode " + b.string() + " removed",
                        "claudeCode " + b.string() + " current",
                        "cursor " + a.string() + " current",
                    }));
}

// For tools whose user and project folders have the same shape, the home
// folder given as a project folder holds the user folder itself: its files
// are the user's installs, adopted once, and never a project of their own.
TEST_F(ReconcileTest, TheHomeFolderAmongTheProjectRootsAdoptsEachFileOnce)
{
    const fs::path codex = home / ".codex/agents/engineering-code-reviewer.toml";
    const fs::path claude = home / ".claude/agents/tech-writer.md";
    write_file(codex, render(k_reviewer, "codex"));
    write_file(claude, render(k_writer, "claudeCode"));
    for (int call = 0; call < 2; ++call) {
        auto rows = reconcile({home.string()});
        std::vector<std::string> seen;
        for (const auto& row : rows)
            seen.push_back(row.tool + " " + row.project_path.value_or("user") + " " + row.dest);
        std::ranges::sort(seen);
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"claudeCode user " + claude.string(), "codex user " + codex.string()}))
            << "call " << call;
    }
    EXPECT_EQ(ledger().size(), 2u);
    EXPECT_EQ(list_projects(data).value_or(std::vector<ProjectInfo>{{"failed", "", 0}}), std::vector<ProjectInfo>{});

    // Removing the user install takes its file, and nothing stays behind
    // that reads "removed".
    CatalogAgent reviewer;
    reviewer.agent = *catalog.agent("engineering-code-reviewer");
    reviewer.source = k_reviewer;
    ASSERT_TRUE(uninstall_catalog_agent(*state, reviewer, "codex", std::nullopt));
    EXPECT_FALSE(fs::exists(codex));
    auto rows = reconcile({home.string()});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tool, "claudeCode");
}

// A ledger in which an earlier version recorded a user install a second
// time for the home folder as a project: the repeat goes, the user's row
// and every other project row stay.
TEST_F(ReconcileTest, ARepeatedRecordOfAUserInstallForTheHomeFolderIsDropped)
{
    const fs::path file = home / ".claude/agents/tech-writer.md";
    const fs::path project = temp.root() / "project";
    write_file(file, render(k_writer, "claudeCode"));
    write_file(project / ".claude/agents/tech-writer.md", render(k_writer, "claudeCode"));
    const std::string hash = sha256_hex(render(k_writer, "claudeCode"));
    const InstallRecord user = row_for("tech-writer", file, hash);
    const InstallRecord repeat = row_for("tech-writer", file, hash, home.string());
    const InstallRecord elsewhere =
        row_for("tech-writer", project / ".claude/agents/tech-writer.md", hash, project.string());
    ASSERT_TRUE(save_ledger(data, {user, repeat, elsewhere}));

    // Listed projects leave it out even before the ledger is mended.
    auto projects = list_projects(data);
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0].path, project.string());

    auto rows = reconcile({home.string()});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].project_path);
    EXPECT_EQ(rows[1].project_path, project.string());
    // The rows kept now also record the file their agent comes from, which
    // their source hash proves.
    InstallRecord user_sourced = user;
    InstallRecord elsewhere_sourced = elsewhere;
    user_sourced.source_path = elsewhere_sourced.source_path = "engineering/tech-writer.md";
    EXPECT_EQ(ledger(), (std::vector<InstallRecord>{user_sourced, elsewhere_sourced}));
}

// A kill between the ledger's save and the renames of the staged files
// leaves rows whose files never arrived, their content beside them under
// temporary names of ours. The next start puts each in place (keeping what
// it replaces, as the install would have) and clears only what no row
// claims.
TEST_F(ReconcileTest, ACommitKilledAfterTheLedgerSaveIsCompletedByTheNextStart)
{
    const fs::path project = home / "proj";
    fs::create_directories(project);
    const fs::path edited = home / ".github/agents/tech-writer.md";
    write_file(edited, "my own edit");
    const CatalogAgent reviewer = catalog_agent("engineering-code-reviewer");
    const CatalogAgent writer = catalog_agent("tech-writer");
    struct Entry {
        const CatalogAgent* agent;
        const char* tool;
        std::optional<std::string> project;
    };
    const std::vector<Entry> entries = {
        {&reviewer, "codex", std::nullopt},
        {&writer, "copilot", std::nullopt},
        {&reviewer, "claudeCode", project.string()},
        {&writer, "osaurus", std::nullopt},
    };
    killed_at_kill_point([&] {
        auto guard = lock_ledger(data);
        auto rows = load_ledger(data);
        if (!guard || !rows)
            return false;
        LedgerUndo undo;
        FileChanges changes;
        for (const Entry& entry : entries) {
            if (!stage_install(*entry.agent, entry.tool, entry.project, *rows, undo, changes))
                return false;
        }
        if (!save_ledger(data, *rows))
            return false;
        kill_point();
    });
    const fs::path codex = home / ".codex/agents/engineering-code-reviewer.toml";
    const fs::path copilot = home / ".copilot/agents/tech-writer.md";
    const fs::path claude = project / ".claude/agents/engineering-code-reviewer.md";
    const fs::path skill = home / ".osaurus/skills/tech-writer/SKILL.md";
    ASSERT_EQ(ledger().size(), 4u);
    for (const fs::path& file : {codex, copilot, claude, skill})
        ASSERT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(read_file(edited), "my own edit");
    EXPECT_EQ(temp_files_below(home).size(), 5u);

    // Left over from something else: stale, and claimed by no row.
    write_file(codex.parent_path() / ".duzoza-stray0000000.tmp", "stray");
    age_temp_files(home);
    // A write of another program under way: too young to be a leftover.
    write_file(codex.parent_path() / ".duzoza-young0000000.tmp", "young");

    auto rows = reconcile({project.string()});
    EXPECT_EQ(states(rows),
              (std::vector<std::string>{"claudeCode " + project.string() + " current", "codex user current",
                                        "copilot user current", "osaurus user current"}));
    EXPECT_EQ(read_file(codex), render(k_reviewer, "codex"));
    EXPECT_EQ(read_file(copilot), render(k_writer, "copilot"));
    EXPECT_EQ(read_file(edited), render(k_writer, "copilot"));
    EXPECT_EQ(read_file(claude), render(k_reviewer, "claudeCode"));
    EXPECT_EQ(read_file(skill), render(k_writer, "osaurus"));
    EXPECT_EQ(temp_files_below(home), std::vector<fs::path>{codex.parent_path() / ".duzoza-young0000000.tmp"});
    bool edit_kept = false;
    for (const auto& copy : fs::directory_iterator(data / "backups"))
        edit_kept = edit_kept || read_file(copy.path()) == "my own edit";
    EXPECT_TRUE(edit_kept);
}

// A removal sets its files aside before it saves the ledger: killed before
// the save, the row still stands and its file comes back; killed after it,
// the row is gone and so is the file.
TEST_F(ReconcileTest, AKilledRemovalIsUndoneBeforeItsSaveAndFinishedAfterIt)
{
    const CatalogAgent reviewer = catalog_agent("engineering-code-reviewer");
    const CatalogAgent writer = catalog_agent("tech-writer");
    const InstallRecord kept = install_catalog_agent(*state, reviewer, "codex", std::nullopt).value().row;
    const InstallRecord gone = install_catalog_agent(*state, writer, "claudeCode", std::nullopt).value().row;
    const auto remove = [&](const CatalogAgent& agent, const char* tool, bool save) {
        killed_at_kill_point([&] {
            auto guard = lock_ledger(data);
            auto rows = load_ledger(data);
            if (!guard || !rows)
                return false;
            const InstallKey key{agent.agent.slug, tool, std::nullopt};
            const RemoveRequest request{
                .placement = placement_of(agent, tool, home, std::nullopt),
                .previous_dest = find_row(*rows, key)->dest,
                .backups = backups_dir(data),
                .now = rfc3339_utc_now(),
            };
            FileChanges changes;
            if (!remove_agent_files(request, changes))
                return false;
            remove_key(*rows, key);
            if (save && !save_ledger(data, *rows))
                return false;
            kill_point();
        });
    };
    remove(reviewer, "codex", false);
    remove(writer, "claudeCode", true);
    ASSERT_FALSE(fs::exists(kept.dest));
    ASSERT_FALSE(fs::exists(gone.dest));
    ASSERT_EQ(ledger(), std::vector<InstallRecord>{kept});
    age_temp_files(home);

    auto rows = reconcile();
    EXPECT_EQ(states(rows), std::vector<std::string>{"codex user current"});
    EXPECT_EQ(read_file(kept.dest), render(k_reviewer, "codex"));
    EXPECT_FALSE(fs::exists(gone.dest));
    EXPECT_EQ(temp_files_below(home), std::vector<fs::path>{});
}

// A first install into a folder of its own, killed before its save, leaves
// that folder holding only its staged file: the sweep takes both.
TEST_F(ReconcileTest, AFirstInstallKilledBeforeItsSaveLeavesNoEmptyAgentFolder)
{
    const CatalogAgent writer = catalog_agent("tech-writer");
    killed_at_kill_point([&] {
        auto guard = lock_ledger(data);
        auto rows = load_ledger(data);
        LedgerUndo undo;
        FileChanges changes;
        if (!guard || !rows || !stage_install(writer, "osaurus", std::nullopt, *rows, undo, changes))
            return false;
        kill_point();
    });
    const fs::path folder = home / ".osaurus/skills/tech-writer";
    ASSERT_EQ(temp_files_below(folder).size(), 1u);
    // A folder of the user's own beside it, empty, stays.
    fs::create_directories(home / ".osaurus/skills/mine");
    age_temp_files(home);

    EXPECT_TRUE(reconcile().empty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_directory(home / ".osaurus/skills/mine"));
    EXPECT_TRUE(ledger().empty());
}

// The record of the commits in flight tells the next start where to look:
// killed between the record and the ledger's save, an install's staged file
// is claimed by no row and stays where it is, and a removal's file set
// aside comes back; the record is emptied then.
TEST_F(ReconcileTest, AChangeKilledBetweenItsRecordAndItsSaveIsUndoneByTheNextStart)
{
    const CatalogAgent reviewer = catalog_agent("engineering-code-reviewer");
    const CatalogAgent writer = catalog_agent("tech-writer");
    const fs::path record = commit_record_path(data);
    const InstallRecord kept = install_catalog_agent(*state, reviewer, "codex", std::nullopt).value().row;
    ASSERT_TRUE(fs::exists(record));
    ASSERT_EQ(fs::file_size(record), 0u);
    killed_holding_the_ledger([&](std::vector<InstallRecord>& rows) {
        FileChanges changes({.record = record});
        LedgerUndo undo;
        if (!stage_install(writer, "claudeCode", std::nullopt, rows, undo, changes) || !changes.record_in_flight())
            return false;
        // A file set aside after that record goes into it before it leaves
        // its place.
        const RemoveRequest removal{
            .placement = placement_of(reviewer, "codex", home, std::nullopt),
            .previous_dest = kept.dest,
            .backups = backups_dir(data),
            .now = rfc3339_utc_now(),
        };
        if (!remove_agent_files(removal, changes))
            return false;
        kill_point();
    });
    const fs::path claude = home / ".claude/agents/tech-writer.md";
    ASSERT_FALSE(fs::exists(kept.dest));
    ASSERT_EQ(ledger(), std::vector<InstallRecord>{kept});
    EXPECT_EQ(read_commit_record(record).folders.size(), 2u);

    const CompletedCommits completed = complete_recorded_commits(*state, ledger());
    EXPECT_EQ(completed.placed, 1u);
    EXPECT_EQ(read_file(kept.dest), render(k_reviewer, "codex"));
    EXPECT_FALSE(fs::exists(claude));
    EXPECT_EQ(temp_files_below(claude.parent_path()).size(), 1u);
    EXPECT_EQ(fs::file_size(record), 0u);
    EXPECT_EQ(ledger(), std::vector<InstallRecord>{kept});
}

// Killed after its renames, before its record was emptied, a commit is
// whole: the next start finds nothing to put in place, copies nothing, and
// empties the record.
TEST_F(ReconcileTest, ACommitKilledAfterItsRenamesNeedsNothingButItsRecordEmptied)
{
    const CatalogAgent writer = catalog_agent("tech-writer");
    const fs::path record = commit_record_path(data);
    fs::create_directories(record.parent_path());
    clear_commit_record(record);
    const fs::path edited = home / ".github/agents/tech-writer.md";
    write_file(edited, "my own edit");
    killed_holding_the_ledger([&](std::vector<InstallRecord>& rows) {
        FileChanges changes({.record = record});
        LedgerUndo undo;
        if (!stage_install(writer, "copilot", std::nullopt, rows, undo, changes) ||
            !save_with_changes(data, std::move(rows), std::move(undo), changes))
            return false;
        kill_point();
    });
    const fs::path copilot = home / ".copilot/agents/tech-writer.md";
    ASSERT_EQ(ledger().size(), 1u);
    ASSERT_EQ(read_file(copilot), render(k_writer, "copilot"));
    ASSERT_EQ(read_file(edited), render(k_writer, "copilot"));
    EXPECT_EQ(read_commit_record(record).folders.size(), 2u);
    const auto copies_made = [&] {
        std::size_t count = 0;
        for (const auto& copy : fs::directory_iterator(backups_dir(data)))
            count += copy.is_regular_file() ? 1 : 0;
        return count;
    };
    const std::size_t copies = copies_made();
    EXPECT_EQ(copies, 1u);

    const CompletedCommits completed = complete_recorded_commits(*state, ledger());
    EXPECT_EQ(completed.placed, 0u);
    EXPECT_TRUE(completed.kept.empty());
    EXPECT_EQ(read_file(copilot), render(k_writer, "copilot"));
    EXPECT_EQ(read_file(edited), render(k_writer, "copilot"));
    EXPECT_EQ(copies_made(), copies);
    EXPECT_EQ(fs::file_size(record), 0u);
    EXPECT_TRUE(temp_files_below(home).empty());
}

// A data folder an earlier version wrote has no record: its commits cut
// short are looked for in every row's folders, once, and the record is made.
// From then on an empty record is trusted: nothing was in flight.
TEST_F(ReconcileTest, WithoutARecordEveryRowsFoldersAreLookedAtOnce)
{
    const CatalogAgent reviewer = catalog_agent("engineering-code-reviewer");
    const fs::path record = commit_record_path(data);
    const auto killed_commit = [&] {
        killed_holding_the_ledger([&](std::vector<InstallRecord>& rows) {
            // As an earlier version commits: no record.
            FileChanges changes;
            LedgerUndo undo;
            if (!stage_install(reviewer, "codex", std::nullopt, rows, undo, changes) || !save_ledger(data, rows))
                return false;
            kill_point();
        });
    };
    const fs::path codex = home / ".codex/agents/engineering-code-reviewer.toml";
    killed_commit();
    // As an earlier version leaves its data folder.
    fs::remove(record);
    ASSERT_FALSE(fs::exists(codex));
    EXPECT_EQ(complete_recorded_commits(*state, ledger()).placed, 1u);
    EXPECT_EQ(read_file(codex), render(k_reviewer, "codex"));
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(fs::file_size(record), 0u);

    fs::remove(codex);
    fs::remove(ledger_path(data));
    killed_commit();
    ASSERT_FALSE(fs::exists(codex));
    EXPECT_EQ(complete_recorded_commits(*state, ledger()).placed, 0u);
    EXPECT_FALSE(fs::exists(codex));
}

// Folders reached twice through links (a project folder that is a link to
// another one or to the home folder) are read once: each file is adopted
// once. A tool folder that leads out of its project is not read at all.
TEST_F(ReconcileTest, AFolderReachedThroughALinkIsScannedOnce)
{
    const fs::path project = home / "proj";
    const fs::path alias = home / "alias";
    const fs::path homelink = home / "homelink";
    const fs::path outside = temp.root() / "elsewhere";
    write_file(project / ".codex/agents/engineering-code-reviewer.toml", render(k_reviewer, "codex"));
    write_file(home / ".claude/agents/tech-writer.md", render(k_writer, "claudeCode"));
    write_file(outside / "agents/tech-writer.md", render(k_writer, "qwen"));
    fs::create_directory_symlink(project, alias);
    fs::create_directory_symlink(home, homelink);
    fs::create_directory_symlink(outside, project / ".qwen");
    const std::vector<std::string> roots = {project.string(), alias.string(), homelink.string()};
    for (int call = 0; call < 2; ++call) {
        auto rows = reconcile(roots);
        ASSERT_EQ(rows.size(), 2u) << "call " << call;
        std::vector<std::string> tools;
        for (const auto& row : rows)
            tools.push_back(row.tool + (row.project_path ? " project" : " user"));
        std::ranges::sort(tools);
        EXPECT_EQ(tools, (std::vector<std::string>{"claudeCode user", "codex project"})) << "call " << call;
    }
    EXPECT_EQ(ledger().size(), 2u);
}

TEST(AgentUnits, FoldersAndSuffixesOfTheTemplates)
{
    const fs::path base = "/h";
    EXPECT_EQ(agent_units("copilot", base, std::nullopt),
              (std::vector<AgentUnitDir>{{"/h/.copilot/agents/", ".md"}, {"/h/.github/agents/", ".md"}}));
    EXPECT_EQ(agent_units("osaurus", base, std::nullopt),
              (std::vector<AgentUnitDir>{{"/h/.osaurus/skills/", "/SKILL.md"}}));
    EXPECT_EQ(agent_units("copilot", base, fs::path("/p")), (std::vector<AgentUnitDir>{{"/p/.github/agents/", ".md"}}));
    EXPECT_TRUE(agent_units("aider", base, fs::path("/p")).empty()); // no "{slug}"
    EXPECT_TRUE(agent_units("cursor", base, std::nullopt).empty());
    EXPECT_TRUE(agent_units("nope", base, std::nullopt).empty());
}

} // namespace
} // namespace duzoza::install
