#include "install/loadout.hpp"

#include <gtest/gtest.h>

#include "install/ledger.hpp"
#include "install/operations.hpp"
#include "install_support.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

TEST(Agentfile, WrittenInTableOrder)
{
    EXPECT_EQ(agentfile_text({}), "{\n  \"agentfile\": 1,\n  \"installs\": []\n}");
    Agentfile file;
    file.installs = {{"a", "claudeCode", std::nullopt}, {"b", "codex", "/srv/p", "engineering/b.md"}};
    EXPECT_EQ(agentfile_text(file), "{\n"
                                    "  \"agentfile\": 1,\n"
                                    "  \"installs\": [\n"
                                    "    {\n"
                                    "      \"slug\": \"a\",\n"
                                    "      \"tool\": \"claudeCode\",\n"
                                    "      \"projectPath\": null,\n"
                                    "      \"sourcePath\": null\n"
                                    "    },\n"
                                    "    {\n"
                                    "      \"slug\": \"b\",\n"
                                    "      \"tool\": \"codex\",\n"
                                    "      \"projectPath\": \"/srv/p\",\n"
                                    "      \"sourcePath\": \"engineering/b.md\"\n"
                                    "    }\n"
                                    "  ]\n"
                                    "}");
    EXPECT_EQ(parse_agentfile(agentfile_text(file)).value(), file);
}

TEST(Agentfile, ReaderAcceptsWhatTheTableAllows)
{
    auto lenient = parse_agentfile(R"( {"agentfile": 2, "extra": [1], "installs": [
        {"slug": "a", "tool": "t"},
        {"slug": "b", "tool": "t", "projectPath": null, "note": "x"},
        {"slug": "c", "tool": "t", "projectPath": "/p"}]} )");
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->agentfile, 2u);
    ASSERT_EQ(lenient->installs.size(), 3u);
    EXPECT_FALSE(lenient->installs[0].project_path);
    EXPECT_FALSE(lenient->installs[1].project_path);
    EXPECT_EQ(lenient->installs[2].project_path, "/p");
    EXPECT_TRUE(parse_agentfile(R"({"agentfile": 0, "installs": []})"));
}

TEST(Agentfile, ReaderRefusesTheWholeFile)
{
    struct Case {
        const char* what;
        const char* text;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {"no agentfile", R"({"installs": []})", "missing field `agentfile`"},
        {"no installs", R"({"agentfile": 1})", "missing field `installs`"},
        {"entry without slug", R"({"agentfile": 1, "installs": [{"tool": "t"}]})", "missing field `slug`"},
        {"entry without tool", R"({"agentfile": 1, "installs": [{"slug": "s"}]})", "missing field `tool`"},
        {"root is a list", R"([])", "struct Agentfile"},
        {"entry is text", R"({"agentfile": 1, "installs": ["a"]})", "struct LoadoutEntry"},
        {"negative version", R"({"agentfile": -1, "installs": []})", "u32"},
        {"repeated key", R"({"agentfile": 1, "agentfile": 1, "installs": []})", "duplicate field `agentfile`"},
        {"slug not text", R"({"agentfile": 1, "installs": [{"slug": 5, "tool": "t"}]})", "a string"},
        {"trailing text", R"({"agentfile": 1, "installs": []} x)", "line 1"},
    };
    for (const Case& item : cases) {
        auto parsed = parse_agentfile(item.text);
        ASSERT_FALSE(parsed) << item.what;
        EXPECT_NE(parsed.error().find(item.mentions), std::string::npos) << item.what << ": " << parsed.error();
    }
}

class LoadoutTest : public test_support::InstallerTest {
protected:
    void SetUp() override
    {
        seed("engineering/engineering-code-reviewer.md", test_support::k_reviewer_source);
    }
};

