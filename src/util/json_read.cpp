// Typed readers and error wording over parsed nodes, and the Json form of a
// node.
#include "util/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "error/app_error.hpp"

namespace duzoza {

namespace json {

namespace {

// std::to_chars without a precision gives the shortest digits that read back as the same double,
// so a whole number comes out bare: 2.0 gives "2", and the ".0" added below keeps it distinct from
// an integer in messages. Text such as "0.5" or "1e+30" is left as it is, and the `n` in the
// searched set leaves "inf" and "nan" alone too.
std::string format_float(double value)
{
    char buffer[64];
    auto [ptr, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        return "0.0";
    std::string text(buffer, ptr);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// The `replace` handler puts U+FFFD in place of ill-formed UTF-8; the default strict handler would
// throw while an error message is being worded.
std::string quote_json(std::string_view text)
{
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The Json form of a node the caller gives up: its texts are moved out, not
// copied. A repeated key anywhere is refused.
ReadResult<Json> to_json_checked(Node& node)
{
    // After a successful conversion the nodes remain, but their string values have been moved
    // from, so the caller must not read the tree again. A refusal partway leaves it partly
    // emptied.
    switch (node.type) {
    case Node::Type::Null: return Json(nullptr);
    case Node::Type::Boolean: return Json(node.boolean);
    case Node::Type::Signed: return Json(node.signed_value);
    case Node::Type::Unsigned: return Json(node.unsigned_value);
    case Node::Type::Float: return Json(node.float_value);
    case Node::Type::String: return Json(std::move(node.text));
    case Node::Type::Array: {
        Json array = Json::array();
        // The Json class has no reserve of its own, so the underlying array is reached to allocate
        // once for the known item count.
        array.get_ref<Json::array_t&>().reserve(node.items.size());
        for (auto& item : node.items) {
            auto converted = to_json_checked(item);
            if (!converted)
                return converted;
            array.push_back(std::move(*converted));
        }
        return array;
    }
    case Node::Type::Object: {
        Json object = Json::object();
        // Keys are copied, not moved, because duplicate_field still needs the key's text.
        for (auto& member : node.members) {
            // The ordered object looks the key up anyway: a key it already
            // holds is the repeat.
            auto [slot, added] = object.emplace(member.key, nullptr);
            // Checked before the value is converted, so in {"a":1,"a":{"b":1,"b":2}} the second
            // `a` is reported and not the inner `b`.
            if (!added)
                return std::unexpected(duplicate_field(member));
            auto converted = to_json_checked(member.value);
            if (!converted)
                return converted;
            // Fills the null placeholder. The slot is still valid because the recursive call
            // builds a separate value and adds nothing to this object.
            slot.value() = std::move(*converted);
        }
        return object;
    }
    }
    return Json(nullptr);
}

} // namespace

// A Json value carries no positions, so start and end keep their defaults and each key_end is
// empty.
Node node_from_json(const Json& value)
{
    Node node;
    using Type = Json::value_t;
    switch (value.type()) {
    case Type::null:
    case Type::discarded: node.type = Node::Type::Null; break;
    case Type::boolean:
        node.type = Node::Type::Boolean;
        node.boolean = value.get<bool>();
        break;
    // A Json built from a signed C++ integer has this type even when it is positive, so a Signed
    // node is not necessarily negative.
    case Type::number_integer:
        node.type = Node::Type::Signed;
        node.signed_value = value.get<std::int64_t>();
        break;
    case Type::number_unsigned:
        node.type = Node::Type::Unsigned;
        node.unsigned_value = value.get<std::uint64_t>();
        break;
    case Type::number_float:
        node.type = Node::Type::Float;
        node.float_value = value.get<double>();
        break;
    case Type::string:
        node.type = Node::Type::String;
        node.text = value.get<std::string>();
        break;
    case Type::array:
    case Type::binary:
        node.type = Node::Type::Array;
        // Binary data shares this case but is not an array to is_array(), so it yields an Array
        // node with no items.
        if (value.is_array())
            for (const auto& item : value)
                node.items.push_back(node_from_json(item));
        break;
    case Type::object:
        node.type = Node::Type::Object;
        for (auto it = value.begin(); it != value.end(); ++it)
            node.members.push_back(Member{it.key(), std::nullopt, node_from_json(it.value())});
        break;
    }
    return node;
}

// Scalars are shown with their value, containers by kind alone, so a message does not grow with
// the contents of a list or object.
std::string describe(const Node& node)
{
    switch (node.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Type::Signed: return "integer `" + std::to_string(node.signed_value) + "`";
    case Node::Type::Unsigned: return "integer `" + std::to_string(node.unsigned_value) + "`";
    case Node::Type::Float: return "floating point `" + format_float(node.float_value) + "`";
    case Node::Type::String: return "string " + quote_json(node.text);
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
    }
    return "value";
}

std::string describe(const Json& value)
{
    // Answered before the conversion below, which would otherwise copy the whole tree just to name
    // its kind.
    if (value.is_structured())
        return value.is_array() ? "sequence" : "map";
    return describe(node_from_json(value));
}

ReadError invalid_type(const Node& found, std::string_view expected)
{
    return {"invalid type: " + describe(found) + ", expected " + std::string(expected), found.start};
}

// Points at the value's last byte, whereas invalid_type points at its first: 4294967296 starting
// at column 5 and read as u32 is reported at column 14.
ReadError invalid_value(const Node& found, std::string_view expected)
{
    return {"invalid value: " + describe(found) + ", expected " + std::string(expected), found.end};
}

// For a parsed object the position is its closing brace, the first point at which the key is known
// to be absent.
ReadError missing_field(std::string_view key, const Node& object)
{
    return {"missing field `" + std::string(key) + "`", object.end};
}

// For a parsed member the position is the closing quote of the repeated key. Without one,
// ReadError::text gives the message alone.
ReadError duplicate_field(const Member& member)
{
    return {"duplicate field `" + member.key + "`", member.key_end};
}

std::string expected_variants(std::initializer_list<std::string_view> accepted)
{
    auto ticked = [](std::string_view text) { return "`" + std::string(text) + "`"; };
    // An initializer_list has no operator[], but its elements are contiguous, so they are indexed
    // through the first one's pointer. With an empty list the pointer is never dereferenced.
    const auto* items = accepted.begin();
    switch (accepted.size()) {
    case 0: return "no variants";
    case 1: return ticked(items[0]);
    case 2: return ticked(items[0]) + " or " + ticked(items[1]);
    default: {
        std::string text = "one of ";
        for (std::size_t k = 0; k < accepted.size(); ++k) {
            if (k > 0)
                text += ", ";
            text += ticked(items[k]);
        }
        return text;
    }
    }
}

// Quotes the node's text as it stands, without JSON escaping, so `found` is expected to be a
// String node.
ReadError unknown_variant(const Node& found, std::initializer_list<std::string_view> accepted)
{
    return {"unknown variant `" + found.text + "`, expected " + expected_variants(accepted), found.end};
}

ReadError error_at(std::string message, const Node& node)
{
    return {std::move(message), node.end};
}

ReadResult<std::string> read_string(const Node& node)
{
    if (!node.is_string())
        return std::unexpected(invalid_type(node, "a string"));
    return node.text;
}

// Null is a success holding an empty optional; a failure is kept for kinds other than null and
// string.
ReadResult<std::optional<std::string>> read_optional_string(const Node& node)
{
    if (node.is_null())
        return std::optional<std::string>();
    if (!node.is_string())
        return std::unexpected(invalid_type(node, "a string"));
    return std::optional<std::string>(node.text);
}

ReadResult<bool> read_bool(const Node& node)
{
    if (!node.is_boolean())
        return std::unexpected(invalid_type(node, "a boolean"));
    return node.boolean;
}

namespace {

// The kind is checked before the range: a Float is an invalid type even when whole, such as 3.0,
// while an integer that does not fit T is an invalid value.
template <class T> ReadResult<T> read_unsigned(const Node& node, std::string_view expected)
{
    constexpr auto max = std::numeric_limits<T>::max();
    if (node.type == Node::Type::Unsigned) {
        if (node.unsigned_value > max)
            return std::unexpected(invalid_value(node, expected));
        return static_cast<T>(node.unsigned_value);
    }
    if (node.type == Node::Type::Signed) {
        // The sign is tested before the cast, since -1 as uint64_t is 18446744073709551615 and
        // would pass as a u64. The text -0 parses as Signed zero and is accepted.
        if (node.signed_value < 0 || static_cast<std::uint64_t>(node.signed_value) > max)
            return std::unexpected(invalid_value(node, expected));
        return static_cast<T>(node.signed_value);
    }
    return std::unexpected(invalid_type(node, expected));
}

} // namespace

ReadResult<std::uint32_t> read_u32(const Node& node)
{
    return read_unsigned<std::uint32_t>(node, "u32");
}

// The parser reads 18446744073709551616 as a Float, so one past the maximum is refused here as an
// invalid type, not an invalid value.
ReadResult<std::uint64_t> read_u64(const Node& node)
{
    return read_unsigned<std::uint64_t>(node, "u64");
}

ReadResult<std::vector<std::string>> read_string_list(const Node& node)
{
    if (!node.is_array())
        return std::unexpected(invalid_type(node, "a sequence"));
    std::vector<std::string> list;
    list.reserve(node.items.size());
    // The first item that is not a string, null included, ends the read with an error at that
    // item's own position.
    for (const auto& item : node.items) {
        auto text = TRY(read_string(item));
        list.push_back(std::move(text));
    }
    return list;
}

ReadResult<std::map<std::string, std::string>> read_string_map(const Node& node)
{
    if (!node.is_object())
        return std::unexpected(invalid_type(node, "a map"));
    std::map<std::string, std::string> map;
    for (const auto& member : node.members) {
        // A key given twice is refused like a repeated record field: keeping
        // either value would silently drop the other on the next save.
        auto [slot, inserted] = map.try_emplace(member.key);
        if (!inserted)
            return std::unexpected(duplicate_field(member));
        slot->second = TRY(read_string(member.value));
    }
    return map;
}

// Walks depth first in source order, so a repeat nested in an earlier member's value is found
// before a later repeat in the outer object.
std::optional<ReadError> first_repeated_key(const Node& node)
{
    if (node.is_object()) {
        // One set per object, so nested or sibling objects may share key names. It holds views
        // into the nodes' keys, which outlive it.
        std::set<std::string_view> seen;
        for (const auto& member : node.members) {
            if (!seen.insert(member.key).second)
                return duplicate_field(member);
            if (auto error = first_repeated_key(member.value))
                return error;
        }
    } else if (node.is_array()) {
        for (const auto& item : node.items)
            if (auto error = first_repeated_key(item))
                return error;
    }
    return std::nullopt;
}

} // namespace json

std::expected<Json, std::string> parse_json_strict(std::string_view bytes)
{
    // The whole text is parsed before keys are checked, so a syntax error is reported even when a
    // repeated key comes earlier.
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    // The tree is not needed afterwards, so its texts move into the value.
    auto value = json::to_json_checked(*node);
    if (!value)
        return std::unexpected(value.error().text());
    return std::move(*value);
}

} // namespace duzoza
