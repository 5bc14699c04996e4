/*
 * Checks how one agent source, a YAML frontmatter followed by a body, becomes the file a given
 * tool reads, and when that is refused. Most tests walk a table of cases, call the renderer for a
 * tool id and compare the text, or part of it, with a literal. The later tests cover the steps
 * around rendering: whether an agent may be installed, which slug and paths its file gets, and
 * which name can be read back out of it. Tests share constant source texts and no mutable state,
 * so they can run in any order. Results carry either a value or an AppError.
 */
#include "render/render.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace duzoza::render {
namespace {

using namespace std::string_literals;

// A refusal is recorded as a test failure and an empty string comes back, so the calling test goes
// on and its own comparison fails too. EXPECT is needed here because the ASSERT macros return
// without a value and do not compile in a function that returns a string.
std::string rendered(std::string_view source, std::string_view tool)
{
    auto result = render_source(source, tool);
    EXPECT_TRUE(result.has_value()) << tool << ": " << (result ? "" : result.error().message());
    return result ? result->text : std::string();
}

// The blank line after the closing fence and the three line feeds at the end are deliberate: the
// identity formats must keep them, while the other formats keep the leading blank line and reduce
// the tail to one line feed or, inside the Codex string, to none. The color and tools lines show
// which formats carry those values over.
const std::string k_reviewer = "---\n"
                               "name: Code Reviewer\n"
                               "description: Reviews code for bugs\n"
                               "color: blue\n"
                               "tools: Read, Grep\n"
                               "---\n"
                               "\n"
                               "# Reviewer\n"
                               "\n"
                               "Be thorough.\n"
                               "\n\n";

// One agent in every rendered format: the whole file, byte for byte.
TEST(Render, EveryFormatOfOneAgentToTheByte)
{
    struct Case {
        const char* tool;
        std::string expected;
    };
    // The expected texts differ in more than layout. Gemini writes the name as a slug and drops
    // tools, Qwen keeps tools, the two skill formats put "duzoza-" before the slug, and Cursor
    // writes no name at all. Codex and opencode keep the name as written. In the Codex string the
    // blank line after the fence survives as a leading \n, but the body's last line feed does not.
    const std::vector<Case> cases = {
        {"claudeCode", k_reviewer},
        {"copilot", k_reviewer},
        {"geminiCli",
         "---\nname: code-reviewer\ndescription: Reviews code for bugs\n---\n\n# Reviewer\n\nBe thorough.\n"},
        {"qwen",
         "---\nname: code-reviewer\ndescription: Reviews code for bugs\ntools: Read, Grep\n---\n\n# Reviewer\n\nBe "
         "thorough.\n"},
        {"osaurus",
         "---\nname: duzoza-code-reviewer\ndescription: Reviews code for bugs\n---\n\n# Reviewer\n\nBe thorough.\n"},
        {"antigravity",
         "---\nname: duzoza-code-reviewer\ndescription: Reviews code for bugs\n---\n\n# Reviewer\n\nBe thorough.\n"},
        {"cursor", "---\ndescription: Reviews code for bugs\nglobs: \"\"\nalwaysApply: false\n---\n\n# Reviewer\n\nBe "
                   "thorough.\n"},
        {"codex", "name = \"Code Reviewer\"\ndescription = \"Reviews code for bugs\"\ndeveloper_instructions = \"\\n# "
                  "Reviewer\\n\\nBe thorough.\"\n"},
        {"opencode",
         "---\nname: Code Reviewer\ndescription: Reviews code for bugs\nmode: subagent\ncolor: '#3498DB'\n---\n\n# "
         "Reviewer\n\nBe thorough.\n"},
    };
    for (const Case& item : cases) {
        auto result = render_source(k_reviewer, item.tool);
        // ASSERT leaves the test at the first refusal, because the lines below dereference the
        // result.
        ASSERT_TRUE(result.has_value()) << item.tool;
        EXPECT_EQ(result->text, item.expected) << item.tool;
        // The hash covers the rendered text and not the source, so the same agent has different
        // hashes in formats whose texts differ.
        EXPECT_EQ(result->hash, sha256_hex(item.expected)) << item.tool;
    }
}

// The gemini format shows name, description and body plainly, so odd
// sources are checked through it.
TEST(Render, SourceShapesThroughTheGeminiFormat)
{
    struct Case {
        const char* what;
        std::string source;
        std::string expected;
    };
    // Two rules explain most of the endings. Line feeds at the end of the body are cut and one is
    // put back, so a body of three blank lines becomes "" plus "\n", seen as one blank line after
    // the fence. Without a frontmatter block the body is empty as well: "Just text" does not
    // appear in the output. Blanks inside the last line stay, as "B  \n" shows.
    const std::vector<Case> cases = {
        // Where the frontmatter is: found as the catalog finds it.
        {"no fence at all", "Just text\nname: X\n", "---\nname: fallback\ndescription: \n---\n\n"},
        {"empty source", "", "---\nname: fallback\ndescription: \n---\n\n"},
        {"one fence: no frontmatter block", "---\nname: One\ndescription: Only\nbody?\n",
         "---\nname: fallback\ndescription: \n---\n\n"},
        {"text before the first fence: no frontmatter block", "\nPreamble\n---\nname: Late\ndescription: L\n---\nB\n",
         "---\nname: fallback\ndescription: \n---\n\n"},
        {"byte-order mark passed over", "\xEF\xBB\xBF---\nname: Bom\ndescription: D\n---\nBody\n",
         "---\nname: bom\ndescription: D\n---\nBody\n"},
        {"delimiter lines with trailing blanks", "--- \nname: A\ndescription: d\n---  \nB\n",
         "---\nname: a\ndescription: d\n---\nB\n"},
        {"keys after the closing fence are body", "---\nname: A\n---\ndescription: later\n",
         "---\nname: a\ndescription: \n---\ndescription: later\n"},
        {"frontmatter the catalog cannot read gives no values", "---\nname: First\nname: Second\n---\nB\n",
         "---\nname: fallback\ndescription: \n---\nB\n"},

        // Line ends and the body.
        {"CRLF line ends", "---\r\nname: Crlf Agent\r\ndescription: Uses CRLF\r\n---\r\nBody line\r\n\r\nSecond\r\n",
         "---\nname: crlf-agent\ndescription: Uses CRLF\n---\nBody line\n\nSecond\n"},
        {"lone carriage return stays in the body", "---\nname: A\ndescription: x\n---\nb\rc\n",
         "---\nname: a\ndescription: x\n---\nb\rc\n"},
        {"bare fences in the body stay", "---\nname: Rule\ndescription: R\n---\nA\n---\nB\n--- \nC\n***\n---\n",
         "---\nname: rule\ndescription: R\n---\nA\n---\nB\n--- \nC\n***\n---\n"},
        {"only blank lines after the fence", "---\nname: A\ndescription: d\n---\n\n\n\n",
         "---\nname: a\ndescription: d\n---\n\n"},
        {"body without a final line feed", "---\nname: A\ndescription: d\n---\nlast",
         "---\nname: a\ndescription: d\n---\nlast\n"},

        // Values as the YAML reader reads them.
        {"quoted values lose their quotes", "---\nname: \"Quoted Name\"\ndescription: 'It''s'\n---\nx",
         "---\nname: quoted-name\ndescription: It's\n---\nx\n"},
        {"a colon without a space makes no key", "---\nname:NoSpace\ndescription:  two spaces\n---\n",
         "---\nname: fallback\ndescription: \n---\n\n"},
        {"continued plain description is folded", "---\nname: A\ndescription: first\n  continued\n---\nB\n",
         "---\nname: a\ndescription: first continued\n---\nB\n"},
        {"blanks around plain values and comments are not values",
         "---\nname: Spaced  \ndescription: ends with blanks   # note\n---\nB  \n",
         "---\nname: spaced\ndescription: ends with blanks\n---\nB  \n"},
        {"a null description is empty", "---\nname: A\ndescription: ~\n---\n", "---\nname: a\ndescription: \n---\n\n"},
        {"a quoted empty description stays a text", "---\nname: A\ndescription: ''\n---\n",
         "---\nname: a\ndescription: \"\"\n---\n\n"},
        {"a plain number stands for itself", "---\nname: A\ndescription: 007\n---\n",
         "---\nname: a\ndescription: 007\n---\n\n"},
        {"a quoted number or boolean stays quoted", "---\nname: A\ndescription: \"007\"\n---\n",
         "---\nname: a\ndescription: \"007\"\n---\n\n"},
        {"a lone carriage return in a value is escaped", "---\nname: A\ndescription: \"x\\ry\"\n---\n",
         "---\nname: a\ndescription: \"x\\ry\"\n---\n\n"},

        // A name without a slug gives way to the catalog slug ("fallback").
        {"a name without ASCII letters or digits", "---\nname: \xE4\xBB\xA3\xE7\xA0\x81\ndescription: d\n---\n",
         "---\nname: fallback\ndescription: d\n---\n\n"},
        {"no name at all", "---\ndescription: d\n---\n", "---\nname: fallback\ndescription: d\n---\n\n"},
    };
    for (const Case& item : cases) {
        // The third argument is the catalog slug. It shows up just where the name yields no slug,
        // so "fallback" in an expected text means that the name was missing, unreadable or without
        // ASCII letters and digits.
        auto result = render_source(item.source, "geminiCli", "fallback");
        ASSERT_TRUE(result) << item.what;
        EXPECT_EQ(result->text, item.expected) << item.what;
    }
}

TEST(Render, IdentityKeepsTheSourceByteForByte)
{
    // The s suffix on the last text matters: it takes the length from the literal, so the bytes
    // after the NUL belong to the source. Built from a plain char pointer, the string would end at
    // "nul" and the case would test nothing special. The other texts hold what the remaining
    // formats would change: a byte-order mark, CRLF line ends, extra blank lines and a missing
    // frontmatter.
    const std::vector<std::string> sources = {
        "\xEF\xBB\xBF---\r\nname: Bom\r\n---\r\nBody\r\n\r\n",
        "no frontmatter\n---\n",
        "---\nname: A\n---\nA\n---\nB\n\n\n",
        ""s,
        "nul\0inside"s,
    };
    for (const std::string& source : sources) {
        auto result = render_source(source, "claudeCode");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, source);
        EXPECT_EQ(result->hash, sha256_hex(source));
    }
}

