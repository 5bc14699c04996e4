// Installs of a catalog that changes under them, as a pull changes it: a
// file of the same name added before the installed one, the first of two
// such files removed, a file named like a derived slug added, a folder
// renamed. Each install stays with the file it came from: reconciliation
// reports it under that agent's slug, an update never puts another agent in
// its place, and every agent installs, compares and removes its own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "install/commands.hpp"
#include "install/ledger.hpp"
#include "install/operations.hpp"
#include "install_support.hpp"
#include "support/git.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

std::string agent_text(const std::string& name, const std::string& body)
{
    return "---\nname: " + name + "\ndescription: " + name + " for every change\n---\n" + body + "\n";
}

const std::string k_engineering = agent_text("Code Reviewer", "Reviews the code line by line.");
const std::string k_design = agent_text("Design Reviewer", "Reviews the designs screen by screen.");

class FollowTest : public test_support::InstallerTest {
protected:
    // The application's own copy of the catalog, changed in place as a pull
    // changes it.
    fs::path catalog = data / "corpus";

    void SetUp() override
    {
        seed("engineering/reviewer.md", k_engineering);
    }

    void put(const std::string& relative, const std::string& text)
    {
        write_file(catalog / relative, text);
    }
    void rebuild()
    {
        auto built = corpus::rebuild_corpus(*state, resources);
        ASSERT_TRUE(built) << built.error().message();
    }
    // The slug the catalog gives the file now.
    std::string slug_of(const std::string& file)
    {
        auto corpus = corpus::ensure_corpus(*state, resources);
        EXPECT_TRUE(corpus);
        const auto& files = (*corpus)->source_files;
        const auto found = std::ranges::find(files, file);
        EXPECT_NE(found, files.end()) << file;
        return found == files.end() ? std::string() : (*corpus)->agents[found - files.begin()].slug;
    }

    Result<Json> install(const std::string& slug, const std::string& tool)
    {
        return install_agent(*state, resources, slug, tool, std::nullopt);
    }
    Result<Json> update(const std::string& slug, const std::string& tool)
    {
        return update_agent(*state, resources, slug, tool, std::nullopt);
    }
    Result<Json> uninstall(const std::string& slug, const std::string& tool)
    {
        return uninstall_agent(*state, resources, slug, tool, std::nullopt);
    }
    Json reconcile()
    {
        auto rows = installs_reconcile(*state, resources, {});
        EXPECT_TRUE(rows) << rows.error().message();
        return rows ? *rows : Json::array();
    }
    // The row of one tool in a reconciliation's answer.
    static Json row_for(const Json& rows, const std::string& slug, const std::string& tool)
    {
        for (const Json& row : rows) {
            if (row["slug"] == slug && row["tool"] == tool)
                return row;
        }
        return nullptr;
    }
    // The Claude Code and Codex installs of the engineering reviewer, made
    // under its old slug, reconcile as current under `slug`, and the ledger
    // keeps them under it with their source file.
    void expect_both_installs_current_under(const std::string& slug)
    {
        const Json rows = reconcile();
        ASSERT_EQ(rows.size(), 2u) << dump_compact(rows);
        for (const char* tool : {"claudeCode", "codex"}) {
            const Json row = row_for(rows, slug, tool);
            ASSERT_FALSE(row.is_null()) << tool << ": " << dump_compact(rows);
            EXPECT_EQ(row["state"], "current") << tool;
            EXPECT_EQ(row["name"], "Code Reviewer") << tool;
        }
        auto ledger = load_ledger(data);
        ASSERT_TRUE(ledger);
        for (const InstallRecord& row : *ledger) {
            EXPECT_EQ(row.slug, slug);
            EXPECT_EQ(row.source_path, "engineering/reviewer.md");
        }
    }
    // The Agentfile at `agentfile`, which names the engineering reviewer's
    // two installs, installs that agent again as `slug`.
    void expect_import_installs(const fs::path& agentfile, const std::string& slug)
    {
        auto imported = loadout_import(*state, resources, agentfile.string());
        ASSERT_TRUE(imported) << imported.error().message();
        ASSERT_EQ(imported->size(), 2u) << dump_compact(*imported);
        for (const Json& row : *imported) {
            EXPECT_EQ(row["slug"], slug);
            EXPECT_EQ(row["sourcePath"], "engineering/reviewer.md");
        }
        EXPECT_EQ(read_file(home / ".claude/agents" / (slug + ".md")), k_engineering);
    }
    // The engineering reviewer installed for Claude Code and Codex from a
    // catalog copy under git, whose next commit renames its file to
    // engineering/code-review-expert.md (the caller may edit it, then
    // commits).
    void install_then_rename()
    {
        put("engineering/reviewer.md", k_engineering);
        rebuild();
        ASSERT_TRUE(install("reviewer", "claudeCode"));
        ASSERT_TRUE(install("reviewer", "codex"));
        commit_catalog("the catalog");
        test_support::git(catalog, {"mv", "engineering/reviewer.md", "engineering/code-review-expert.md"});
    }
    // Commits the catalog copy as it stands, a repository from the first
    // commit on.
    void commit_catalog(const std::string& message)
    {
        if (!fs::exists(catalog / ".git"))
            test_support::git(catalog, {"init", "-q"});
        test_support::git(catalog, {"add", "-A"});
        test_support::git(catalog, {"commit", "-q", "-m", message});
    }
    const InstallRecord* ledger_row(const std::vector<InstallRecord>& ledger, const std::string& slug,
                                    const std::string& tool)
    {
        return find_row(ledger, {slug, tool, std::nullopt});
    }
};

