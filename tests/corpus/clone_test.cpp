// A user's clone read by its folders: which files are agents, how far the
// walk goes, and how divisions are named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corpus/categories.hpp"
#include "corpus/corpus.hpp"
#include "corpus/folder_walk.hpp"
#include "corpus_support.hpp"
#include "support/temp_home.hpp"

namespace duzoza::corpus {
namespace {

namespace fs = std::filesystem;
using test_support::agent_file;
using test_support::make_temp_dir;
using test_support::write_file;

class CloneTest : public test_support::CatalogFolderTest {
protected:
    CloneTest() : CatalogFolderTest("duzoza-clone", "collection") { }
    void add(const std::string& relative, const std::string& text)
    {
        write_file(m_root / relative, text);
    }

    // "<slug> | <label> | <icon> | <count>" of every division, in order.
    static std::vector<std::string> categories_of(const Corpus& corpus)
    {
        std::vector<std::string> rows;
        for (const Category& category : corpus.categories())
            rows.push_back(category.slug + " | " + category.label + " | " + category.icon + " | " +
                           std::to_string(category.count));
        return rows;
    }

    // "<slug> <category> <source file>" of every agent, in build order.
    static std::vector<std::string> agents_of(const Corpus& corpus)
    {
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < corpus.agents.size(); ++i)
            rows.push_back(corpus.agents[i].slug + " " + corpus.agents[i].category + " " +
                           std::string(corpus.source_file(i)));
        return rows;
    }
};

TEST_F(CloneTest, WhatIsNeverAnAgentStaysOutAndNoLinkLeadsOutOfTheRoot)
{
    add("agents/kept.md", agent_file("Kept"));
    add("agents/deep/er/still.md", agent_file("Still"));
    add("agents/SKILL.md", agent_file("Skill File"));
    add("agents/commands/command.md", agent_file("Command"));
    add("agents/skills/s/helper.md", agent_file("Skill Helper"));
    add("agents/hooks/hook.md", agent_file("Hook"));
    add("agents/node_modules/dep.md", agent_file("Dependency"));
    add("agents/.hidden/secret.md", agent_file("Hidden"));
    add(".git/agents/object.md", agent_file("In Git"));
    write_file(m_base / "outside/agents/far.md", agent_file("Far"));
    write_file(m_base / "outside-file.md", agent_file("Outside File"));
    fs::create_directory_symlink(m_base / "outside/agents", m_root / "agents/linked-folder");
    fs::create_symlink(m_base / "outside-file.md", m_root / "agents/linked-out.md");
    fs::create_symlink(m_root / "agents/kept.md", m_root / "agents/linked-in.md");
    // A link to a folder inside the clone is entered, one to a folder
    // above it is not.
    add("library/lib.md", agent_file("Lib"));
    fs::create_directory_symlink(m_root / "library", m_root / "agents/alias");
    fs::create_directory_symlink(m_root / "agents", m_root / "agents/again");

    const Corpus corpus = build_from_folders(m_root, "v");
    EXPECT_EQ(agents_of(corpus), (std::vector<std::string>{
                                     "lib alias agents/alias/lib.md",
                                     "still er agents/deep/er/still.md",
                                     "kept root agents/kept.md",
                                     "linked-in root agents/linked-in.md",
                                 }));
    ASSERT_EQ(corpus.skipped.size(), 2u);
    EXPECT_EQ(corpus.skipped[0].path, "agents/linked-folder/");
    EXPECT_EQ(corpus.skipped[1].path, "agents/linked-out.md");
    for (const SkippedFile& skipped : corpus.skipped)
        EXPECT_TRUE(skipped.reason.starts_with("a link that leads outside the catalog")) << skipped.reason;
}

TEST_F(CloneTest, WithoutAgentsFoldersOnlyNamedAndDescribedFilesAreAgents)
{
    add("team/named.md", agent_file("Named"));
    add("team/no-description.md", "---\nname: Lonely\n---\nBody\n");
    add("team/blank-description.md", "---\nname: Blank\ndescription: \"  \"\n---\nBody\n");
    add("team/broken-agent.md", "---\nname: [Broken\n---\nBody\n");
    add("team/broken-page.md", "---\ntitle: [Page\n---\nBody\n");
    add("team/page.md", "# A page\n");
    add("README.md", agent_file("Read Me"));
    // A folder named agents that holds no Markdown file (a README apart)
    // does not make the rest documents.
    add("docs/agents/README.md", "# About agents\n");

    test_support::LogCapture log;
    const Corpus corpus = build_from_folders(m_root, "v");
    EXPECT_EQ(agents_of(corpus), (std::vector<std::string>{
                                     "README root README.md",
                                     "named team team/named.md",
                                 }));
    // What has a frontmatter but gives no agent is named with its reason,
    // and so is a file without one beside agents; only a frontmatter that
    // names an agent but does not read is worth a warning.
    std::vector<std::string> skipped;
    for (const SkippedFile& file : corpus.skipped) {
        const std::string_view parse_error = "frontmatter YAML parse error: ";
        skipped.push_back(file.path + ": " +
                          (file.reason.starts_with(parse_error) ? std::string(parse_error) + "..." : file.reason));
    }
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "team/blank-description.md: no description in its frontmatter",
                           "team/broken-agent.md: frontmatter YAML parse error: ...",
                           "team/broken-page.md: no name in its frontmatter",
                           "team/no-description.md: no description in its frontmatter",
                           "team/page.md: no frontmatter",
                       }));
    EXPECT_EQ(log.warnings(), 1u);
}