TEST(Render, NoFormatOtherThanIdentityKeepsCarriageReturnsBeforeLineFeeds)
{
    // CRLF stands after the fences, the values, the blank line and the body lines, so a format
    // that strips it in one place but not in another is caught.
    const std::string source = "---\r\nname: Crlf\r\ndescription: d\r\ntools: a\r\ncolor: red\r\n---\r\n\r\nx\r\ny\r\n";
    for (const char* tool : {"geminiCli", "qwen", "osaurus", "cursor", "opencode", "codex"}) {
        const std::string text = rendered(source, tool);
        EXPECT_EQ(text.find("\r\n"), std::string::npos) << tool;
        // The raw search above cannot see a carriage return that was escaped on the way out. In
        // the Codex string a surviving one would appear as a backslash and the letter r, which is
        // what this line looks for.
        EXPECT_EQ(text.find("\\r"), std::string::npos) << tool;
    }
}

TEST(Render, QwenFormatWithAnEmptyToolsValueMatchesGemini)
{
    // A key with nothing after it is a YAML null. It must leave out the whole tools line instead
    // of writing an empty one, and the output is then the same as Gemini's, which has no tools
    // line in any case.
    const std::string with_empty = "---\nname: A\ndescription: d\ntools: \n---\nB\n";
    EXPECT_EQ(rendered(with_empty, "qwen"), rendered(with_empty, "geminiCli"));
    const std::string without = "---\nname: A\ndescription: d\n---\nB\n";
    EXPECT_EQ(rendered(without, "qwen"), rendered(without, "geminiCli"));
    // Blanks around the value are not part of it: "tools:  Read " is written as "tools: Read".
    EXPECT_EQ(rendered("---\nname: A\ndescription: d\ntools:  Read \n---\nB\n", "qwen"),
              "---\nname: a\ndescription: d\ntools: Read\n---\nB\n");
    // A null is no value; a list keeps its source text.
    EXPECT_EQ(rendered("---\nname: A\ndescription: d\ntools: ~\n---\nB\n", "qwen"), rendered(without, "geminiCli"));
    // The list is written back in its bracketed source form. It is not turned into the
    // comma-separated text that a plain value would have.
    EXPECT_EQ(rendered("---\nname: A\ndescription: d\ntools: [Read, Grep]\n---\nB\n", "qwen"),
              "---\nname: a\ndescription: d\ntools: [Read, Grep]\n---\nB\n");
}

