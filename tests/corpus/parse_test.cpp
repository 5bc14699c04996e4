#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "corpus/parse.hpp"
#include "util/hash.hpp"

namespace duzoza::corpus {
namespace {

enum class Outcome {
    NotAgent,
    Error,
    Agent
};

struct Case {
    const char* label;
    std::string text;
    Outcome outcome;
    std::string name = {};
    std::string body = {};
    std::string frontmatter = {}; // the text the frontmatter hash covers
};

std::string nested_flow(int depth)
{
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

std::string nested_block(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += std::string(i * 2, ' ') + "k" + std::to_string(i) + ":\n";
    text += std::string(depth * 2, ' ') + "leaf: 1\n";
    return text;
}

std::vector<Case> cases()
{
    return {
        // Delimiters and line ends.
        {"plain LF", "---\nname: Alpha\n---\nHello\n", Outcome::Agent, "Alpha", "Hello\n", "name: Alpha\n"},
        {"CR LF kept in frontmatter and body", "---\r\nname: Alpha\r\n---\r\nHello\r\n", Outcome::Agent, "Alpha",
         "Hello\r\n", "name: Alpha\r\n"},
        {"closing line without LF", "---\nname: Alpha\n---", Outcome::Agent, "Alpha", "", "name: Alpha\n"},
        {"blank line after closing stays in body", "---\nname: A\n---\n\nText", Outcome::Agent, "A", "\nText",
         "name: A\n"},
        {"byte-order mark passed over", "\xEF\xBB\xBF---\nname: Alpha\n---\nHello\n", Outcome::Agent, "Alpha",
         "Hello\n", "name: Alpha\n"},
        {"closing line with trailing blanks", "---\nname: A\n---   \nB", Outcome::Agent, "A", "B", "name: A\n"},
        {"opening line with trailing blanks", "--- \t\nname: A\n---\nB", Outcome::Agent, "A", "B", "name: A\n"},
        {"blank before opening hyphens", " ---\nname: A\n---\n", Outcome::NotAgent},
        {"word after opening hyphens", "--- x\nname: A\n---\n", Outcome::NotAgent},
        {"four hyphens", "----\nname: A\n----\n", Outcome::NotAgent},
        {"no frontmatter at all", "# Read me\n\nText\n", Outcome::NotAgent},
        {"only hyphens, no line feed", "---", Outcome::NotAgent},
        {"only the opening line", "---\n", Outcome::NotAgent},
        {"unclosed frontmatter", "---\nname: A\nbody text\n", Outcome::NotAgent},
        {"empty frontmatter", "---\n---\nbody\n", Outcome::NotAgent},
        {"only comments and blank lines", "---\n# note\n\n---\nbody\n", Outcome::NotAgent},

        // Names.
        {"blank quoted name", "---\nname: '   '\n---\n", Outcome::NotAgent},
        {"null name", "---\nname: ~\n---\n", Outcome::NotAgent},
        {"empty name", "---\nname:\n---\n", Outcome::NotAgent},
        {"no name key", "---\ndescription: x\n---\n", Outcome::NotAgent},
        {"plain number kept as written", "---\nname: 007\n---\n", Outcome::Agent, "007", "", "name: 007\n"},
        {"quoted null is a text", "---\nname: \"null\"\n---\n", Outcome::Agent, "null", "", "name: \"null\"\n"},
        {"surrounding blanks of a quoted name kept", "---\nname: ' A '\n---\n", Outcome::Agent, " A ", "",
         "name: ' A '\n"},

        // Frontmatter errors.
        {"name is a sequence", "---\nname: [a, b]\n---\n", Outcome::Error},
        {"name is a mapping", "---\nname:\n  first: a\n---\n", Outcome::Error},
        {"duplicate key", "---\nname: A\nname: B\n---\n", Outcome::Error},
        {"duplicate unknown key", "---\nname: A\ntools: x\ntools: y\n---\n", Outcome::Error},
        {"document is a sequence", "---\n- a\n- b\n---\n", Outcome::Error},
        {"document is a lone null", "---\n~\n---\n", Outcome::Error},
        {"document is a scalar", "---\njust text\n---\n", Outcome::Error},
        {"syntax error", "---\nname: [a\n---\n", Outcome::Error},
        {"second document", "---\nname: A\n--- more\n---\n", Outcome::Error},
        {"content after document end", "---\nname: A\n...\nb: 1\n---\n", Outcome::Error},
        {"broken YAML without a name still reported", "---\n: : :\n  - [\n---\n", Outcome::Error},

        // Unknown keys are ignored whatever their value.
        {"unknown key with a sequence", "---\nname: A\ntools: [x, y]\n---\n", Outcome::Agent, "A", "",
         "name: A\ntools: [x, y]\n"},

        // Nesting: refused before the reader recurses, modest nesting passes.
        {"flow nesting within bound", "---\nname: A\nx: " + nested_flow(30) + "\n---\n", Outcome::Agent, "A", "",
         "name: A\nx: " + nested_flow(30) + "\n"},
        {"flow nesting over bound", "---\nname: A\nx: " + nested_flow(100) + "\n---\n", Outcome::Error},
        {"very deep flow nesting", "---\nname: A\nx: " + nested_flow(100000) + "\n---\n", Outcome::Error},
        {"block nesting over bound", "---\nname: A\n" + nested_block(80) + "---\n", Outcome::Error},
        {"compact sequence nesting over bound",
         "---\nname: A\nx: " +
             [] {
                 std::string s;
                 for (int i = 0; i < 3000; ++i)
                     s += "- ";
                 return s + "x";
             }() +
             "\n---\n",
         Outcome::Error},
        {"brackets inside quoted flow scalars do not count",
         "---\nname: A\nx: ['" + std::string(200, '[') + "', \"" + std::string(200, '{') + "\"]\n---\n", Outcome::Agent,
         "A", "", "name: A\nx: ['" + std::string(200, '[') + "', \"" + std::string(200, '{') + "\"]\n"},
    };
}

TEST(ParseAgent, TableOfFiles)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.label);
        ParseOutcome outcome = parse_agent("slug-x", "design", c.text);
        switch (c.outcome) {
        case Outcome::NotAgent: EXPECT_TRUE(std::holds_alternative<NotAnAgent>(outcome)); break;
        case Outcome::Error: {
            auto* error = std::get_if<FrontmatterError>(&outcome);
            ASSERT_NE(error, nullptr);
            EXPECT_TRUE(error->message.starts_with("slug-x: frontmatter YAML parse error: ")) << error->message;
            break;
        }
        case Outcome::Agent: {
            auto* parsed = std::get_if<ParsedAgent>(&outcome);
            ASSERT_NE(parsed, nullptr);
            EXPECT_EQ(parsed->agent.name, c.name);
            EXPECT_EQ(parsed->agent.body, c.body);
            EXPECT_EQ(parsed->agent.slug, "slug-x");
            EXPECT_EQ(parsed->agent.category, "design");
            EXPECT_EQ(parsed->entry.source_hash, sha256_hex(c.text));
            EXPECT_EQ(parsed->entry.frontmatter_hash, sha256_hex(c.frontmatter));
            EXPECT_EQ(parsed->entry.body_hash, sha256_hex(c.body));
            break;
        }
        }
    }
}