// The issue's first case: a pull adds design/reviewer.md, which the build
// reads first, so "reviewer" now names the design agent.
TEST_F(FollowTest, AFileOfTheSameNameAddedBeforeTheInstalledOne)
{
    put("engineering/reviewer.md", k_engineering);
    ASSERT_TRUE(install("reviewer", "claudeCode"));
    ASSERT_TRUE(install("reviewer", "codex"));
    const fs::path claude_file = home / ".claude/agents/reviewer.md";
    const fs::path agentfile = temp.root() / "Agentfile";
    ASSERT_TRUE(loadout_export(*state, agentfile.string()));

    put("design/reviewer.md", k_design);
    rebuild();
    ASSERT_EQ(slug_of("design/reviewer.md"), "reviewer");
    const std::string engineering = slug_of("engineering/reviewer.md");
    ASSERT_NE(engineering, "reviewer");

    // An update of the slug the window knew finds the row gone to the
    // engineering agent's new slug, and does not install the design agent
    // in its place.
    auto stale = update("reviewer", "claudeCode");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_NE(stale.error().message().find("'" + engineering + "' now"), std::string::npos) << stale.error().message();
    EXPECT_EQ(read_file(claude_file), k_engineering);

    // Reconciliation reports both installs as the engineering agent's,
    // current, and the ledger keeps them under its slug.
    expect_both_installs_current_under(engineering);

    // The engineering agent updates and compares its own file.
    auto updated = update(engineering, "claudeCode");
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ((*updated)["dest"], claude_file.string());
    EXPECT_EQ((*updated)["backups"], Json::array());
    auto diff = agent_diff(*state, resources, engineering, "claudeCode", std::nullopt);
    ASSERT_TRUE(diff) << diff.error().message();
    EXPECT_EQ((*diff)["dest"], claude_file.string());
    EXPECT_EQ((*diff)["differs"], false);

    // The design agent installs its own file: the engineering agent's file,
    // which bears the design agent's slug, moves to its own agent's place.
    auto design = install("reviewer", "claudeCode");
    ASSERT_TRUE(design) << design.error().message();
    EXPECT_EQ(read_file(claude_file), k_design);
    const fs::path moved = home / ".claude/agents" / (engineering + ".md");
    EXPECT_EQ(read_file(moved), k_engineering);
    auto ledger = load_ledger(data);
    ASSERT_TRUE(ledger);
    ASSERT_NE(ledger_row(*ledger, engineering, "claudeCode"), nullptr);
    EXPECT_EQ(ledger_row(*ledger, engineering, "claudeCode")->dest, moved.string());
    EXPECT_EQ(ledger_row(*ledger, "reviewer", "claudeCode")->source_path, "design/reviewer.md");
    const Json after = reconcile();
    EXPECT_EQ(after.size(), 3u) << dump_compact(after);
    for (const Json& row : after)
        EXPECT_EQ(row["state"], "current") << dump_compact(row);

    // Each removal takes its own agent's file only.
    ASSERT_TRUE(uninstall("reviewer", "claudeCode"));
    EXPECT_FALSE(fs::exists(claude_file));
    EXPECT_EQ(read_file(moved), k_engineering);
    ASSERT_TRUE(uninstall(engineering, "claudeCode"));
    ASSERT_TRUE(uninstall(engineering, "codex"));
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(home / ".codex/agents/reviewer.toml"));

    // The Agentfile exported before the change installs the engineering
    // agent, not the one its slug names now.
    expect_import_installs(agentfile, engineering);
}