TEST(Render, OpencodeColours)
{
    struct Case {
        std::string input;
        const char* expected;
    };
    // Input is trimmed and compared without regard to case, first as a colour name, then as six
    // hex digits with at most one "#", which come out in upper case: "#a1B2c3" gives "#A1B2C3".
    // Anything else gives the grey "#6B7280", such as five or seven digits, a "g" among the
    // digits, or quotes, which the function does not strip. The no-break space case is split into
    // several literals because "b" is a hex digit, and "\xA0blue" would read it as part of the
    // escape.
    const std::vector<Case> cases = {
        {"blue", "#3498DB"},
        {"BLUE", "#3498DB"},
        {"  Blue\t", "#3498DB"},
        {"\xC2\xA0"
         "blue"
         "\xE2\x80\x83",
         "#3498DB"}, // no-break space and em space are white space
        {"red", "#E74C3C"},
        {"amber", "#F59E0B"},
        {"green", "#2ECC71"},
        {"purple", "#9B59B6"},
        {"orange", "#F39C12"},
        {"cyan", "#00FFFF"},
        {"indigo", "#6366F1"},
        {"teal", "#008080"},
        {"violet", "#8B5CF6"},
        {"pink", "#E84393"},
        {"yellow", "#EAB308"},
        {"gold", "#EAB308"},
        {"fuchsia", "#D946EF"},
        {"rose", "#F43F5E"},
        {"neon-cyan", "#06B6D4"},
        {"lime", "#84CC16"},
        {"neon-green", "#10B981"},
        {"gray", "#6B7280"},
        {"Metallic-Blue", "#3B82F6"},
        {"abcdef", "#ABCDEF"},
        {"#a1B2c3", "#A1B2C3"},
        {" #00ff7f ", "#00FF7F"},
        // Fallbacks.
        {"", "#6B7280"},
        {"#abcde", "#6B7280"},
        {"abcdeg", "#6B7280"},
        {"##abcdef", "#6B7280"},
        {"#abcdef0", "#6B7280"},
        {"'blue'", "#6B7280"},
        {"grey", "#6B7280"},
        {"bl ue", "#6B7280"},
    };
    for (const Case& item : cases)
        EXPECT_EQ(opencode_color(item.input), item.expected) << "'" << item.input << "'";

    // Through the renderer: an absent colour falls back, the value is trimmed.
    EXPECT_NE(rendered("---\nname: A\ndescription: d\n---\n", "opencode").find("color: '#6B7280'\n"),
              std::string::npos);
    // The value is quoted in the output because a "#" after a blank starts a comment in YAML, and
    // an unquoted colour would be read back as null.
    EXPECT_NE(rendered("---\nname: A\ncolor:   Red  \n---\n", "opencode").find("color: '#E74C3C'\n"),
              std::string::npos);
}

