#include <gtest/gtest.h>

#include "util/json.hpp"

namespace duzoza {
namespace {

struct ParseCase {
    const char* name;
    std::string input;
    std::string error; // empty: accepted
};

// Syntax, duplicates and trailing text, with where the reader stopped.
TEST(ParseJsonStrict, RefusesWithPositions)
{
    const ParseCase cases[] = {
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"only blanks", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"duplicate key", "{\"a\":1,\"a\":1}", "duplicate field `a` at line 1 column 10"},
        {"duplicate nested", "{\"x\":[{\"k\":1,\n\"k\":2}]}", "duplicate field `k` at line 2 column 3"},
        {"trailing object", "{}{}", "trailing characters at line 1 column 3"},
        {"trailing after newline", "[1]\n  x", "trailing characters at line 2 column 3"},
        {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"bad literal", "nul", "EOF while parsing a value at line 1 column 3"},
        {"unterminated string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"raw control character", "\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"invalid utf-8", "\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"lone surrogate", "\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
        {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"accepted with white space", " \t\r\n{\"a\": [1, 2.5, -3, true, null, \"\\u00e9\\ud83d\\ude00\"]} \n", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.input);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.has_value()) << c.name << ": " << (parsed ? "" : parsed.error());
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.name;
            EXPECT_EQ(parsed.error(), c.error) << c.name;
        }
    }
}

TEST(ParseJsonStrict, KeepsKeyOrderAndValues)
{
    auto parsed = parse_json_strict(R"({"z":1,"a":"\u00e9","m":[18446744073709551615,-9223372036854775808,1e400]})");
    // 1e400 is out of range for a double.
    ASSERT_FALSE(parsed.has_value());
    parsed = parse_json_strict(R"({"z":1,"a":"\u00e9","m":[18446744073709551615,-9223372036854775808,0.5]})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(dump_compact(*parsed),
              "{\"z\":1,\"a\":\"\xC3\xA9\",\"m\":[18446744073709551615,-9223372036854775808,0.5]}");
}

TEST(ParseJsonStrict, RefusesDeepNestingWithoutCrashing)
{
    std::string deep(100000, '[');
    auto parsed = parse_json_strict(deep);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().starts_with("recursion limit exceeded")) << parsed.error();
    std::string fine = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_json_strict(fine).has_value());
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing)
{
    Json value = Json::object();
    value["path"] = std::string("a\xFF"
                                "b");
    value["list"] = Json::array();
    value["map"] = Json::object();
    EXPECT_EQ(dump_compact(value), "{\"path\":\"a\xEF\xBF\xBD"
                                   "b\",\"list\":[],\"map\":{}}");
    EXPECT_EQ(dump_pretty(value), "{\n  \"path\": \"a\xEF\xBF\xBD"
                                  "b\",\n  \"list\": [],\n  \"map\": {}\n}");
}

// The typed readers word their errors as the record readers need them.
TEST(JsonReaders, WordTheirErrors)
{
    struct Case {
        const char* input;
        std::string (*read)(const json::Node&);
        std::string expected;
    };
    auto u32 = [](const json::Node& n) {
        auto r = json::read_u32(n);
        return r ? std::to_string(*r) : r.error().text();
    };
    auto text = [](const json::Node& n) {
        auto r = json::read_string(n);
        return r ? *r : r.error().text();
    };
    auto flag = [](const json::Node& n) {
        auto r = json::read_bool(n);
        return r ? std::string(*r ? "true" : "false") : r.error().text();
    };
    auto list = [](const json::Node& n) {
        auto r = json::read_string_list(n);
        return r ? std::to_string(r->size()) : r.error().text();
    };
    const Case cases[] = {
        {"4294967295", u32, "4294967295"},
        {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"-1", u32, "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"14.5", u32, "invalid type: floating point `14.5`, expected u32 at line 1 column 1"},
        {"1e2", u32, "invalid type: floating point `100.0`, expected u32 at line 1 column 1"},
        {"null", u32, "invalid type: null, expected u32 at line 1 column 1"},
        {"\"x\\\"y\"", text, "x\"y"},
        {"5", text, "invalid type: integer `5`, expected a string at line 1 column 1"},
        {"\"true\"", flag, "invalid type: string \"true\", expected a boolean at line 1 column 1"},
        {"[\"a\", 1]", list, "invalid type: integer `1`, expected a string at line 1 column 7"},
        {"{}", list, "invalid type: map, expected a sequence at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto node = json::parse_node(c.input);
        ASSERT_TRUE(node.has_value()) << c.input;
        EXPECT_EQ(c.read(*node), c.expected) << c.input;
    }
}

TEST(JsonReaders, ValuesWithoutPositionGiveBareMessages)
{
    auto node = json::node_from_json(Json(5));
    auto result = json::read_string(node);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "invalid type: integer `5`, expected a string");
}

TEST(JsonReaders, WalkFieldsRefusesRepeatedKnownKeysOnly)
{
    auto node = json::parse_node(R"({"other":1,"other":2,"a":"x","a":null})");
    ASSERT_TRUE(node.has_value());
    int visits = 0;
    auto walked = json::walk_fields(*node, {"a", "b"}, [&](std::size_t, const json::Node&) -> json::ReadResult<void> {
        ++visits;
        return {};
    });
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().text(), "duplicate field `a` at line 1 column 32");
    EXPECT_EQ(visits, 1);
}