// A link to a folder the walk reaches by its own path is not entered: each
// file is listed once, under its own path, and adding or renaming such a
// link leaves every slug where it was.
TEST_F(CloneTest, ALinkToASiblingFolderReadsNothingTwice)
{
    for (int m = 0; m < 2; ++m)
        for (int i = 0; i < 3; ++i)
            add("m" + std::to_string(m) + "/agent-" + std::to_string(m) + std::to_string(i) + ".md",
                agent_file("Agent " + std::to_string(m) + std::to_string(i)));
    add("m0/shared.md", agent_file("Shared In M0"));
    add("m1/shared.md", agent_file("Shared In M1"));
    const std::vector<std::string> direct = agents_of(build_from_folders(m_root, "v"));
    ASSERT_EQ(direct.size(), 8u);

    fs::create_directory_symlink("../m1", m_root / "m0/to1");
    EXPECT_EQ(agents_of(build_from_folders(m_root, "v")), direct);
    fs::rename(m_root / "m0/to1", m_root / "m0/a-link");
    EXPECT_EQ(agents_of(build_from_folders(m_root, "v")), direct);
    // Nor below agents folders, where both ways lead to agents.
    add("agents/p/a.md", agent_file("A"));
    add("agents/q/b.md", agent_file("B"));
    fs::create_directory_symlink("../q", m_root / "agents/p/to-q");
    EXPECT_EQ(agents_of(build_from_folders(m_root, "v")), (std::vector<std::string>{
                                                              "a p agents/p/a.md",
                                                              "b q agents/q/b.md",
                                                          }));
}

TEST_F(CloneTest, TheWalkStopsBelowItsDepth)
{
    std::string deepest;
    for (std::size_t level = 1; level <= clone_max_depth + 1; ++level)
        deepest += "d" + std::to_string(level) + "/";
    std::string at_limit = deepest.substr(0, deepest.rfind('/', deepest.size() - 2) + 1);
    add(at_limit + "last.md", agent_file("Last"));
    add(deepest + "beyond.md", agent_file("Beyond"));

    const Corpus corpus = build_from_folders(m_root, "v");
    ASSERT_EQ(corpus.agents.size(), 1u);
    EXPECT_EQ(corpus.agents[0].slug, "last");
    ASSERT_EQ(corpus.skipped.size(), 1u);
    EXPECT_EQ(corpus.skipped[0].path, deepest);
    EXPECT_EQ(corpus.skipped[0].reason, "more than 16 folders below the catalog; not read");
}

// A folder of assets sorting before the agents does not use up the entries
// they need: folders without Markdown files count against a larger limit
// of their own. Small limits stand for the real ones.
TEST_F(CloneTest, ALargeFolderWithoutMarkdownFilesCannotHideTheAgents)
{
    CloneLimits limits;
    limits.entries = 40;
    limits.other_entries = 500;
    const auto fill = [&](const std::string& folder, int files) {
        fs::create_directories(m_root / folder);
        for (int i = 0; i < files; ++i)
            write_file(m_root / folder / ("asset-" + std::to_string(i) + ".png"), "");
    };
    fill("aaa", 300);
    add("aaa/README.md", "# Assets\n");
    add("engineering/builder.md", agent_file("Builder"));
    add("engineering/tester.md", agent_file("Tester"));

    Corpus corpus = build_from_folders(m_root, "v", 2, limits);
    EXPECT_EQ(agents_of(corpus), (std::vector<std::string>{
                                     "builder engineering engineering/builder.md",
                                     "tester engineering engineering/tester.md",
                                 }));
    EXPECT_TRUE(corpus.skipped.empty());

    // Past the larger limit the walk ends there, and says so.
    fill("aaa", 600);
    corpus = build_from_folders(m_root, "v", 2, limits);
    EXPECT_TRUE(corpus.agents.empty());
    ASSERT_EQ(corpus.skipped.size(), 1u);
    EXPECT_EQ(corpus.skipped[0].path, "aaa/");
    EXPECT_EQ(corpus.skipped[0].reason, "more than 500 entries in folders without Markdown files; the rest not read");

    // A folder that holds an agent counts against the smaller one.
    fs::remove_all(m_root / "aaa");
    fill("engineering", 50);
    corpus = build_from_folders(m_root, "v", 2, limits);
    EXPECT_TRUE(corpus.agents.empty());
    ASSERT_EQ(corpus.skipped.size(), 1u);
    EXPECT_EQ(corpus.skipped[0].path, "engineering/");
    EXPECT_EQ(corpus.skipped[0].reason, "more than 40 entries; the rest not read");
}

