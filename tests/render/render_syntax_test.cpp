// Our output read back by real parsers of each syntax: a tool reads these
// files with its own YAML or TOML reader, so what we write must mean what the
// catalog shows for the agent, whatever way its source wrote the values.
#include "render/render.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corpus/parse.hpp"
#include "process/process.hpp"
#include "records/records.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace duzoza::render {
namespace {

// Feeds sample agent texts through the catalog's parser and the renderer, then parses each
// rendered file and compares the result with what the catalog read. The parsed Agent is both the
// renderer's input and the source of the expected values, so a sample the catalog misreads is
// rendered and checked with the same misreading. YAML output goes through split() and yaml-cpp, or
// in one batch through an external Python script; Codex output goes through toml++. The tests on
// Qwen's tools line start from render_source instead and compare text. The sample lists are
// constant and shared, so a new entry reaches each test that loops over its list.
constexpr const char* k_slug = "the-catalog-slug";

// One agent file and the label that SCOPED_TRACE or a failure message shows for it. The source is
// an owning string because some samples are built by concatenation, such as a key of 1,024
// repeated letters, while the label stays a plain literal.
struct Sample {
    const char* what;
    std::string source;
};

// Sources whose values a tool must receive as the catalog reads them.
const std::vector<Sample> k_samples = {
    {"plain", "---\nname: Code Reviewer\ndescription: Reviews code for bugs\ncolor: blue\ntools: Read\n---\n"
              "\n# Reviewer\n\nBe thorough.\n"},
    {"unicode", "---\nname: Caf\xC3\xA9 Helper\ndescription: Helps with caf\xC3\xA9s \xE2\x98\x95\ncolor: '#a1b2c3'\n"
                "---\nUse \xE2\x9C\x93 marks.\n"},
    {"digits and punctuation", "---\nname: Agent 007 (beta)\ndescription: Does things, carefully\n---\nStep 1.\n"},
    {"byte-order mark", "\xEF\xBB\xBF---\nname: Bom Agent\ndescription: Starts with a mark\n---\nBody\n"},
    {"quoted values with quotes and backslashes",
     "---\nname: \"Data \\\"Wrangler\\\" \\\\ Pro\"\ndescription: 'Say \"hi\" to C:\\path, it''s fine'\n"
     "tools: \"Read, Grep\"\n---\nBody\n"},
    {"folded block description", "---\nname: Folder\ndescription: >-\n  Folded across\n  two lines\n---\nBody\n"},
    {"literal block description",
     "---\nname: Literal\ndescription: |\n  Line one\n    indented \"two\"\n  Line three\n---\nBody\n"},
    {"bare fence lines in the body", "---\nname: Rule Keeper\ndescription: Keeps rules\n---\nIntro\n---\nMiddle\n"
                                     "---\n\n--- \n"},
    {"CJK-only name",
     "---\nname: \xE4\xBB\xA3\xE7\xA0\x81\xE5\xAE\xA1\xE6\x9F\xA5\xE5\x91\x98\ndescription: \xE5\xAE\xA1\xE6\x9F\xA5\n"
     "---\nBody\n"},
    {"colon-space and hash", "---\nname: \"Reviewer: #1\"\ndescription: 'Checks: style # and more'\n---\nBody\n"},
    {"leading dash, ampersand and asterisk",
     "---\nname: '- Lead'\ndescription: \"&anchor and *alias* # not comments\"\ntools: '*'\n---\nBody\n"},
    {"leading hash, ampersand, asterisk", "---\nname: '#hash'\ndescription: '*starts with a star'\n---\nBody\n"},
    {"values a reader would take for something else",
     "---\nname: 'true'\ndescription: \"007\"\ncolor: \"#3B82F6\"\n---\nBody\n"},
    {"separators and control characters",
     "---\nname: \"Tab\\tName\"\ndescription: \"line\\u2028sep\\u0085nel\\ttab\\x1bend\\ufeff\"\n---\nBody\n"},
    {"trailing blanks inside quotes", "---\nname: ' Spaced '\ndescription: \"ends with blanks   \"\n---\nBody\n"},
    {"a key of 1,024 characters, as long as YAML takes",
     "---\nname: Long Enough\ndescription: d\n" + std::string(1024, 'k') + ": v\n---\nBody\n"},
};

// Parses a sample under the fixed slug and hands back the catalog's view of it. The outcome is a
// variant, so get_if gives null when the sample was refused. A function that returns a value
// cannot use gtest's ASSERT macros, so a refusal is recorded as a failure and an empty agent is
// returned; the caller then runs on and may report follow-up failures of its own.
corpus::ParsedAgent catalog_reading(const std::string& source)
{
    auto outcome = corpus::parse_agent(k_slug, "testing", source);
    auto* parsed = std::get_if<corpus::ParsedAgent>(&outcome);
    EXPECT_NE(parsed, nullptr) << "the catalog does not take the sample";
    return parsed ? *parsed : corpus::ParsedAgent{};
}

// The body a render carries: the catalog's body with CR LF line ends made LF
// and without its final line feeds.
std::string expected_body(const Agent& agent)
{
    std::string body;
    for (std::size_t at = 0; at < agent.body.size(); ++at) {
        // Only a carriage return directly before a line feed is dropped; a lone one stays in the
        // body. The bound on at + 1 keeps a carriage return at the very end from reading past the
        // text. For example, "one\r\ntwo\r\n" becomes "one\ntwo\n" here and "one\ntwo" after the
        // loop below.
        if (!(agent.body[at] == '\r' && at + 1 < agent.body.size() && agent.body[at + 1] == '\n'))
            body.push_back(agent.body[at]);
    }
    // Removes the whole run of final line feeds, not just one, but leaves blanks and tabs. A body
    // made of line feeds alone ends up empty, which is why emptiness is tested before back().
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    return body;
}

// Splits "---\n<yaml>---\n<body>\n" at the first closing delimiter and parses
// the YAML part.
struct Frontmatter {
    // Stays a null node when split() fails, so a caller's IsMap() check turns false instead of
    // reading values from half a file.
    YAML::Node yaml;
    std::string body;
};

Frontmatter split(const std::string& text)
{
    Frontmatter out;
    EXPECT_TRUE(text.starts_with("---\n")) << text;
    // The search starts at the line feed that ends the opening fence, so an empty block,
    // "---\n---\n", is also found, with close at 3. Taking the first match matters because a body
    // may hold bare fence lines of its own.
    const std::size_t close = text.find("\n---\n", 3);
    if (close == std::string::npos) {
        ADD_FAILURE() << "no closing delimiter: " << text;
        return out;
    }
    try {
        // The length close - 3 takes the YAML from offset 4 up to and including the line feed at
        // close. In "---\na: 1\n---\nB\n" close is 8, so the YAML is the five characters "a: 1\n"
        // and the body starts at close + 5, which is 13.
        out.yaml = YAML::Load(text.substr(4, close - 3));
    } catch (const YAML::Exception& error) {
        ADD_FAILURE() << error.what() << "\n" << text;
        return out;
    }
    out.body = text.substr(close + 5);
    EXPECT_TRUE(out.body.ends_with("\n"));
    // The expectation above does not stop the function, so the body may still be empty here, and
    // pop_back on an empty string is undefined. Just one line feed goes: if the renderer wrote
    // two, the extra one stays and shows up in the body comparison.
    if (!out.body.empty())
        out.body.pop_back();
    return out;
}

// Gives a scalar's text whatever its quoting, so a plain true and a quoted "true" look alike here;
// the strict reader test is the one that tells types apart. A missing key, a null, a list or a
// mapping gives the marker text, which keeps a missing value distinct from an empty one.
std::string text_of(const YAML::Node& node)
{
    // The validity test has to come first: asking a node from a failed lookup in a const map for
    // its type makes yaml-cpp throw.
    return node && node.IsScalar() ? node.Scalar() : std::string("<not a text>");
}

// Renders each sample for six tools and reads the result back twice, with yaml-cpp and with the
// catalog's own parser. After that loop, the fields particular to Qwen, Cursor and OpenCode are
// checked on fresh renders of the same sample.
TEST(RenderSyntax, FrontmatterFormatsReadBackAsTheCatalogsValues)
{
    for (const Sample& sample : k_samples) {
        SCOPED_TRACE(sample.what);
        const corpus::ParsedAgent catalog = catalog_reading(sample.source);
        const Agent& agent = catalog.agent;
        // The expected slug comes from the display name. When slugify leaves nothing of it, the
        // renderer must fall back to the slug the catalog was given, which is the one
        // catalog_reading passed in.
        std::string slug = slugify(agent.name);
        if (slug.empty())
            slug = k_slug;

        struct Format {
            const char* tool;
            std::string name; // empty: no name line
        };
        // Which name each tool is to receive: the bare slug, the slug with a "duzoza-" prefix, the
        // display name unchanged, or no name line at all for Cursor. The other two YAML tests
        // build the same mapping for themselves, so a change of a tool's naming has to be made in
        // all of them.
        const std::vector<Format> formats = {
            {"geminiCli", slug},      {"qwen", slug}, {"osaurus", "duzoza-" + slug}, {"antigravity", "duzoza-" + slug},
            {"opencode", agent.name}, {"cursor", ""},
        };
        for (const Format& format : formats) {
            SCOPED_TRACE(format.tool);
            auto result = render_with_hash(agent, sample.source, format.tool);
            ASSERT_TRUE(result);
            const Frontmatter front = split(result->text);
            ASSERT_TRUE(front.yaml.IsMap()) << result->text;
            if (format.name.empty())
                EXPECT_FALSE(front.yaml["name"]);
            else
                EXPECT_EQ(text_of(front.yaml["name"]), format.name);
            EXPECT_EQ(text_of(front.yaml["description"]), agent.description);
            EXPECT_EQ(front.body, expected_body(agent));
            // The tool reads the same frontmatter as the catalog does.
            auto again = corpus::parse_agent(k_slug, "testing", result->text);
            // Cursor's file has no name line, so the second catalog reading is not judged for it.
            // For the others only the description is compared, because the name written may be a
            // slug and then rightly differs from the agent's display name.
            if (!format.name.empty()) {
                auto* parsed = std::get_if<corpus::ParsedAgent>(&again);
                ASSERT_NE(parsed, nullptr) << result->text;
                EXPECT_EQ(parsed->agent.description, agent.description);
            }
        }

        // Qwen's tools value is not one the catalog keeps; the catalog's
        // reader still gives it.
        const corpus::Frontmatter source_front =
            corpus::read_frontmatter(corpus::split_agent_text(sample.source)->frontmatter).value();
        // Presence has to follow the source in both directions: a sample with a tools key must
        // keep its value, and one without must not gain a tools line.
        const Frontmatter qwen = split(render_with_hash(agent, sample.source, "qwen")->text);
        if (const corpus::FrontmatterValue* tools = source_front.find("tools"))
            EXPECT_EQ(text_of(qwen.yaml["tools"]), tools->text);
        else
            EXPECT_FALSE(qwen.yaml["tools"]);

        const Frontmatter cursor = split(render_with_hash(agent, sample.source, "cursor")->text);
        // The value must be an explicit empty string. A bare "globs:" would load as null, and
        // text_of would then return its marker instead of "".
        EXPECT_EQ(text_of(cursor.yaml["globs"]), "");
        // The conversion throws if the key is missing or is not a boolean, so either case fails
        // the test as well as a value of true does.
        EXPECT_FALSE(cursor.yaml["alwaysApply"].as<bool>());

        const Frontmatter opencode = split(render_with_hash(agent, sample.source, "opencode")->text);
        EXPECT_EQ(text_of(opencode.yaml["mode"]), "subagent");
        // The colour is quoted, so a YAML reader does not take "#" for a comment.
        EXPECT_EQ(text_of(opencode.yaml["color"]), opencode_color(agent.color.value_or("")));
    }
}

// A node's structure and texts on one line, whatever style it was written in.
std::string flow_text(const YAML::Node& node)
{
    YAML::Emitter out;
    out.SetSeqFormat(YAML::Flow);
    out.SetMapFormat(YAML::Flow);
    out << node;
    return out.c_str();
}

// Qwen's tools line: a list the source writes as a block or over several lines
// is written on the one line as a flow list with the same items; a list on one
// line keeps its text.
TEST(RenderSyntax, QwenToolsListsComeOutOnOneLine)
{
    struct Case {
        const char* what;
        const char* tools; // the frontmatter lines of the source
        const char* line; // the output's tools line
    };
    // Quoting in the expected lines keeps the type of each item: '007' and "yes" were texts and
    // stay quoted, so no reader takes them for a number or a boolean, while the plain 7 stays
    // plain. An empty item is written as ~, since nothing between two commas would not be valid in
    // a flow list. A line break inside an item stays an escape, or the list would no longer fit on
    // one line.
    const Case cases[] = {
        {"block list", "tools:\n  - Read\n  - Grep\n", "tools: [Read, Grep]"},
        {"flow list over two lines", "tools: [Read,\n  Grep]\n", "tools: [Read, Grep]"},
        {"items that need quotes",
         "tools:\n  - \"a: b\"\n  - 'x # y'\n  - 'Read, Grep'\n  - '007'\n  - 7\n  - \"yes\"\n  - '[x]'\n  - "
         "\"two\\nlines\"\n",
         "tools: [\"a: b\", \"x # y\", \"Read, Grep\", \"007\", 7, \"yes\", \"[x]\", \"two\\nlines\"]"},
        {"punctuation inside items", "tools:\n  - skill?md*a\n  - Bash(git log:*)\n  - a&b\n",
         "tools: [\"skill?md*a\", \"Bash(git log:*)\", \"a&b\"]"},
        {"block mapping", "tools:\n  read: true\n  write: false\n", "tools: {read: true, write: false}"},
        {"nested, with an empty item", "tools:\n  - [a, b]\n  -\n  - {k: v}\n", "tools: [[a, b], ~, {k: v}]"},
        {"one-line list with a comment", "tools: [Read, Grep]  # two\n", "tools: [Read, Grep]  # two"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string source = std::string("---\nname: Lister\ndescription: d\n") + test.tools + "---\nBody\n";
        auto result = render_source(source, "qwen");
        ASSERT_TRUE(result) << result.error().message();
        // Compares the complete file, so a stray line, a changed order of keys or a list spilling
        // over to a second line fails even where a YAML reader would see the same data.
        EXPECT_EQ(result->text, "---\nname: lister\ndescription: d\n" + std::string(test.line) + "\n---\nBody\n");
        const Frontmatter output = split(result->text);
        const YAML::Node expected = YAML::Load(std::string(test.tools))["tools"];
        // The same items, read back by a YAML reader.
        EXPECT_EQ(flow_text(output.yaml["tools"]), flow_text(expected));
    }
}

// Aliases can name one list many times over in a few lines, or a list
// inside itself; the renderer does not copy them out without end, and the
// line stays as written.
TEST(RenderSyntax, QwenToolsAliasesDoNotMultiply)
{
    std::string source = "---\nname: Many\ndescription: d\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Ten to the ninth items, were each naming copied.
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    // Each pass adds one list that names the previous one ten times. Written out, a holds 10
    // items, b 100 and so on to h with 10 to the eighth; the ten *h in the tools line make 10 to
    // the ninth. Each line refers only to the line before it because YAML wants an anchor defined
    // ahead of its aliases.
    for (int level = 1; level < 8; ++level) {
        source += std::string(names[level]) + ": &" + names[level] + " [";
        for (int i = 0; i < 10; ++i)
            source += std::string(i ? ", " : "") + "*" + names[level - 1];
        source += "]\n";
    }
    const std::string tools = "[*h, *h, *h, *h, *h, *h, *h, *h, *h, *h]";
    source += "tools: " + tools + "\n---\nBody\n";
    auto result = render_source(source, "qwen");
    ASSERT_TRUE(result) << result.error().message();
    // The line feeds around the search text make it match a whole line, so an expanded list or
    // anything appended to the line does not pass.
    EXPECT_NE(result->text.find("\ntools: " + tools + "\n"), std::string::npos) << result->text;

    // A list that holds itself.
    result = render_source("---\nname: Loop\ndescription: d\ntools: &t\n  - Read\n  - *t\n---\nBody\n", "qwen");
    ASSERT_TRUE(result) << result.error().message();
    // A line feed straight after the anchor shows that the list was left in its block form and not
    // pulled up onto the key's line.
    EXPECT_NE(result->text.find("\ntools: &t\n"), std::string::npos) << result->text;
}

// Reads the Codex file with toml++ and compares its three values with the catalog's. Here the name
// is the display name, not a slug, and the agent's body is a value in the table instead of text
// after a fence.
TEST(RenderSyntax, CodexFormatReadsBackAsTheCatalogsValues)
{
    std::vector<Sample> samples = k_samples;
    samples.push_back({"CRLF line ends", "---\r\nname: Crlf\r\ndescription: d\r\n---\r\none\r\ntwo\r\n"});
    samples.push_back(
        {"TOML-looking text", "---\nname: a = 1\ndescription: '[table]'\n---\nkey = \"\"\"x\"\"\"\n# comment\n"});
    // The literal is split after \x0c on purpose: a hex escape takes in all hex digits that
    // follow, and the letters of "feed" are all hex digits.
    samples.push_back({"body with tabs and control characters", "---\nname: Ctl\ndescription: d\n---\n\tindented\n\x0c"
                                                                "feed \x7f del \\ and \"quotes\"\n"});
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.what);
        const Agent agent = catalog_reading(sample.source).agent;
        auto result = render_with_hash(agent, sample.source, "codex");
        ASSERT_TRUE(result);
        toml::table table;
        // toml::parse throws on invalid input. The table is declared outside the block so that the
        // checks below can use it, and FAIL returns from the test, so they never run on an empty
        // table after an error.
        try {
            table = toml::parse(result->text);
        } catch (const toml::parse_error& error) {
            FAIL() << error.description() << "\n" << result->text;
        }
        // The exact size catches a key the catalog has no value for, which the three lookups below
        // would not notice. Each lookup yields an empty optional for a missing or non-text value,
        // so that shows up as a mismatch and not as a crash.
        EXPECT_EQ(table.size(), 3u);
        EXPECT_EQ(table["name"].value<std::string>(), agent.name);
        EXPECT_EQ(table["description"].value<std::string>(), agent.description);
        EXPECT_EQ(table["developer_instructions"].value<std::string>(), expected_body(agent));
        // Three keys, three lines.
        EXPECT_EQ(std::count(result->text.begin(), result->text.end(), '\n'), 3);
    }
}

