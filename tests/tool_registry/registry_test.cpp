#include "tool_registry/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace duzoza::registry {
namespace {

std::vector<std::string> ids_of(const std::vector<ToolMeta>& tools)
{
    std::vector<std::string> ids;
    for (const ToolMeta& tool : tools)
        ids.push_back(tool.id);
    return ids;
}

// A minimal record for documents written by the tests.
std::string record(const std::string& id, const std::string& label, const std::string& extra = "")
{
    return "{\"id\": \"" + id + "\", \"label\": \"" + label + "\", \"kebab\": \"" + id + "\"" + extra + "}";
}

// A registry document of `records` under their keys, in this order, after
// `before` (other members of the document, each followed by ", ").
std::string tools_document(const std::vector<std::pair<std::string, std::string>>& records,
                           const std::string& before = "")
{
    std::string document = "{" + before + "\"tools\": {";
    for (std::size_t i = 0; i < records.size(); ++i)
        document += (i == 0 ? "\"" : ",\"") + records[i].first + "\": " + records[i].second;
    return document + "}}";
}

std::vector<ToolMeta> parse_ok(const std::string& document)
{
    auto parsed = parse_document(document);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return parsed.value_or(std::vector<ToolMeta>{});
}

TEST(Registry, EmbeddedDocumentListsTheFourteenToolsInOrderColumnOrder)
{
    const std::vector<std::string> expected = {"claudeCode", "codex",    "geminiCli", "copilot", "qwen",
                                               "cursor",     "opencode", "osaurus",   "aider",   "antigravity",
                                               "kimi",       "openclaw", "windsurf",  "hermes"};
    EXPECT_EQ(ids_of(registry()), expected);
    // Every call hands out the same list.
    EXPECT_EQ(&registry(), &registry());
}

// Every field of the embedded document, row by row as the tool tables give
// it; the interface reads the same file, so a slip here shows in both.
struct ExpectedTool {
    const char* id;
    const char* label;
    const char* short_name;
    const char* kebab;
    const char* accent;
    std::optional<std::string> icon;
    std::uint32_t order;
    bool user;
    bool project;
    const char* format;
    const char* install_kind;
    std::optional<std::string> slug_from;
    std::optional<std::string> slug_prefix;
    std::vector<std::string> dirs;
    std::optional<std::string> agents_dir;
    std::vector<std::string> version;
    std::vector<std::string> dest_user;
    std::vector<std::string> dest_project;
};

// Every tool of the registry as the embedded document describes it, in
// registry order.
std::vector<ExpectedTool> expected_tools()
{
    return {
        {"claudeCode",
         "Claude Code",
         "Claude",
         "claude-code",
         "#D97757",
         "claudecode",
         1,
         true,
         true,
         "identity",
         "per-agent",
         "source",
         std::nullopt,
         {".claude"},
         ".claude/agents",
         {"claude", "--version"},
         {".claude/agents/{slug}.md"},
         {".claude/agents/{slug}.md"}},
        {"codex",
         "Codex",
         "Codex",
         "codex",
         "#10A37F",
         "codex",
         2,
         true,
         true,
         "codex-toml",
         "per-agent",
         "name",
         std::nullopt,
         {".codex"},
         ".codex/agents",
         {"codex", "--version"},
         {".codex/agents/{slug}.toml"},
         {".codex/agents/{slug}.toml"}},
        {"geminiCli",
         "Gemini CLI",
         "Gemini",
         "gemini-cli",
         "#4285F4",
         "geminicli",
         3,
         true,
         true,
         "gemini-md",
         "per-agent",
         "name",
         std::nullopt,
         {".gemini/agents", ".gemini/settings.json"},
         ".gemini/agents",
         {"gemini", "--version"},
         {".gemini/agents/{slug}.md"},
         {".gemini/agents/{slug}.md"}},
        {"copilot",
         "GitHub Copilot",
         "Copilot",
         "copilot",
         "#6E40C9",
         "githubcopilot",
         4,
         true,
         true,
         "identity",
         "per-agent",
         "source",
         std::nullopt,
         {".github", ".copilot"},
         ".github/agents",
         {"copilot", "--version"},
         {".copilot/agents/{slug}.md", ".github/agents/{slug}.md"},
         {".github/agents/{slug}.md"}},
        {"qwen",
         "Qwen Code",
         "Qwen",
         "qwen",
         "#615CED",
         "qwen",
         5,
         true,
         true,
         "qwen-md",
         "per-agent",
         "name",
         std::nullopt,
         {".qwen"},
         ".qwen/agents",
         {"qwen", "--version"},
         {".qwen/agents/{slug}.md"},
         {".qwen/agents/{slug}.md"}},
        {"cursor",
         "Cursor",
         "Cursor",
         "cursor",
         "#1F2430",
         "cursor",
         6,
         false,
         true,
         "cursor-mdc",
         "per-agent",
         "name",
         std::nullopt,
         {".cursor"},
         std::nullopt,
         {"cursor", "--version"},
         {},
         {".cursor/rules/{slug}.mdc"}},
        {"opencode",
         "opencode",
         "opencode",
         "opencode",
         "#FF6B35",
         "opencode",
         7,
         true,
         true,
         "opencode-md",
         "per-agent",
         "name",
         std::nullopt,
         {".config/opencode"},
         std::nullopt,
         {"opencode", "--version"},
         {".config/opencode/agents/{slug}.md"},
         {".opencode/agents/{slug}.md"}},
        {"osaurus",
         "Osaurus",
         "Osaurus",
         "osaurus",
         "#10B981",
         std::nullopt,
         8,
         true,
         false,
         "skill-md",
         "per-agent",
         "name",
         "duzoza-",
         {".osaurus"},
         ".osaurus/skills",
         {"osaurus", "--version"},
         {".osaurus/skills/{slug}/SKILL.md"},
         {}},
        {"aider",
         "Aider",
         "Aider",
         "aider",
         "#8B5CF6",
         std::nullopt,
         9,
         false,
         true,
         "aider-conventions",
         "roster",
         std::nullopt,
         std::nullopt,
         {},
         std::nullopt,
         {"aider", "--version"},
         {},
         {"CONVENTIONS.md"}},
        {"antigravity",
         "Antigravity",
         "antigravity",
         "antigravity",
         "#0EA5E9",
         "antigravity",
         10,
         true,
         true,
         "skill-md",
         "per-agent",
         "name",
         "duzoza-",
         {".gemini/config/skills", ".agents/skills"},
         ".gemini/config/skills",
         {"agy", "--version"},
         {".gemini/config/skills/{slug}/SKILL.md"},
         {".agents/skills/{slug}/SKILL.md"}},
        {"kimi",
         "Kimi",
         "Kimi",
         "kimi",
         "#0F0F12",
         "kimi",
         11,
         true,
         false,
         "kimi-agent",
         "per-agent",
         "name",
         std::nullopt,
         {},
         ".config/kimi/agents",
         {"kimi", "--version"},
         {".config/kimi/agents/{slug}/agent.yaml", ".config/kimi/agents/{slug}/system.md"},
         {}},
        {"openclaw",
         "OpenClaw",
         "openclaw",
         "openclaw",
         "#E11D48",
         std::nullopt,
         12,
         true,
         false,
         "openclaw-workspace",
         "per-agent",
         "name",
         std::nullopt,
         {".openclaw"},
         ".openclaw/duzoza-agents",
         {"openclaw", "--version"},
         {".openclaw/duzoza-agents/{slug}/SOUL.md", ".openclaw/duzoza-agents/{slug}/AGENTS.md",
          ".openclaw/duzoza-agents/{slug}/IDENTITY.md"},
         {}},
        {"windsurf",
         "Windsurf",
         "Windsurf",
         "windsurf",
         "#09B6A2",
         "windsurf",
         13,
         false,
         true,
         "windsurf-rules",
         "roster",
         std::nullopt,
         std::nullopt,
         {".codeium"},
         std::nullopt,
         {"windsurf", "--version"},
         {},
         {".windsurfrules"}},
        {"hermes",
         "Hermes",
         "Hermes",
         "hermes",
         "#7C3AED",
         std::nullopt,
         14,
         true,
         false,
         "hermes-router-plugin",
         "plugin",
         std::nullopt,
         std::nullopt,
         {".hermes"},
         ".hermes/plugins",
         {"hermes", "--version"},
         {".hermes/plugins/duzoza-agents-router"},
         {}},
    };
}

TEST(Registry, EmbeddedDocumentMatchesTheToolTablesFieldByField)
{
    const std::vector<ExpectedTool> expected = expected_tools();
    const std::vector<ToolMeta>& tools = registry();
    ASSERT_EQ(tools.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ToolMeta& tool = tools[i];
        const ExpectedTool& want = expected[i];
        SCOPED_TRACE(want.id);
        EXPECT_EQ(tool.id, want.id);
        EXPECT_EQ(tool.label, want.label);
        EXPECT_EQ(tool.short_name, want.short_name);
        EXPECT_EQ(tool.kebab, want.kebab);
        EXPECT_EQ(tool.accent, want.accent);
        EXPECT_EQ(tool.icon, want.icon);
        EXPECT_EQ(tool.order, want.order);
        ASSERT_TRUE(tool.scope && tool.detect && tool.version && tool.dest);
        EXPECT_EQ(tool.scope->user, want.user);
        EXPECT_EQ(tool.scope->project, want.project);
        EXPECT_EQ(tool.format, want.format);
        EXPECT_EQ(tool.install_kind, want.install_kind);
        EXPECT_EQ(tool.slug_from, want.slug_from);
        EXPECT_EQ(tool.slug_prefix, want.slug_prefix);
        EXPECT_EQ(tool.detect->dirs, want.dirs);
        EXPECT_EQ(tool.detect->agents_dir, want.agents_dir);
        std::vector<std::string> version = {tool.version->bin};
        version.insert(version.end(), tool.version->args.begin(), tool.version->args.end());
        EXPECT_EQ(version, want.version);
        EXPECT_EQ(tool.dest->user, want.dest_user);
        EXPECT_EQ(tool.dest->project, want.dest_project);
    }
}

TEST(Registry, SupportedYieldsTheNineInstallableToolsInRegistryOrder)
{
    const std::vector<std::string> expected = {"claudeCode", "codex",    "geminiCli", "copilot",    "qwen",
                                               "cursor",     "opencode", "osaurus",   "antigravity"};
    EXPECT_EQ(supported(), expected);
}

TEST(Registry, EmbeddedRecordsCarryTheirFields)
{
    const ToolMeta* copilot = get("copilot");
    ASSERT_NE(copilot, nullptr);
    EXPECT_EQ(copilot->label, "GitHub Copilot");
    ASSERT_TRUE(copilot->version);
    EXPECT_EQ(copilot->version->bin, "copilot");
    EXPECT_EQ(copilot->version->args, (std::vector<std::string>{"--version"}));
    ASSERT_TRUE(copilot->version_fallback);
    EXPECT_EQ(copilot->version_fallback->bin, "gh");
    EXPECT_EQ(copilot->version_fallback->args, (std::vector<std::string>{"copilot", "--version"}));
    for (const ToolMeta& tool : registry()) {
        if (tool.id != "copilot") {
            EXPECT_FALSE(tool.version_fallback) << tool.id;
        }
    }
    ASSERT_TRUE(copilot->dest);
    EXPECT_EQ(copilot->dest->user, (std::vector<std::string>{".copilot/agents/{slug}.md", ".github/agents/{slug}.md"}));
    ASSERT_TRUE(copilot->detect);
    EXPECT_EQ(copilot->detect->dirs, (std::vector<std::string>{".github", ".copilot"}));

    const ToolMeta* osaurus = get("osaurus");
    ASSERT_NE(osaurus, nullptr);
    EXPECT_EQ(osaurus->slug_prefix, "duzoza-");
    EXPECT_FALSE(osaurus->icon);
    ASSERT_TRUE(osaurus->scope);
    EXPECT_TRUE(osaurus->scope->user);
    EXPECT_FALSE(osaurus->scope->project);

    const ToolMeta* cursor = get("cursor");
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->detect);
    EXPECT_FALSE(cursor->detect->agents_dir);
    EXPECT_FALSE(cursor->slug_prefix);

