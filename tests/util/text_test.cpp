#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace duzoza {
namespace {

TEST(Slugify, Table)
{
    // A name and its slug.
    const std::pair<const char*, const char*> cases[] = {
        {"Claude Code", "claude-code"},
        {"  --Frontend Developer!!  ", "frontend-developer"},
        {"\"Quoted Name\"", "quoted-name"},
        {"API  &  SDK v2", "api-sdk-v2"},
        {"R\xC3\xA9sum\xC3\xA9 Writer", "r-sum-writer"}, // accented letters are separators
        {"\xE2\x84\xAA"
         "elvin",
         "kelvin"}, // KELVIN SIGN lowers to k
        {"\xC4\xB0stanbul", "i-stanbul"}, // I WITH DOT ABOVE: i + combining dot
        {"\xC3\x9F"
         "ig",
         "ig"}, // sharp s lowers to itself: separator
        {"100% Agent", "100-agent"},
        {"", ""},
        {"!!!", ""},
        {"\xE6\x97\xA5\xE6\x9C\xAC", ""}, // no ASCII letters or digits
        {"a\xFF"
         "b",
         "a-b"}, // ill-formed bytes are separators
        {"trailing---", "trailing"},
    };
    for (const auto& [input, slug] : cases)
        EXPECT_EQ(slugify(input), slug) << input;
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart)
{
    struct Case {
        std::string input;
        std::string output;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r}, // truncated three-byte sequence: one replacement
        {"\xE2\x82"
         "x",
         r + "x"},
        {"\xC0\xAF", r + r}, // overlong: each byte
        {"\xED\xA0\x80", r + r + r}, // surrogate code point
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.output);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.output);
    }
}

TEST(Utf8CharAt, TheCharacterAndItsLengthOrNoneWhereIllFormed)
{
    struct Case {
        std::string bytes;
        std::size_t at;
        std::optional<char32_t> code;
        std::size_t length = 0;
    };
    const Case cases[] = {
        {"abc", 1, U'b', 1},
        {"caf\xC3\xA9", 3, U'\u00E9', 2},
        {"\xE2\x82\xAC!", 0, U'\u20AC', 3},
        {"x\xF0\x9F\x98\x80", 1, U'\U0001F600', 4},
        {"\xC3\xA9", 1, std::nullopt}, // inside a sequence
        {"\xE2\x82", 0, std::nullopt}, // cut short
        {"\xC0\xAF", 0, std::nullopt}, // overlong
        {"\xED\xA0\x80", 0, std::nullopt}, // a surrogate
        {"ab", 2, std::nullopt}, // past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes + " at " + std::to_string(c.at));
        const std::optional<Utf8Char> found = utf8_char_at(c.bytes, c.at);
        ASSERT_EQ(found.has_value(), c.code.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->code, *c.code);
        EXPECT_EQ(found->length, c.length);
    }
}

TEST(IsValidUtf8, FindsTheFaultAnywhereInLongAsciiRuns)
{
    // Every position of a text longer than the eight bytes checked at once,
    // so faults in a word, at its edges and in the tail all count.
    for (std::size_t at = 0; at < 24; ++at) {
        SCOPED_TRACE(at);
        std::string text(24, 'a');
        text[at] = '\xFF';
        EXPECT_FALSE(is_valid_utf8(text));
        text[at] = '\x80'; // a continuation byte without its lead
        EXPECT_FALSE(is_valid_utf8(text));
        text.replace(at, 1, "\xC3\xA9");
        EXPECT_TRUE(is_valid_utf8(text));
        text.replace(at, 2, "\xE2\x82"); // a sequence cut short
        EXPECT_FALSE(is_valid_utf8(text));
        EXPECT_FALSE(is_valid_utf8(std::string(at, 'a') + "\xF0\x9F\x98"));
        EXPECT_TRUE(is_valid_utf8(std::string(at, 'a') + "\xF0\x9F\x98\x80" + std::string(at, 'b')));
    }
}

TEST(WhiteSpace, UnicodePropertyAndTrim)
{
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                       U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\0'})
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);

    EXPECT_EQ(trim_white_space("  \t hello world \n"), "hello world");
    EXPECT_EQ(trim_white_space("\xE3\x80\x80"
                               "x"
                               "\xC2\xA0"),
              "x");
    EXPECT_EQ(trim_white_space(" \xE2\x80\x8B "), "\xE2\x80\x8B"); // zero width space is not white space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space(""), "");
}

// Only space and tab are blanks; CR and LF go only at the end, and only when
// asked for, in any mix with blanks there.
TEST(WhiteSpace, TrimBlanksTable)
{
    struct Case {
        std::string_view text;
        LineEnd line_end;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {" \t value \t", LineEnd::Keep, "value"},
        {"a b", LineEnd::Keep, "a b"},
        {"value\r\n", LineEnd::Keep, "value\r\n"},
        {"value \r \n", LineEnd::Trim, "value"},
        {"\r\n value", LineEnd::Trim, "\r\n value"},
        {"\xC2\xA0value\xC2\xA0", LineEnd::Trim, "\xC2\xA0value\xC2\xA0"}, // no-break space is no blank
        {" \t ", LineEnd::Keep, ""},
        {" \r\n", LineEnd::Trim, ""},
        {"", LineEnd::Trim, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim_blanks(c.text, c.line_end), c.trimmed) << c.text;
}

// Every piece, empty ones too, so that a caller sees "a,,b" and a trailing
// separator as they are.
TEST(TextHelpers, SplitAtKeepsEveryPiece)
{
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(split_at("", ','), Pieces{""});
    EXPECT_EQ(split_at("a", ','), Pieces{"a"});
    EXPECT_EQ(split_at("a, b", ','), (Pieces{"a", " b"}));
    EXPECT_EQ(split_at(",a,,b,", ','), (Pieces{"", "a", "", "b", ""}));
    EXPECT_EQ(split_at("a;b,c", ';'), (Pieces{"a", "b,c"}));
}

// Git's answers as the catalog commands read them: words of a count line,
// the lines of a listing, and the counts in it.
TEST(TextHelpers, WordsLinesAndCounts)
{
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_ascii_white_space("3\t12\n"), (Words{"3", "12"}));
    EXPECT_EQ(split_ascii_white_space(" \r\n\v\f "), Words{});
    // A no-break space is no ASCII white space.
    EXPECT_EQ(split_ascii_white_space("a\u00a0b"), Words{"a\u00a0b"});

    EXPECT_EQ(count_non_blank_lines(""), 0u);
    EXPECT_EQ(count_non_blank_lines("a\r\n\r\n \t\nb"), 2u);
    EXPECT_EQ(count_non_blank_lines(" M x\n?? y\n"), 2u);

    const std::pair<std::string_view, std::optional<std::uint32_t>> counts[] = {
        {"0", 0u},
        {"+7", 7u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, value] : counts)
        EXPECT_EQ(parse_u32_decimal(text), value) << "'" << text << "'";
}

TEST(TextHelpers, LowerAsciiAndLength)
{
    EXPECT_EQ(to_lower_ascii("GitHub.COM \xC3\x89"), "github.com \xC3\x89");
    EXPECT_EQ(utf8_length("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

} // namespace
} // namespace duzoza