TEST(ParseAgent, FillsBothRecordsFromTheFrontmatter)
{
    std::string text = "---\nname: Code Reviewer\ndescription: >\n  Reads\n  diffs\nemoji: \"🔍\"\ncolor: '#FF0000'\n"
                       "vibe: calm\nextra: {a: 1}\n---\nBody\n";
    auto outcome = parse_agent("code-reviewer", "engineering", text);
    auto* parsed = std::get_if<ParsedAgent>(&outcome);
    ASSERT_NE(parsed, nullptr);
    const Agent& agent = parsed->agent;
    EXPECT_EQ(agent.description, "Reads diffs\n");
    EXPECT_EQ(agent.emoji, "🔍");
    EXPECT_EQ(agent.color, "#FF0000");
    EXPECT_EQ(agent.vibe, "calm");

    const CorpusEntry& entry = parsed->entry;
    EXPECT_EQ(entry.slug, agent.slug);
    EXPECT_EQ(entry.name, agent.name);
    EXPECT_EQ(entry.category, agent.category);
    EXPECT_EQ(entry.description, agent.description);
    EXPECT_EQ(entry.emoji, agent.emoji);
    EXPECT_EQ(entry.color, agent.color);
    EXPECT_EQ(entry.vibe, agent.vibe);
}