// Strings that mix plain runs, escapes and multi-byte characters must not
// shift the positions reported after them; neither may a repeat that comes
// late in a long object.
TEST(ParseJsonStrict, PositionsHoldAfterMixedStringsAndLongObjects)
{
    auto mixed = parse_json_strict("[\"plain\\u00e9 \xC3\xA9 ok\\n\", \"\xF0\x9F\x98\x80x\"] x");
    ASSERT_FALSE(mixed.has_value());
    EXPECT_EQ(mixed.error(), "trailing characters at line 1 column 34");

    std::string long_object = "{";
    for (int i = 0; i < 20; ++i)
        long_object += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    long_object += "\"k3\":0}";
    auto repeated = parse_json_strict(long_object);
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error(), "duplicate field `k3` at line 1 column 165");
}

// More known keys than fit one machine word of bookkeeping.
TEST(JsonReaders, WalkFieldsWithSeventyKnownKeys)
{
    std::string text = "{";
    for (int i = 0; i < 70; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    auto node = json::parse_node(text);
    ASSERT_TRUE(node.has_value());
    std::vector<std::size_t> seen;
    auto visit = [&](std::size_t index, const json::Node&) -> json::ReadResult<void> {
        seen.push_back(index);
        return {};
    };
    auto walked = json::walk_fields(
        *node, {"k0",  "k1",  "k2",  "k3",  "k4",  "k5",  "k6",  "k7",  "k8",  "k9",  "k10", "k11", "k12", "k13",
                "k14", "k15", "k16", "k17", "k18", "k19", "k20", "k21", "k22", "k23", "k24", "k25", "k26", "k27",
                "k28", "k29", "k30", "k31", "k32", "k33", "k34", "k35", "k36", "k37", "k38", "k39", "k40", "k41",
                "k42", "k43", "k44", "k45", "k46", "k47", "k48", "k49", "k50", "k51", "k52", "k53", "k54", "k55",
                "k56", "k57", "k58", "k59", "k60", "k61", "k62", "k63", "k64", "k65", "k66", "k67", "k68", "k69"},
        visit);
    ASSERT_TRUE(walked.has_value()) << walked.error().text();
    ASSERT_EQ(seen.size(), 70u);
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), 69u);

    text.back() = ',';
    text += "\"k69\":0}";
    node = json::parse_node(text);
    ASSERT_TRUE(node.has_value());
    walked = json::walk_fields(
        *node, {"k0",  "k1",  "k2",  "k3",  "k4",  "k5",  "k6",  "k7",  "k8",  "k9",  "k10", "k11", "k12", "k13",
                "k14", "k15", "k16", "k17", "k18", "k19", "k20", "k21", "k22", "k23", "k24", "k25", "k26", "k27",
                "k28", "k29", "k30", "k31", "k32", "k33", "k34", "k35", "k36", "k37", "k38", "k39", "k40", "k41",
                "k42", "k43", "k44", "k45", "k46", "k47", "k48", "k49", "k50", "k51", "k52", "k53", "k54", "k55",
                "k56", "k57", "k58", "k59", "k60", "k61", "k62", "k63", "k64", "k65", "k66", "k67", "k68", "k69"},
        visit);
    ASSERT_FALSE(walked.has_value());
    EXPECT_NE(walked.error().text().find("duplicate field `k69`"), std::string::npos) << walked.error().text();
}

TEST(JsonReaders, ExpectedVariantsText)
{
    EXPECT_EQ(json::expected_variants({"user"}), "`user`");
    EXPECT_EQ(json::expected_variants({"user", "project"}), "`user` or `project`");
    EXPECT_EQ(json::expected_variants({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

} // namespace
} // namespace duzoza