TEST(Render, TomlEscapes)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"\x1b", "\\u001B"},
        {"\x7f", "\\u007F"},
        {"\x01\x1f"s, "\\u0001\\u001F"},
        {"nul\0"s, "nul\\u0000"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
        {"' single", "' single"},
    };
    for (const Case& item : cases)
        EXPECT_EQ(toml_escape(item.input), item.expected);

    // Name, description and body each pass through the escaping. The two body lines become one
    // TOML line joined by \n, the tab before "line two" becomes \t, and the single backslash is
    // doubled. The quotes inside the plain YAML name are ordinary characters there and need
    // escaping only in the output.
    EXPECT_EQ(
        rendered("---\nname: Say \"hi\"\ndescription: tab\there\n---\nline \\ one\n\tline two\n", "codex"),
        "name = \"Say \\\"hi\\\"\"\ndescription = \"tab\\there\"\ndeveloper_instructions = \"line \\\\ one\\n\\tline "
        "two\"\n");
}

// Slugs are checked through the Gemini name line. ASCII letters are lowered, each run of other
// bytes becomes one hyphen, and hyphens at the ends go: in the accented name the two bytes of the
// first accented letter and the blank after it together give the one hyphen in "caf-cr".
TEST(Render, SlugsOfNames)
{
    // A name and the slug the slug formats make of it.
    const std::pair<const char*, const char*> cases[] = {
        {"Claude Code", "claude-code"},
        {"  --Hello,   World!-- ", "hello-world"},
        {"ABC123", "abc123"},
        {"Caf\xC3\xA9 Cr\xC3\xA8me 2", "caf-cr-me-2"},
        {"\"Quoted\"", "quoted"},
        {"a__b..c", "a-b-c"},
        {"!!!", ""},
    };
    for (const auto& [name, slug] : cases) {
        // No catalog slug is passed here, so a name without letters or digits comes out as an
        // empty name and not as a fallback.
        EXPECT_EQ(rendered("---\nname: "s + name + "\n---\n", "geminiCli"),
                  "---\nname: "s + slug + "\ndescription: \n---\n\n")
            << name;
    }
}

// Three rules are covered. Tools that get the source unchanged keep the catalog slug, Codex uses
// the slug of the name in the frontmatter, and the skill tools put "duzoza-" before that slug. An
// unknown tool is no error at this step: it gets the slug of the name, and the refusal is left to
// the render.
TEST(Render, OutputSlugFollowsTheToolsNamingRule)
{
    const std::string source = "---\nname: Code Reviewer\n---\n";
    EXPECT_EQ(output_slug("engineering-code-reviewer", source, "claudeCode"), "engineering-code-reviewer");
    EXPECT_EQ(output_slug("engineering-code-reviewer", source, "copilot"), "engineering-code-reviewer");
    EXPECT_EQ(output_slug("engineering-code-reviewer", source, "codex"), "code-reviewer");
    EXPECT_EQ(output_slug("engineering-code-reviewer", source, "osaurus"), "duzoza-code-reviewer");
    EXPECT_EQ(output_slug("engineering-code-reviewer", source, "antigravity"), "duzoza-code-reviewer");
    EXPECT_EQ(output_slug("engineering-code-reviewer", source, "notATool"), "code-reviewer");
}

TEST(Render, RefusedToolsNameTheirKebab)
{
    struct Case {
        const char* tool;
        const char* message;
    };
    // The message quotes the tool id as the caller gave it. Ids are matched exactly, so
    // "claude-code" is refused although "claudeCode" renders. An id that is not a tool at all gets
    // the same wording as a known tool whose format is not rendered.
    const std::vector<Case> cases = {
        {"aider", "tool 'aider' is not supported for install yet (multi-file format)"},
        {"kimi", "tool 'kimi' is not supported for install yet (multi-file format)"},
        {"openclaw", "tool 'openclaw' is not supported for install yet (multi-file format)"},
        {"windsurf", "tool 'windsurf' is not supported for install yet (multi-file format)"},
        {"hermes", "tool 'hermes' is not supported for install yet (multi-file format)"},
        {"fooTool", "tool 'fooTool' is not supported for install yet (multi-file format)"},
        {"claude-code", "tool 'claude-code' is not supported for install yet (multi-file format)"},
    };
    for (const Case& item : cases) {
        auto result = render_source(k_reviewer, item.tool);
        ASSERT_FALSE(result) << item.tool;
        // Callers can tell this refusal from a failed field check by its kind: Io here,
        // InvalidArgument from check_installable.
        EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
        EXPECT_EQ(result.error().message(), item.message);
    }
    // Of the agent record only the slug counts, and only for a name without one.
    auto with_agent = render_with_hash(Agent{}, k_reviewer, "codex");
    ASSERT_TRUE(with_agent);
    // The record is default-constructed, yet the text equals a render without one, so name,
    // description and body must come from the source.
    EXPECT_EQ(with_agent->text, rendered(k_reviewer, "codex"));
}

