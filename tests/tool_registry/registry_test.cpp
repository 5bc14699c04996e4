/*
 * These tests check the tool registry at two levels. One group compares the embedded document,
 * reached through registry(), get() and supported(), with tables written out here by hand. The
 * other builds small JSON documents with record() and tools_document(), passes them to
 * parse_document() and looks at the resulting list, its order, its defaults or the refusal. The
 * embedded list is shared by the whole process and only read, so the tests need no set order among
 * themselves. Changing a tool in the embedded document means changing the matching row here too.
 */
#include "tool_registry/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace duzoza::registry {
namespace {

// Reduces a list to its ids and keeps the order, so one comparison checks both which tools are
// present and how they are sorted.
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
    // Nothing is escaped, so the arguments must not hold quotes or backslashes that would break
    // the JSON. The id doubles as the kebab name. The extra text goes in before the closing brace
    // and must bring its own leading comma, as in ", \"order\": 5".
    return "{\"id\": \"" + id + "\", \"label\": \"" + label + "\", \"kebab\": \"" + id + "\"" + extra + "}";
}

// A registry document of `records` under their keys, in this order, after
// `before` (other members of the document, each followed by ", ").
std::string tools_document(const std::vector<std::pair<std::string, std::string>>& records,
                           const std::string& before = "")
{
    std::string document = "{" + before + "\"tools\": {";
    // The first key gets only an opening quote and later keys get a comma and a quote, so two
    // records give {"a": ...,"b": ...}. Keys may differ from the ids inside the records, which the
    // sorting test relies on.
    for (std::size_t i = 0; i < records.size(); ++i)
        document += (i == 0 ? "\"" : ",\"") + records[i].first + "\": " + records[i].second;
    return document + "}}";
}

// Parses a document that is expected to be valid. A failure is reported with the parser's message
// and an empty list is returned, so callers that index the result must check its size first.
std::vector<ToolMeta> parse_ok(const std::string& document)
{
    auto parsed = parse_document(document);
    // EXPECT is needed here because ASSERT returns without a value and cannot be used in a
    // function that returns one. The streamed error() is evaluated only when the check fails, so
    // it is not read from a successful result.
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return parsed.value_or(std::vector<ToolMeta>{});
}

// Pins the complete list, including tools that supported() leaves out, so adding, removing or
// renumbering a tool has to be reflected here.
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
    // An empty optional is an expectation of its own: the parsed record must hold no value there,
    // which differs from holding an empty string.
    std::optional<std::string> icon;
    std::uint32_t order;
    bool user;
    bool project;
    // Parsed records may lack a format or an install kind, but plain text is enough here because
    // each row expects both to be set.
    const char* format;
    const char* install_kind;
    std::optional<std::string> slug_from;
    std::optional<std::string> slug_prefix;
    std::vector<std::string> dirs;
    std::optional<std::string> agents_dir;
    // The program comes first and its arguments follow, in one list. The parsed record keeps the
    // two apart, so the comparing test joins them before it checks.
    std::vector<std::string> version;
    // Destination paths are compared as raw templates with {slug} still in place, and their order
    // counts. An empty list means the tool has no destination in that scope, as with Cursor for
    // the user and Osaurus for a project.
    std::vector<std::string> dest_user;
    std::vector<std::string> dest_project;
};

