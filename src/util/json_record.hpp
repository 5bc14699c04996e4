// The one way to read a JSON record: a table of fields, each a key, the
// member it fills and whether it must be present.
//
//     constexpr json::Field<Entry> entry_fields[] = {
//         json::field<&Entry::slug>("slug"),
//         json::field<&Entry::scope, read_scope>("scope"),
//         json::field<&Entry::project_path>("projectPath", json::Optional),
//     };
//     auto entry = json::read_record(node, entry_fields, "struct Entry");
//
// Members are read in source order; a known key given twice is refused
// ("duplicate field `k`" after the repeat), unknown keys are skipped, and
// after the walk the first absent required field in table order is refused
// ("missing field `k`" at the end of the object). The value readers are the
// typed ones of util/json.hpp, chosen by the member's type, or the one the
// table names.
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

template <class Record> struct Field {
    std::string_view key;
    Presence presence = Required;
    ReadResult<void> (*read)(Record&, const Node&) = nullptr;
    // The same read from a tree the caller owns.
    ReadResult<void> (*take)(Record&, Node&) = nullptr;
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
    return {key, presence, &detail::read_member<Member>, &detail::take_member<Member>};
}

// A field read by the given reader (an enum, a nested record, a list).
template <auto Member, auto Reader>
constexpr Field<typename detail::MemberOf<decltype(Member)>::record> field(std::string_view key,
                                                                           Presence presence = Required)
{
    return {key, presence, &detail::read_with<Member, Reader>, &detail::take_with<Member, Reader>};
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
