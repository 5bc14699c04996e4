/*
 * Checks the embedded tool registry and the parser that turns a JSON document into a sorted list
 * of tool records. Tests of the embedded data read it through registry(), supported() and get(),
 * while the rest assemble small documents from record() and pass them to parse_ok() or
 * parse_document(). Together they pin the sort order, the rule for supported tools, the defaults
 * of optional keys and the inputs that are refused.
 */
#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace duzoza::registry {
namespace {

// Keeps the input order, so comparing the result with a list of ids checks both which tools are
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
    // The extra text is pasted just before the closing brace, so it must begin with a comma.
    // Nothing is escaped, so arguments must already be valid inside JSON strings. The kebab value
    // simply repeats the id.
    return "{\"id\": \"" + id + "\", \"label\": \"" + label + "\", \"kebab\": \"" + id + "\"" + extra + "}";
}

std::vector<ToolMeta> parse_ok(const std::string& document)
{
    auto parsed = parse_document(document);
    // The streamed error() is evaluated only when the expectation fails, so it isn't read from a
    // successful result.
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    // A failed parse yields an empty list and the calling test goes on, so callers that index into
    // the result need to check its size first.
    return parsed.value_or(std::vector<ToolMeta>{});
}

TEST(Registry, EmbeddedDocumentListsTheFourteenToolsInOrderColumnOrder)
{
    // A tool added to, removed from or moved within the embedded document changes this list, and
    // the supported list in the next test if the tool is installable.
    const std::vector<std::string> expected = {"claudeCode", "codex",       "geminiCli", "copilot", "qwen",
                                               "cursor",     "opencode",    "osaurus",   "aider",   "antigravity",
                                               "kimi",       "openclaw",    "windsurf",  "hermes"};
    EXPECT_EQ(ids_of(registry()), expected);
    // Every call hands out the same list.
    EXPECT_EQ(&registry(), &registry());
}

TEST(Registry, SupportedYieldsTheNineInstallableToolsInRegistryOrder)
{
    // This is the full list without aider, kimi, openclaw, windsurf and hermes; the remaining ids
    // keep their relative order.
    const std::vector<std::string> expected = {"claudeCode", "codex",  "geminiCli", "copilot",    "qwen",
                                               "cursor",     "opencode", "osaurus", "antigravity"};
    EXPECT_EQ(supported(), expected);
}

TEST(Registry, EmbeddedRecordsCarryTheirFields)
{
    const ToolMeta* copilot = get("copilot");
    // The ASSERT forms end the test at once, which keeps the lines below from reading through a
    // null pointer or an empty optional.
    ASSERT_NE(copilot, nullptr);
    EXPECT_EQ(copilot->label, "GitHub Copilot");
    ASSERT_TRUE(copilot->version);
    EXPECT_EQ(copilot->version->bin, "gh");
    EXPECT_EQ(copilot->version->args, (std::vector<std::string>{"copilot", "--version"}));
    ASSERT_TRUE(copilot->dest);
    // The comparison is ordered, so swapping the two destination paths would fail as well.
    EXPECT_EQ(copilot->dest->user,
              (std::vector<std::string>{".copilot/agents/{slug}.md", ".github/agents/{slug}.md"}));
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
        // The checks are joined, so a failure names the tool but not which of the five fields is
        // absent.
        EXPECT_TRUE(tool.format && tool.install_kind && tool.scope && tool.detect && tool.dest) << tool.id;
    }
}

TEST(Registry, GetMatchesTheIdExactly)
{
    ASSERT_NE(get("claudeCode"), nullptr);
    EXPECT_EQ(get("claudeCode")->label, "Claude Code");
    // Hyphenated or differently cased spellings find nothing, and neither does an empty id; the
    // lookup reports each of these as null.
    EXPECT_EQ(get("claude-code"), nullptr);
    EXPECT_EQ(get("claudecode"), nullptr);
    EXPECT_EQ(get("ClaudeCode"), nullptr);
    EXPECT_EQ(get(""), nullptr);
}

TEST(Registry, SortsByOrderThenLabelBytesThenDocumentKey)
{
    // Keys are in reverse of the expected result so that the key order alone
    // would give the wrong answer.
    const std::string document = "{\"tools\": {"
                                 "\"z\": " + record("first", "Zed", ", \"order\": 1") + ","
                                 "\"y\": " + record("lowerO", "opencode", ", \"order\": 5") + ","
                                 "\"x\": " + record("upperO", "Osaurus", ", \"order\": 5") + ","
                                 "\"w\": " + record("github", "GitHub Copilot", ", \"order\": 5") + ","
                                 "\"v\": " + record("gemini", "Gemini CLI", ", \"order\": 5") + ","
                                 "\"u\": " + record("noOrderB", "Same") + ","
                                 "\"t\": " + record("noOrderA", "Same") + ","
                                 "\"s\": " + record("at998", "Zzz", ", \"order\": 998") + ","
                                 "\"r\": " + record("prefix", "Gem", ", \"order\": 5") + "}}";
    // Order 1 comes first, then the five records with order 5 sorted by label. "Gem" precedes
    // "Gemini CLI" because it is a prefix of it, and "Osaurus" precedes "opencode" because
    // upper-case letters have lower byte values. Records without an order rank after 998: if a
    // missing order counted as 998, "Same" would come before "Zzz". The two "Same" labels tie, so
    // key "t" puts noOrderA ahead of noOrderB under "u".
    const std::vector<std::string> expected = {"first",  "prefix",   "gemini",   "github", "upperO",
                                               "lowerO", "at998",    "noOrderA", "noOrderB"};
    EXPECT_EQ(ids_of(parse_ok(document)), expected);
}