// Texts of one agent, each lacking or bending what some tool requires.
namespace helper {

const std::string complete = "---\nname: Helper\ndescription: Helps\n---\nBody\n";
const std::string no_description = "---\nname: Helper\n---\nBody\n";
// Quoted blanks are a real YAML text and not a null, so this source tests that a description of
// white space counts as missing.
const std::string blank_description = "---\nname: Helper\ndescription: '  '\n---\nBody\n";
// The name is present but has no ASCII letter or digit. It is enough for a tool that uses the name
// itself, while a slug format needs the catalog slug.
const std::string cjk_name = "---\nname: \xE4\xBB\xA3\xE7\xA0\x81\ndescription: Helps\n---\nBody\n";
const std::string no_name = "---\ndescription: Helps\n---\nHelps with the work.\n";
// Read leniently: a name and a description, though not YAML.
const std::string lenient = "---\nname: [Helper\ndescription: Helps: a lot\n---\nBody\n";
// Neither way gives a description.
const std::string unreadable = "---\nname: [Helper\n---\nBody\n";
const std::string colon_name = "---\nname: \"plugin:helper\"\ndescription: Helps\n---\nBody\n";
// Qwen Code's least system prompt is 10 characters, trimmed, counted in
// UTF-16 code units: nine letters are too few, an emoji counts two.
const std::string nine = "---\nname: Helper\ndescription: Helps\n---\n\n  Too short  \n\n";
// The body is exactly ten characters once the line feed is trimmed, counting the blank and the
// exclamation mark, so it sits on the limit and must pass.
const std::string ten = "---\nname: Helper\ndescription: Helps\n---\nTen chars!\n";

// A body of `count` emoji and a line end.
std::string emoji_body(int count)
{
    std::string text = "---\nname: Helper\ndescription: Helps\n---\n";
    // One emoji is four bytes in UTF-8, two UTF-16 units and one code point, so the count used
    // decides the outcome. Four of them are 8 units and refused, though they are 16 bytes; five
    // are 10 units and accepted, though they are 5 code points.
    for (int i = 0; i < count; ++i)
        text += "\xF0\x9F\x98\x80";
    return text + "\n";
}
const std::string four_emoji = emoji_body(4);
const std::string five_emoji = emoji_body(5);

} // namespace helper

TEST(Render, InstallableOnlyWithTheFieldsTheToolRequires)
{
    using namespace helper;
    Agent agent;
    // The slug is the one field set, because it appears in the messages. Name and description stay
    // empty in the record, and the complete source still passes for Codex, which shows that the
    // check takes them from the source text.
    agent.slug = "testing-helper";
    const std::string short_prompt = "cannot install agent 'testing-helper' for Qwen Code: its body has fewer than 10 "
                                     "characters, and Qwen Code loads no agent with a shorter "
                                     "system prompt";
    struct Case {
        // A reference is enough because the sources are constants at namespace scope and outlive
        // the table. A temporary string here would dangle.
        const std::string& source;
        const char* tool;
        std::string message; // empty: installable
        bool message_is_prefix = false; // the reader's own words follow
    };
    const std::string refused = "cannot install agent 'testing-helper' for ";
    // The same source meets several tools so that each rule is tied to the tool that sets it.
    // Cursor accepts a missing description but refuses a frontmatter that cannot be read, while
    // Claude Code, which gets the source as it is, accepts both. The nine-character body stops
    // Qwen Code and none of the other tools tried with it.
    const std::vector<Case> cases = {
        // A description is required by four tools; the others take the agent.
        {complete, "codex", ""},
        {no_description, "codex", refused + "Codex: it has no description, which Codex requires"},
        {blank_description, "geminiCli", refused + "Gemini CLI: it has no description, which Gemini CLI requires"},
        {no_description, "qwen", refused + "Qwen Code: it has no description, which Qwen Code requires"},
        {no_description, "opencode", refused + "opencode: it has no description, which opencode requires"},
        {no_description, "cursor", ""},
        {no_description, "osaurus", ""},
        {no_description, "claudeCode", ""},
        // A name: the slug formats fall back to the catalog slug, Codex uses
        // the name itself.
        {cjk_name, "geminiCli", ""},
        {no_name, "qwen", ""},
        {cjk_name, "codex", ""},
        {no_name, "codex", refused + "Codex: it has no name, which Codex requires"},
        {no_name, "opencode", ""},
        // A frontmatter the catalog cannot read loses every value.
        {unreadable, "cursor", refused + "Cursor: its frontmatter cannot be read (", true},
        {unreadable, "claudeCode", ""},
        {lenient, "cursor", ""},
        {lenient, "codex", ""},
        // Claude Code takes the name as the id and ignores one with a colon.
        {colon_name, "claudeCode",
         refused + "Claude Code: its name holds \":\", which Claude Code does not accept in an agent's name"},
        {colon_name, "copilot", ""},
        {colon_name, "codex", ""},
        {nine, "qwen", short_prompt},
        {four_emoji, "qwen", short_prompt},
        {ten, "qwen", ""},
        {five_emoji, "qwen", ""},
        {nine, "geminiCli", ""},
        {nine, "claudeCode", ""},
        {nine, "codex", ""},
        // Tools we do not render are left to the render's own refusal.
        {no_description, "aider", ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.tool) + ": " + item.source);
        auto checked = check_installable(agent, item.source, item.tool);
        if (item.message.empty()) {
            // The error is touched only when the expectation fails, since the macro evaluates what
            // is streamed into it on failure alone. Reading it from a successful result would be
            // invalid.
            EXPECT_TRUE(checked) << checked.error().message();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind(), AppError::Kind::InvalidArgument);
        if (item.message_is_prefix)
            EXPECT_TRUE(checked.error().message().starts_with(item.message)) << checked.error().message();
        else
            EXPECT_EQ(checked.error().message(), item.message);
    }
}

