// The installer's command bodies against a real catalog: a seed catalog in a
// temporary resource folder, copied and indexed on first use.
#include "install/commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "corpus/resolve.hpp"
#include "install/ledger.hpp"
#include "install_support.hpp"
#include "util/hash.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Each test starts with a single seeded agent and no install. The state, the resource folder and
// the data and home paths come from the base fixture, so tests can look at the files and the
// ledger directly as well as at a command's answer.
class InstallCommandsTest : public test_support::InstallerTest {
protected:
    void SetUp() override
    {
        // The agent's slug in these tests is the stem of this file name, and the folder turns up
        // again in a row's sourcePath.
        seed("engineering/engineering-code-reviewer.md", test_support::k_teal_reviewer_source);
    }

    Result<Json> install(const std::string& slug, const std::string& tool,
                         const std::optional<std::string>& project = std::nullopt)
    {
        // Without a project this is an install for the user: the row then has the scope "user" and
        // a null projectPath.
        return install_agent(*state, resources, slug, tool, project);
    }
};

// An update of an unchanged agent must write the same bytes and answer the same row as the install
// did, apart from the time. It also replaces the ledger row instead of adding one, so the ledger
// still holds one row at the end.
TEST_F(InstallCommandsTest, InstallAnswersTheRecordAndUpdateDoesTheSame)
{
    auto installed = install("engineering-code-reviewer", "opencode");
    ASSERT_TRUE(installed) << installed.error().message();
    const fs::path dest = home / ".config/opencode/agents/engineering-code-reviewer.md";
    const std::string first_bytes = read_file(dest);
    // The whole text is compared, not just parts of it, because renderedHash below is taken over
    // exactly these bytes.
    EXPECT_EQ(
        first_bytes,
        "---\nname: Code Reviewer\ndescription: Reviews code\nmode: subagent\ncolor: '#008080'\n---\n\nBe thorough.\n");

    const Json& row = *installed;
    std::vector<std::string> keys;
    for (const auto& item : row.items())
        keys.push_back(item.key());
    // Comparing vectors checks the order of the keys as well as their names. The order is not
    // alphabetical, so the Json type has to keep keys as they were inserted; a sorted object would
    // fail here.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"slug", "tool", "scope", "projectPath", "dest", "sourceHash", "bodyHash",
                                        "renderedHash", "installedAt", "corpusVersion", "sourcePath", "backups"}));
    EXPECT_EQ(row["sourcePath"], "engineering/engineering-code-reviewer.md");
    EXPECT_EQ(row["backups"], Json::array());
    EXPECT_EQ(row["scope"], "user");
    EXPECT_TRUE(row["projectPath"].is_null());
    EXPECT_EQ(row["dest"], dest.string());
    // The two hashes cover different texts: sourceHash the agent's file in the catalog,
    // renderedHash the file as written for this tool. A change to the tool's format alone would
    // therefore move only the second.
    EXPECT_EQ(row["sourceHash"], sha256_hex(test_support::k_teal_reviewer_source));
    EXPECT_EQ(row["renderedHash"], sha256_hex(first_bytes));

    auto updated = update_agent(*state, resources, "engineering-code-reviewer", "opencode", std::nullopt);
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(read_file(dest), first_bytes);
    Json without_time = *updated;
    // The two calls may record different times, so the first time is copied over before the rows
    // are compared. Everything else has to match, the empty backups included: the update found its
    // own bytes on disk and had nothing to keep.
    without_time["installedAt"] = row["installedAt"];
    EXPECT_EQ(without_time, row);
    EXPECT_EQ(load_ledger(data)->size(), 1u);
}