TEST_F(LoadoutTest, ExportWritesEveryRowAndReplacesAnExistingFile)
{
    const fs::path file = temp.root() / "Agentfile";
    write_file(file, "old content");
    EXPECT_EQ(export_loadout(data, file).value(), 0u);
    EXPECT_EQ(read_file(file), agentfile_text({}));

    InstallRecord user;
    user.slug = "a";
    user.tool = "claudeCode";
    InstallRecord project = user;
    project.scope = Scope::Project;
    project.project_path = "/srv/p/";
    ASSERT_TRUE(save_ledger(data, {user, project}));
    EXPECT_EQ(export_loadout(data, file).value(), 2u);
    EXPECT_EQ(parse_agentfile(read_file(file))->installs,
              (std::vector<LoadoutEntry>{{"a", "claudeCode", std::nullopt}, {"a", "claudeCode", "/srv/p/"}}));

    auto no_folder = export_loadout(data, temp.root() / "missing" / "Agentfile");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind(), AppError::Kind::Io);
}

TEST_F(LoadoutTest, ImportInstallsEachEntryAndSkipsTheFailingOnes)
{
    const fs::path project = temp.home() / "proj";
    fs::create_directories(project);
    Agentfile file;
    file.installs = {
        {"engineering-code-reviewer", "claudeCode", std::nullopt},
        {"unknown-agent", "claudeCode", std::nullopt},
        {"engineering-code-reviewer", "aider", project.string()},
        {"engineering-code-reviewer", "codex", project.string()},
        {"engineering-code-reviewer", "claudeCode", "relative"},
        {"engineering-code-reviewer", "claudeCode", std::nullopt},
    };
    const fs::path path = temp.root() / "in.json";
    write_file(path, agentfile_text(file));
    auto rows = import_loadout(*state, resources, path);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 2u); // listed twice, installed once
    EXPECT_EQ((*rows)[0].tool, "claudeCode");
    EXPECT_EQ((*rows)[1].tool, "codex");
    EXPECT_EQ((*rows)[1].project_path, project.string());
    EXPECT_TRUE(fs::exists(project / ".codex/agents/engineering-code-reviewer.toml"));
    EXPECT_EQ(load_ledger(data)->size(), 2u);

    // Round trip: export what is installed, import it again.
    const fs::path exported = temp.root() / "out.json";
    EXPECT_EQ(export_loadout(data, exported).value(), 2u);
    auto again = import_loadout(*state, resources, exported);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 2u);
}

// An entry names its agent's file as well as its slug: the file decides,
// and an entry whose file the catalog does not have installs nothing rather
// than the agent its slug names now.
TEST_F(LoadoutTest, AnEntryWithASourcePathInstallsTheAgentOfThatFile)
{
    const std::string file_of_agent = "engineering/engineering-code-reviewer.md";
    Agentfile file;
    file.installs = {
        {"code-reviewer", "claudeCode", std::nullopt, file_of_agent},
        {"engineering-code-reviewer", "geminiCli", std::nullopt, "design/engineering-code-reviewer.md"},
        // Exported from a catalog that keeps its folders one level down.
        {"engineering-code-reviewer", "opencode", std::nullopt, "agents/" + file_of_agent},
        {"engineering-code-reviewer", "codex", std::nullopt, std::nullopt},
    };
    const fs::path path = temp.root() / "sourced.json";
    write_file(path, agentfile_text(file));
    auto rows = import_loadout(*state, resources, path);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 3u);
    for (const InstallRecord& row : *rows) {
        EXPECT_EQ(row.slug, "engineering-code-reviewer") << row.tool;
        EXPECT_EQ(row.source_path, file_of_agent) << row.tool;
    }
    EXPECT_EQ((*rows)[1].tool, "opencode");
    EXPECT_FALSE(fs::exists(temp.home() / ".gemini"));

    // Exported again, the entries carry the file.
    const fs::path out = temp.root() / "out.json";
    ASSERT_TRUE(export_loadout(data, out));
    const auto exported = parse_agentfile(read_file(out));
    ASSERT_TRUE(exported) << exported.error();
    for (const LoadoutEntry& entry : exported->installs)
        EXPECT_EQ(entry.source_path, file_of_agent) << entry.tool;
}