// A folder is read one entry at a time and no further than its limit; only
// what the walk goes on with is kept.
TEST_F(CloneTest, AFolderIsNotListedWholeBeforeItIsCounted)
{
    for (int i = 0; i < 1000; ++i)
        write_file(m_root / ("data-" + std::to_string(i) + ".json"), "");
    add("sub/x.md", agent_file("X"));
    add("README.md", "# Data\n");

    BoundedListing listing = list_bounded(m_root.c_str(), 10, 20);
    EXPECT_TRUE(listing.cut);
    EXPECT_EQ(listing.entries, 21u);
    EXPECT_LE(listing.kept.size(), 2u);

    // A README is no agent's file: the folder still holds no Markdown file.
    listing = list_bounded(m_root.c_str(), 10, 5000);
    EXPECT_FALSE(listing.cut);
    EXPECT_EQ(listing.entries, 1002u);
    EXPECT_FALSE(listing.holds_md);
    ASSERT_EQ(listing.kept.size(), 2u);
    EXPECT_EQ(listing.kept[0].name, "README.md");
    EXPECT_EQ(listing.kept[1].name, "sub");
    EXPECT_TRUE(listing.kept[1].is_folder);

    // With one, the smaller limit holds from there.
    add("agent.md", agent_file("Agent"));
    listing = list_bounded(m_root.c_str(), 10, 5000);
    EXPECT_TRUE(listing.cut);
    EXPECT_TRUE(listing.holds_md);
}

TEST_F(CloneTest, FoldersOfOneNameTakeTheirParentsNamesIn)
{
    add("agents/utils/top.md", agent_file("Top Utils"));
    add("agents/backend/utils/b.md", agent_file("Backend Utils"));
    add("agents/frontend/utils/f.md", agent_file("Frontend Utils"));
    add("agents/p/shared/design/p.md", agent_file("P Design"));
    add("agents/q/shared/design/q.md", agent_file("Q Design"));
    add("agents/backend-utils/clash.md", agent_file("Clash"));

    const Corpus corpus = build_from_folders(m_root, "v");
    EXPECT_EQ(categories_of(corpus), (std::vector<std::string>{
                                         "backend-utils | Utils (Backend) | FolderOpen | 1",
                                         "backend-utils-2 | Backend Utils (2) | Code | 1",
                                         "frontend-utils | Utils (Frontend) | FolderOpen | 1",
                                         "p-shared-design | Design (P / Shared) | PenTool | 1",
                                         "q-shared-design | Design (Q / Shared) | PenTool | 1",
                                         "utils | Utils | FolderOpen | 1",
                                     }));
    EXPECT_EQ(corpus.category_slugs.size(), 6u);
}

