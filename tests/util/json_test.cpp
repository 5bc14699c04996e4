/*
 * Checks the JSON code at three levels: parse_json_strict, which turns text into a Json value or
 * an error message, parse_node, which builds a tree of nodes that remember where they stood in the
 * text, and the typed and record readers that work on those nodes. Many expected errors are
 * compared as whole texts, so both wording and position are fixed here. Lines count from 1 and
 * columns count bytes, not characters. Repeated keys separate the levels: parse_json_strict
 * refuses them, while parse_node lets them through and leaves read_record to refuse those its
 * field table knows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>

#include "util/json.hpp"
#include "util/json_record.hpp"

namespace duzoza {
namespace {

// One row of the table below; the name only labels a failure, and the error is compared in full,
// position included.
struct ParseCase {
    const char* name;
    std::string input;
    std::string error; // empty: accepted
};

// Syntax, duplicates and trailing text, with where the reader stopped.
TEST(ParseJsonStrict, RefusesWithPositions)
{
    // The column is that of the byte at which the fault shows. In {"a":1,"a":1} the second key
    // closes at byte 10, so the repeat is reported there, before its value is read. At the end of
    // input it is the last byte read, and a line break sets it back to 0, as in the unclosed
    // object. A bad UTF-8 sequence is reported at its first byte, a lone surrogate at its last hex
    // digit.
    const ParseCase cases[] = {
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"only blanks", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"duplicate key", "{\"a\":1,\"a\":1}", "duplicate field `a` at line 1 column 10"},
        {"duplicate nested", "{\"x\":[{\"k\":1,\n\"k\":2}]}", "duplicate field `k` at line 2 column 3"},
        {"trailing object", "{}{}", "trailing characters at line 1 column 3"},
        {"trailing after newline", "[1]\n  x", "trailing characters at line 2 column 3"},
        {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
        {"trailing comma in an object", "{\"a\":1 ,\n }", "trailing comma at line 2 column 2"},
        {"list without a comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"list closed by a brace", "[1}", "expected `,` or `]` at line 1 column 3"},
        {"object without a comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"unclosed list", "[1, 2 ", "EOF while parsing a list at line 1 column 6"},
        {"unclosed empty list", "[ ", "EOF while parsing a value at line 1 column 2"},
        {"unclosed object", "{\"a\":[]\n", "EOF while parsing an object at line 2 column 0"},
        {"empty containers with blanks", "[ [ ] ,{\n} , [[]]]", ""},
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
            // This has to end the test on failure, because the next line reads an error that
            // exists only when parsing was refused.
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
    // The brackets are never closed, so a reader that went on to the end would report an early end
    // of input. The expected message shows that it stops at the limit instead of descending 100000
    // levels.
    std::string deep(100000, '[');
    auto parsed = parse_json_strict(deep);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().starts_with("recursion limit exceeded")) << parsed.error();
    std::string fine = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_json_strict(fine).has_value());
}

// The limit from both sides, for arrays and objects alike: 128 levels read,
// 129 are refused.
TEST(ParseJsonStrict, NestingLimitFromBothSides)
{
    auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // For depth 2 this gives {"k":{"k":1}}. The innermost value is a plain number, which does not
    // count as a level, so depth is exactly the number of open objects.
    auto objects = [](int depth) {
        std::string text;
        for (int level = 0; level < depth; ++level)
            text += "{\"k\":";
        text += "1";
        return text + std::string(depth, '}');
    };
    // The two lambdas have different types; wrapping both in std::function lets one list hold
    // them.
    for (const auto& make : {std::function<std::string(int)>(arrays), std::function<std::string(int)>(objects)}) {
        auto at_limit = parse_json_strict(make(128));
        EXPECT_TRUE(at_limit.has_value()) << at_limit.error();
        auto over = parse_json_strict(make(129));
        ASSERT_FALSE(over.has_value());
        EXPECT_TRUE(over.error().starts_with("recursion limit exceeded")) << over.error();
    }
}

// The strict reader and nlohmann read every valid document (without repeated
// keys) to the same value: generated documents with nested values, escapes,
// non-ASCII text, numbers of every kind and varied white space.
TEST(ParseJsonStrict, AgreesWithNlohmannOnGeneratedDocuments)
{
    // The fixed seed makes a build generate the same documents on every run, so a failure can be
    // repeated. The operands of + may draw their numbers in a different order under another
    // compiler, which then gets other documents.
    std::mt19937_64 random(20261216);
    // Gives 0 to count - 1; count must not be zero, as it is the divisor.
    auto pick = [&random](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    auto space = [&]() {
        static const char* const spaces[] = {"", "", " ", "\n", "\t ", "\r\n  "};
        return std::string(spaces[pick(6)]);
    };
    // Joins up to five pieces of JSON source text between quotes. Each piece is valid by itself: a
    // surrogate pair is one piece and so is each raw multi-byte character, so no mix can produce a
    // lone surrogate or a broken UTF-8 sequence.
    auto text = [&]() {
        static const char* const pieces[] = {"a",
                                             "Z",
                                             "0",
                                             " ",
                                             "\\\"",
                                             "\\\\",
                                             "\\/",
                                             "\\n",
                                             "\\t",
                                             "\\u00e9",
                                             "\\ud83d\\ude00",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\\u0000",
                                             "\\b\\f\\r"};
        std::string value = "\"";
        for (std::size_t count = pick(6); count > 0; --count)
            value += pieces[pick(std::size(pieces))];
        return value + "\"";
    };
    // Each form stays valid and within the range of a double. The exponent runs from 0 to 299, so
    // the extremes are 9e299 and 1E-299, and std::to_string writes no leading zeros that the
    // strict reader would refuse.
    auto number = [&]() -> std::string {
        switch (pick(6)) {
        case 0: return std::to_string(static_cast<std::int64_t>(random()));
        case 1: return std::to_string(random());
        case 2: return std::to_string(pick(1000));
        case 3: return "-" + std::to_string(1 + pick(1000));
        case 4: return std::to_string(pick(1000)) + "." + std::to_string(pick(1000000));
        default: return std::to_string(1 + pick(9)) + (pick(2) ? "e" : "E-") + std::to_string(pick(300));
        }
    };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        // Kinds 5 and 6 are the containers. Below depth 5 they are no longer drawn, so recursion
        // ends and a document nests at most six levels, far from the limit of 128. Strings own two
        // kinds and are therefore drawn twice as often as each other scalar.
        const std::size_t kind = depth > 5 ? pick(5) : pick(7);
        switch (kind) {
        case 0: return "null";
        case 1: return pick(2) ? "true" : "false";
        case 2: return number();
        case 3:
        case 4: return text();
        case 5: {
            std::string array = "[" + space();
            for (std::size_t count = pick(5), index = 0; index < count; ++index)
                array += (index ? "," + space() : "") + value(depth + 1) + space();
            return array + "]";
        }
        default: {
            std::string object = "{" + space();
            // Keys are numbered by index, k0, k1 and so on, because a repeated key would make the
            // strict reader refuse the document. The comma goes before every member but the first,
            // which avoids a trailing one.
            for (std::size_t count = pick(5), index = 0; index < count; ++index)
                object += (index ? "," + space() : "") + "\"k" + std::to_string(index) + "\"" + space() + ":" +
                          space() + value(depth + 1) + space();
            return object + "}";
        }
        }
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string document = space() + value(0) + space();
        auto strict = parse_json_strict(document);
        ASSERT_TRUE(strict.has_value()) << strict.error() << "\n" << document;
        const Json reference = Json::parse(document);
        // The dumps are compared as well as the values because nlohmann's == treats the integer 1
        // and the floating-point 1.0 as equal, while their texts differ.
        EXPECT_EQ(dump_compact(*strict), dump_compact(reference)) << document;
        EXPECT_EQ(*strict, reference) << document;
    }
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing)
{
    // The byte FF cannot occur in UTF-8, so the dump puts U+FFFD, the bytes EF BF BD, in its
    // place. The literals are split before the b because it is a hex digit and would otherwise
    // become part of the escape.
    Json value = Json::object();
    value["path"] = std::string("a\xFF"
                                "b");
    value["list"] = Json::array();
    value["map"] = Json::object();
    EXPECT_EQ(dump_compact(value), "{\"path\":\"a\xEF\xBF\xBD"
                                   "b\",\"list\":[],\"map\":{}}");
    // Empty containers stay on one line even in the indented form.
    EXPECT_EQ(dump_pretty(value), "{\n  \"path\": \"a\xEF\xBF\xBD"
                                  "b\",\n  \"list\": [],\n  \"map\": {}\n}");
}

// The typed readers word their errors as the record readers need them.
TEST(JsonReaders, WordTheirErrors)
{
    // The lambdas below capture nothing, so they convert to this plain function pointer. Each
    // reduces its reader's result to a string, the value when accepted and the error text when
    // refused, which lets one table cover four result types.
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
    // An integer out of range is reported at its last digit, so 4294967296 gives column 10,
    // whereas a wrong type is reported where the value starts. A number written with an exponent
    // counts as floating point even when it is whole: 1e2 is refused as 100.0. A bad list element
    // is reported at its own place, not at that of the list.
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

// An integer is kept whole where 64 bits hold it, signed when negative;
// beyond them it is read as floating point.
TEST(ParseNode, IntegersKeptWholeWithinSixtyFourBits)
{
    using Type = json::Node::Type;
    // All three number fields are checked in every row, so the two that do not match the type must
    // stay zero.
    struct Case {
        const char* text;
        Type type;
        std::int64_t signed_value;
        std::uint64_t unsigned_value;
        double float_value;
    };
    // The minus sign alone decides for signed, even in -0. One step past either end, at
    // 18446744073709551616 and -9223372036854775809, the number becomes a double; the latter has
    // no exact double, and the expected literal is rounded in the same way.
    const Case cases[] = {
        {"0", Type::Unsigned, 0, 0, 0},
        {"-0", Type::Signed, 0, 0, 0},
        {"18446744073709551615", Type::Unsigned, 0, 18446744073709551615u, 0},
        {"18446744073709551616", Type::Float, 0, 0, 18446744073709551616.0},
        {"-9223372036854775808", Type::Signed, INT64_MIN, 0, 0},
        {"-9223372036854775809", Type::Float, 0, 0, -9223372036854775809.0},
        {"9223372036854775808", Type::Unsigned, 0, 9223372036854775808u, 0},
    };
    for (const auto& c : cases) {
        auto node = json::parse_node(c.text);
        ASSERT_TRUE(node.has_value()) << c.text;
        EXPECT_EQ(node->type, c.type) << c.text;
        EXPECT_EQ(node->signed_value, c.signed_value) << c.text;
        EXPECT_EQ(node->unsigned_value, c.unsigned_value) << c.text;
        EXPECT_EQ(node->float_value, c.float_value) << c.text;
    }
}

TEST(JsonReaders, ValuesWithoutPositionGiveBareMessages)
{
    // A node made from a Json value has no source text behind it, so the message ends without the
    // line and column.
    auto node = json::node_from_json(Json(5));
    auto result = json::read_string(node);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "invalid type: integer `5`, expected a string");
}

// The record the tests below read into. The default of c does not make it optional: a document
// without c is still refused, because its table entry lacks json::Optional. The comparison
// operator lets a test check all fields at once.
struct Sample {
    std::string a;
    std::optional<std::string> b;
    std::uint32_t c = 7;
    bool operator==(const Sample&) const = default;
};
// The order of the entries matters when several required fields are absent: the first one listed
// here is the one named in the error.
constexpr json::Field<Sample> sample_fields[] = {
    json::field<&Sample::a>("a"),
    json::field<&Sample::b>("b", json::Optional),
    json::field<&Sample::c>("c"),
};

TEST(JsonRecord, RepeatedKnownKeysOnlyAreRefused)
{
    // The repeated "other" passes because the table does not list it. The second "a" closes at
    // byte 38 and is refused there as a repeat, before its null could be reported as a wrong type
    // for a string.
    auto node = json::parse_node(R"({"other":1,"other":2,"a":"x","c":1,"a":null})");
    ASSERT_TRUE(node.has_value());
    auto read = json::read_record(*node, sample_fields, "struct Sample");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text(), "duplicate field `a` at line 1 column 38");
}

TEST(JsonRecord, FieldsInSourceOrderThenMissingInTableOrder)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // In the first row both values have the wrong type, and c is reported although a comes first
    // in the table. In the third both a and c are absent and a is named, at column 10, where the
    // closing brace stands; the null for b is accepted.
    const Case cases[] = {
        // The first fault in source order wins.
        {R"({"c":"7","a":5})", "invalid type: string \"7\", expected u32 at line 1 column 6"},
        {R"({"a":"x","c":1,"c":2})", "duplicate field `c` at line 1 column 18"},
        // Absent required fields, first in table order, at the object's end.
        {R"({"b":null})", "missing field `a` at line 1 column 10"},
        {R"({"a":"x"})", "missing field `c` at line 1 column 9"},
        {"[]", "invalid type: sequence, expected struct Sample at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto node = json::parse_node(c.text);
        ASSERT_TRUE(node.has_value()) << c.text;
        auto read = json::read_record(*node, sample_fields, "struct Sample");
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().text(), c.error) << c.text;
    }

    // An unknown key is skipped together with its nested value, the order of the keys is free, and
    // the absent b stays empty.
    auto node = json::parse_node(R"({"z":[1,{}],"c":3,"a":"x"})");
    ASSERT_TRUE(node.has_value());
    auto read = json::read_record(*node, sample_fields, "struct Sample");
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, (Sample{"x", std::nullopt, 3}));
}

// Taking from an owned tree gives the same record and the same refusals.
TEST(JsonRecord, TakeMatchesRead)
{
    for (const char* text : {R"({"a":"x","b":"y","c":1})", R"({"a":"x","b":null,"c":1})", R"({"a":1,"c":1})",
                             R"({"a":"x","b":2,"c":1})"}) {
        // The text is parsed twice so that take_record has a tree of its own, and whatever it
        // takes out cannot change what read_record sees. The four texts cover two accepted records
        // and a wrong type in a required and in an optional field.
        auto shared = json::parse_node(text);
        auto owned = json::parse_node(text);
        ASSERT_TRUE(shared.has_value() && owned.has_value()) << text;
        auto read = json::read_record(*shared, sample_fields, "struct Sample");
        auto taken = json::take_record(*owned, sample_fields, "struct Sample");
        // Stops here if only one of the two succeeded, since the branches below use the value or
        // the error of both.
        ASSERT_EQ(read.has_value(), taken.has_value()) << text;
        if (read)
            EXPECT_EQ(*read, *taken) << text;
        else
            EXPECT_EQ(read.error().text(), taken.error().text()) << text;
    }
}

// Strings that mix plain runs, escapes and multi-byte characters must not
// shift the positions reported after them; neither may a repeat that comes
// late in a long object.
TEST(ParseJsonStrict, PositionsHoldAfterMixedStringsAndLongObjects)
{
    auto mixed = parse_json_strict("[\"plain\\u00e9 \xC3\xA9 ok\\n\", \"\xF0\x9F\x98\x80x\"] x");
    ASSERT_FALSE(mixed.has_value());
    EXPECT_EQ(mixed.error(), "trailing characters at line 1 column 34");

    // The brace takes 1 byte, k0 to k9 take 7 each and k10 to k19 take 9 each, 161 in all. The
    // repeated "k3" fills bytes 162 to 165, and its closing quote is the reported column.
    std::string long_object = "{";
    for (int i = 0; i < 20; ++i)
        long_object += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    long_object += "\"k3\":0}";
    auto repeated = parse_json_strict(long_object);
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error(), "duplicate field `k3` at line 1 column 165");
}

// The wording depends on the count: a single name stands alone, two are joined by "or", and three
// become a list after "one of".
TEST(JsonReaders, ExpectedVariantsText)
{
    EXPECT_EQ(json::expected_variants({"user"}), "`user`");
    EXPECT_EQ(json::expected_variants({"user", "project"}), "`user` or `project`");
    EXPECT_EQ(json::expected_variants({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

} // namespace
} // namespace duzoza