// Qwen Code takes an agent's id from its name line and refuses one over 50
// characters and "default", its own agent's.
// The reason from the catalog's values says what check_installable says of
// the source, for the body rule too.
TEST(Render, RefusalFromTheCatalogValuesMatchesTheCheckOfTheSource)
{
    // Unlike the test above, the record carries the name and description, because install_refusal
    // gets no source and has to judge by these values and the body passed to it.
    Agent agent;
    agent.slug = "helper";
    agent.name = "Helper";
    agent.description = "Helps";
    struct Case {
        const char* body;
        bool refused;
    };
    // The second body is nine characters after trimming and stays below the limit of ten; the
    // third is exactly ten. The empty body is refused like a short one.
    const Case cases[] = {{"Body", true}, {"\n  Too short \n", true}, {"Ten chars!", false}, {"", true}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.body);
        // The two checks answer in opposite senses: install_refusal returns a reason when the
        // agent is refused and nothing when it may be installed, while check_installable is true
        // on success.
        const auto reason = install_refusal(agent, item.body, "qwen");
        EXPECT_EQ(reason.has_value(), item.refused);
        auto checked =
            check_installable(agent, "---\nname: Helper\ndescription: Helps\n---\n" + std::string(item.body), "qwen");
        EXPECT_EQ(!checked, item.refused);
        if (reason && !checked) {
            // The reason is the bare part of the message. check_installable puts the agent's slug
            // and the tool's label before it, so both ways must agree word for word after that
            // prefix.
            EXPECT_EQ(checked.error().message(), "cannot install agent 'helper' for Qwen Code: " + *reason);
        }
        // The minimum length belongs to Qwen Code, so even the empty body gives no reason for
        // Gemini.
        EXPECT_FALSE(install_refusal(agent, item.body, "geminiCli"));
    }
}

// A tool whose format we do not render (the registry lists it, or names a
// format nobody here knows) is refused by the render alone, with the
// not-supported error, and passes both installability checks; the same
// agent is refused by a tool we render.
TEST(Render, AFormatWeDoNotRenderIsRefusedOnlyByTheRender)
{
    Agent agent;
    agent.slug = "bare";
    // The source has neither a name nor a description, and the record has only a slug, so both
    // checks have something to object to. The two Codex assertions prove that first; without them,
    // the passes in the loop could come from an agent that nothing refuses.
    const std::string source = "---\ncolor: red\n---\n";
    ASSERT_FALSE(check_installable(agent, source, "codex"));
    ASSERT_TRUE(install_refusal(agent, "", "codex"));
    for (const char* tool : {"aider", "kimi", "openclaw", "windsurf", "hermes", "notATool"}) {
        SCOPED_TRACE(tool);
        auto result = render_source(source, tool);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
        EXPECT_TRUE(result.error().message().ends_with("is not supported for install yet (multi-file format)"));
        // A pass here does not promise that the render succeeds. It leaves the unsupported tool to
        // render_source, so the user sees the not-supported error and not a complaint about a
        // missing field.
        EXPECT_TRUE(check_installable(agent, source, tool));
        EXPECT_FALSE(install_refusal(agent, "", tool));
    }
}