TEST(ParseAgent, AbsentOptionalFieldsStayAbsentAndDescriptionDefaultsToEmpty)
{
    auto outcome = parse_agent("a", "c", "---\nname: A\nemoji: ~\ncolor:\n---\n");
    auto* parsed = std::get_if<ParsedAgent>(&outcome);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->agent.description, "");
    EXPECT_FALSE(parsed->agent.emoji);
    EXPECT_FALSE(parsed->agent.color);
    EXPECT_FALSE(parsed->agent.vibe);
}

TEST(ParseAgent, LineEndingsAndByteOrderMarkChangeOnlyTheHashesTheyCover)
{
    auto lf = std::get<ParsedAgent>(parse_agent("a", "c", "---\nname: Alpha\n---\nHello\n"));
    auto crlf = std::get<ParsedAgent>(parse_agent("a", "c", "---\r\nname: Alpha\r\n---\r\nHello\r\n"));
    auto bom = std::get<ParsedAgent>(parse_agent("a", "c", "\xEF\xBB\xBF---\nname: Alpha\n---\nHello\n"));

    EXPECT_EQ(lf.agent.name, crlf.agent.name);
    EXPECT_NE(lf.entry.source_hash, crlf.entry.source_hash);
    EXPECT_NE(lf.entry.frontmatter_hash, crlf.entry.frontmatter_hash);
    EXPECT_NE(lf.entry.body_hash, crlf.entry.body_hash);

    EXPECT_EQ(lf.agent, bom.agent);
    EXPECT_NE(lf.entry.source_hash, bom.entry.source_hash);
    EXPECT_EQ(lf.entry.frontmatter_hash, bom.entry.frontmatter_hash);
    EXPECT_EQ(lf.entry.body_hash, bom.entry.body_hash);
}

TEST(ReadFrontmatter, ErrorsNameTheProblem)
{
    // A frontmatter and a part of the error it gives.
    const std::pair<const char*, const char*> errors[] = {
        {"name: A\nname: B\n", "duplicate field `name`"},
        {"name: [a]\n", "expected a string"},
        {"- a\n", "expected struct Frontmatter"},
        {"name: A\n--- x\n", "more than one document"},
        // Text on which the YAML library yields empty documents without end.
        {",NULLnzted: name\"\nd_________________dooe . uYtdefine what \"working_______________________"
         "#mel______________________cription:-ibe: |\n  Block\n",
         "more than one document"},
    };
    for (const auto& [yaml, fragment] : errors) {
        SCOPED_TRACE(yaml);
        auto result = read_frontmatter(yaml);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(fragment), std::string::npos) << result.error();
    }
    // The library would hand back other characters for the text around it.
    std::string with_nul = "name: \x01";
    with_nul += '\0';
    with_nul += "Pp Site Engineer\n";
    auto result = read_frontmatter(with_nul);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the text holds a NUL character");
}

} // namespace
} // namespace duzoza::corpus