// An update overwrites what the user changed, so it has to keep the changed file first and name
// that copy in its answer.
TEST_F(InstallCommandsTest, AnUpdateNamesTheCopyOfTheFileItReplaced)
{
    ASSERT_TRUE(install("engineering-code-reviewer", "claudeCode"));
    const fs::path dest = home / ".claude/agents/engineering-code-reviewer.md";
    // The added note makes the file differ from what an install writes, and that difference is
    // what calls for a copy.
    const std::string edited = read_file(dest) + "\nMy own note.\n";
    write_file(dest, edited);

    auto updated = update_agent(*state, resources, "engineering-code-reviewer", "claudeCode", std::nullopt);
    ASSERT_TRUE(updated) << updated.error().message();
    ASSERT_EQ((*updated)["backups"].size(), 1u);
    const fs::path copy = (*updated)["backups"][0].get<std::string>();
    // Copies go into the data folder and not next to the agent, where the tool could take them for
    // agents of its own.
    EXPECT_EQ(copy.parent_path(), data / "backups");
    EXPECT_EQ(read_file(copy), edited);
    EXPECT_NE(read_file(dest), edited);

    // A file that already holds the catalog's version is not copied again.
    auto again = update_agent(*state, resources, "engineering-code-reviewer", "claudeCode", std::nullopt);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)["backups"], Json::array());
}

// Covers an install into a project folder and then the adoption of an agent for the user. The two
// differ in tool and scope, so they make two ledger rows.
TEST_F(InstallCommandsTest, ProjectInstallAndAdoption)
{
    const fs::path project = temp.root() / "work" / "proj";
    // The test does not create the project folder, so the install has to make every missing folder
    // down to the agent file.
    auto installed = install("engineering-code-reviewer", "claudeCode", project.string());
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ((*installed)["scope"], "project");
    EXPECT_EQ((*installed)["projectPath"], project.string());
    EXPECT_EQ(read_file(project / ".claude/agents/engineering-code-reviewer.md"), test_support::k_teal_reviewer_source);

    auto tracked = track_agent(*state, resources, "engineering-code-reviewer", "geminiCli", std::nullopt);
    ASSERT_TRUE(tracked) << tracked.error().message();
    EXPECT_EQ((*tracked)["dest"], (home / ".gemini/agents/engineering-code-reviewer.md").string());
    // Tracking records where the file would be, but writes nothing: even the tool's folder is
    // still missing, although the ledger below has gained a row.
    EXPECT_FALSE(fs::exists(home / ".gemini"));
    EXPECT_EQ(load_ledger(data)->size(), 2u);
}

// An agent the catalog lacks is a name the caller gave, not a failed file
// operation: its own kind and words, so the window can say so.
TEST_F(InstallCommandsTest, CatalogLookupsFailWithTheirMessages)
{
    const AppError not_in_this_catalog = AppError::invalid_argument("not in this catalog: nope");
    // The three commands look the agent up in the same way, so each must fail with the same kind
    // and the same words.
    auto unknown = install("nope", "claudeCode");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), not_in_this_catalog);
    auto unknown_update = update_agent(*state, resources, "nope", "claudeCode", std::nullopt);
    ASSERT_FALSE(unknown_update);
    EXPECT_EQ(unknown_update.error(), not_in_this_catalog);
    auto unknown_track = track_agent(*state, resources, "nope", "claudeCode", std::nullopt);
    ASSERT_FALSE(unknown_track);
    EXPECT_EQ(unknown_track.error(), not_in_this_catalog);

    // An agent the list has but the index lacks.
    auto corpus = std::make_shared<corpus::Corpus>();
    Agent agent;
    agent.slug = "orphan";
    agent.name = "Orphan";
    agent.category = "engineering";
    corpus->agents.push_back(agent);
    // The lookups are built once the agent is in the list and before the corpus is stored. The
    // slug is then found, and the install gets past "not in this catalog" to the later step, where
    // the index has no entry.
    corpus->build_lookups();
    corpus::store_corpus(*state, corpus);
    auto orphan = install("orphan", "claudeCode");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(), "no corpus-index entry for orphan");
    // None of the four failed calls may leave anything behind: the lookups come before the first
    // write, so there is neither a ledger file nor a tool folder.
    EXPECT_FALSE(fs::exists(ledger_path(data)));
    EXPECT_FALSE(fs::exists(home / ".claude"));
}

