// The one JSON reader and writer of the back end.
//
// Reading: a strict reader of our own (nlohmann collapses repeated keys and
// only knows byte offsets). It keeps every object member, repeated keys
// included, and where each value starts and ends, so record readers can
// refuse a repeated field and say where the reader stopped: " at line L
// column C" (1-based line, 1-based byte column).
//
// Writing: ordered_json keeps records in declaration order; the dump helpers
// replace invalid UTF-8 instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace duzoza {

using Json = nlohmann::ordered_json;

// Parses one JSON document; only JSON white space may follow it. A key given
// twice in any object is refused ("duplicate field `k`"). Errors end with
// " at line L column C".
std::expected<Json, std::string> parse_json_strict(std::string_view bytes);

// Two-space indent, no trailing line break, invalid UTF-8 replaced by U+FFFD.
std::string dump_pretty(const Json& value);
// No white space between tokens; invalid UTF-8 replaced by U+FFFD.
std::string dump_compact(const Json& value);

namespace json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

// One parsed value. Values read from bytes carry their positions; values
// converted from an already parsed Json carry none, so errors about them
// carry no position either.
struct Member;

struct Node {
    enum class Type {
        Null,
        Boolean,
        Signed,
        Unsigned,
        Float,
        String,
        Array,
        Object
    };

    Type type = Type::Null;
    bool boolean = false;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double float_value = 0;
    std::string text; // String
    std::vector<Node> items; // Array
    std::vector<Member> members; // Object, in source order, repeats kept
    std::optional<Position> start; // first byte of the value
    std::optional<Position> end; // last byte of the value

    bool is_null() const
    {
        return type == Type::Null;
    }
    bool is_string() const
    {
        return type == Type::String;
    }
    bool is_object() const
    {
        return type == Type::Object;
    }
    bool is_array() const
    {
        return type == Type::Array;
    }
    bool is_boolean() const
    {
        return type == Type::Boolean;
    }
};

struct Member {
    std::string key;
    std::optional<Position> key_end; // the closing quote of the key
    Node value;
};

// A reader's refusal: the message and, when known, where the reader stopped.
struct ReadError {
    std::string message;
    std::optional<Position> position;

    // The message with " at line L column C" appended when a position is known.
    std::string text() const;
};

template <class T> using ReadResult = std::expected<T, ReadError>;

// A reader's result with the refusal as its text (" at line L column C"
// included), for callers that report plain text.
template <class T> std::expected<T, std::string> with_text(ReadResult<T> result)
{
    if (!result)
        return std::unexpected(result.error().text());
    return std::move(*result);
}

// Parses bytes into a Node (repeated keys kept). Syntax errors, end of input
// and "trailing characters" are reported with their position. Nesting deeper
// than 128 levels is refused ("recursion limit exceeded").
ReadResult<Node> parse_node(std::string_view bytes);

// Parses `bytes` and reads the tree with `reader`, a record reader of a
// Node answering a ReadResult; a syntax error or the reader's refusal as its
// text, as with_text gives it.
template <class Reader>
auto read_document(std::string_view bytes, Reader&& reader)
    -> std::expected<typename std::invoke_result_t<Reader&, const Node&>::value_type, std::string>
{
    auto node = parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    return with_text(reader(std::as_const(*node)));
}

// The end of the run of bytes from `at` that a JSON string holds as they
// stand: everything up to the closing quote, an escape, a control character
// or ill-formed UTF-8, whichever comes first (`at` itself when it is one).
std::size_t plain_string_run(std::string_view bytes, std::size_t at);

// The Node form of an already parsed value (no positions).
Node node_from_json(const Json& value);

// The first key given twice in any object under `node`, wherever it stands,
// so that a document with a repeated key can be refused as a whole rather
// than read with one of the two values picked silently.
std::optional<ReadError> first_repeated_key(const Node& node);

// How a found value is described in type and value errors:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x",
// sequence, map.
std::string describe(const Node& node);
std::string describe(const Json& value);

// Error builders, in the wording the record readers use.
// "invalid type: {found}, expected {expected}" at the value's start.
ReadError invalid_type(const Node& found, std::string_view expected);
// "invalid value: {found}, expected {expected}" at the value's end.
ReadError invalid_value(const Node& found, std::string_view expected);
// "missing field `k`" at the end of the object.
ReadError missing_field(std::string_view key, const Node& object);
// "duplicate field `k`" after the repeated key.
ReadError duplicate_field(const Member& member);
// "unknown variant `x`, expected {list}" at the end of the string.
ReadError unknown_variant(const Node& found, std::initializer_list<std::string_view> accepted);
// The accepted-variants text: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants(std::initializer_list<std::string_view> accepted);
// A refusal with the position of a node (for messages of the caller's own).
ReadError error_at(std::string message, const Node& node);

// Typed value readers; the expectation texts are "a string", "a boolean",
// "u32", "u64", "a sequence", "a map".
ReadResult<std::string> read_string(const Node& node);
ReadResult<std::optional<std::string>> read_optional_string(const Node& node); // null → none
ReadResult<bool> read_bool(const Node& node);
ReadResult<std::uint32_t> read_u32(const Node& node);
ReadResult<std::uint64_t> read_u64(const Node& node);
ReadResult<std::vector<std::string>> read_string_list(const Node& node);
ReadResult<std::map<std::string, std::string>> read_string_map(const Node& node);

} // namespace json
} // namespace duzoza