namespace duzoza::corpus {
namespace {

// The quick reader of one-line entries must agree with the YAML library on
// everything it accepts; what it declines goes to the library anyway.
void expect_same_reading(const std::string& yaml)
{
    auto simple = read_simple_frontmatter(yaml);
    if (!simple)
        return;
    auto library = read_frontmatter_with_library(yaml);
    ASSERT_TRUE(library) << "library refuses what the quick reader took: " << yaml << " -> " << library.error();
    EXPECT_EQ(*simple, *library) << yaml;
}

TEST(SimpleFrontmatter, AgreesWithTheLibraryOnATableOfEntries)
{
    const char* accepted[] = {
        "name: Alpha\n",
        "name: Alpha\r\ndescription: Beta\r\n",
        "name: 'quoted # not a comment'\n",
        "name: \"double: quoted\"\n",
        "name: a:b\n",
        "name: a, b [c] {d}\n",
        "name: 007\nemoji: 🤖\ncolor: \"#3B82F6\"\n",
        "name: x\nemoji: ~\ncolor: null\nvibe:\n",
        "name: trailing blanks   \n",
        "# comment\n\nname: A\nother-key: whatever\n",
        "name: 'it'\n",
        "name: café au lait\n",
    };
    for (const char* yaml : accepted) {
        SCOPED_TRACE(yaml);
        EXPECT_TRUE(read_simple_frontmatter(yaml)) << "expected the quick reader to take it";
        expect_same_reading(yaml);
    }
    const char* declined[] = {
        "name: a # comment\n", "name: 'it''s'\n",    "name: \"esc\\n\"\n",
        "name: &anchor A\n",   "name: *alias\n",     "name: |\n  block\n",
        "name: A\nname: B\n",  "name: [a]\n",        "name: A\n  continued\n",
        "name: a: b\n",        "- item\n",           "name:\tA\n",
        "  name: A\n",         "# only a comment\n", "",
        "name: !tag A\n",      "name: A\n--- x\n",   "name: \xC2\x85x\n",
    };
    for (const char* yaml : declined) {
        SCOPED_TRACE(yaml);
        EXPECT_FALSE(read_simple_frontmatter(yaml));
    }
    // What the library reads its own way: null keys, which it passes over; a
    // carriage return that no line feed follows; a comment holding a control
    // character or a character it takes for a line break.
    const char* left_to_the_library[] = {
        "NULL: On\n", "null: x\n", "name: A\nk: v\r", "#\x01\nname: A\n", "# a\xC2\x85name: B\nname: A\n",
    };
    for (const char* yaml : left_to_the_library) {
        SCOPED_TRACE(yaml);
        EXPECT_FALSE(read_simple_frontmatter(yaml));
    }
}

TEST(SimpleFrontmatter, AgreesWithTheLibraryOnRandomValues)
{
    const std::vector<std::string> alphabet = {"a", "Z", "0",  " ", ":",  "#", ",",    "[", "]", "{",
                                               "}", "'", "\"", "-", "?",  "!", "&",    "*", "|", ">",
                                               "%", "@", "`",  "~", "\\", "é", "🤖", "."};
    std::uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string value;
        int length = static_cast<int>(next() % 9);
        for (int j = 0; j < length; ++j)
            value += alphabet[next() % alphabet.size()];
        std::string yaml = "name: " + value + "\ndescription: " + value + " x\n";
        if (read_simple_frontmatter(yaml))
            ++accepted;
        expect_same_reading(yaml);
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(accepted, 1000); // the comparison covered many accepted texts
}

// YAML's escapes for U+0085 and U+00A0 come back as UTF-8, like every other.
TEST(ReadFrontmatter, EscapedCharactersComeBackAsUtf8)
{
    auto result = read_frontmatter("name: \"a\\_b\\Nc\\Ld\\x41\"\ntools: [\"x\\_y\"]\n");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->name, "a\u00A0b\u0085c\u2028dA");
    const auto tools = read_collection("tools: [\"x\\_y\"]\n", "tools");
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->items.size(), 1u);
    EXPECT_EQ(tools->items[0].text, "x\u00A0y");
}