// Every tool of the registry as the embedded document describes it, in
// registry order.
std::vector<ExpectedTool> expected_tools()
{
    // Designated initializers must follow the order in which the struct declares its members, so a
    // new field has to be placed at the same position in the struct and in the rows. Rows must
    // also stay in registry order, because the comparison pairs them by index and not by id.
    return {
        {.id = "claudeCode",
         .label = "Claude Code",
         .short_name = "Claude",
         .kebab = "claude-code",
         .accent = "#D97757",
         .icon = "claudecode",
         .order = 1,
         .user = true,
         .project = true,
         .format = "identity",
         .install_kind = "per-agent",
         .slug_from = "source",
         .slug_prefix = std::nullopt,
         .dirs = {".claude"},
         .agents_dir = ".claude/agents",
         .version = {"claude", "--version"},
         .dest_user = {".claude/agents/{slug}.md"},
         .dest_project = {".claude/agents/{slug}.md"}},
        {.id = "codex",
         .label = "Codex",
         .short_name = "Codex",
         .kebab = "codex",
         .accent = "#10A37F",
         .icon = "codex",
         .order = 2,
         .user = true,
         .project = true,
         .format = "codex-toml",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = std::nullopt,
         .dirs = {".codex"},
         .agents_dir = ".codex/agents",
         .version = {"codex", "--version"},
         .dest_user = {".codex/agents/{slug}.toml"},
         .dest_project = {".codex/agents/{slug}.toml"}},
        {.id = "geminiCli",
         .label = "Gemini CLI",
         .short_name = "Gemini",
         .kebab = "gemini-cli",
         .accent = "#4285F4",
         .icon = "geminicli",
         .order = 3,
         .user = true,
         .project = true,
         .format = "gemini-md",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = std::nullopt,
         .dirs = {".gemini/agents", ".gemini/settings.json"},
         .agents_dir = ".gemini/agents",
         .version = {"gemini", "--version"},
         .dest_user = {".gemini/agents/{slug}.md"},
         .dest_project = {".gemini/agents/{slug}.md"}},
        {.id = "copilot",
         .label = "GitHub Copilot",
         .short_name = "Copilot",
         .kebab = "copilot",
         .accent = "#6E40C9",
         .icon = "githubcopilot",
         .order = 4,
         .user = true,
         .project = true,
         .format = "identity",
         .install_kind = "per-agent",
         .slug_from = "source",
         .slug_prefix = std::nullopt,
         .dirs = {".github", ".copilot"},
         .agents_dir = ".github/agents",
         .version = {"copilot", "--version"},
         .dest_user = {".copilot/agents/{slug}.md", ".github/agents/{slug}.md"},
         .dest_project = {".github/agents/{slug}.md"}},
        {.id = "qwen",
         .label = "Qwen Code",
         .short_name = "Qwen",
         .kebab = "qwen",
         .accent = "#615CED",
         .icon = "qwen",
         .order = 5,
         .user = true,
         .project = true,
         .format = "qwen-md",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = std::nullopt,
         .dirs = {".qwen"},
         .agents_dir = ".qwen/agents",
         .version = {"qwen", "--version"},
         .dest_user = {".qwen/agents/{slug}.md"},
         .dest_project = {".qwen/agents/{slug}.md"}},
        {.id = "cursor",
         .label = "Cursor",
         .short_name = "Cursor",
         .kebab = "cursor",
         .accent = "#1F2430",
         .icon = "cursor",
         .order = 6,
         .user = false,
         .project = true,
         .format = "cursor-mdc",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = std::nullopt,
         .dirs = {".cursor"},
         .agents_dir = std::nullopt,
         .version = {"cursor", "--version"},
         .dest_user = {},
         .dest_project = {".cursor/rules/{slug}.mdc"}},
        {.id = "opencode",
         .label = "opencode",
         .short_name = "opencode",
         .kebab = "opencode",
         .accent = "#FF6B35",
         .icon = "opencode",
         .order = 7,
         .user = true,
         .project = true,
         .format = "opencode-md",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = std::nullopt,
         .dirs = {".config/opencode"},
         .agents_dir = std::nullopt,
         .version = {"opencode", "--version"},
         .dest_user = {".config/opencode/agents/{slug}.md"},
         .dest_project = {".opencode/agents/{slug}.md"}},
        {.id = "osaurus",
         .label = "Osaurus",
         .short_name = "Osaurus",
         .kebab = "osaurus",
         .accent = "#10B981",
         .icon = std::nullopt,
         .order = 8,
         .user = true,
         .project = false,
         .format = "skill-md",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = "duzoza-",
         .dirs = {".osaurus"},
         .agents_dir = ".osaurus/skills",
         .version = {"osaurus", "--version"},
         .dest_user = {".osaurus/skills/{slug}/SKILL.md"},
         .dest_project = {}},
        {.id = "aider",
         .label = "Aider",
         .short_name = "Aider",
         .kebab = "aider",
         .accent = "#8B5CF6",
         .icon = std::nullopt,
         .order = 9,
         .user = false,
         .project = true,
         .format = "aider-conventions",
         .install_kind = "roster",
         .slug_from = std::nullopt,
         .slug_prefix = std::nullopt,
         .dirs = {},
         .agents_dir = std::nullopt,
         .version = {"aider", "--version"},
         .dest_user = {},
         .dest_project = {"CONVENTIONS.md"}},
        {.id = "antigravity",
         .label = "Antigravity",
         .short_name = "antigravity",
         .kebab = "antigravity",
         .accent = "#0EA5E9",
         .icon = "antigravity",
         .order = 10,
         .user = true,
         .project = true,
         .format = "skill-md",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = "duzoza-",
         .dirs = {".gemini/config/skills", ".agents/skills"},
         .agents_dir = ".gemini/config/skills",
         .version = {"agy", "--version"},
         .dest_user = {".gemini/config/skills/{slug}/SKILL.md"},
         .dest_project = {".agents/skills/{slug}/SKILL.md"}},
        {.id = "kimi",
         .label = "Kimi",
         .short_name = "Kimi",
         .kebab = "kimi",
         .accent = "#0F0F12",
         .icon = "kimi",
         .order = 11,
         .user = true,
         .project = false,
         .format = "kimi-agent",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = std::nullopt,
         .dirs = {},
         .agents_dir = ".config/kimi/agents",
         .version = {"kimi", "--version"},
         .dest_user = {".config/kimi/agents/{slug}/agent.yaml", ".config/kimi/agents/{slug}/system.md"},
         .dest_project = {}},
        {.id = "openclaw",
         .label = "OpenClaw",
         .short_name = "openclaw",
         .kebab = "openclaw",
         .accent = "#E11D48",
         .icon = std::nullopt,
         .order = 12,
         .user = true,
         .project = false,
         .format = "openclaw-workspace",
         .install_kind = "per-agent",
         .slug_from = "name",
         .slug_prefix = std::nullopt,
         .dirs = {".openclaw"},
         .agents_dir = ".openclaw/duzoza-agents",
         .version = {"openclaw", "--version"},
         .dest_user = {".openclaw/duzoza-agents/{slug}/SOUL.md", ".openclaw/duzoza-agents/{slug}/AGENTS.md",
                       ".openclaw/duzoza-agents/{slug}/IDENTITY.md"},
         .dest_project = {}},
        {.id = "windsurf",
         .label = "Windsurf",
         .short_name = "Windsurf",
         .kebab = "windsurf",
         .accent = "#09B6A2",
         .icon = "windsurf",
         .order = 13,
         .user = false,
         .project = true,
         .format = "windsurf-rules",
         .install_kind = "roster",
         .slug_from = std::nullopt,
         .slug_prefix = std::nullopt,
         .dirs = {".codeium"},
         .agents_dir = std::nullopt,
         .version = {"windsurf", "--version"},
         .dest_user = {},
         .dest_project = {".windsurfrules"}},
        {.id = "hermes",
         .label = "Hermes",
         .short_name = "Hermes",
         .kebab = "hermes",
         .accent = "#7C3AED",
         .icon = std::nullopt,
         .order = 14,
         .user = true,
         .project = false,
         .format = "hermes-router-plugin",
         .install_kind = "plugin",
         .slug_from = std::nullopt,
         .slug_prefix = std::nullopt,
         .dirs = {".hermes"},
         .agents_dir = ".hermes/plugins",
         .version = {"hermes", "--version"},
         .dest_user = {".hermes/plugins/duzoza-agents-router"},
         .dest_project = {}},
    };
}