TEST(Render, QwenNamesAreOnesQwenCodeTakes)
{
    // Renders a source with the given name and cuts the value out of its first "name: " line; the
    // 6 is the length of that key with its colon and blank. The frontmatter comes first in the
    // output, so the body cannot supply the match.
    const auto name_line = [](const std::string& name, const char* tool = "qwen") {
        auto rendered = render_source("---\nname: " + name + "\ndescription: d\n---\nBody\n", tool);
        EXPECT_TRUE(rendered);
        const std::string& text = rendered->text;
        const std::size_t start = text.find("name: ") + 6;
        return text.substr(start, text.find('\n', start) - start);
    };
    // Fifty characters is the longest id taken as it is, so this name must come through without
    // being shortened.
    const std::string fifty(50, 'a');
    EXPECT_EQ(name_line(fifty), fifty);
    // The reserved id is compared as a whole: a slug that merely begins with "default" is left
    // alone.
    EXPECT_EQ(name_line("Default Agent"), "default-agent");

    // The plain slug of this name has 60 characters, ten too many for Qwen Code.
    const std::string long_name = "Senior Backend Architecture and Distributed Systems Reviewer";
    const std::string shortened = name_line(long_name);
    EXPECT_LE(shortened.size(), 50u);
    // The first 41 characters of the slug are kept, which leaves at most nine for an ending that
    // tells long names apart.
    EXPECT_TRUE(shortened.starts_with("senior-backend-architecture-and-distribut")) << shortened;
    EXPECT_EQ(shortened, name_line(long_name)); // the same name, the same id
    // Two names that begin alike stay apart.
    EXPECT_NE(name_line(long_name + " Two"), shortened);
    // These names are 51 characters long and differ in the last one. A plain cut at 50 would give
    // both the same id, so the shortened id has to depend on the whole name.
    EXPECT_NE(name_line(fifty + "b"), name_line(fifty + "c"));
    // Both spellings of "default" are listed because slugs are lower case, so either one would end
    // up as the reserved id. The long names cover the other way an id gets replaced.
    for (const std::string& name : {long_name, fifty + "b", std::string("Default"), std::string("default")}) {
        SCOPED_TRACE(name);
        const std::string id = name_line(name);
        EXPECT_LE(id.size(), 50u);
        EXPECT_NE(id, "default");
        // Making a slug of the id again changes nothing, so the shortened or replaced id has no
        // upper case, no doubled hyphen and no hyphen at its ends.
        EXPECT_EQ(slugify(id), id); // still a slug
    }
    // The file name and the other tools are unchanged.
    EXPECT_EQ(name_line(long_name, "geminiCli"), slugify(long_name));
}

TEST(Render, DestinationsPerScope)
{
    const std::filesystem::path base = "/home/u";
    const std::filesystem::path project = "/srv/p";
    struct Case {
        const char* tool;
        bool for_project;
        // Paths are compared as an ordered list, so a tool with several files must name them in
        // this order.
        std::vector<std::filesystem::path> expected;
    };
    // A tool may use different folders per scope: opencode writes below .config/opencode in the
    // home directory but below .opencode in a project. Copilot has two files in the home directory
    // and one in a project. The skill tools give each slug a folder with a fixed file name in it.
    // Paths do not depend on the render: aider and kimi have destinations although render_source
    // refuses them.
    const std::vector<Case> cases = {
        {"copilot", false, {"/home/u/.copilot/agents/rev.md", "/home/u/.github/agents/rev.md"}},
        {"copilot", true, {"/srv/p/.github/agents/rev.md"}},
        {"claudeCode", false, {"/home/u/.claude/agents/rev.md"}},
        {"codex", true, {"/srv/p/.codex/agents/rev.toml"}},
        {"cursor", true, {"/srv/p/.cursor/rules/rev.mdc"}},
        {"opencode", false, {"/home/u/.config/opencode/agents/rev.md"}},
        {"opencode", true, {"/srv/p/.opencode/agents/rev.md"}},
        {"osaurus", false, {"/home/u/.osaurus/skills/rev/SKILL.md"}},
        {"antigravity", true, {"/srv/p/.agents/skills/rev/SKILL.md"}},
        // A template without "{slug}" names one shared file.
        {"aider", true, {"/srv/p/CONVENTIONS.md"}},
        {"kimi", false, {"/home/u/.config/kimi/agents/rev/agent.yaml", "/home/u/.config/kimi/agents/rev/system.md"}},
    };
    for (const Case& item : cases) {
        // An absent project asks for the paths in the home directory; a given one moves them below
        // the project, and the base then no longer appears in the result.
        auto paths = dests(item.tool, "rev", base, item.for_project ? std::optional(project) : std::nullopt);
        ASSERT_TRUE(paths) << item.tool << ": " << paths.error().message();
        EXPECT_EQ(*paths, item.expected) << item.tool;
    }
}

TEST(Render, DestinationsRefused)
{
    struct Case {
        const char* tool;
        bool for_project;
        const char* message; // nullptr: any Io message
    };
    // Scope is checked in both directions: the first three tools need a project and get none,
    // while osaurus and hermes are given one and have no place for it. An unknown tool fails with
    // the same text as in the render.
    const std::vector<Case> cases = {
        {"cursor", false, "tool 'cursor' is project-scoped; a project path is required"},
        {"aider", false, "tool 'aider' is project-scoped; a project path is required"},
        {"windsurf", false, "tool 'windsurf' is project-scoped; a project path is required"},
        {"osaurus", true, nullptr},
        {"hermes", true, nullptr},
        {"nope", false, "tool 'nope' is not supported for install yet (multi-file format)"},
    };
    for (const Case& item : cases) {
        auto paths = dests(item.tool, "rev", "/home/u",
                           item.for_project ? std::optional<std::filesystem::path>("/p") : std::nullopt);
        ASSERT_FALSE(paths) << item.tool;
        EXPECT_EQ(paths.error().kind(), AppError::Kind::Io);
        if (item.message) {
            EXPECT_EQ(paths.error().message(), item.message);
        }
    }
}