// The renderer takes every value from here, also of keys the catalog does
// not keep, and needs to know how a scalar was written.
TEST(ReadFrontmatter, EntriesKeepEveryKeyInOrderWithItsKind)
{
    using Kind = FrontmatterValue::Kind;
    const std::vector<FrontmatterEntry> expected = {
        {"name", {Kind::Scalar, "A", true}},      {"description", {Kind::Scalar, "B c", false}},
        {"tools", {Kind::Collection, "", false}}, {"color", {Kind::Null, "", false}},
        {"model", {Kind::Scalar, "007", true}},
    };
    for (const char* yaml : {"name: A\ndescription: >-\n  B\n  c\ntools: [x, y]\ncolor: ~\nmodel: 007\n",
                             "name: A\ndescription: 'B c'\ntools:\n  - x\ncolor:\nmodel: 007\n"}) {
        SCOPED_TRACE(yaml);
        auto frontmatter = read_frontmatter(yaml);
        ASSERT_TRUE(frontmatter) << frontmatter.error();
        EXPECT_EQ(frontmatter->entries, expected);
        EXPECT_EQ(frontmatter->description, "B c");
        EXPECT_FALSE(frontmatter->color);
        ASSERT_NE(frontmatter->find("model"), nullptr);
        EXPECT_EQ(frontmatter->find("model")->text, "007");
        EXPECT_EQ(frontmatter->find("absent"), nullptr);
    }
    // The quick reader marks quoted scalars as the library does.
    expect_same_reading("name: \"A\"\ndescription: B\ntools: 'x'\n");
}

