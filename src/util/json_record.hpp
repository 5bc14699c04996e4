// The one way to read and write a JSON record: a table of fields, each a
// key, the member it fills and whether it must be present.
//
//     constexpr json::Field<Entry> entry_fields[] = {
//         json::field<&Entry::slug>("slug"),
//         json::field<&Entry::scope, read_scope>("scope"),
//         json::field<&Entry::project_path>("projectPath", json::Optional),
//     };
//     auto entry = json::read_record(node, entry_fields, "struct Entry");
//     Json value = json::to_object(entry_fields, *entry);
//
// Members are read in source order; a known key given twice is refused
// ("duplicate field `k`" after the repeat), unknown keys are skipped, and
// after the walk the first absent required field in table order is refused
// ("missing field `k`" at the end of the object). The value readers are the
// typed ones of util/json.hpp, chosen by the member's type, or the one the
// table names.
//
// Writing follows the table's order, every key present (an absent optional
// as null), as a Json value (to_object) or as text (write_object, either
// layout of JsonWriter). A member is written by its type: texts, booleans
// and counts as they are, an enum as its to_text, a record as its to_json
// (as its write_json for text), and optionals, lists and maps keyed by text
// of those. A record that is only ever written lists its fields with
// json::written, which asks for no reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error/app_error.hpp"
#include "util/json.hpp"
#include "util/json_writer.hpp"