// The tools that keep one agent of a name keep one inside an import too:
// the entries' files are all put in place at its end, and an entry installed
// earlier in the same import holds the name as an installed file does. The
// second namesake is skipped for the reason a single install of it gives;
// Cursor, which knows agents by their files, takes both.
TEST_F(LoadoutTest, AnImportInstallsOneAgentOfANamePerToolAndPlace)
{
    // Two files of one clone that carry one name; opencode takes that name
    // as the agent's id as well.
    seed("design/design-reviewer.md",
         "---\nname: Code Reviewer\ndescription: Reviews the design\n---\nLook at every screen.\n");
    const std::string first = "engineering-code-reviewer";
    const std::string second = "design-reviewer";
    const fs::path project = temp.home() / "proj";
    fs::create_directories(project);
    Agentfile file;
    for (const char* tool : {"claudeCode", "copilot", "opencode"}) {
        file.installs.push_back({first, tool, std::nullopt});
        file.installs.push_back({second, tool, std::nullopt});
    }
    // One project of its own takes the second one for Claude Code.
    file.installs.push_back({second, "claudeCode", project.string()});
    file.installs.push_back({first, "cursor", project.string()});
    file.installs.push_back({second, "cursor", project.string()});
    const fs::path path = temp.root() / "namesakes.json";
    write_file(path, agentfile_text(file));

    auto rows = import_loadout(*state, resources, path);
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> installed;
    for (const InstallRecord& row : *rows)
        installed.push_back(row.slug + " " + row.tool + (row.project_path ? " project" : ""));
    EXPECT_EQ(installed, (std::vector<std::string>{first + " claudeCode", first + " copilot", first + " opencode",
                                                   second + " claudeCode project", first + " cursor project",
                                                   second + " cursor project"}));
    EXPECT_EQ(load_ledger(data)->size(), installed.size());
    for (const fs::path& skipped :
         {home / ".claude/agents" / (second + ".md"), home / ".copilot/agents" / (second + ".md"),
          home / ".github/agents" / (second + ".md"), home / ".config/opencode/agents" / (second + ".md")})
        EXPECT_FALSE(fs::exists(skipped)) << skipped;
    EXPECT_TRUE(fs::exists(home / ".config/opencode/agents" / (first + ".md")));

    // The reason the import passed over, as a single install gives it.
    for (const auto& [tool, label] : {std::pair{"claudeCode", "Claude Code"}, std::pair{"copilot", "GitHub Copilot"},
                                      std::pair{"opencode", "opencode"}}) {
        SCOPED_TRACE(tool);
        auto single = do_install(*state, resources, second, tool, std::nullopt);
        ASSERT_FALSE(single);
        EXPECT_EQ(single.error(), AppError::invalid_argument(
                                      "cannot install agent '" + second + "' for " + label + ": '" + first +
                                      "' is installed for the user under the same name (\"Code Reviewer\"), and " +
                                      label + " keeps only one agent of a name"));
    }
}

// A loadout may come from another machine: its project folders must be
// absolute and without ".."; "/p/" is the project "/p". A missing one is
// passed over when the caller says so.
TEST_F(LoadoutTest, ImportTakesOnlyProjectFoldersThatAreThere)
{
    const fs::path project = temp.home() / "proj";
    fs::create_directories(project / "inner");
    Agentfile file;
    file.installs = {
        {"engineering-code-reviewer", "codex", (project / "inner/../../escape").string()},
        {"engineering-code-reviewer", "codex", "proj"},
        {"engineering-code-reviewer", "codex", (temp.home() / "missing").string()},
        {"engineering-code-reviewer", "codex", project.string() + "//"},
        {"engineering-code-reviewer", "codex", project.string()},
    };
    const fs::path path = temp.root() / "in.json";
    write_file(path, agentfile_text(file));
    auto rows = import_loadout(*state, resources, path, OutsideHome::Refused, MissingFolders::Skipped);
    ASSERT_TRUE(rows) << rows.error().message();
    // The project written twice is one install.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].project_path, project.string());
    EXPECT_FALSE(fs::exists(temp.home() / "escape"));
    EXPECT_FALSE(fs::exists(temp.home() / "missing"));
    auto ledger = load_ledger(data);
    ASSERT_TRUE(ledger);
    ASSERT_EQ(ledger->size(), 1u);
    EXPECT_EQ(ledger->front().project_path, project.string());
}