// The slugs of divisions and agents come from the tree alone: the same
// clone elsewhere on the disk and under another name, read by one thread or
// two, gives the same.
TEST_F(CloneTest, DivisionsAndSlugsDependOnTheTreeAlone)
{
    const auto fill = [](const fs::path& root) {
        write_file(root / "zeta.md", agent_file("At The Top"));
        write_file(root / "groups/g0/zeta.md", agent_file("Zeta"));
        for (int i = 0; i < 40; ++i) {
            const std::string stem = "agent-" + std::to_string(i % 25);
            write_file(root / ("groups/g" + std::to_string(i % 3) + "/" + stem + ".md"),
                       agent_file("Agent " + std::to_string(i)));
            write_file(root / ("more/g" + std::to_string(i % 2) + "/" + stem + ".md"),
                       agent_file("More " + std::to_string(i)));
        }
    };
    fill(m_root);
    const fs::path elsewhere = m_base / "another/place/my-agents";
    fill(elsewhere);

    const Corpus one = build_from_folders(m_root, "v", 1);
    const Corpus two = build_from_folders(m_root, "v", 2);
    const Corpus moved = build_from_folders(elsewhere, "v");
    ASSERT_GE(one.agents.size(), 64u);
    EXPECT_EQ(agents_of(one), agents_of(two));
    EXPECT_EQ(agents_of(one), agents_of(moved));
    EXPECT_EQ(one.index_json(), moved.index_json());
    EXPECT_EQ(one.category_slugs,
              (std::vector<std::string>{"g2", "groups-g0", "groups-g1", "more-g0", "more-g1", "root"}));
    // Only the label of the root's own division tells the two apart.
    EXPECT_EQ(category_meta_from(one.division_meta, "root").label, "Collection");
    EXPECT_EQ(category_meta_from(moved.division_meta, "root").label, "My Agents");
    EXPECT_EQ(agents_of(one).back(), "root-zeta root zeta.md");
}

// The tools' own agents folders come from the registry: the project
// folders of the tools that keep one Markdown file per agent (not Codex's
// TOML, Cursor's rules or a skill's folder).
TEST(ToolAgentsFolders, TheRegistrysProjectFoldersOfOneMarkdownFileEach)
{
    EXPECT_EQ(tool_agents_folders(), (std::vector<std::string>{".claude/agents", ".gemini/agents", ".github/agents",
                                                               ".qwen/agents", ".opencode/agents"}));
    const std::pair<const char*, ToolFolderStep> steps[] = {
        {".claude", ToolFolderStep::OnTheWay},
        {".claude/agents", ToolFolderStep::Reached},
        {".claude/commands", ToolFolderStep::Off},
        {".claude/agents/x", ToolFolderStep::Off},
        {".clau", ToolFolderStep::Off},
        {".git", ToolFolderStep::Off},
        {".codex", ToolFolderStep::Off},
        {"agents", ToolFolderStep::Off},
    };
    for (const auto& [path, step] : steps)
        EXPECT_EQ(tool_folder_step(path), step) << path;
}

// Below a tool's agents folder every file is taken as in an agents folder,
// and its groups are divisions; the folders on the way are not.
TEST_F(CloneTest, AToolsAgentsFolderAtAnyDepthIsReadAsAnAgentsFolder)
{
    add(".gemini/agents/review/strict.md", agent_file("Strict"));
    add(".gemini/agents/review/draft.md", "Not yet an agent\n");
    add(".gemini/agents/top.md", "---\nname: Top\n---\nNo description needed here\n");
    add(".gemini/agents/.drafts/hidden.md", agent_file("Hidden Draft"));
    add(".gemini/agents/commands/c.md", agent_file("A Command"));
    add(".gemini/GEMINI.md", agent_file("Notes"));
    add("services/api/.claude/agents/api-helper.md", agent_file("API Helper"));

    const Corpus corpus = build_from_folders(m_root, "v");
    EXPECT_EQ(agents_of(corpus), (std::vector<std::string>{
                                     "strict review .gemini/agents/review/strict.md",
                                     "top root .gemini/agents/top.md",
                                     "api-helper api services/api/.claude/agents/api-helper.md",
                                 }));
    ASSERT_EQ(corpus.skipped.size(), 1u);
    EXPECT_EQ(corpus.skipped[0].path, ".gemini/agents/review/draft.md");
    EXPECT_EQ(corpus.skipped[0].reason, "no frontmatter");
}

TEST(DivisionLabel, FromAFolderName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"01-core-development", "Core Development"},
        {"10-research-analysis", "Research Analysis"},
        {"studio-operations", "Studio Operations"},
        {"bonus", "Bonus"},
        {"data_science", "Data Science"},
        {"My agents", "My Agents"},
        {"2024", "2024"},
        {"3d-modelling", "3d Modelling"},
        {"01-", "01"},
        {"ai-ML", "AI ML"},
        {"--x--", "X"},
        {"élan", "Élan"},
        // Acronyms and names written their own way.
        {"data-ai", "Data AI"},
        {"api-scaffolding", "API Scaffolding"},
        {"05-cicd-automation", "CI/CD Automation"},
        {"llm_finetuning", "LLM Finetuning"},
        {"seo", "SEO"},
        {"git-pr-workflows", "Git PR Workflows"},
        {"ios-and-macos", "iOS And macOS"},
        {"UI-UX", "UI UX"},
        {"aid-mlops", "Aid Mlops"}, // only whole words
    };
    for (const auto& [name, label] : cases)
        EXPECT_EQ(division_label(name), label) << name;
}