// Walks the table and the registry side by side. The fallback version command is not part of the
// table and is checked separately for Copilot and for the other tools.
TEST(Registry, EmbeddedDocumentMatchesTheToolTablesFieldByField)
{
    const std::vector<ExpectedTool> expected = expected_tools();
    const std::vector<ToolMeta>& tools = registry();
    // This has to stop the test, since the loop indexes the registry by the table's size and would
    // run past the end of a shorter list.
    ASSERT_EQ(tools.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ToolMeta& tool = tools[i];
        const ExpectedTool& want = expected[i];
        // Adds the tool's id to each failure message in this round; without it a mismatch in a
        // field such as the scope would not say which tool it belongs to.
        SCOPED_TRACE(want.id);
        EXPECT_EQ(tool.id, want.id);
        EXPECT_EQ(tool.label, want.label);
        EXPECT_EQ(tool.short_name, want.short_name);
        EXPECT_EQ(tool.kebab, want.kebab);
        EXPECT_EQ(tool.accent, want.accent);
        EXPECT_EQ(tool.icon, want.icon);
        EXPECT_EQ(tool.order, want.order);
        // These four nested records are optional and are dereferenced below, so the test must end
        // here if one is missing.
        ASSERT_TRUE(tool.scope && tool.detect && tool.version && tool.dest);
        EXPECT_EQ(tool.scope->user, want.user);
        EXPECT_EQ(tool.scope->project, want.project);
        EXPECT_EQ(tool.format, want.format);
        EXPECT_EQ(tool.install_kind, want.install_kind);
        // Two optionals are equal when both are empty or both hold equal values, so a row with
        // std::nullopt fails if the document supplies a slug source.
        EXPECT_EQ(tool.slug_from, want.slug_from);
        EXPECT_EQ(tool.slug_prefix, want.slug_prefix);
        EXPECT_EQ(tool.detect->dirs, want.dirs);
        EXPECT_EQ(tool.detect->agents_dir, want.agents_dir);
        // Rebuilds the flat form used by the table: bin "agy" with the argument "--version"
        // becomes {"agy", "--version"}, as the Antigravity row expects.
        std::vector<std::string> version = {tool.version->bin};
        version.insert(version.end(), tool.version->args.begin(), tool.version->args.end());
        EXPECT_EQ(version, want.version);
        EXPECT_EQ(tool.dest->user, want.dest_user);
        EXPECT_EQ(tool.dest->project, want.dest_project);
    }
}