// The first of two files of one name goes: the second takes its slug, and
// the first one's installs must not pass for the second's.
TEST_F(FollowTest, TheFirstOfTwoFilesOfOneNameRemoved)
{
    put("design/reviewer.md", k_design);
    put("engineering/reviewer.md", k_engineering);
    ASSERT_EQ(slug_of("design/reviewer.md"), "reviewer");
    const std::string engineering = slug_of("engineering/reviewer.md");
    for (const char* tool : {"claudeCode", "geminiCli"}) {
        ASSERT_TRUE(install("reviewer", tool));
        ASSERT_TRUE(install(engineering, tool));
    }
    const fs::path design_file = home / ".claude/agents/reviewer.md";
    const fs::path engineering_file = home / ".claude/agents" / (engineering + ".md");

    fs::remove(catalog / "design/reviewer.md");
    rebuild();
    ASSERT_EQ(slug_of("engineering/reviewer.md"), "reviewer");

    auto stale = update("reviewer", "claudeCode");
    ASSERT_FALSE(stale);
    EXPECT_NE(stale.error().message().find("came from design/reviewer.md, which the catalog no longer has"),
              std::string::npos)
        << stale.error().message();
    EXPECT_EQ(read_file(design_file), k_design);

    // The engineering agent's rows answer under its new slug; the design
    // agent's under the slug of an agent that has left the catalog.
    const Json rows = reconcile();
    ASSERT_EQ(rows.size(), 4u) << dump_compact(rows);
    for (const char* tool : {"claudeCode", "geminiCli"}) {
        const Json kept = row_for(rows, "reviewer", tool);
        ASSERT_FALSE(kept.is_null()) << tool;
        EXPECT_EQ(kept["name"], "Code Reviewer");
        EXPECT_EQ(kept["state"], "current");
        const Json gone = row_for(rows, "design/reviewer.md", tool);
        ASSERT_FALSE(gone.is_null()) << tool << ": " << dump_compact(rows);
        EXPECT_EQ(gone["state"], "notInCatalog");
        EXPECT_EQ(gone["name"], "design/reviewer.md");
    }
    EXPECT_TRUE(row_for(rows, engineering, "claudeCode").is_null());

    // Now the engineering agent updates its own file, and the one that left
    // is removed from its rows.
    auto updated = update("reviewer", "claudeCode");
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ((*updated)["dest"], engineering_file.string());
    EXPECT_EQ(read_file(design_file), k_design);
    ASSERT_TRUE(uninstall("design/reviewer.md", "claudeCode"));
    EXPECT_FALSE(fs::exists(design_file));
    EXPECT_EQ(read_file(engineering_file), k_engineering);
    ASSERT_TRUE(uninstall("reviewer", "geminiCli"));
    EXPECT_FALSE(fs::exists(home / ".gemini/agents" / (engineering + ".md")));
    EXPECT_TRUE(fs::exists(home / ".gemini/agents/reviewer.md"));

    // A new install of the engineering agent for Gemini CLI would go where
    // the removed agent's file still is, and does not take it.
    auto blocked = install("reviewer", "geminiCli");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message().find("which the catalog no longer has; remove it first"), std::string::npos)
        << blocked.error().message();
}

