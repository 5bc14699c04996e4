// Agents of real-world catalogs through the installer's commands: the same
// file name in several folders, and frontmatter that is not YAML.
#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "install/commands.hpp"
#include "install/ledger.hpp"
#include "install_support.hpp"
#include "tool_registry/registry.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace duzoza::install {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

class CatalogAgentsTest : public test_support::InstallerTest {
protected:
    void SetUp() override
    {
        fs::create_directories(data);
    }
    Result<Json> install(const std::string& slug, const std::string& tool,
                         const std::optional<std::string>& project = std::nullopt)
    {
        return install_agent(*state, resources, slug, tool, project);
    }
};

std::string architect(const std::string& name, const std::string& body)
{
    return "---\nname: " + name + "\ndescription: Designs " + name + " backends\n---\n" + body;
}

// One file name in three folders is three agents; each slug installs,
// compares, reconciles and removes its own file.
TEST_F(CatalogAgentsTest, RepeatedStemsInstallCompareReconcileAndRemoveTheirOwnFiles)
{
    struct Agent {
        std::string slug;
        std::string source;
    };
    const std::vector<Agent> agents = {
        {"backend-architect", architect("Academic Architect", "First body\n")},
        {"design-backend-architect", architect("Design Architect", "Second body\n")},
        {"testing-backend-architect", architect("Testing Architect", "Third body\n")},
    };
    seed("academic/backend-architect.md", agents[0].source);
    seed("design/backend-architect.md", agents[1].source);
    seed("testing/backend-architect.md", agents[2].source);

    for (const Agent& agent : agents) {
        SCOPED_TRACE(agent.slug);
        for (const char* tool : {"claudeCode", "geminiCli"}) {
            auto row = install(agent.slug, tool);
            ASSERT_TRUE(row) << row.error().message();
            EXPECT_EQ((*row)["sourceHash"], sha256_hex(agent.source));
        }
        EXPECT_EQ(read_file(temp.home() / ".claude/agents" / (agent.slug + ".md")), agent.source);
        const std::string gemini = read_file(temp.home() / ".gemini/agents" / (agent.slug + ".md"));
        EXPECT_NE(gemini.find(agent.source.substr(agent.source.rfind("---\n") + 4)), std::string::npos) << gemini;
        auto diff = agent_diff(*state, resources, agent.slug, "claudeCode", std::nullopt);
        ASSERT_TRUE(diff) << diff.error().message();
        EXPECT_EQ((*diff)["differs"], false);
        EXPECT_EQ((*diff)["proposed"], agent.source);
    }

    auto rows = installs_reconcile(*state, resources, {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 6u);
    for (const Json& row : *rows) {
        SCOPED_TRACE(dump_compact(row));
        EXPECT_EQ(row["state"], "current");
        EXPECT_TRUE(row["dest"].get<std::string>().ends_with("/" + row["slug"].get<std::string>() + ".md"));
    }

    ASSERT_TRUE(uninstall_agent(*state, resources, "design-backend-architect", "claudeCode", std::nullopt));
    EXPECT_FALSE(fs::exists(temp.home() / ".claude/agents/design-backend-architect.md"));
    EXPECT_EQ(read_file(temp.home() / ".claude/agents/backend-architect.md"), agents[0].source);
    EXPECT_EQ(read_file(temp.home() / ".claude/agents/testing-backend-architect.md"), agents[2].source);
    auto after = installs_reconcile(*state, resources, {});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 5u);
}

struct Read {
    std::string name;
    std::string description;
};

// The frontmatter of a written file, read by yaml-cpp, or its TOML by toml++.
Read read_back(const std::string& text, bool toml)
{
    if (toml) {
        const toml::table table = toml::parse(text);
        return {table["name"].value_or(std::string()), table["description"].value_or(std::string())};
    }
    EXPECT_TRUE(text.starts_with("---\n")) << text;
    const std::size_t close = text.find("\n---\n", 3);
    EXPECT_NE(close, std::string::npos) << text;
    const YAML::Node yaml = YAML::Load(text.substr(4, close - 3));
    return {yaml["name"] ? yaml["name"].as<std::string>() : std::string(), yaml["description"].as<std::string>()};
}