// Blocks that are not YAML, read as the tools' own loaders read them: each
// top-level "key:" line, the first of a key winning, the rest of the line
// with matching quotes removed, other lines passed over; an entry that is
// YAML on its own is read as YAML.
TEST(LenientFrontmatter, ReadsTheKeyLinesOfBlocksThatAreNotYaml)
{
    struct Case {
        const char* what;
        std::string yaml;
        std::string name;
        std::string description;
        std::optional<std::string> color = std::nullopt;
    };
    const Case cases[] = {
        {"a colon and a space in a plain value, literal \\n pairs",
         "name: growth-hacker\ndescription: Use when: growth.\\n\\n<example>\\nuser: \"go\"\\n</example>\n",
         "growth-hacker", "Use when: growth.\\n\\n<example>\\nuser: \"go\"\\n</example>"},
        {"triggers in quotes", "name: Loops\ndescription: Loops. Triggers on: 'growth loop', 'viral'\n", "Loops",
         "Loops. Triggers on: 'growth loop', 'viral'"},
        {"continuation lines and non-key lines passed over",
         "name: Reviewer\ndescription: Reviews: code\n  continued: here\n<example>\n\nText\ncolor: blue\n", "Reviewer",
         "Reviews: code", "blue"},
        {"surrounding matching quotes removed, inner ones kept",
         "name: 'Quoter'\ndescription: \"He said: \"hi\" to me\"\n", "Quoter", "He said: \"hi\" to me"},
        {"quotes that do not surround the value stay", "name: Q\ndescription: \"a\" b: c\n", "Q", "\"a\" b: c"},
        {"a quoted value left open does not run on into the next entry",
         "name: Open\nx: a: b\ndescription: 'open: but not closed\ncolor: red\n", "Open", "'open: but not closed",
         "red"},
        {"the first of a repeated key wins", "name: First\ndescription: d: e\nname: Second\ndescription: f\n", "First",
         "d: e"},
        {"an entry that is YAML on its own is read as YAML",
         "name: Folded: Name\ndescription: >-\n  Folded\n  text\ncolor: '#ABCDEF'\n", "Folded: Name", "Folded text",
         "#ABCDEF"},
        {"carriage returns", "name: Crlf\r\ndescription: a: b\r\n", "Crlf", "a: b"},
        {"a value over the line's end trimmed", "name: Trim\ndescription:   spaced: out   \n", "Trim", "spaced: out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(read_frontmatter(c.yaml)) << "the sample is YAML";
        auto reading = read_agent_frontmatter(c.yaml);
        ASSERT_TRUE(reading) << reading.error();
        ASSERT_TRUE(reading->rewritten);
        EXPECT_EQ(reading->values.name, c.name);
        EXPECT_EQ(reading->values.description, c.description);
        EXPECT_EQ(reading->values.color, c.color);
        // What the values come from is YAML the strict reader takes.
        auto again = read_frontmatter(*reading->rewritten);
        ASSERT_TRUE(again) << again.error() << "\n" << *reading->rewritten;
        EXPECT_EQ(*again, reading->values);
    }
}

TEST(LenientFrontmatter, OnlyWhenTheStrictReadingFailsAndOnlyWithANameAndADescription)
{
    // YAML is read strictly even where a lenient reading would differ.
    auto strict = read_agent_frontmatter("name: 'It''s'\ndescription: \"a\\tb\"\n");
    ASSERT_TRUE(strict);
    EXPECT_FALSE(strict->rewritten);
    EXPECT_EQ(strict->values.name, "It's");
    EXPECT_EQ(strict->values.description, "a\tb");

    // Without a name or a description the file keeps the strict error.
    for (const char* yaml : {"name: a: b\n", "description: a: b\n", "name: ' '\ndescription: a: b\n",
                             "name: a: b\ndescription:\n", "<example>\nuser: a: b\n", "- [\n"}) {
        SCOPED_TRACE(yaml);
        auto reading = read_agent_frontmatter(yaml);
        ASSERT_FALSE(reading);
        EXPECT_EQ(reading.error(), read_frontmatter(yaml).error());
    }
}

// YAML the library reads but not every reader takes the same way: a quoted
// value the library closes by itself at the end of the block (it then holds
// every line after its opening), tabs, and characters outside YAML's
// printable set or read as line breaks by YAML 1.1. The strict reading
// refuses each; what it takes stays as it was.
TEST(ReadFrontmatter, RefusesWhatNotEveryYamlReaderTakes)
{
    const std::string refused[] = {
        "name: A\ndescription: \"left open\n",
        "name: A\ndescription: 'left open\n  and more\n",
        "name: 'left open\ndescription: d\n",
        "name: A\ndescription:\tafter a tab\n",
        "name:\tA\n",
        "name: A\ndescription: a\tb\n",
        "name: A\ndescription: a\x01b\n",
        "name: A\ndescription: a\x7F"
        "b\n",
        "name: A\ndescription: a\xC2\x85"
        "b\n",
        "name: A\ndescription: a\xE2\x80\xA8"
        "b\n",
        "name: A\ndescription: \"a\xEF\xBB\xBF"
        "b\"\n",
        "name: A\ndescription: a\xC2\x9B"
        "b\n",
        "name: A\ndescription: a\xEF\xBF\xBF"
        "b\n",
        "name: A\n# a comment with \xEF\xBF\xBE in it\ndescription: d\n",
        // A plain value continued on a line no deeper than its key.
        "name: A\ndescription: one\nline two\n",
        "name: A\ndescriptikn> x\n",
    };
    for (const std::string& yaml : refused) {
        SCOPED_TRACE(yaml);
        EXPECT_NO_THROW((void)YAML::Load(yaml)) << "the library reads it";
        EXPECT_FALSE(read_frontmatter(yaml));
        EXPECT_FALSE(read_frontmatter_with_library(yaml));
    }
    // Keys longer than YAML takes, which the library refuses too: one on a
    // line the quick reader would otherwise take, a quoted one, one in a
    // flow mapping.
    const std::string too_long_keys[] = {
        "name: A\n" + std::string(200000, 'k') + ": v\n",
        "name: A\n" + std::string(1025, 'k') + ": v\n",
        "name: A\n\"" + std::string(1023, 'k') + "\": v\n",
        "name: A\ntools: {" + std::string(1025, 'k') + ": v}\n",
    };
    for (const std::string& yaml : too_long_keys) {
        SCOPED_TRACE(yaml.substr(0, 40));
        EXPECT_FALSE(read_simple_frontmatter(yaml));
        EXPECT_FALSE(read_frontmatter(yaml));
    }
    const std::string taken[] = {
        "name: A\ndescription: \"closed\"\n",
        "name: A\ndescription: \"closed\n  over two lines\"\n",
        "name: A\ndescription: 'it''s closed'  # and a comment\n",
        "{name: A, description: \"in a flow mapping\"}\n",
        "  name: A\n  description: indented\n",
        "name: A\ndescription: |\n  a block\n  at the end\n",
        "name: A\ndescription: >-\n  folded\n# a comment last\n",
        "name: A\ndescription: d\n...\n",
        "name: A\ndescription: \"escaped \\t and \\x01\"\n",
        "name: A\r\ndescription: \"crlf\"",
        "name: A\n" + std::string(1024, 'k') + ": v\n",
        "name: A\n\"" + std::string(1022, 'k') + "\": v\n",
    };
    for (const std::string& yaml : taken) {
        SCOPED_TRACE(yaml);
        auto read = read_frontmatter(yaml);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->name, "A");
    }
}