// Agent files whose block is not YAML, in the shapes public collections
// use; the catalog reads them leniently.
const std::vector<Sample> k_lenient_samples = {
    {"description with colons, literal \\n pairs and an example block",
     "---\nname: growth-hacker\ndescription: Use this agent when you need growth. Examples:\\n\\n<example>\\n"
     "Context: a launch\\nuser: \"Plan it\"\\nassistant: \"Sure\"\\n</example>\ntools: Read, Grep\ncolor: green\n"
     "---\nYou are a growth hacker.\n---\nA rule above.\n"},
    {"triggers after a colon", "---\nname: Viral Loops\ndescription: Designs loops. Triggers on: 'growth loop', "
                               "'referral'\nemoji: \xF0\x9F\x94\x81\n---\nBody\n"},
    {"multi-line description that is not YAML",
     "---\nname: Code Reviewer\ndescription: Reviews code. Use when: a pull request is open\n  and more: here\n"
     "<example>\nuser: \"review this\"\n</example>\nmodel: sonnet\n---\n\n# Reviewer\n"},
    {"quotes inside a quoted value", "---\nname: Quoter\ndescription: \"He said: \"hi\" to me\"\n---\nBody\n"},
    {"line ends and a byte-order mark", "\xEF\xBB\xBF---\r\nname: Crlf Agent\r\ndescription: Works: well\r\n"
                                        "---\r\nLine one\r\nLine two\r\n"},
    {"a repeated key, the first wins", "---\nname: First\ndescription: d: e\nname: Second\n---\nBody\n"},
};