namespace duzoza::json {

enum class Presence {
    Required,
    // Absent keeps the record's default.
    Optional,
};
inline constexpr Presence Required = Presence::Required;
inline constexpr Presence Optional = Presence::Optional;

// The typed readers by target type. The Node& forms may take the text out of
// a tree the caller owns and drops afterwards.
inline ReadResult<void> read_value(const Node& node, std::string& target)
{
    target = TRY(read_string(node));
    return {};
}
inline ReadResult<void> read_value(Node& node, std::string& target)
{
    if (!node.is_string())
        return std::unexpected(invalid_type(node, "a string"));
    target = std::move(node.text);
    return {};
}
inline ReadResult<void> read_value(const Node& node, std::optional<std::string>& target)
{
    target = TRY(read_optional_string(node));
    return {};
}
inline ReadResult<void> read_value(Node& node, std::optional<std::string>& target)
{
    if (!node.is_string())
        return read_value(static_cast<const Node&>(node), target);
    target = std::move(node.text);
    return {};
}
inline ReadResult<void> read_value(const Node& node, bool& target)
{
    target = TRY(read_bool(node));
    return {};
}
inline ReadResult<void> read_value(const Node& node, std::uint32_t& target)
{
    target = TRY(read_u32(node));
    return {};
}
inline ReadResult<void> read_value(const Node& node, std::uint64_t& target)
{
    target = TRY(read_u64(node));
    return {};
}
inline ReadResult<void> read_value(const Node& node, std::vector<std::string>& target)
{
    target = TRY(read_string_list(node));
    return {};
}
inline ReadResult<void> read_value(const Node& node, std::map<std::string, std::string>& target)
{
    target = TRY(read_string_map(node));
    return {};
}

// A list read item by item: "a sequence", then each item's reader. With a
// non-const node the reader may take from the items.
template <class NodeType, class Reader> auto read_list(NodeType& node, Reader&& reader)
{
    using Item = typename std::invoke_result_t<Reader&, NodeType&>::value_type;
    using Items = std::conditional_t<std::is_const_v<NodeType>, const std::vector<Node>, std::vector<Node>>;
    ReadResult<std::vector<Item>> list;
    if (!node.is_array())
        return ReadResult<std::vector<Item>>(std::unexpected(invalid_type(node, "a sequence")));
    list->reserve(node.items.size());
    for (auto& item : static_cast<Items&>(node.items)) {
        auto read = reader(item);
        if (!read)
            return ReadResult<std::vector<Item>>(std::unexpected(std::move(read).error()));
        list->push_back(std::move(*read));
    }
    return list;
}

// The forms a field has beyond its reader, as bits: a value and text
// (written), and its text in place (assign_text, holds_text). Tables check
// them at compile time, where a function pointer cannot be compared in every
// build (not with GCC's sanitizers).
enum Form : unsigned {
    ValueForm = 1,
    TextForm = 2,
    InPlaceForm = 4,
};

template <class Record> struct Field {
    std::string_view key;
    Presence presence = Required;
    ReadResult<void> (*read)(Record&, const Node&) = nullptr;
    // The same read from a tree the caller owns.
    ReadResult<void> (*take)(Record&, Node&) = nullptr;
    // The member's value, and the same written as text; none for a member
    // of a type that has no written form.
    Json (*value)(const Record&) = nullptr;
    void (*write)(JsonWriter&, const Record&) = nullptr;
    // The member's value with its texts moved out of the record.
    Json (*moved_value)(Record&) = nullptr;
    // For a reader that finds a string's text in place, needing no
    // unescaping (the direct ledger reader): sets the member from that text,
    // or to none for null (`text` absent), and answers false where the
    // member takes no such value; and whether the member holds it. None for
    // a member that is not a text, an optional text or an enum.
    bool (*assign_text)(Record&, std::optional<std::string_view> text) = nullptr;
    bool (*holds_text)(const Record&, std::optional<std::string_view> text) = nullptr;
    unsigned forms = 0;
};

namespace detail {

template <class Member> struct MemberOf;
template <class Record, class Value> struct MemberOf<Value Record::*> {
    using record = Record;
    using value = Value;
};

template <auto Member>
ReadResult<void> read_member(typename MemberOf<decltype(Member)>::record& record, const Node& node)
{
    return read_value(node, record.*Member);
}
template <auto Member> ReadResult<void> take_member(typename MemberOf<decltype(Member)>::record& record, Node& node)
{
    return read_value(node, record.*Member);
}
template <auto Member, auto Reader>
ReadResult<void> read_with(typename MemberOf<decltype(Member)>::record& record, const Node& node)
{
    record.*Member = TRY(Reader(node));
    return {};
}
template <auto Member, auto Reader>
ReadResult<void> take_with(typename MemberOf<decltype(Member)>::record& record, Node& node)
{
    return read_with<Member, Reader>(record, node);
}

template <class T> inline constexpr bool is_optional = false;
template <class T> inline constexpr bool is_optional<std::optional<T>> = true;
template <class T> inline constexpr bool is_list = false;
template <class T> inline constexpr bool is_list<std::vector<T>> = true;
template <class T> inline constexpr bool is_text_map = false;
template <class T> inline constexpr bool is_text_map<std::map<std::string, T>> = true;

// What a type offers the writers, found by argument-dependent lookup where
// the table stands: an enum its to_text, a record its to_json and its
// write_json.
template <class T>
concept HasText = requires(T value)
{
    to_text(value);
};
template <class T>
concept HasJson = requires(const T& value)
{
    Json(to_json(value));
};
template <class T>
concept HasJsonText = requires(JsonWriter& writer, const T& value)
{
    write_json(writer, value);
};

// Whether a member of type T has a written form: as a Json value (`Text`
// false) or as text through a JsonWriter (`Text` true).
template <class T, bool Text> constexpr bool writable()
{
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint32_t> ||
                  std::is_same_v<T, std::uint64_t>)
        return true;
    else if constexpr (std::is_enum_v<T>)
        return HasText<T>;
    else if constexpr (is_optional<T> || is_list<T>)
        return writable<typename T::value_type, Text>();
    else if constexpr (is_text_map<T>)
        return writable<typename T::mapped_type, Text>();
    else if constexpr (Text)
        return HasJsonText<T>;
    else
        return HasJson<T>;
}

template <class T> Json json_value(const T& value)
{
    if constexpr (std::is_enum_v<T>) {
        return Json(std::string(to_text(value)));
    } else if constexpr (is_optional<T>) {
        return value ? json_value(*value) : Json(nullptr);
    } else if constexpr (is_list<T>) {
        Json array = Json::array();
        for (const auto& item : value)
            array.push_back(json_value(item));
        return array;
    } else if constexpr (is_text_map<T>) {
        Json object = Json::object();
        for (const auto& [key, item] : value)
            object[key] = json_value(item);
        return object;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return Json(value);
    } else {
        return to_json(value);
    }
}

template <class T> void write_value(JsonWriter& writer, const T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        writer.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_integral_v<T>) {
        writer.number(value);
    } else if constexpr (std::is_enum_v<T>) {
        writer.string(to_text(value));
    } else if constexpr (is_optional<T>) {
        if (value)
            write_value(writer, *value);
        else
            writer.null();
    } else if constexpr (is_list<T>) {
        writer.begin_array();
        for (const auto& item : value)
            write_value(writer, item);
        writer.end_array();
    } else if constexpr (is_text_map<T>) {
        writer.begin_object();
        for (const auto& [key, item] : value) {
            writer.key(key);
            write_value(writer, item);
        }
        writer.end_object();
    } else {
        write_json(writer, value);
    }
}