// A file whose stem is a slug the build derived for another: the stem wins,
// and the derived slug's agent gets another.
TEST_F(FollowTest, AFileNamedLikeADerivedSlugAdded)
{
    put("design/reviewer.md", k_design);
    put("engineering/reviewer.md", k_engineering);
    const std::string derived = slug_of("engineering/reviewer.md");
    ASSERT_NE(derived, "reviewer");
    ASSERT_TRUE(install(derived, "claudeCode"));
    ASSERT_TRUE(install(derived, "opencode"));

    const std::string other = agent_text("Academic Engineering Reviewer", "Reviews the papers of engineers.");
    put("academic/" + derived + ".md", other);
    rebuild();
    ASSERT_EQ(slug_of("academic/" + derived + ".md"), derived);
    const std::string engineering = slug_of("engineering/reviewer.md");
    ASSERT_NE(engineering, derived);

    const Json rows = reconcile();
    ASSERT_EQ(rows.size(), 2u) << dump_compact(rows);
    for (const char* tool : {"claudeCode", "opencode"}) {
        const Json row = row_for(rows, engineering, tool);
        ASSERT_FALSE(row.is_null()) << tool << ": " << dump_compact(rows);
        EXPECT_EQ(row["state"], "current");
    }

    // The academic agent installs into the file name of its slug; the
    // engineering agent's file there moves to its own.
    ASSERT_TRUE(install(derived, "claudeCode"));
    EXPECT_EQ(read_file(home / ".claude/agents" / (derived + ".md")), other);
    EXPECT_EQ(read_file(home / ".claude/agents" / (engineering + ".md")), k_engineering);
    for (const Json& row : reconcile())
        EXPECT_EQ(row["state"], "current") << dump_compact(row);
}

// A folder renamed: the file moved with its content, and the install goes
// with it; renamed and edited, it can no longer be told from another agent,
// and is reported as one that left the catalog.
TEST_F(FollowTest, ASubfolderRenamed)
{
    const std::string backend = agent_text("Backend Reviewer", "Reviews the services.");
    const std::string frontend = agent_text("Frontend Reviewer", "Reviews the pages.");
    put("engineering/backend/reviewer.md", backend);
    put("engineering/frontend/reviewer.md", frontend);
    ASSERT_EQ(slug_of("engineering/backend/reviewer.md"), "reviewer");
    ASSERT_TRUE(install("reviewer", "claudeCode"));

    fs::rename(catalog / "engineering/backend", catalog / "engineering/web");
    rebuild();
    ASSERT_EQ(slug_of("engineering/frontend/reviewer.md"), "reviewer");
    const std::string moved = slug_of("engineering/web/reviewer.md");

    Json rows = reconcile();
    ASSERT_EQ(rows.size(), 1u) << dump_compact(rows);
    EXPECT_EQ(rows[0]["slug"], moved);
    EXPECT_EQ(rows[0]["state"], "current");
    auto ledger = load_ledger(data);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->at(0).source_path, "engineering/web/reviewer.md");

    fs::rename(catalog / "engineering/web", catalog / "engineering/zeta");
    put("engineering/zeta/reviewer.md", backend + "Also the queues.\n");
    rebuild();
    ASSERT_EQ(slug_of("engineering/zeta/reviewer.md"), moved);
    rows = reconcile();
    ASSERT_EQ(rows.size(), 1u) << dump_compact(rows);
    EXPECT_EQ(rows[0]["slug"], "engineering/web/reviewer.md");
    EXPECT_EQ(rows[0]["state"], "notInCatalog");
    EXPECT_TRUE(rows[0]["updateKind"].is_null());
}