// The blocks the strict reading now refuses, as the catalog reads them:
// every entry written anew, so what renders carry is YAML every reader takes.
TEST(LenientFrontmatter, BlocksNotEveryReaderTakesAreWrittenAnew)
{
    struct Case {
        const char* what;
        std::string yaml;
        std::string name;
        std::string description;
        std::string rewritten;
    };
    const Case cases[] = {
        {"a tab after the colon", "name: Tab\ndescription:\tafter a tab\n", "Tab", "after a tab",
         "name: Tab\ndescription: after a tab\n"},
        {"a raw control character",
         "name: Ctl\ndescription: a\x01"
         "b\n",
         "Ctl",
         "a\x01"
         "b",
         "name: Ctl\ndescription: \"a\\x01b\"\n"},
        {"a quote left open at the end", "name: Open\ndescription: \"never closed\n", "Open", "\"never closed",
         "name: Open\ndescription: \"\\\"never closed\"\n"},
        {"a block scalar with a tab, and a list", "name: Block\ndescription: |\n  one\ttab\ntools:\n  - Read\n",
         "Block", "one\ttab\n", "name: Block\ndescription: \"one\\ttab\\n\"\ntools: [Read]\n"},
        {"a plain number stands for itself", "name: Num\ndescription:\td\nmax_turns: 5\n", "Num", "d",
         "name: Num\ndescription: d\nmax_turns: 5\n"},
        // Without a description the lenient reading cannot take it; the
        // library's values are written anew all the same.
        {"a tab and no description", "name: Only\ntools:\tRead\n", "Only", "", "name: Only\ntools: Read\n"},
        {"a plain value continued at its key's depth", "name: Cont\ndescription: one\nline two\nmodel: m\n", "Cont",
         "one", "name: Cont\ndescription: one\nmodel: m\n"},
        // The library takes the second line for a key without a value.
        {"a line without a colon and no description", "name: No Colon\ndescriptikn> one\n", "No Colon", "",
         "name: No Colon\n\"descriptikn> one\":\n"},
        // No YAML reader takes the key: the entry is left out.
        {"a key longer than YAML takes", "name: Long\ndescription: d\n" + std::string(200000, 'k') + ": v\nmodel: m\n",
         "Long", "d", "name: Long\ndescription: d\nmodel: m\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(read_frontmatter(c.yaml));
        auto reading = read_agent_frontmatter(c.yaml);
        ASSERT_TRUE(reading) << reading.error();
        ASSERT_TRUE(reading->rewritten);
        EXPECT_EQ(*reading->rewritten, c.rewritten);
        EXPECT_EQ(reading->values.name, c.name);
        EXPECT_EQ(reading->values.description.value_or(""), c.description);
        auto again = read_frontmatter(*reading->rewritten);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, reading->values);
    }
}