template <auto Member> Json member_value(const typename MemberOf<decltype(Member)>::record& record)
{
    return json_value(record.*Member);
}
template <auto Member> Json moved_member_value(typename MemberOf<decltype(Member)>::record& record)
{
    auto& member = record.*Member;
    using Value = std::remove_reference_t<decltype(member)>;
    if constexpr (std::is_same_v<Value, std::string>)
        return Json(std::move(member));
    else if constexpr (std::is_same_v<Value, std::optional<std::string>>)
        return member ? Json(std::move(*member)) : Json(nullptr);
    else
        return json_value(member);
}
template <auto Member> void write_member(JsonWriter& writer, const typename MemberOf<decltype(Member)>::record& record)
{
    write_value(writer, record.*Member);
}

// The text forms of a text member (an optional one may be null).
template <auto Member>
bool assign_member_text(typename MemberOf<decltype(Member)>::record& record, std::optional<std::string_view> text)
{
    auto& member = record.*Member;
    if constexpr (is_optional<std::remove_reference_t<decltype(member)>>) {
        if (!text)
            member.reset();
        else if (member)
            member->assign(*text); // the buffer kept where it fits
        else
            member.emplace(*text);
    } else {
        if (!text)
            return false;
        member.assign(*text);
    }
    return true;
}
template <auto Member>
bool member_holds_text(const typename MemberOf<decltype(Member)>::record& record, std::optional<std::string_view> text)
{
    const auto& member = record.*Member;
    if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>)
        return member ? text && *member == *text : !text;
    else
        return text && member == *text;
}
// The same for an enum, read from its text by the field's reader.
template <auto Member, auto Reader>
bool assign_enum_text(typename MemberOf<decltype(Member)>::record& record, std::optional<std::string_view> text)
{
    if (!text)
        return false;
    Node node;
    node.type = Node::Type::String;
    node.text.assign(*text);
    auto value = Reader(node);
    if (!value)
        return false;
    record.*Member = *value;
    return true;
}
template <auto Member>
bool enum_holds_text(const typename MemberOf<decltype(Member)>::record& record, std::optional<std::string_view> text)
{
    return text && to_text(record.*Member) == *text;
}

// A field's written form and text forms, where its member's type has them.
template <auto Member, auto Reader = nullptr>
constexpr Field<typename MemberOf<decltype(Member)>::record>
with_forms(Field<typename MemberOf<decltype(Member)>::record> field)
{
    using Value = typename MemberOf<decltype(Member)>::value;
    if constexpr (writable<Value, false>()) {
        field.value = &member_value<Member>;
        field.moved_value = &moved_member_value<Member>;
        field.forms |= ValueForm;
    }
    if constexpr (writable<Value, true>()) {
        field.write = &write_member<Member>;
        field.forms |= TextForm;
    }
    if constexpr (std::is_same_v<Value, std::string> || std::is_same_v<Value, std::optional<std::string>>) {
        field.assign_text = &assign_member_text<Member>;
        field.holds_text = &member_holds_text<Member>;
        field.forms |= InPlaceForm;
    } else if constexpr (std::is_enum_v<Value> && !std::is_same_v<decltype(Reader), std::nullptr_t> &&
                         writable<Value, true>()) {
        field.assign_text = &assign_enum_text<Member, Reader>;
        field.holds_text = &enum_holds_text<Member>;
        field.forms |= InPlaceForm;
    }
    return field;
}

// Source-order walk shared by the const and the owned forms.
template <class Record, class NodeType>
ReadResult<void> walk_record(NodeType& object, std::span<const Field<Record>> fields, Record& record)
{
    std::uint64_t seen = 0;
    for (auto& member : object.members) {
        std::size_t index = 0;
        while (index < fields.size() && fields[index].key != member.key)
            ++index;
        if (index == fields.size())
            continue;
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit)
            return std::unexpected(duplicate_field(member));
        seen |= bit;
        if constexpr (std::is_const_v<NodeType>)
            TRY(fields[index].read(record, member.value));
        else
            TRY(fields[index].take(record, member.value));
    }
    for (std::size_t index = 0; index < fields.size(); ++index)
        if (fields[index].presence == Required && !(seen & (std::uint64_t{1} << index)))
            return std::unexpected(missing_field(fields[index].key, object));
    return {};
}

} // namespace detail