// Blocks that yaml-cpp reads and stricter readers refuse, or read otherwise:
// a tab after the colon, raw control characters, a quote left open at the
// end, a key line inside a quoted value, a block closed by a long line.
const std::vector<Sample> k_hostile_samples = {
    {"a tab after the colon", "---\nname: Tabbed\ndescription:\tAfter a tab\n---\nBody\n"},
    {"a tab inside a plain value", "---\nname: Tab\tInside\ndescription: a\tb\n---\nBody\n"},
    {"raw control characters", "---\nname: Ctl\x01Agent\ndescription: bell\x07 and escape\x1b[0m\n---\nBody\n"},
    {"delete and C1 characters", "---\nname: Del\x7F\ndescription: nel\xC2\x85 and csi\xC2\x9B\n---\nBody\n"},
    {"line and paragraph separators", "---\nname: Sep\ndescription: a\xE2\x80\xA8"
                                      "b\xE2\x80\xA9"
                                      "c\n---\nBody\n"},
    {"a double quote left open at the end", "---\nname: Open\ndescription: \"Never closed: at all\n---\nBody\n"},
    {"a single quote left open over lines", "---\nname: Open2\ndescription: 'never closed\n  still open\n---\nB\n"},
    {"a key line inside a quoted value",
     "---\ndescription: \"line one\nname: Evil\"\nname: Real\nnote: a: b\n---\nBody\n"},
    {"a block closed by 56 hyphens",
     "---\nname: Long Close\ndescription: Closed long\n" + std::string(56, '-') + "\nBody\n---\nMore\n"},
    {"a tab in a list and a number", "---\nname: Lists\ndescription: d\ntools:\n  - Read\t\n  - 7\nmax_turns:\t5\n"
                                     "---\nBody\n"},
    // YAML takes no implicit key longer than 1,024 characters.
    {"a key of 200,000 characters",
     "---\nname: Long Key\ndescription: d\n" + std::string(200000, 'k') + ": v\nmodel: m\n---\nBody\n"},
    {"a quoted key of 2,000 characters",
     "---\nname: Quoted Key\ndescription: d\n\"" + std::string(2000, 'k') + "\": v\n---\nBody\n"},
    {"a key of 2,000 characters in a flow mapping",
     "---\nname: Flow Key\ndescription: d\ntools: {" + std::string(2000, 'k') + ": v}\n---\nBody\n"},
};