// A file made on another machine names folders this one may lack: the
// import names them and installs nothing until the caller says whether to
// make them or to pass their entries over. A folder to make outside the
// home folder needs the confirmation as well.
TEST_F(LoadoutTest, MissingProjectFoldersAreNamedThenMadeOrPassedOver)
{
    const fs::path present = temp.home() / "work";
    const fs::path missing = temp.home() / "elsewhere/webshop";
    const fs::path missing_outside = temp.root() / "srv/shop";
    fs::create_directories(present);
    Agentfile file;
    file.installs = {
        {"engineering-code-reviewer", "codex", present.string()},
        {"engineering-code-reviewer", "codex", missing.string()},
        {"engineering-code-reviewer", "claudeCode", missing.string() + "/"},
        {"engineering-code-reviewer", "codex", missing_outside.string()},
    };
    const fs::path path = temp.root() / "in.json";
    write_file(path, agentfile_text(file));

    auto asked = import_loadout(*state, resources, path, OutsideHome::Confirmed);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), AppError::io("loadout project folders do not exist: " + missing.string() + ", " +
                                          missing_outside.string()));
    EXPECT_FALSE(fs::exists(ledger_path(data)));
    EXPECT_FALSE(fs::exists(present / ".codex"));

    auto skipped = import_loadout(*state, resources, path, OutsideHome::Refused, MissingFolders::Skipped);
    ASSERT_TRUE(skipped) << skipped.error().message();
    ASSERT_EQ(skipped->size(), 1u);
    EXPECT_EQ(skipped->front().project_path, present.string());
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing_outside));

    auto unconfirmed = import_loadout(*state, resources, path, OutsideHome::Refused, MissingFolders::Created);
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error(),
              AppError::io("loadout installs outside the home folder need confirmation: " + missing_outside.string()));
    EXPECT_FALSE(fs::exists(missing));

    auto created = import_loadout(*state, resources, path, OutsideHome::Confirmed, MissingFolders::Created);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->size(), 4u);
    EXPECT_TRUE(fs::exists(missing / ".codex/agents/engineering-code-reviewer.toml"));
    EXPECT_TRUE(fs::exists(missing / ".claude/agents/engineering-code-reviewer.md"));
    EXPECT_TRUE(fs::exists(missing_outside / ".codex/agents/engineering-code-reviewer.toml"));
    EXPECT_EQ(load_ledger(data)->size(), 4u);
    // The folders to make were recorded only while the import ran.
    EXPECT_FALSE(fs::exists(data / "state/import-folders.json"));
}

// A tool folder of a project in the home folder that is a link out of it (a
// cloned repository may carry one) is not written through, with or without
// the confirmation: that names project folders, not where links in them go.
TEST_F(LoadoutTest, AToolFolderThatLeadsOutOfItsProjectFailsItsEntry)
{
    const fs::path project = temp.home() / "cloned";
    const fs::path outside = temp.root() / "system";
    fs::create_directories(project);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, project / ".cursor");
    Agentfile file;
    file.installs = {
        {"engineering-code-reviewer", "cursor", project.string()},
        {"engineering-code-reviewer", "codex", project.string()},
    };
    const fs::path path = temp.root() / "in.json";
    write_file(path, agentfile_text(file));
    for (OutsideHome outside_home : {OutsideHome::Refused, OutsideHome::Confirmed}) {
        auto rows = import_loadout(*state, resources, path, outside_home);
        ASSERT_TRUE(rows) << rows.error().message();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().tool, "codex");
        EXPECT_TRUE(fs::is_empty(outside));
    }
    ASSERT_EQ(load_ledger(data)->size(), 1u);
}

// A loadout file may name any folder; one outside the user's home folder
// (a link that leads there included) is installed into only once the
// caller confirms it, and without that nothing at all is installed.
TEST_F(LoadoutTest, ProjectFoldersOutsideTheHomeFolderNeedConfirmation)
{
    const fs::path inside = temp.home() / "work";
    const fs::path outside = temp.root() / "srv";
    const fs::path link = temp.home() / "link-out";
    fs::create_directories(inside);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, link);
    Agentfile file;
    file.installs = {
        {"engineering-code-reviewer", "claudeCode", std::nullopt},
        {"engineering-code-reviewer", "codex", inside.string()},
        {"engineering-code-reviewer", "codex", outside.string()},
        {"engineering-code-reviewer", "claudeCode", outside.string()},
        {"engineering-code-reviewer", "codex", link.string()},
    };
    const fs::path path = temp.root() / "in.json";
    write_file(path, agentfile_text(file));

    auto refused = import_loadout(*state, resources, path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::io("loadout installs outside the home folder need confirmation: " +
                                            outside.string() + ", " + link.string()));
    EXPECT_FALSE(fs::exists(ledger_path(data)));
    EXPECT_FALSE(fs::exists(inside / ".codex"));
    EXPECT_FALSE(fs::exists(outside / ".codex"));
    EXPECT_FALSE(fs::exists(temp.home() / ".claude"));

    auto confirmed = import_loadout(*state, resources, path, OutsideHome::Confirmed);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    // The link's entry names, through the link, the file of the entry for
    // the folder itself: one file, one row.
    ASSERT_EQ(confirmed->size(), 4u);
    EXPECT_EQ(confirmed->back().project_path, outside.string());
    EXPECT_TRUE(fs::exists(outside / ".codex/agents/engineering-code-reviewer.toml"));
    EXPECT_TRUE(fs::exists(inside / ".codex/agents/engineering-code-reviewer.toml"));
    EXPECT_EQ(load_ledger(data)->size(), 4u);
}