// An agent whose block is not YAML is installed into every tool as a file
// its own parser reads, under the expected id, with the description the
// catalog shows.
TEST_F(CatalogAgentsTest, AnAgentReadLenientlyIsInstalledAsFilesEveryParserReads)
{
    const std::string description = "Use this agent when you need growth. Examples:\\n\\n<example>\\nContext: a launch"
                                    "\\nuser: \"Plan it\"\\n</example>";
    seed("marketing/growth-hacker.md", "---\nname: growth-hacker\ndescription: " + description +
                                           "\ntools: Read, Grep\n---\nYou grow things.\n---\nA rule.\n");
    const fs::path project = temp.root() / "project";
    fs::create_directories(project);
    struct Case {
        const char* tool;
        fs::path file;
        std::string id; // empty: the format has no name
        bool toml = false;
    };
    const fs::path home = temp.home();
    const Case cases[] = {
        {"claudeCode", home / ".claude/agents/growth-hacker.md", "growth-hacker"},
        {"copilot", home / ".copilot/agents/growth-hacker.md", "growth-hacker"},
        {"geminiCli", home / ".gemini/agents/growth-hacker.md", "growth-hacker"},
        {"qwen", home / ".qwen/agents/growth-hacker.md", "growth-hacker"},
        {"opencode", home / ".config/opencode/agents/growth-hacker.md", "growth-hacker"},
        {"osaurus", home / ".osaurus/skills/growth-hacker/SKILL.md", "duzoza-growth-hacker"},
        {"antigravity", home / ".gemini/config/skills/growth-hacker/SKILL.md", "duzoza-growth-hacker"},
        {"codex", home / ".codex/agents/growth-hacker.toml", "growth-hacker", true},
        {"cursor", project / ".cursor/rules/growth-hacker.mdc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const bool project_only = std::string(c.tool) == "cursor";
        auto row = install("growth-hacker", c.tool, project_only ? std::optional(project.string()) : std::nullopt);
        ASSERT_TRUE(row) << row.error().message();
        const std::string text = read_file(c.file);
        Read read;
        try {
            read = read_back(text, c.toml);
        } catch (const std::exception& error) {
            FAIL() << error.what() << "\n" << text;
        }
        EXPECT_EQ(read.name, c.id) << text;
        EXPECT_EQ(read.description, description) << text;
    }
    // The copied format keeps the body byte for byte.
    EXPECT_TRUE(read_file(home / ".claude/agents/growth-hacker.md").ends_with("---\nYou grow things.\n---\nA rule.\n"));
    auto rows = installs_reconcile(*state, resources, {project.string()});
    ASSERT_TRUE(rows);
    for (const Json& row : *rows)
        EXPECT_EQ(row["state"], "current") << dump_compact(row);
}

// Two files of one collection carry one name. A tool that keeps its agents
// by name loads only one of them, so the second install into the same tool
// and scope is refused; another scope, or a tool that knows agents by their
// files, takes it.
TEST_F(CatalogAgentsTest, ASecondAgentOfOneNameIsRefusedWhereTheToolKeepsAgentsByName)
{
    seed("design/vue-component-architect.md",
         architect("vue-component-architect", "Lays out the components of a design.\n"));
    seed("engineering/vue-component-architect.md",
         architect("vue-component-architect", "Builds the components of an application.\n"));
    // The same name in other words: one slug, another text.
    seed("testing/vue-architect.md", architect("Vue Component Architect", "Tests the components.\n"));
    const std::string first = "vue-component-architect";
    const std::string second = "engineering-vue-component-architect";
    const fs::path project = temp.home() / "work";
    fs::create_directories(project);

    struct Case {
        const char* tool;
        bool by_name;
        bool slug_of_name; // the tool keeps the slug of the name, not the name
    };
    const Case cases[] = {
        {"claudeCode", true, false}, {"copilot", true, false},  {"codex", true, false},
        {"geminiCli", true, true},   {"qwen", true, true},      {"osaurus", true, true},
        {"antigravity", true, true}, {"opencode", true, false}, {"cursor", false, false},
    };
    auto tools = tools_list(*state, resources);
    ASSERT_TRUE(tools) << tools.error().message();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.tool);
        const bool user = std::string(item.tool) != "cursor";
        const std::optional<std::string> where = user ? std::nullopt : std::optional(project.string());
        ASSERT_TRUE(install(first, item.tool, where));
        auto again = install(second, item.tool, where);
        auto alike = install("vue-architect", item.tool, where);
        if (!item.by_name) {
            EXPECT_TRUE(again) << again.error().message();
            EXPECT_TRUE(alike) << alike.error().message();
        } else {
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().kind(), AppError::Kind::InvalidArgument);
            EXPECT_NE(again.error().message().find("'" + first + "' is installed for the user under the same name"),
                      std::string::npos)
                << again.error().message();
            EXPECT_EQ(bool(alike), !item.slug_of_name) << (alike ? "" : alike.error().message());
            // A project of its own takes it.
            if (registry::get(item.tool)->scope->project) {
                EXPECT_TRUE(install(second, item.tool, project.string()));
            }
        }
        // The window learns the same from the tool list.
        const Json* info = nullptr;
        for (const Json& row : *tools) {
            if (row["tool"] == item.tool)
                info = &row;
        }
        ASSERT_NE(info, nullptr);
        const Json& namesakes = (*info)["namesakes"];
        if (!item.by_name) {
            EXPECT_TRUE(namesakes.empty()) << dump_compact(namesakes);
            continue;
        }
        EXPECT_EQ(namesakes[first].size(), item.slug_of_name ? 2u : 1u) << dump_compact(namesakes);
        EXPECT_EQ(namesakes[second][0], first);
    }

    // Once the first one's file is gone, the tool has room for the second.
    const fs::path first_file = temp.home() / ".codex/agents" / (first + ".toml");
    const std::string kept = read_file(first_file);
    fs::remove(first_file);
    EXPECT_TRUE(install(second, "codex"));
    // Putting the first one back is a second install again: refused.
    EXPECT_FALSE(install(first, "codex"));
    // Both on disk (as before this rule): an update of either is no new
    // clash, so it goes through.
    write_file(first_file, kept);
    EXPECT_TRUE(install(first, "codex"));
    EXPECT_TRUE(install(second, "codex"));
}