// Every file written for a tool that reads YAML, from every sample, read back
// by two readers stricter than yaml-cpp (PyYAML's own and libyaml's): both
// take its frontmatter, and read the name and description the tool is to
// get. The tool's own reader may be either kind.
TEST(RenderSyntax, EveryRenderedFrontmatterReadsInStrictYamlReaders)
{
    const std::filesystem::path folder = test_support::make_temp_dir("duzoza-strict-yaml");
    struct Expected {
        std::string what;
        std::optional<std::string> name; // none: no name line
        std::string description;
    };
    // Keyed by the path handed to the script, because each result line names its file by that path
    // and is matched to its expectation through it.
    std::map<std::string, Expected> files;
    std::vector<Sample> samples = k_samples;
    samples.insert(samples.end(), k_lenient_samples.begin(), k_lenient_samples.end());
    samples.insert(samples.end(), k_hostile_samples.begin(), k_hostile_samples.end());
    for (const Sample& sample : samples) {
        const corpus::ParsedAgent catalog = catalog_reading(sample.source);
        const Agent& agent = catalog.agent;
        std::string slug = slugify(agent.name);
        if (slug.empty())
            slug = k_slug;
        for (const std::string tool :
             {"claudeCode", "copilot", "geminiCli", "qwen", "cursor", "opencode", "osaurus", "antigravity"}) {
            // A tool may refuse an agent, for instance Qwen Code one with a very short body. Such
            // pairs get no file, so the number of files is not simply samples times tools.
            if (!check_installable(agent, sample.source, tool))
                continue;
            auto rendered = render_with_hash(agent, sample.source, tool);
            ASSERT_TRUE(rendered) << sample.what << " for " << tool;
            // The map's size serves as the file number, which works because each file written is
            // followed by one emplace. Without that, the next render would overwrite this file.
            const std::filesystem::path file = folder / (std::to_string(files.size()) + ".md");
            test_support::write_file(file, rendered->text);
            std::optional<std::string> name = tool == "claudeCode" || tool == "copilot" || tool == "opencode"
                                                  ? std::optional<std::string>(agent.name)
                                              : tool == "osaurus" || tool == "antigravity" ? "duzoza-" + slug
                                              : tool == "cursor"                           ? std::nullopt
                                                                                           : std::optional(slug);
            files.emplace(file.string(), Expected{std::string(sample.what) + " for " + tool, name, agent.description});
        }
    }
    // Guards against a check that refuses nearly everything and leaves the test with little to
    // read. The three lists hold 35 samples, so eight tools give at most 280 files.
    ASSERT_GT(files.size(), 100u);

    // All files go to a single run of the script, so the interpreter starts once and not once for
    // each file.
    std::vector<std::string> argv = {"python3", DUZOZA_STRICT_YAML_CHECK};
    for (const auto& [file, expected] : files)
        argv.push_back(file);
    auto checked = process::run(argv);
    ASSERT_TRUE(checked) << checked.error().message;
    ASSERT_TRUE(checked->success()) << "python3 with PyYAML (python3-yaml) is needed: " << checked->standard_error;
    std::size_t lines = 0;
    // Walks the output line by line without copying. A last line without a line feed makes find
    // return npos, so the line is all that remains; the min then keeps remove_prefix from going
    // one past the end, which would be undefined. For "a\nb" the first pass removes two characters
    // and the second just one.
    for (std::string_view rest = checked->standard_output; !rest.empty();) {
        const std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        const Json record = parse_json_strict(line).value();
        const Expected& expected = files.at(record["file"].get<std::string>());
        SCOPED_TRACE(expected.what);
        ++lines;
        for (const char* reader : {"python", "libyaml"}) {
            SCOPED_TRACE(reader);
            const Json& read = record[reader];
            // The streamed message is evaluated only when the assertion fails, which is exactly
            // when the "error" key exists.
            ASSERT_FALSE(read.contains("error")) << read["error"] << "\n"
                                                 << test_support::read_file(record["file"].get<std::string>());
            // Comparing Json values checks the type as well as the text: a name 'true' that a
            // reader took for a boolean, or a description "007" taken for a number, does not equal
            // the expected text. The placeholder default turns a missing key into a readable
            // mismatch.
            if (expected.name)
                EXPECT_EQ(read.value("name", Json("<no name>")), Json(*expected.name));
            else
                EXPECT_FALSE(read.contains("name"));
            EXPECT_EQ(read.value("description", Json("<no description>")), Json(expected.description));
        }
    }
    // Without this count, a script that printed nothing, or stopped partway and still reported
    // success, would pass, as the loop checks only the lines it is given.
    EXPECT_EQ(lines, files.size());
    std::filesystem::remove_all(folder);
}