    for (const ToolMeta& tool : registry()) {
        // Every version command but Copilot's is the program with --version.
        ASSERT_TRUE(tool.version) << tool.id;
        if (tool.id != "copilot") {
            EXPECT_EQ(tool.version->args, std::vector<std::string>{"--version"}) << tool.id;
        }
        EXPECT_TRUE(tool.format && tool.install_kind && tool.scope && tool.detect && tool.dest) << tool.id;
    }
}

TEST(Registry, GetMatchesTheIdExactly)
{
    ASSERT_NE(get("claudeCode"), nullptr);
    EXPECT_EQ(get("claudeCode")->label, "Claude Code");
    EXPECT_EQ(get("claude-code"), nullptr);
    EXPECT_EQ(get("claudecode"), nullptr);
    EXPECT_EQ(get("ClaudeCode"), nullptr);
    EXPECT_EQ(get(""), nullptr);
}

TEST(Registry, SortsByOrderThenLabelBytesThenDocumentKey)
{
    // Keys are in reverse of the expected result so that the key order alone
    // would give the wrong answer.
    const std::string document = tools_document({
        {"z", record("first", "Zed", ", \"order\": 1")},
        {"y", record("lowerO", "opencode", ", \"order\": 5")},
        {"x", record("upperO", "Osaurus", ", \"order\": 5")},
        {"w", record("github", "GitHub Copilot", ", \"order\": 5")},
        {"v", record("gemini", "Gemini CLI", ", \"order\": 5")},
        {"u", record("noOrderB", "Same")},
        {"t", record("noOrderA", "Same")},
        {"s", record("at998", "Zzz", ", \"order\": 998")},
        {"r", record("prefix", "Gem", ", \"order\": 5")},
    });
    const std::vector<std::string> expected = {"first",  "prefix", "gemini",   "github",  "upperO",
                                               "lowerO", "at998",  "noOrderA", "noOrderB"};
    EXPECT_EQ(ids_of(parse_ok(document)), expected);
}