// Qwen Code loads no agent whose system prompt (its body, trimmed) is under
// 10 characters: the install says so and writes nothing, and the tool list
// carries the same reason for the install matrix.
TEST_F(CatalogAgentsTest, QwenCodeRefusesAnAgentWithABodyUnderTenCharacters)
{
    seed("engineering/terse.md", "---\nname: Terse\ndescription: Says little\n---\n\nBe brief.\n");
    auto refused = install("terse", "qwen");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::InvalidArgument);
    const std::string reason =
        "its body has fewer than 10 characters, and Qwen Code loads no agent with a shorter system prompt";
    EXPECT_EQ(refused.error().message(), "cannot install agent 'terse' for Qwen Code: " + reason);
    EXPECT_FALSE(fs::exists(temp.home() / ".qwen"));
    EXPECT_TRUE(install("terse", "geminiCli"));

    auto tools = tools_list(*state, resources);
    ASSERT_TRUE(tools) << tools.error().message();
    for (const Json& row : *tools) {
        const Json& refusals = row["refusals"];
        if (row["tool"] == "qwen") {
            EXPECT_EQ(refusals.value("terse", ""), reason) << dump_compact(refusals);
        } else {
            EXPECT_FALSE(refusals.contains("terse")) << row["tool"];
        }
    }
}

} // namespace
} // namespace duzoza::install