// A field read by the reader of the member's type.
template <auto Member>
constexpr Field<typename detail::MemberOf<decltype(Member)>::record> field(std::string_view key,
                                                                           Presence presence = Required)
{
    return detail::with_forms<Member>({key, presence, &detail::read_member<Member>, &detail::take_member<Member>});
}

// A field read by the given reader (an enum, a nested record, a list).
template <auto Member, auto Reader>
constexpr Field<typename detail::MemberOf<decltype(Member)>::record> field(std::string_view key,
                                                                           Presence presence = Required)
{
    return detail::with_forms<Member, Reader>(
        {key, presence, &detail::read_with<Member, Reader>, &detail::take_with<Member, Reader>});
}

// A field of a record that is only ever written: no reader.
template <auto Member>
constexpr Field<typename detail::MemberOf<decltype(Member)>::record> written(std::string_view key)
{
    return detail::with_forms<Member>({key});
}

// Whether every field of a table has a written form, as a value (`Text`
// false) or as text; for a static_assert beside a table that is written.
template <class Record, std::size_t N>
constexpr bool writes_every_field(const Field<Record> (&fields)[N], bool text = false)
{
    for (const Field<Record>& field : fields)
        if (!(field.forms & (text ? TextForm : ValueForm)))
            return false;
    return true;
}

// The members of `record` into `object`, in table order.
template <class Record> void add_fields(Json& object, std::span<const Field<Record>> fields, const Record& record)
{
    for (const Field<Record>& field : fields)
        object[std::string(field.key)] = field.value(record);
}
// The same, written as the members of the object `writer` is in.
template <class Record>
void write_fields(JsonWriter& writer, std::span<const Field<Record>> fields, const Record& record)
{
    for (const Field<Record>& field : fields) {
        writer.key(field.key);
        field.write(writer, record);
    }
}

// The record as a JSON object, and as its text.
template <class Record, std::size_t N> Json to_object(const Field<Record> (&fields)[N], const Record& record)
{
    Json object = Json::object();
    add_fields(object, std::span<const Field<Record>>(fields), record);
    return object;
}
// The same, with the record's texts moved into the object instead of copied.
template <class Record, std::size_t N> Json take_object(const Field<Record> (&fields)[N], Record&& record)
{
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(N);
    // The table's keys are distinct: each is appended, not looked up.
    for (const Field<Record>& field : fields)
        members.emplace_back(std::string(field.key), field.moved_value(record));
    return object;
}
template <class Record, std::size_t N>
void write_object(JsonWriter& writer, const Field<Record> (&fields)[N], const Record& record)
{
    writer.begin_object();
    write_fields(writer, std::span<const Field<Record>>(fields), record);
    writer.end_object();
}

// Fills `record` from the members of `object`, which must be an object node;
// a table holds at most 64 fields.
template <class Record>
ReadResult<void> read_fields(const Node& object, std::span<const Field<Record>> fields, Record& record)
{
    return detail::walk_record<Record, const Node>(object, fields, record);
}
// The same, taking the texts out of a tree the caller owns.
template <class Record>
ReadResult<void> take_fields(Node& object, std::span<const Field<Record>> fields, Record& record)
{
    return detail::walk_record<Record, Node>(object, fields, record);
}

// A record read from `node` over `record`'s defaults; a node that is not an
// object is "invalid type: {found}, expected {expected}".
template <class Record, std::size_t N>
ReadResult<Record> read_record(const Node& node, const Field<Record> (&fields)[N], std::string_view expected,
                               Record record = {})
{
    static_assert(N <= 64);
    if (!node.is_object())
        return std::unexpected(invalid_type(node, expected));
    TRY(read_fields(node, std::span<const Field<Record>>(fields), record));
    return record;
}
template <class Record, std::size_t N>
ReadResult<Record> take_record(Node& node, const Field<Record> (&fields)[N], std::string_view expected)
{
    static_assert(N <= 64);
    if (!node.is_object())
        return std::unexpected(invalid_type(node, expected));
    Record record{};
    TRY(take_fields(node, std::span<const Field<Record>>(fields), record));
    return record;
}

} // namespace duzoza::json