TEST(Render, UnsafeSlugsAreRefusedBeforeAnyPathIsBuilt)
{
    // A slug becomes part of a path, so it must be a single plain file name. With the skill
    // layout, ".." would turn skills/rev/SKILL.md into skills/../SKILL.md, outside the folder
    // meant for the agent, and a slash would add folders. The s suffix keeps the NUL inside the
    // last slug instead of ending it at "a".
    for (const std::string& slug : {""s, "."s, ".."s, "a/b"s, "../x"s, "/abs"s, "a\0b"s}) {
        auto paths = dests("claudeCode", slug, "/home/u", std::nullopt);
        ASSERT_FALSE(paths) << slug;
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(paths.error().message().rfind("invalid agent slug: ", 0), 0u) << paths.error().message();
    }
    EXPECT_EQ(dests("claudeCode", "..", "/home/u", std::nullopt).error().message(), "invalid agent slug: ..");
    // Dots inside a slug are harmless.
    EXPECT_TRUE(dests("claudeCode", "a..b", "/home/u", std::nullopt));
    // A leading dot makes a hidden file on Unix but does not leave the folder, so it is accepted.
    EXPECT_TRUE(dests("claudeCode", ".hidden", "/home/u", std::nullopt));
    // A shared file does not take the slug, so the slug is not looked at.
    EXPECT_TRUE(dests("aider", "", "/home/u", std::filesystem::path("/p")));
}

TEST(Render, Labels)
{
    EXPECT_EQ(label("claudeCode"), "Claude Code");
    EXPECT_EQ(label("copilot"), "GitHub Copilot");
    // A tool without a label is shown by its own id, so a message can still name it; the empty id
    // stays empty.
    EXPECT_EQ(label("notATool"), "notATool");
    EXPECT_EQ(label(""), "");
}

// The name each tool goes by in a file rendered for it: the one the file
// carries, so two renders name one agent for a tool exactly when their
// names are equal; the files of a tool that knows agents by their files
// name nothing.
TEST(Render, NameInFileIsTheNameTheToolGoesBy)
{
    // The same name as in k_reviewer, but in quotes and with another description and body. The
    // name read back must be equal, since neither the quoting nor the other text makes it a
    // different agent.
    const std::string quoted = "---\nname: \"Code Reviewer\"\ndescription: Reviews code\n---\nBody of the agent.\n";
    const std::string renamed = "---\nname: Test Reviewer\ndescription: Reviews code\n---\nBody of the agent.\n";
    struct Case {
        const char* tool;
        // No value means that the tool does not know the agent by a name in the file, as with
        // Cursor, whose rendered file has no name line.
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"claudeCode", "Code Reviewer"},     {"copilot", "Code Reviewer"},   {"codex", "Code Reviewer"},
        {"opencode", "Code Reviewer"},       {"geminiCli", "code-reviewer"}, {"qwen", "code-reviewer"},
        {"osaurus", "duzoza-code-reviewer"}, {"cursor", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // The name is read from the rendered file and not from the source, so the expected value
        // has the form each format writes: a slug for Gemini and Qwen, a prefixed slug for
        // osaurus.
        EXPECT_EQ(name_in_file(rendered(k_reviewer, c.tool), c.tool), c.name);
        // Written another way, the same name is the same agent for the tool;
        // another name is another agent.
        if (c.name) {
            EXPECT_EQ(name_in_file(rendered(quoted, c.tool), c.tool), c.name);
            EXPECT_NE(name_in_file(rendered(renamed, c.tool), c.tool), c.name);
        }
    }
    EXPECT_EQ(name_in_file(k_reviewer, "aider"), std::nullopt);
    // A file that names nothing, or not in the form the renderer writes.
    EXPECT_EQ(name_in_file("---\nname: \"  \"\ndescription: x\n---\nBody.\n", "claudeCode"), std::nullopt);
    EXPECT_EQ(name_in_file("no frontmatter at all\n", "claudeCode"), std::nullopt);
    // For Codex the name is looked for where the renderer puts it, on the first line. The same key
    // further down is not taken.
    EXPECT_EQ(name_in_file("description = \"x\"\nname = \"Code Reviewer\"\n", "codex"), std::nullopt);
    // The TOML escapes are returned as they stand in the file. Comparing two names still works,
    // because the renderer escapes equal names alike.
    EXPECT_EQ(name_in_file("name = \"Code \\\"Reviewer\\\"\"\n", "codex"), "Code \\\"Reviewer\\\"");
}

} // namespace
} // namespace duzoza::render