// A pull that renames the installed agent's file: renamed alone, the file
// keeps its content and the install follows it, and an update by the old
// slug says where the install stands now.
TEST_F(FollowTest, ARenameInOneCommitIsFollowedAndTheOldSlugSaysWhere)
{
    ASSERT_NO_FATAL_FAILURE(install_then_rename());
    commit_catalog("rename");
    rebuild();

    const std::string moved =
        "not in this catalog: reviewer; the agent installed as reviewer for Claude Code is installed as "
        "code-review-expert now";
    // Before the ledger follows the rename, and after a reconciliation has
    // saved it followed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto stale = update("reviewer", "claudeCode");
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error(), AppError::invalid_argument(moved));
        if (round == 0) {
            const Json rows = reconcile();
            ASSERT_EQ(rows.size(), 2u) << dump_compact(rows);
            for (const Json& row : rows) {
                EXPECT_EQ(row["slug"], "code-review-expert");
                EXPECT_EQ(row["state"], "current");
            }
        }
    }
    // The install updates under its new slug, in the file it has.
    auto updated = update("code-review-expert", "claudeCode");
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ((*updated)["dest"], (home / ".claude/agents/reviewer.md").string());
    EXPECT_FALSE(fs::exists(home / ".claude/agents/code-review-expert.md"));
}

// Renamed and edited in one commit (git still reports a rename), the file
// can no longer be told from another agent: the install is of an agent that
// has left the catalog, and reads so. The renamed agent keeps the name the
// installed file carries, so the tools that keep one agent of a name refuse
// it beside that file, as they would refuse any namesake; once the old one
// is removed it installs.
TEST_F(FollowTest, ARenameWithAnEditInOneCommitLeavesTheInstallOutOfTheCatalog)
{
    ASSERT_NO_FATAL_FAILURE(install_then_rename());
    put("engineering/code-review-expert.md",
        agent_text("Code Reviewer", "Reviews the code line by line, and the tests that go with it."));
    commit_catalog("rename and edit");
    EXPECT_EQ(test_support::git(catalog, {"diff", "--name-status", "-M", "HEAD~1", "HEAD"}).substr(0, 1), "R");
    rebuild();
    ASSERT_EQ(slug_of("engineering/code-review-expert.md"), "code-review-expert");

    const Json rows = reconcile();
    ASSERT_EQ(rows.size(), 2u) << dump_compact(rows);
    for (const char* tool : {"claudeCode", "codex"}) {
        const Json row = row_for(rows, "reviewer", tool);
        ASSERT_FALSE(row.is_null()) << tool << ": " << dump_compact(rows);
        EXPECT_EQ(row["state"], "notInCatalog") << tool;
        EXPECT_TRUE(row["tracked"].get<bool>()) << tool;
    }

    auto stale = update("reviewer", "claudeCode");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), AppError::invalid_argument("not in this catalog: reviewer"));

    for (const auto& [tool, label, file] :
         {std::tuple{"claudeCode", "Claude Code", home / ".claude/agents/code-review-expert.md"},
          std::tuple{"codex", "Codex", home / ".codex/agents/code-review-expert.toml"}}) {
        SCOPED_TRACE(tool);
        auto second = install("code-review-expert", tool);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(),
                  AppError::invalid_argument(std::string("cannot install agent 'code-review-expert' for ") + label +
                                             ": 'reviewer' is installed for the user under the same name (\"Code "
                                             "Reviewer\"), and " +
                                             label + " keeps only one agent of a name"));
        EXPECT_FALSE(fs::exists(file));
    }

    ASSERT_TRUE(uninstall("reviewer", "claudeCode"));
    auto installed = install("code-review-expert", "claudeCode");
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_TRUE(fs::exists(home / ".claude/agents/code-review-expert.md"));
}