TEST(Registry, SupportedRuleLooksAtFormatAndInstallKind)
{
    const std::string document = tools_document(
        {
            {"a", record("noKind", "A", ", \"order\": 1, \"format\": \"cursor-mdc\"")},
            {"b", record("plugin", "B", ", \"order\": 2, \"format\": \"identity\", \"installKind\": \"plugin\"")},
            {"c", record("caps", "C", ", \"order\": 3, \"format\": \"Identity\", \"installKind\": \"per-agent\"")},
            {"d", record("roster", "D", ", \"order\": 4, \"format\": \"skill-md\", \"installKind\": \"roster\"")},
            {"e", record("noFormat", "E", ", \"order\": 5, \"installKind\": \"per-agent\"")},
        },
        "\"_note\": [1, {\"a\": 1, \"a\": 2}], \"extra\": null, ");
    auto tools = parse_ok(document);
    EXPECT_EQ(supported(tools), (std::vector<std::string>{"noKind", "roster"}));
}

// The format text is read into the renderer's enum by exact name: every
// name of the table gives its own format, and any other text (another case,
// a format the registry lists but nobody renders, blanks) gives none.
TEST(Registry, RenderedFormatReadsEachNameExactly)
{
    std::vector<RenderFormat> seen;
    for (const RenderFormatName& named : k_rendered_formats) {
        SCOPED_TRACE(std::string(named.name));
        EXPECT_EQ(rendered_format(named.name), named.format);
        EXPECT_TRUE(is_rendered_format(named.name));
        EXPECT_EQ(std::ranges::count(seen, named.format), 0);
        seen.push_back(named.format);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(RenderFormat::OpencodeMd) + 1);
    for (const char* other : {"Identity", "aider-conventions", "kimi-agent", "", "identity ", "opencode"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(rendered_format(other));
        EXPECT_FALSE(is_rendered_format(other));
    }
}

TEST(Registry, OptionalKeysTakeTheirDefaults)
{
    auto tools = parse_ok("{\"tools\": {\"a\": " +
                          record("bare", "Bare",
                                 ", \"scope\": {}, \"detect\": {\"agentsDir\": null}, \"version\": {\"bin\": \"b\"},"
                                 " \"dest\": {\"user\": [\"x\"]}, \"icon\": null, \"unknown\": {\"q\": 1}") +
                          "," + "\"b\": " + record("nothing", "Nothing") + "}}");
    ASSERT_EQ(tools.size(), 2u);
    const ToolMeta& bare = tools[0];
    EXPECT_EQ(bare.short_name, "");
    EXPECT_EQ(bare.accent, "");
    ASSERT_TRUE(bare.scope);
    EXPECT_FALSE(bare.scope->user);
    EXPECT_FALSE(bare.scope->project);
    ASSERT_TRUE(bare.detect);
    EXPECT_TRUE(bare.detect->dirs.empty());
    EXPECT_FALSE(bare.detect->agents_dir);
    ASSERT_TRUE(bare.version);
    EXPECT_TRUE(bare.version->args.empty());
    ASSERT_TRUE(bare.dest);
    EXPECT_TRUE(bare.dest->project.empty());

    const ToolMeta& nothing = tools[1];
    EXPECT_FALSE(nothing.order || nothing.scope || nothing.detect || nothing.version || nothing.format ||
                 nothing.install_kind || nothing.slug_from || nothing.slug_prefix || nothing.dest || nothing.icon);
}

TEST(Registry, LaterDuplicateToolKeyReplacesTheEarlierRecord)
{
    auto tools = parse_ok("{\"tools\": {\"a\": " + record("one", "One") + ", \"a\": " + record("two", "Two") + "}}");
    EXPECT_EQ(ids_of(tools), std::vector<std::string>{"two"});
}

TEST(Registry, BrokenDocumentsAreRefused)
{
    struct Case {
        const char* what;
        std::string document;
    };
    const std::vector<Case> cases = {
        {"malformed", "{\"tools\": {"},
        {"missing tools", "{\"_note\": \"x\"}"},
        {"tools not an object", "{\"tools\": []}"},
        {"trailing text", "{\"tools\": {}} x"},
        {"missing kebab", "{\"tools\": {\"a\": {\"id\": \"a\", \"label\": \"A\"}}}"},
        {"missing id", "{\"tools\": {\"a\": {\"kebab\": \"a\", \"label\": \"A\"}}}"},
        {"missing bin", "{\"tools\": {\"a\": " + record("a", "A", ", \"version\": {\"args\": []}") + "}}"},
        {"order is text", "{\"tools\": {\"a\": " + record("a", "A", ", \"order\": \"1\"") + "}}"},
        {"order negative", "{\"tools\": {\"a\": " + record("a", "A", ", \"order\": -1") + "}}"},
        {"order beyond 32 bits", "{\"tools\": {\"a\": " + record("a", "A", ", \"order\": 4294967296") + "}}"},
        {"scope user text", "{\"tools\": {\"a\": " + record("a", "A", ", \"scope\": {\"user\": \"yes\"}") + "}}"},
        {"dirs not a list", "{\"tools\": {\"a\": " + record("a", "A", ", \"detect\": {\"dirs\": \".x\"}") + "}}"},
        {"duplicate key in record", "{\"tools\": {\"a\": " + record("a", "A", ", \"label\": \"B\"") + "}}"},
        {"duplicate key in nested record",
         "{\"tools\": {\"a\": " + record("a", "A", ", \"dest\": {\"user\": [], \"user\": []}") + "}}"},
    };
    for (const Case& item : cases)
        EXPECT_FALSE(parse_document(item.document).has_value()) << item.what;

    // Syntax errors say where they are.
    auto malformed = parse_document("{\n  \"tools\": {,}\n}");
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().find("line 2"), std::string::npos) << malformed.error();
}

TEST(Registry, LargestThirtyTwoBitOrderIsAccepted)
{
    auto tools = parse_ok("{\"tools\": {\"a\": " + record("a", "A", ", \"order\": 4294967295") + "}}");
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].order, 4294967295u);
}

} // namespace
} // namespace duzoza::registry