TEST_F(InstallCommandsTest, ToolListAndVersionsAnswerArrays)
{
    // An agent that Codex, Gemini CLI, Qwen Code and opencode would not load,
    // nor Claude Code, whose ids hold no colon.
    write_file(resources / "resources/corpus-baseline/engineering/terse.md", "---\nname: \"ns:terse\"\n---\nBody\n");
    // The first command copies and indexes the seed catalog, which is why terse.md had to be
    // written before this call. The install also gives Claude Code a file to count further down.
    ASSERT_TRUE(install("engineering-code-reviewer", "claudeCode"));
    auto tools = tools_list(*state, resources);
    ASSERT_TRUE(tools) << tools.error().message();
    ASSERT_TRUE(tools->is_array());
    ASSERT_EQ(tools->size(), 9u);
    const Json& first = (*tools)[0];
    std::vector<std::string> keys;
    for (const auto& item : first.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tool", "label", "detected", "scope", "userDest", "installedCount",
                                              "customPath", "refusals", "namesakes"}));
    EXPECT_EQ(first["tool"], "claudeCode");
    EXPECT_EQ(first["detected"], true);
    EXPECT_EQ(first["installedCount"], 1);
    EXPECT_TRUE(first["customPath"].is_null());
    // The reasons are the words an install of the agent fails with.
    const std::map<std::string, Json> refusals_by_tool = [&] {
        // Keyed by tool, so that the checks below do not depend on the order of the rows.
        std::map<std::string, Json> out;
        for (const Json& row : *tools)
            out[row["tool"].get<std::string>()] = row["refusals"];
        return out;
    }();
    // The whole object is compared, so this also shows that the seeded reviewer agent is not
    // refused. The agent lacks a description too, but for Claude Code the one reason given is the
    // colon in its name.
    EXPECT_EQ(refusals_by_tool.at("claudeCode"),
              (Json{{"terse", "its name holds \":\", which Claude Code does not accept in an agent's name"}}));
    EXPECT_EQ(refusals_by_tool.at("codex"), (Json{{"terse", "it has no description, which Codex requires"}}));
    // A tool that refuses nothing answers an empty object, not null, so a reader can look up a
    // slug without a check first.
    EXPECT_EQ(refusals_by_tool.at("copilot"), Json::object());
    EXPECT_EQ(refusals_by_tool.at("cursor"), Json::object());
    auto refused = install("terse", "codex");
    ASSERT_FALSE(refused);
    // An install puts the agent and the tool's label in front of the reason, and the rest is word
    // for word what the tool list gave. Changing the words in one place only would break this.
    EXPECT_EQ(refused.error().message(),
              "cannot install agent 'terse' for Codex: " + refusals_by_tool.at("codex")["terse"].get<std::string>());
    auto refused_by_claude = install("terse", "claudeCode");
    ASSERT_FALSE(refused_by_claude);
    EXPECT_EQ(refused_by_claude.error().message(), "cannot install agent 'terse' for Claude Code: " +
                                                       refusals_by_tool.at("claudeCode")["terse"].get<std::string>());
    EXPECT_FALSE(fs::exists(home / ".claude/agents/terse.md"));

    // No tool program is on this PATH.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path empty_bin = temp.root() / "bin";
    // The folder exists but is empty, so a search along PATH finds no program, whatever is
    // installed on the machine that runs the test.
    fs::create_directories(empty_bin);
    ::setenv("PATH", empty_bin.c_str(), 1);
    // PATH is put back right after this call and before the assertions: a failed ASSERT returns
    // from the test at once and would leave the emptied PATH to the tests that run later in this
    // process.
    auto versions = tool_versions(*state);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(versions);
    ASSERT_EQ(versions->size(), 9u);
    // A tool whose program is not found keeps its row, with a null version, so the answer still
    // has nine rows.
    EXPECT_EQ((*versions)[3], (Json{{"tool", "copilot"}, {"version", nullptr}}));
}