TEST(RenderSyntax, LenientlyReadAgentsRenderFilesEveryToolReads)
{
    for (const Sample& sample : k_lenient_samples) {
        SCOPED_TRACE(sample.what);
        const auto outcome = corpus::parse_agent(k_slug, "testing", sample.source);
        const auto* parsed = std::get_if<corpus::ParsedAgent>(&outcome);
        ASSERT_NE(parsed, nullptr);
        // A sample that the catalog came to read strictly would no longer exercise the lenient
        // path, so the test stops instead of passing for the wrong reason.
        ASSERT_TRUE(parsed->lenient);
        const Agent& agent = parsed->agent;
        std::string slug = slugify(agent.name);

        for (const std::string tool :
             {"claudeCode", "copilot", "geminiCli", "qwen", "cursor", "opencode", "osaurus", "antigravity", "codex"}) {
            SCOPED_TRACE(tool);
            // Qwen Code also refuses a body under 10 characters, which most
            // of these samples have; what they try is the frontmatter.
            const bool terse = trim_white_space(corpus::split_agent_text(sample.source)->body).size() < 10;
            // The limit counts the trimmed body: "Body" has 4 characters and is refused, while "#
            // Reviewer" has exactly 10 and is accepted.
            if (tool == "qwen" && terse) {
                // Refused for the body alone, never for its frontmatter.
                const auto refused = check_installable(agent, sample.source, tool);
                ASSERT_FALSE(refused);
                EXPECT_TRUE(refused.error().message().ends_with(
                    "for Qwen Code: its body has fewer than 10 characters, and Qwen Code loads no agent with a "
                    "shorter system prompt"))
                    << refused.error().message();
            } else {
                ASSERT_TRUE(check_installable(agent, sample.source, tool));
            }
            // Rendering is expected to succeed even for the agent just refused: the check and the
            // renderer are separate, and the frontmatter is still compared below.
            auto result = render_with_hash(agent, sample.source, tool);
            ASSERT_TRUE(result);
            // Codex output has no YAML fences, so it must be dealt with before split(), which
            // would report a missing delimiter.
            if (tool == "codex") {
                toml::table table;
                try {
                    table = toml::parse(result->text);
                } catch (const toml::parse_error& error) {
                    FAIL() << error.description() << "\n" << result->text;
                }
                EXPECT_EQ(table["name"].value<std::string>(), agent.name);
                EXPECT_EQ(table["description"].value<std::string>(), agent.description);
                continue;
            }
            const Frontmatter front = split(result->text);
            ASSERT_TRUE(front.yaml.IsMap()) << result->text;
            EXPECT_EQ(text_of(front.yaml["description"]), agent.description) << result->text;
            if (tool == "claudeCode" || tool == "copilot") {
                // The block is written anew; the body stays as the file has it.
                EXPECT_EQ(text_of(front.yaml["name"]), agent.name);
                const std::string_view source_body = corpus::split_agent_text(sample.source)->body;
                // Includes the closing fence in the comparison, so the source's body must follow
                // it byte for byte, with its CR LF line ends and final line feeds. That is
                // stricter than expected_body, which the remaining tools are held to.
                EXPECT_TRUE(std::string_view(result->text).ends_with("\n---\n" + std::string(source_body)))
                    << result->text;
                // The catalog now reads the file strictly, to the same agent.
                auto again = corpus::parse_agent(k_slug, "testing", result->text);
                auto* reread = std::get_if<corpus::ParsedAgent>(&again);
                ASSERT_NE(reread, nullptr) << result->text;
                EXPECT_FALSE(reread->lenient);
                EXPECT_EQ(reread->agent.name, agent.name);
                EXPECT_EQ(reread->agent.description, agent.description);
                EXPECT_EQ(reread->agent.emoji, agent.emoji);
                EXPECT_EQ(reread->agent.color, agent.color);
                // The checks below do not fit these two tools: they expect a body with normalised
                // line ends.
                continue;
            }
            const std::string expected_name = tool == "opencode"                           ? agent.name
                                              : tool == "osaurus" || tool == "antigravity" ? "duzoza-" + slug
                                              : tool == "cursor"                           ? std::string()
                                                                                           : slug;
            if (expected_name.empty())
                EXPECT_FALSE(front.yaml["name"]);
            else
                EXPECT_EQ(text_of(front.yaml["name"]), expected_name);
            // With the CR LF sample this wants "Line one\nLine two", while the two tools handled
            // above must keep the carriage returns.
            EXPECT_EQ(front.body, expected_body(agent));
        }
    }
}

} // namespace
} // namespace duzoza::render