// Five of the fourteen tools drop out: aider, kimi, openclaw, windsurf and hermes. Being a roster
// tool is not what excludes aider and windsurf, since the rule test below accepts a roster record
// whose format is rendered.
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
    // Copilot can be asked for its version in two ways, directly or as a subcommand of gh. In the
    // fallback, "copilot" is therefore the first argument and not the program.
    ASSERT_TRUE(copilot->version_fallback);
    EXPECT_EQ(copilot->version_fallback->bin, "gh");
    EXPECT_EQ(copilot->version_fallback->args, (std::vector<std::string>{"copilot", "--version"}));
    // The fallback must stay unique to Copilot, so giving another tool one makes this loop fail
    // and name that tool.
    for (const ToolMeta& tool : registry()) {
        if (tool.id != "copilot") {
            EXPECT_FALSE(tool.version_fallback) << tool.id;
        }
    }
    ASSERT_TRUE(copilot->dest);
    EXPECT_EQ(copilot->dest->user, (std::vector<std::string>{".copilot/agents/{slug}.md", ".github/agents/{slug}.md"}));
    ASSERT_TRUE(copilot->detect);
    EXPECT_EQ(copilot->detect->dirs, (std::vector<std::string>{".github", ".copilot"}));

    // Osaurus stands for the tools with a slug prefix and without an icon. It also shows a scope
    // where one flag is true and the other false, so swapped flags would be noticed.
    const ToolMeta* osaurus = get("osaurus");
    ASSERT_NE(osaurus, nullptr);
    EXPECT_EQ(osaurus->slug_prefix, "duzoza-");
    EXPECT_FALSE(osaurus->icon);
    ASSERT_TRUE(osaurus->scope);
    EXPECT_TRUE(osaurus->scope->user);
    EXPECT_FALSE(osaurus->scope->project);

    // Cursor has a folder to detect but no agents folder, which shows that detect can be present
    // while its agents_dir is empty.
    const ToolMeta* cursor = get("cursor");
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->detect);
    EXPECT_FALSE(cursor->detect->agents_dir);
    EXPECT_FALSE(cursor->slug_prefix);

    for (const ToolMeta& tool : registry()) {
        // Every version command but Copilot's is the program with --version.
        ASSERT_TRUE(tool.version) << tool.id;
        // Copilot's own command was already compared above together with its fallback, so this
        // check covers the remaining tools.
        if (tool.id != "copilot") {
            EXPECT_EQ(tool.version->args, std::vector<std::string>{"--version"}) << tool.id;
        }
        // The parser accepts records without these members, as the defaults test shows, so their
        // presence in the embedded document has to be checked here for each tool.
        EXPECT_TRUE(tool.format && tool.install_kind && tool.scope && tool.detect && tool.dest) << tool.id;
    }
}

// Lookup takes only the id. The kebab name "claude-code" and spellings in another case find
// nothing, and neither does empty text; a miss is reported as a null pointer, which callers must
// check before use.
TEST(Registry, GetMatchesTheIdExactly)
{
    ASSERT_NE(get("claudeCode"), nullptr);
    EXPECT_EQ(get("claudeCode")->label, "Claude Code");
    EXPECT_EQ(get("claude-code"), nullptr);
    EXPECT_EQ(get("claudecode"), nullptr);
    EXPECT_EQ(get("ClaudeCode"), nullptr);
    EXPECT_EQ(get(""), nullptr);
}