// Gives the keys in the object's own order, so a comparison with a list also pins the order in
// which a command answers its fields.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Follows one install for the user through its whole life: reconcile finds it current, the diff
// finds nothing to change, and the uninstall takes both the file and the ledger row.
TEST_F(InstallCommandsTest, ReconcileDiffAndUninstallOverTheRealCatalog)
{
    ASSERT_TRUE(install("engineering-code-reviewer", "claudeCode"));
    // The list of project folders is empty, so the one row expected here is the install for the
    // user.
    auto rows = installs_reconcile(*state, resources, {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(keys_of((*rows)[0]), (std::vector<std::string>{"slug", "name", "tool", "scope", "projectPath", "dest",
                                                             "state", "updateKind", "tracked"}));
    EXPECT_EQ((*rows)[0]["state"], "current");
    EXPECT_EQ((*rows)[0]["name"], "Code Reviewer");

    auto diff = agent_diff(*state, resources, "engineering-code-reviewer", "claudeCode", std::nullopt);
    ASSERT_TRUE(diff) << diff.error().message();
    EXPECT_EQ(keys_of(*diff),
              (std::vector<std::string>{"slug", "tool", "projectPath", "dest", "onDisk", "proposed", "differs"}));
    EXPECT_EQ((*diff)["differs"], false);

    auto removed = uninstall_agent(*state, resources, "engineering-code-reviewer", "claudeCode", std::nullopt);
    ASSERT_TRUE(removed) << removed.error().message();
    // The file held what an install writes today: nothing to keep.
    EXPECT_EQ(*removed, (Json{{"backups", Json::array()}}));
    EXPECT_FALSE(fs::exists(home / ".claude/agents/engineering-code-reviewer.md"));
    EXPECT_TRUE(load_ledger(data)->empty());
}

// The same steps run for the user and then for a project. Each pass has to clean up fully, as the
// ledger is checked for being empty only after both.
TEST_F(InstallCommandsTest, UninstallOfAnEditedFileAnswersTheCopyItKept)
{
    const fs::path dest = home / ".claude/agents/engineering-code-reviewer.md";
    for (const std::optional<std::string>& project :
         {std::optional<std::string>{}, std::optional(temp.root().string())}) {
        SCOPED_TRACE(project.value_or("user"));
        const fs::path file = project ? temp.root() / ".claude/agents/engineering-code-reviewer.md" : dest;
        // The project is the temporary root itself, so its agent file lies outside the home folder
        // and the two passes never share a path.
        auto installed = install("engineering-code-reviewer", "claudeCode", project);
        ASSERT_TRUE(installed) << installed.error().message();
        // Nothing was at the destination before the install, so there is no earlier file to copy.
        EXPECT_EQ((*installed)["backups"], Json::array());
        write_file(file, "my own edit\n");

        auto removed = uninstall_agent(*state, resources, "engineering-code-reviewer", "claudeCode", project);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(keys_of(*removed), std::vector<std::string>{"backups"});
        ASSERT_EQ((*removed)["backups"].size(), 1u);
        const fs::path copy = (*removed)["backups"][0].get<std::string>();
        EXPECT_EQ(copy.parent_path(), data / "backups");
        EXPECT_EQ(read_file(copy), "my own edit\n");
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_TRUE(load_ledger(data)->empty());
}

// Without the catalog entry the ledger is all that is left to say which files belong to the agent.
// The uninstall works from its rows, takes each row of that slug and tool, and deletes a file only
// if it lies in the tool's folder.
TEST_F(InstallCommandsTest, AnAgentThatLeftTheCatalogIsUninstalledFromItsLedgerRows)
{
    const fs::path recorded = home / ".claude/agents/gone.md";
    const fs::path outside = temp.root() / "elsewhere/gone.md";
    write_file(recorded, "old bytes");
    write_file(outside, "not ours");
    InstallRecord gone;
    gone.slug = "gone";
    gone.tool = "claudeCode";
    gone.dest = recorded.string();
    InstallRecord twice = gone; // a second row of the same key
    twice.dest = outside.string(); // recorded outside the tool's folder
    // Same slug but another tool: this row must outlive the uninstall for Claude Code. No file is
    // written at its path.
    InstallRecord other_tool = gone;
    other_tool.tool = "codex";
    other_tool.dest = (home / ".codex/agents/gone.toml").string();
    // The rows are saved directly, since an install of an agent the catalog lacks is refused. The
    // row for Codex stands between the two that must go, so a removal that stops at the first
    // match would be noticed.
    ASSERT_TRUE(save_ledger(data, {gone, other_tool, twice}));

    // Diff needs the agent's render, so it still refuses.
    auto diff = agent_diff(*state, resources, "gone", "claudeCode", std::nullopt);
    ASSERT_FALSE(diff);
    EXPECT_EQ(diff.error(), AppError::invalid_argument("not in this catalog: gone"));

    auto removed = uninstall_agent(*state, resources, "gone", "claudeCode", std::nullopt);
    ASSERT_TRUE(removed) << removed.error().message();
    // The recorded file goes, while the one outside the tool's folder stays as it was, even though
    // its row is dropped too.
    EXPECT_FALSE(fs::exists(recorded));
    EXPECT_EQ(read_file(outside), "not ours");
    std::vector<std::string> copies;
    std::vector<std::string> copy_paths;
    for (const auto& entry : fs::directory_iterator(data / "backups")) {
        copies.push_back(read_file(entry.path()));
        copy_paths.push_back(entry.path().string());
    }
    // One copy and no more: the removed file is kept because no catalog version is left to compare
    // it with, and the file outside was neither deleted nor copied.
    EXPECT_EQ(copies, std::vector<std::string>{"old bytes"});
    EXPECT_EQ(*removed, (Json{{"backups", copy_paths}}));
    auto rows = load_ledger(data);
    ASSERT_TRUE(rows);
    // Three rows become one: both rows for Claude Code are gone, and the row for Codex is left.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].tool, "codex");

    // Neither the catalog nor the ledger knows the key any more.
    auto again = uninstall_agent(*state, resources, "gone", "claudeCode", std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), AppError::invalid_argument("not in this catalog: gone"));
    EXPECT_EQ(load_ledger(data)->size(), 1u);

    // The queries from here on work from the ledger, so they still answer for an agent the catalog
    // no longer has. The remaining Codex row counts as one install of the agent and one exported
    // line, and as no project, because it has no project path.
    auto for_agent = installs_for_agent(*state, "gone");
    ASSERT_TRUE(for_agent);
    EXPECT_EQ(for_agent->size(), 1u);
    auto projects = projects_list(*state);
    ASSERT_TRUE(projects);
    EXPECT_TRUE(projects->empty());
    auto count = loadout_export(*state, (temp.root() / "Agentfile").string());
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1);
}

// One folder is one project however it is written: through every command
// that takes a project folder, its four spellings are one install with one
// row, in the folder's normal form. A relative folder is refused, as it
// always was.
TEST_F(InstallCommandsTest, OneFolderWrittenFourWaysIsOneProject)
{
    const std::string slug = "engineering-code-reviewer";
    const fs::path project = home / "work/shop";
    fs::create_directories(project);
    const std::string p = project.string();
    // With p as /h/work/shop these are /h/work/shop, /h/work/shop/., //h/work/shop and
    // /h/work/./shop. They differ as strings, so comparing them without bringing them to normal
    // form would give four projects.
    const std::vector<std::string> spellings = {p, p + "/.", "/" + p, (home / "work").string() + "/./shop"};
    const fs::path dest = project / ".claude/agents/engineering-code-reviewer.md";
    // Runs after every command, so a second row is caught at the spelling that caused it. An
    // ASSERT in here leaves only the lambda, and the test itself goes on.
    const auto one_row = [&](const std::string& spelling) {
        auto rows = load_ledger(data);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u) << spelling;
        EXPECT_EQ(rows->front().project_path, p) << spelling;
    };

    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        // The three commands have the same signature, so they can share one loop. The install
        // comes first in each pass, which means the update and the tracking meet a file and a row
        // that are already there.
        for (const auto& command : {install_agent, update_agent, track_agent}) {
            auto row = command(*state, resources, slug, "claudeCode", spelling);
            ASSERT_TRUE(row) << row.error().message();
            EXPECT_EQ((*row)["projectPath"], p);
            EXPECT_EQ((*row)["dest"], dest.string());
            one_row(spelling);
        }
        auto diff = agent_diff(*state, resources, slug, "claudeCode", spelling);
        ASSERT_TRUE(diff) << diff.error().message();
        EXPECT_EQ((*diff)["projectPath"], p);
        EXPECT_EQ((*diff)["differs"], false);
    }

    // All four spellings are passed at once, so the list of folders itself has to be reduced to
    // one; otherwise the same install would be answered four times.
    auto rows = installs_reconcile(*state, resources, spellings);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["projectPath"], p);
    EXPECT_EQ((*rows)[0]["state"], "current");
    auto projects = projects_list(*state, spellings);
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0]["path"], p);
    EXPECT_EQ((*projects)[0]["installedCount"], 1);

    Agentfile file;
    // Four lines for Codex, one per spelling. The import has to fold them into one install, which
    // together with the Claude Code row makes the two ledger rows checked below.
    for (const std::string& spelling : spellings)
        file.installs.push_back({slug, "codex", spelling});
    const fs::path agentfile = temp.root() / "Agentfile";
    write_file(agentfile, agentfile_text(file));
    auto imported = loadout_import(*state, resources, agentfile.string());
    ASSERT_TRUE(imported) << imported.error().message();
    ASSERT_EQ(imported->size(), 1u);
    EXPECT_EQ((*imported)[0]["projectPath"], p);
    EXPECT_EQ(load_ledger(data)->size(), 2u);

    // The removal and the forgetting each use a spelling other than the normal form. The first
    // takes the Claude Code row, and the second drops the Codex row that is left, so the ledger
    // ends up empty.
    auto removed = uninstall_agent(*state, resources, slug, "claudeCode", spellings[1]);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(fs::exists(dest));
    ASSERT_TRUE(project_forget(*state, spellings[2]));
    EXPECT_TRUE(load_ledger(data)->empty());

    for (const std::string relative : {"shop", "./shop"}) {
        auto refused = install_agent(*state, resources, slug, "claudeCode", relative);
        ASSERT_FALSE(refused) << relative;
        // The message repeats the folder as the caller wrote it, so "./shop" is not shortened to
        // "shop".
        EXPECT_EQ(refused.error(), AppError::io("project path must be absolute: " + relative));
    }
}