// What a killed import leaves, at each point where the kill may come, and
// what the next start makes of it: in a folder the ledger does not name, the
// files of ours go however young they are, and the folders the import made
// go once nothing else is in them; a folder the ledger names is its rows'.
TEST_F(LoadoutTest, AKilledImportsFoldersAreClearedUnlessTheLedgerNamesThem)
{
    const fs::path imports = temp.home() / "imports";
    const fs::path between = imports / "between/app"; // killed between two mkdirs
    const fs::path staged = imports / "staged/app"; // files staged in it
    const fs::path skills = imports / "skills/app"; // an agent's own folder
    const fs::path edited = imports / "edited/app"; // the user put a file in it since
    const fs::path saved = imports / "saved/app"; // killed after the ledger's save
    fs::create_directories(imports / "between");
    write_file(staged / ".claude/agents" / temp_name(), "staged");
    write_file(staged / ".codex/agents" / temp_name(), "staged");
    write_file(skills / ".agents/skills/engineering-code-reviewer" / temp_name(), "staged");
    write_file(edited / ".claude/agents" / temp_name(), "staged");
    write_file(edited / "notes.txt", "mine");
    const fs::path saved_file = saved / ".claude/agents" / temp_name();
    write_file(saved_file, "staged");
    Json record = Json::array();
    for (const fs::path& project : {between, staged, skills, edited, saved})
        record.push_back({{"project", project.string()}, {"made", project.parent_path().string()}});
    write_file(data / "state/import-folders.json", dump_pretty(record));

    InstallRecord row;
    row.slug = "engineering-code-reviewer";
    row.tool = "claudeCode";
    row.scope = Scope::Project;
    row.project_path = saved.string();
    clear_killed_imports(*state, {row}, {});

    for (const fs::path& project : {between, staged, skills})
        EXPECT_FALSE(fs::exists(project.parent_path())) << project;
    EXPECT_EQ(read_file(edited / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(edited / ".claude"));
    EXPECT_TRUE(fs::exists(saved_file));
    EXPECT_FALSE(fs::exists(data / "state/import-folders.json"));
}

TEST_F(LoadoutTest, ImportReadsWithinTheCapAndParsesStrictly)
{
    // Padding with white space after the object keeps the file valid.
    const std::string body = R"({"agentfile": 1, "installs": []})";
    const fs::path at_cap = temp.root() / "cap.json";
    write_file(at_cap, body + std::string(k_loadout_file_cap - body.size(), ' '));
    auto fits = import_loadout(*state, resources, at_cap);
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_TRUE(fits->empty());

    const fs::path over = temp.root() / "over.json";
    write_file(over, body + std::string(k_loadout_file_cap - body.size() + 1, ' '));
    auto too_big = import_loadout(*state, resources, over);
    ASSERT_FALSE(too_big);
    EXPECT_NE(too_big.error().message().find("exceeds cap of 4194304"), std::string::npos) << too_big.error().message();

    const fs::path broken = temp.root() / "broken.json";
    write_file(broken, R"({"agentfile": 1})");
    auto refused = import_loadout(*state, resources, broken);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("parse Agentfile: missing field `installs`"))
        << refused.error().message();

    auto missing = import_loadout(*state, resources, temp.root() / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("stat ")) << missing.error().message();
}

} // namespace
} // namespace duzoza::install