// A division made from a folder gets an icon the interface draws: the
// first word of its name that calls for one, else the neutral one.
TEST(DerivedDivisionIcon, FromTheFirstWordThatCallsForOne)
{
    const std::pair<const char*, const char*> cases[] = {
        {"security-audits", "ShieldCheck"},
        {"05-data-ai", "Database"},
        {"ai-data", "Brain"},
        {"Testing", "FlaskConical"},
        {"ux_research", "Palette"},
        {"my-agents", "FolderOpen"},
        {"", "FolderOpen"},
        {"securities", "FolderOpen"},
    };
    for (const auto& [name, icon] : cases)
        EXPECT_EQ(derived_division_icon(name), icon) << name;
}

// A flat folder whose files each name their category is divided by it;
// one file without it keeps the folder's one division.
TEST_F(CloneTest, AFlatFolderWhoseFilesNameTheirCategoryIsDividedByIt)
{
    add("agents/ml-engineer.md", agent_file("ML Engineer", "Body\n", "category: data-ai\n"));
    add("agents/pipeline.md", agent_file("Pipeline", "Body\n", "category: data-ai\n"));
    add("agents/reviewer.md", agent_file("Reviewer", "Body\n", "category: engineering\n"));
    add("agents/writer.md", agent_file("Writer", "Body\n", "category: Docs & Content\n"));
    Corpus corpus = build_from_folders(m_root, "v");
    EXPECT_EQ(agents_of(corpus), (std::vector<std::string>{
                                     "ml-engineer data-ai agents/ml-engineer.md",
                                     "pipeline data-ai agents/pipeline.md",
                                     "reviewer engineering agents/reviewer.md",
                                     "writer docs-content agents/writer.md",
                                 }));
    EXPECT_EQ(corpus.index.at("writer").category, "docs-content");
    EXPECT_EQ(categories_of(corpus), (std::vector<std::string>{
                                         "data-ai | Data AI | Database | 2",
                                         "docs-content | Docs & Content | FileText | 1",
                                         "engineering | Engineering | Code | 1",
                                     }));

    add("agents/plain.md", agent_file("Plain"));
    corpus = build_from_folders(m_root, "v");
    EXPECT_EQ(corpus.category_slugs, (std::vector<std::string>{"root"}));
    EXPECT_EQ(corpus.index.at("writer").category, "root");
}

TEST(ReadDivisionsFile, MissingUnreadableOrRead)
{
    const fs::path root = make_temp_dir("duzoza-divisions-file");
    EXPECT_EQ(read_divisions_file(root).state, DivisionsFile::State::Missing);
    write_file(root / "divisions.json", R"({"divisions": {"x": {"label": "X"}}})");
    DivisionsFile file = read_divisions_file(root);
    EXPECT_EQ(file.state, DivisionsFile::State::Unreadable);
    EXPECT_NE(file.problem.find("icon"), std::string::npos) << file.problem;
    write_file(root / "divisions.json", "\xff");
    file = read_divisions_file(root);
    EXPECT_EQ(file.state, DivisionsFile::State::Unreadable);
    EXPECT_EQ(file.problem, "not UTF-8");
    write_file(root / "divisions.json", R"({"divisions": {"x": {"label": "X", "icon": "I"}}})");
    file = read_divisions_file(root);
    EXPECT_EQ(file.state, DivisionsFile::State::Read);
    EXPECT_EQ(file.divisions.at("x").label, "X");
    fs::remove(root / "divisions.json");
    fs::create_directory(root / "divisions.json");
    file = read_divisions_file(root);
    EXPECT_EQ(file.state, DivisionsFile::State::Unreadable);
    EXPECT_FALSE(file.problem.empty());
    fs::remove_all(root);
}

TEST(ReadsByCategoryFolders, ADivisionsFileOrTheConversionScript)
{
    const fs::path root = make_temp_dir("duzoza-marker");
    write_file(root / "engineering/a.md", agent_file("A"));
    EXPECT_FALSE(reads_by_category_folders(root));
    write_file(root / "scripts/convert.sh", "");
    EXPECT_TRUE(reads_by_category_folders(root));
    fs::remove_all(root / "scripts");
    write_file(root / "divisions.json", "not JSON");
    EXPECT_TRUE(reads_by_category_folders(root));
    fs::remove_all(root);
}

} // namespace
} // namespace duzoza::corpus