// Covers the three sort steps in one document: the order number, then the label compared byte by
// byte, then the key in the document. The ids play no part in the expected sequence, so their
// names only tell the reader which case each record stands for.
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
    // Among the records with order 5, "Gem" precedes the longer "Gemini CLI", and "Osaurus"
    // precedes "opencode" because a capital O has a smaller byte value. The record at 998 comes
    // before those without an order although its label "Zzz" sorts after "Same", so a missing
    // order ranks behind 998. The two "Same" records fall back to their keys, t before u, against
    // their position in the document.
    const std::vector<std::string> expected = {"first",  "prefix", "gemini",   "github",  "upperO",
                                               "lowerO", "at998",  "noOrderA", "noOrderB"};
    EXPECT_EQ(ids_of(parse_ok(document)), expected);
}

// A tool counts as supported when its format is a rendered one, matched by exact case, and its
// install kind is not "plugin". A missing install kind does not exclude it, but a missing format
// does.
TEST(Registry, SupportedRuleLooksAtFormatAndInstallKind)
{
    // Each record tests one side of the rule: "caps" fails only through the capital in "Identity",
    // and "plugin" fails although its format is rendered. The leading members show that unknown
    // parts of the document are skipped, even one with a repeated key inside, while repeated keys
    // within a tool record are refused.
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
    // Collects the formats met so far, so that two names leading to the same format are caught.
    std::vector<RenderFormat> seen;
    for (const RenderFormatName& named : k_rendered_formats) {
        SCOPED_TRACE(std::string(named.name));
        EXPECT_EQ(rendered_format(named.name), named.format);
        EXPECT_TRUE(is_rendered_format(named.name));
        EXPECT_EQ(std::ranges::count(seen, named.format), 0);
        seen.push_back(named.format);
    }
    // Together with the check for repeats, this shows that each format has a name in the table. It
    // relies on OpencodeMd being the last enumerator and on values running from zero without gaps,
    // so a format added after it needs this line changed.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(RenderFormat::OpencodeMd) + 1);
    for (const char* other : {"Identity", "aider-conventions", "kimi-agent", "", "identity ", "opencode"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(rendered_format(other));
        EXPECT_FALSE(is_rendered_format(other));
    }
}

TEST(Registry, OptionalKeysTakeTheirDefaults)
{
    // The first record has its nested objects present but nearly empty, and the second has none of
    // them. This separates the defaults inside an object from the absence of the object itself.
    // The null values and the unknown member must not cause a refusal.
    auto tools = parse_ok("{\"tools\": {\"a\": " +
                          record("bare", "Bare",
                                 ", \"scope\": {}, \"detect\": {\"agentsDir\": null}, \"version\": {\"bin\": \"b\"},"
                                 " \"dest\": {\"user\": [\"x\"]}, \"icon\": null, \"unknown\": {\"q\": 1}") +
                          "," + "\"b\": " + record("nothing", "Nothing") + "}}");
    // Guards the indexing below, since a failed parse gives an empty list.
    ASSERT_EQ(tools.size(), 2u);
    const ToolMeta& bare = tools[0];
    // The short name and the accent are plain strings, so leaving them out gives empty text and
    // not an empty optional.
    EXPECT_EQ(bare.short_name, "");
    EXPECT_EQ(bare.accent, "");
    // An empty scope object still counts as present, with both flags false.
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
    // A single member that is set makes the whole expression true and fails the test, though the
    // message does not tell which one it was.
    EXPECT_FALSE(nothing.order || nothing.scope || nothing.detect || nothing.version || nothing.format ||
                 nothing.install_kind || nothing.slug_from || nothing.slug_prefix || nothing.dest || nothing.icon);
}

// The repeated key "a" belongs to the tools object, where the last record wins as a whole. The
// surviving id is "two", so nothing of the first record is kept.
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
    // Apart from the syntax and top-level cases, each document spoils one detail of a small
    // record. Those without an id or kebab are spelled out because record() writes both every
    // time. The value 4294967296 is two to the power of 32, one more than an unsigned 32-bit
    // number can hold.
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
    // A non-fatal check lets the loop go on, so one run reports each document that was wrongly
    // accepted, by its description.
    for (const Case& item : cases)
        EXPECT_FALSE(parse_document(item.document).has_value()) << item.what;

    // Syntax errors say where they are.
    auto malformed = parse_document("{\n  \"tools\": {,}\n}");
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().find("line 2"), std::string::npos) << malformed.error();
}

// The counterpart of the refused 4294967296: one less is the largest unsigned 32-bit value and
// must arrive unchanged, without wrapping or turning negative.
TEST(Registry, LargestThirtyTwoBitOrderIsAccepted)
{
    auto tools = parse_ok("{\"tools\": {\"a\": " + record("a", "A", ", \"order\": 4294967295") + "}}");
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].order, 4294967295u);
}

} // namespace
} // namespace duzoza::registry