// Rows written before the source file was recorded load and keep their
// slugs; one whose agent's very source now has another slug follows it, and
// each gets its file recorded once its source proves it.
TEST_F(FollowTest, RowsWithoutASourcePathFollowTheirSource)
{
    put("engineering/reviewer.md", k_engineering);
    put("engineering/planner.md", agent_text("Planner", "Plans the work ahead."));
    ASSERT_TRUE(install("reviewer", "claudeCode"));
    ASSERT_TRUE(install("planner", "claudeCode"));
    // The ledger as an earlier version wrote it.
    std::string text = read_file(ledger_path(data));
    for (std::size_t at; (at = text.find(",\n    \"sourcePath\"")) != std::string::npos;)
        text.erase(at, text.find('\n', at + 2) - at);
    write_file(ledger_path(data), text);
    ASSERT_EQ(text.find("sourcePath"), std::string::npos);
    auto old = load_ledger(data);
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_EQ(old->size(), 2u);
    EXPECT_FALSE(old->at(0).source_path);

    put("design/reviewer.md", k_design);
    rebuild();
    const std::string engineering = slug_of("engineering/reviewer.md");
    const Json rows = reconcile();
    ASSERT_EQ(rows.size(), 2u) << dump_compact(rows);
    EXPECT_EQ(row_for(rows, engineering, "claudeCode")["state"], "current") << dump_compact(rows);
    EXPECT_EQ(row_for(rows, "planner", "claudeCode")["state"], "current") << dump_compact(rows);
    auto ledger = load_ledger(data);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger_row(*ledger, engineering, "claudeCode")->source_path, "engineering/reviewer.md");
    EXPECT_EQ(ledger_row(*ledger, "planner", "claudeCode")->source_path, "engineering/planner.md");
}

// The rules of follow_catalog on rows and a catalog of its own, for the
// cases the commands above do not reach.
TEST(FollowCatalog, RowsTakeTheSlugOfTheirFileAndNeverAKeyAnotherHolds)
{
    corpus::Corpus corpus;
    const auto add = [&](const std::string& slug, const std::string& file, const std::string& hash) {
        Agent agent;
        agent.slug = slug;
        agent.name = slug;
        agent.category = "engineering";
        corpus.agents.push_back(agent);
        corpus.source_files.push_back(file);
        corpus.index[slug] = CorpusEntry{slug, slug, "engineering", {}, {}, {}, "", hash, "", ""};
    };
    add("reviewer", "design/reviewer.md", "h-design");
    add("engineering-reviewer", "engineering/reviewer.md", "h-engineering");
    add("planner", "agents/engineering/planner.md", "h-planner");
    corpus.build_lookups();

    const auto row = [](std::string slug, std::optional<std::string> file, std::string hash) {
        InstallRecord record;
        record.slug = std::move(slug);
        record.tool = "claudeCode";
        record.source_path = std::move(file);
        record.source_hash = std::move(hash);
        return record;
    };
    std::vector<InstallRecord> rows = {
        row("reviewer", "engineering/reviewer.md", "h-engineering"), // moved
        row("engineering-reviewer", "engineering/reviewer.md", "h-engineering"), // unchanged
        row("planner", "engineering/planner.md", "h-old"), // the catalog read from another root
        row("reviewer", "reviewer.md", "h-gone"), // gone, at the root
        row("gone", "x/gone.md", "h-x"), // left the catalog, its slug names nothing
        row("old", std::nullopt, "h-design"), // no path, its source is another agent's
    };
    rows[3].tool = "codex";
    rows[5].tool = "geminiCli";
    CatalogLookup lookup(corpus);
    const FollowOutcome outcome = follow_catalog(lookup, rows);
    EXPECT_TRUE(outcome.changed);
    // The first row would take a key the second holds, so it stays.
    EXPECT_EQ(rows[0].slug, "reviewer");
    EXPECT_EQ(rows[1].slug, "engineering-reviewer");
    EXPECT_EQ(rows[2].slug, "planner");
    EXPECT_EQ(rows[2].source_path, "agents/engineering/planner.md");
    EXPECT_EQ(rows[3].slug, "./reviewer.md");
    EXPECT_EQ(rows[3].source_path, "reviewer.md");
    EXPECT_EQ(rows[4].slug, "gone");
    EXPECT_EQ(rows[5].slug, "reviewer");
    EXPECT_EQ(rows[5].source_path, "design/reviewer.md");
    ASSERT_EQ(outcome.moved.size(), 2u);
    EXPECT_TRUE(outcome.moved[0].gone);
    EXPECT_EQ(outcome.moved[0].from.slug, "reviewer");
    EXPECT_FALSE(outcome.moved[1].gone);

    // Followed once, the rows stand.
    EXPECT_FALSE(follow_catalog(lookup, rows).changed);
}

} // namespace
} // namespace duzoza::install