// A row an earlier version wrote with another spelling of the folder is the
// same install: an install replaces it, a removal takes its file and its row,
// and the file keeps the text it was written with until then.
TEST_F(InstallCommandsTest, ARowWrittenWithAnotherSpellingOfItsFolderIsFound)
{
    const std::string slug = "engineering-code-reviewer";
    const fs::path project = home / "shop";
    const std::string p = project.string();
    ASSERT_TRUE(install(slug, "claudeCode", p));
    auto rows = load_ledger(data);
    ASSERT_TRUE(rows);
    (*rows)[0].project_path = "/" + p + "/./";
    // Commands store the normal form, so a row with another spelling has to be put into the ledger
    // by hand. Saving keeps the text as it is given.
    ASSERT_TRUE(save_ledger(data, *rows));

    auto projects = projects_list(*state);
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0]["path"], p);
    auto reconciled = installs_reconcile(*state, resources, {p});
    ASSERT_TRUE(reconciled);
    ASSERT_EQ(reconciled->size(), 1u);
    EXPECT_EQ((*reconciled)[0]["projectPath"], p);
    EXPECT_EQ((*reconciled)[0]["state"], "current");
    // Listing and reconciling answered the normal form but left the ledger file alone. The quotes
    // in the search make sure that the whole stored path is matched and not a part of a longer
    // one.
    EXPECT_NE(read_file(ledger_path(data)).find("\"/" + p + "/./\""), std::string::npos);

    ASSERT_TRUE(install(slug, "claudeCode", p));
    // Loaded again, because the rows in memory still hold the old spelling. One row shows that the
    // install recognised the old row and replaced it instead of adding its own.
    rows = load_ledger(data);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().project_path, p);

    (*rows)[0].project_path = p + "/";
    // The install has just brought the row to normal form, so another spelling is saved, this time
    // with a slash at the end, to give the uninstall the same task.
    ASSERT_TRUE(save_ledger(data, *rows));
    ASSERT_TRUE(uninstall_agent(*state, resources, slug, "claudeCode", p));
    EXPECT_FALSE(fs::exists(project / ".claude/agents/engineering-code-reviewer.md"));
    EXPECT_TRUE(load_ledger(data)->empty());
}

} // namespace
} // namespace duzoza::install