TEST(Registry, SupportedRuleLooksAtFormatAndInstallKind)
{
    // The repeated key inside "_note" must not stop the parse, because duplicates are refused only
    // within tool records. The same goes for the null "extra" beside "tools".
    const std::string document = "{\"_note\": [1, {\"a\": 1, \"a\": 2}], \"extra\": null, \"tools\": {"
                                 "\"a\": " + record("noKind", "A", ", \"order\": 1, \"format\": \"cursor-mdc\"") + ","
                                 "\"b\": " + record("plugin", "B", ", \"order\": 2, \"format\": \"identity\", \"installKind\": \"plugin\"") + ","
                                 "\"c\": " + record("caps", "C", ", \"order\": 3, \"format\": \"Identity\", \"installKind\": \"per-agent\"") + ","
                                 "\"d\": " + record("roster", "D", ", \"order\": 4, \"format\": \"skill-md\", \"installKind\": \"roster\"") + ","
                                 "\"e\": " + record("noFormat", "E", ", \"order\": 5, \"installKind\": \"per-agent\"") + "}}";
    auto tools = parse_ok(document);
    // A missing install kind still counts as supported, but a missing format doesn't. The kind
    // "plugin" rules a tool out even with a known format, and the format match is case-sensitive,
    // so "Identity" fails where "identity" would be the known spelling.
    EXPECT_EQ(supported(tools), (std::vector<std::string>{"noKind", "roster"}));
}

TEST(Registry, OptionalKeysTakeTheirDefaults)
{
    auto tools = parse_ok("{\"tools\": {\"a\": " +
                          record("bare", "Bare",
                                 ", \"scope\": {}, \"detect\": {\"agentsDir\": null}, \"version\": {\"bin\": \"b\"},"
                                 " \"dest\": {\"user\": [\"x\"]}, \"icon\": null, \"unknown\": {\"q\": 1}") +
                          "," + "\"b\": " + record("nothing", "Nothing") + "}}");
    // Guards the indexing below, since parse_ok returns an empty list on failure. Neither record
    // has an order, so "Bare" sorts before "Nothing" by label.
    ASSERT_EQ(tools.size(), 2u);
    const ToolMeta& bare = tools[0];
    EXPECT_EQ(bare.short_name, "");
    EXPECT_EQ(bare.accent, "");
    // An empty object still produces a scope, with both flags false; that differs from leaving the
    // key out, which leaves the optional empty as in the second record. A null agentsDir reads as
    // absent, and the unknown key is ignored.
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
    // A single field that is set makes the whole expression true and fails the check.
    EXPECT_FALSE(nothing.order || nothing.scope || nothing.detect || nothing.version || nothing.format ||
                 nothing.install_kind || nothing.slug_from || nothing.slug_prefix || nothing.dest || nothing.icon);
}

TEST(Registry, LaterDuplicateToolKeyReplacesTheEarlierRecord)
{
    // Repeated keys directly under "tools" are allowed and the last one wins, unlike repeated keys
    // inside a record, which make the document invalid.
    auto tools = parse_ok("{\"tools\": {\"a\": " + record("one", "One") + ", \"a\": " + record("two", "Two") + "}}");
    EXPECT_EQ(ids_of(tools), std::vector<std::string>{"two"});
}

TEST(Registry, BrokenDocumentsAreRefused)
{
    struct Case {
        const char* what;
        std::string document;
    };
    // Each document breaks one rule, named by its first field for the failure message. The
    // duplicate case works because record() has already written a label before the extra text adds
    // another. The order 4294967296 is one more than 32 bits can hold.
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
    // The stray comma follows the first newline, so the message has to name the second line.
    EXPECT_NE(malformed.error().find("line 2"), std::string::npos) << malformed.error();
}

TEST(Registry, LargestThirtyTwoBitOrderIsAccepted)
{
    auto tools = parse_ok("{\"tools\": {\"a\": " + record("a", "A", ", \"order\": 4294967295") + "}}");
    ASSERT_EQ(tools.size(), 1u);
    // This is one below the refused 4294967296, and it must come back unchanged, not clamped or
    // turned negative.
    EXPECT_EQ(tools[0].order, 4294967295u);
}

} // namespace
} // namespace duzoza::registry
