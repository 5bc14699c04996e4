#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace duzoza {
namespace {

// Strings that need every kind of escape, and bytes that are not UTF-8.
const std::vector<std::string> k_texts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    "controls \b\f\n\r\t \x01\x1f end",
    std::string("nul \0 inside", 12),
    "del \x7f kept",
    "unicode é 🤖 \u2014",
    "bad \xff byte",
    "cut \xe2\x82",
    "surrogate \xed\xa0\x80 half",
    "overlong \xc0\xaf slash",
};

// Writes the same document through the writer and through ordered_json.
struct Case {
    std::function<void(JsonWriter&)> write;
    Json document;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const auto& text : k_texts)
        all.push_back({[text](JsonWriter& w) { w.string(text); }, Json(text)});
    all.push_back({[](JsonWriter& w) {
                       w.begin_object();
                       w.end_object();
                   },
                   Json::object()});
    all.push_back({[](JsonWriter& w) {
                       w.begin_array();
                       w.end_array();
                   },
                   Json::array()});
    all.push_back({[](JsonWriter& w) {
                       w.begin_object();
                       w.key("slug");
                       w.string("a");
                       w.key("emoji");
                       w.optional_string(std::nullopt);
                       w.key("color");
                       w.optional_string(std::string("#fff"));
                       w.key("count");
                       w.number(4294967295u);
                       w.key("ok");
                       w.boolean(true);
                       w.key("no");
                       w.boolean(false);
                       w.key("empty");
                       w.begin_array();
                       w.end_array();
                       w.key("nested");
                       w.begin_array();
                       w.begin_object();
                       w.key("k \"q\"");
                       w.null();
                       w.end_object();
                       w.number(0);
                       w.begin_object();
                       w.end_object();
                       w.end_array();
                       w.end_object();
                   },
                   Json{{"slug", "a"},
                        {"emoji", nullptr},
                        {"color", "#fff"},
                        {"count", 4294967295u},
                        {"ok", true},
                        {"no", false},
                        {"empty", Json::array()},
                        {"nested", Json::array({Json{{"k \"q\"", nullptr}}, 0, Json::object()})}}});
    return all;
}

TEST(JsonWriter, WritesTheBytesOfDumpCompactAndDumpPretty)
{
    for (const auto& c : cases()) {
        std::string compact;
        JsonWriter compact_writer(compact, JsonWriter::Layout::Compact);
        c.write(compact_writer);
        EXPECT_EQ(compact, dump_compact(c.document));

        std::string pretty;
        JsonWriter pretty_writer(pretty, JsonWriter::Layout::Pretty);
        c.write(pretty_writer);
        EXPECT_EQ(pretty, dump_pretty(c.document));
    }
}

// Long plain texts are passed over sixteen or eight bytes at a time: a byte
// that needs an escape, or is not ASCII, is found at every place in such a
// run, by the writer and by the reader.
TEST(JsonWriter, FindsEveryByteThatNeedsCareWhereverItStands)
{
    const std::string specials[] = {"\"", "\\", "\x01", "\x1f", "\x7f", " ", "~", "\xc3\xa9", "\xff", "\xe2\x82"};
    for (const std::string& special : specials) {
        for (std::size_t at = 0; at <= 40; ++at) {
            const std::string text = std::string(at, 'a') + special + std::string(40 - at, 'b');
            std::string written;
            JsonWriter writer(written, JsonWriter::Layout::Compact);
            writer.string(text);
            ASSERT_EQ(written, dump_compact(Json(text))) << "byte " << at;
            auto read = json::parse_node(written);
            ASSERT_TRUE(read) << read.error().text();
            ASSERT_EQ(read->text, is_valid_utf8(text) ? text : Json::parse(written).get<std::string>()) << at;
            // Unescaped, a byte that a string cannot hold as it stands ends
            // the reader's plain run exactly there.
            const std::string raw = "\"" + text + "\"";
            const bool plain = special != "\"" && special != "\\" && static_cast<unsigned char>(special[0]) >= 0x20 &&
                               is_valid_utf8(special);
            EXPECT_EQ(json::plain_string_run(raw, 1), plain ? raw.size() - 1 : at + 1) << "byte " << at;
        }
    }
}

// A value written on its own at a depth drops into a document written
// around it exactly where the whole document would have put it.
TEST(JsonWriter, RawValuesWrittenAtTheirDepthJoinTheDocument)
{
    const Json rows = Json::array({Json{{"a", 1}, {"b", Json::array({"x"})}}, Json{{"a", 2}, {"b", Json::array()}}});
    for (auto layout : {JsonWriter::Layout::Compact, JsonWriter::Layout::Pretty}) {
        std::string text;
        JsonWriter writer(text, layout);
        writer.begin_array();
        for (const auto& row : rows) {
            std::string piece;
            JsonWriter row_writer(piece, layout, 1);
            row_writer.begin_object();
            row_writer.key("a");
            row_writer.number(row["a"].get<std::uint64_t>());
            row_writer.key("b");
            row_writer.begin_array();
            for (const auto& item : row["b"])
                row_writer.string(item.get<std::string>());
            row_writer.end_array();
            row_writer.end_object();
            writer.raw(piece);
        }
        writer.end_array();
        EXPECT_EQ(text, layout == JsonWriter::Layout::Pretty ? dump_pretty(rows) : dump_compact(rows));
    }
}

} // namespace
} // namespace duzoza