// A line inside a quoted value that runs over lines is part of the value,
// never a key of its own, whatever it starts with. A quote that no later
// line closes (with nothing after it but blanks or a comment) holds only its
// own line.
TEST(LenientFrontmatter, LinesOfAQuotedValueAreNoKeys)
{
    struct Case {
        const char* what;
        std::string yaml;
        std::string name;
        std::string description;
        std::optional<std::string> model = std::nullopt;
    };
    const Case cases[] = {
        {"double quotes", "description: \"line one\nname: Evil\"\nname: Real\nbroken: a: b\n", "Real",
         "line one name: Evil"},
        {"single quotes with a doubled one", "description: 'it''s\nname: Evil'\nname: Real\nbroken: a: b\n", "Real",
         "it's name: Evil"},
        {"an escaped quote does not close", "description: \"say \\\"hi\nname: Evil\"\nname: Real\nbroken: a: b\n",
         "Real", "say \"hi name: Evil"},
        {"not YAML by itself: the lines joined", "description: \"a \\q escape\nname: Evil\"\nname: Real\n", "Real",
         "a \\q escape name: Evil"},
        {"a close with text after it is no close", "description: \"Reviews code\nname: Reviewer\nmodel: \"sonnet\"\n",
         "Reviewer", "\"Reviews code", "sonnet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reading = read_agent_frontmatter(c.yaml);
        ASSERT_TRUE(reading) << reading.error();
        EXPECT_EQ(reading->values.name, c.name);
        EXPECT_EQ(reading->values.description, c.description);
        if (c.model) {
            ASSERT_NE(reading->values.find("model"), nullptr);
            EXPECT_EQ(reading->values.find("model")->text, *c.model);
        }
    }
    // As YAML, the same block without the broken line gives the same name.
    auto strict = read_frontmatter("description: \"line one\nname: Evil\"\nname: Real\n");
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_EQ(strict->name, "Real");
}

// A block closed by a longer line of hyphens, which Claude Code reads as a
// close, is read too: leniently, and written anew with a closing line of
// three. The first line of three or more hyphens closes the block.
TEST(ParseAgent, ABlockClosedByALongLineOfHyphensIsReadLeniently)
{
    const std::string dashes(56, '-');
    for (const std::string& close : {dashes, std::string("----"), dashes + "  \r"}) {
        SCOPED_TRACE(close);
        const std::string text = "---\nname: Long\ndescription: Closed long\n" + close + "\nBody\n---\nMore\n";
        const auto parts = split_agent_text(text);
        ASSERT_TRUE(parts);
        EXPECT_TRUE(parts->closed_by_long_line);
        EXPECT_EQ(parts->frontmatter, "name: Long\ndescription: Closed long\n");
        EXPECT_EQ(parts->body, "Body\n---\nMore\n");
        auto outcome = parse_agent("long", "design", text);
        auto* parsed = std::get_if<ParsedAgent>(&outcome);
        ASSERT_NE(parsed, nullptr);
        EXPECT_TRUE(parsed->lenient);
        EXPECT_EQ(parsed->agent.name, "Long");
        EXPECT_EQ(parsed->agent.description, "Closed long");
        EXPECT_EQ(parsed->agent.body, "Body\n---\nMore\n");
    }
    const std::string closed_by_three = "---\nname: A\n---\n" + dashes + "\n";
    const auto three = split_agent_text(closed_by_three);
    ASSERT_TRUE(three);
    EXPECT_FALSE(three->closed_by_long_line);
    EXPECT_EQ(three->body, dashes + "\n");
    // Hyphens with a word after them close nothing.
    EXPECT_FALSE(split_agent_text("---\nname: A\n----- x\n"));
}

TEST(ParseAgent, AFileReadLenientlyIsAnAgentWithHashesOfItsOwnBytes)
{
    const std::string frontmatter = "name: Loops\ndescription: Loops. Triggers on: 'growth'\nemoji: x\n";
    const std::string text = "---\n" + frontmatter + "---\nBody\n";
    auto outcome = parse_agent("loops", "marketing", text);
    auto* parsed = std::get_if<ParsedAgent>(&outcome);
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->lenient);
    EXPECT_EQ(parsed->agent.name, "Loops");
    EXPECT_EQ(parsed->agent.description, "Loops. Triggers on: 'growth'");
    EXPECT_EQ(parsed->agent.emoji, "x");
    EXPECT_EQ(parsed->agent.body, "Body\n");
    EXPECT_EQ(parsed->entry.description, parsed->agent.description);
    EXPECT_EQ(parsed->entry.source_hash, sha256_hex(text));
    EXPECT_EQ(parsed->entry.frontmatter_hash, sha256_hex(frontmatter));
    EXPECT_EQ(parsed->entry.body_hash, sha256_hex("Body\n"));

    auto yaml = parse_agent("a", "c", "---\nname: A\ndescription: B\n---\n");
    EXPECT_FALSE(std::get<ParsedAgent>(yaml).lenient);
}

} // namespace
} // namespace duzoza::corpus
