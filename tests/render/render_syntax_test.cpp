// Our output read back by real parsers of each syntax: a tool reads these
// files with its own YAML or TOML reader, so what we write must mean what we
// think it means.
#include "render/render.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "util/text.hpp"

namespace duzoza::render {
namespace {

struct Sample {
    const char* what;
    std::string name;
    std::string description;
    std::string color;
    std::string body_lines; // the source's body, with its own line ends
    std::string body; // what the rendered body must read as
};

// Values a YAML reader takes as plain scalars, so the frontmatter formats can
// be compared field by field.
const std::vector<Sample> k_samples = {
    {"plain", "Code Reviewer", "Reviews code for bugs", "blue", "\n# Reviewer\n\nBe thorough.\n",
     "\n# Reviewer\n\nBe thorough."},
    {"unicode", "Caf\xC3\xA9 Helper", "Helps with caf\xC3\xA9s \xE2\x98\x95", "#a1b2c3", "Use \xE2\x9C\x93 marks.\n",
     "Use \xE2\x9C\x93 marks."},
    {"digits and punctuation", "Agent 007 (beta)", "Does things, carefully", "", "Step 1.\nStep 2.\n",
     "Step 1.\nStep 2."},
    {"rule inside body", "Rule Keeper", "Keeps rules", "gold", "Above\n---\nBelow\n", "Above\nBelow"},
};

std::string source_of(const Sample& sample)
{
    std::string source = "---\nname: " + sample.name + "\ndescription: " + sample.description + "\n";
    if (!sample.color.empty())
        source += "color: " + sample.color + "\n";
    source += "tools: Read\n---\n" + sample.body_lines;
    return source;
}

// Splits "---\n<yaml>---\n<body>\n" and parses the YAML part.
struct Frontmatter {
    YAML::Node yaml;
    std::string body;
};

Frontmatter split(const std::string& text)
{
    EXPECT_TRUE(text.starts_with("---\n")) << text;
    const std::size_t close = text.find("\n---\n", 3);
    EXPECT_NE(close, std::string::npos) << text;
    Frontmatter out;
    out.yaml = YAML::Load(text.substr(4, close - 3));
    out.body = text.substr(close + 5);
    EXPECT_TRUE(out.body.ends_with("\n"));
    out.body.pop_back();
    return out;
}

TEST(RenderSyntax, FrontmatterFormatsParseAsYaml)
{
    for (const Sample& sample : k_samples) {
        const std::string source = source_of(sample);
        SCOPED_TRACE(sample.what);

        for (const char* tool : {"geminiCli", "qwen", "osaurus"}) {
            auto result = render_source(source, tool);
            ASSERT_TRUE(result);
            Frontmatter front = split(result->text);
            const std::string prefix = std::string(tool) == "osaurus" ? "duzoza-" : "";
            EXPECT_EQ(front.yaml["name"].as<std::string>(), prefix + slugify(sample.name)) << tool;
            EXPECT_EQ(front.yaml["description"].as<std::string>(), sample.description) << tool;
            EXPECT_EQ(front.body, sample.body) << tool;
            if (std::string(tool) == "qwen") {
                EXPECT_EQ(front.yaml["tools"].as<std::string>(), "Read");
            }
        }

        auto cursor = render_source(source, "cursor");
        ASSERT_TRUE(cursor);
        Frontmatter front = split(cursor->text);
        EXPECT_EQ(front.yaml["description"].as<std::string>(), sample.description);
        EXPECT_EQ(front.yaml["globs"].as<std::string>(), "");
        EXPECT_FALSE(front.yaml["alwaysApply"].as<bool>());
        EXPECT_FALSE(front.yaml["name"]);
        EXPECT_EQ(front.body, sample.body);

        auto opencode = render_source(source, "opencode");
        ASSERT_TRUE(opencode);
        front = split(opencode->text);
        EXPECT_EQ(front.yaml["name"].as<std::string>(), sample.name);
        EXPECT_EQ(front.yaml["mode"].as<std::string>(), "subagent");
        // The colour is quoted, so a YAML reader does not take "#" for a comment.
        EXPECT_EQ(front.yaml["color"].as<std::string>(), opencode_color(sample.color));
        EXPECT_EQ(front.body, sample.body);
    }
}

TEST(RenderSyntax, CodexFormatParsesAsToml)
{
    struct Case {
        const char* what;
        std::string name;
        std::string description;
        std::string body_lines;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"plain", "Code Reviewer", "Reviews code", "\n# Reviewer\n\nBe thorough.\n", "\n# Reviewer\n\nBe thorough."},
        {"quotes and backslashes", "Say \"hi\"", "C:\\path\\to \"x\"", "echo \"$HOME\" \\\n  next\n",
         "echo \"$HOME\" \\\n  next"},
        {"tabs and control characters", "Tab\tName", "bell\x07 esc\x1b del\x7f",
         "\tindented\n\x0c"
         "feed\n",
         "\tindented\n\x0c"
         "feed"},
        {"CRLF and lone CR", "Crlf", "lone\rcr", "one\r\ntwo\r\n", "one\ntwo"},
        {"unicode", "Caf\xC3\xA9", "\xE2\x98\x95 \xF0\x9F\x9A\x80", "\xE6\x97\xA5\xE6\x9C\xAC\n",
         "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"TOML-looking text", "a = 1", "[table]", "key = \"\"\"x\"\"\"\n# comment\n", "key = \"\"\"x\"\"\"\n# comment"},
        {"empty values", "", "", "", ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        const std::string source =
            "---\nname: " + item.name + "\ndescription: " + item.description + "\n---\n" + item.body_lines;
        auto result = render_source(source, "codex");
        ASSERT_TRUE(result);
        toml::table table;
        try {
            table = toml::parse(result->text);
        } catch (const toml::parse_error& error) {
            FAIL() << error.description() << "\n" << result->text;
        }
        EXPECT_EQ(table.size(), 3u);
        EXPECT_EQ(table["name"].value<std::string>(), item.name);
        EXPECT_EQ(table["description"].value<std::string>(), item.description);
        EXPECT_EQ(table["developer_instructions"].value<std::string>(), item.body);
        // Three keys, three lines.
        EXPECT_EQ(std::count(result->text.begin(), result->text.end(), '\n'), 3);
    }
}

} // namespace
} // namespace duzoza::render
