/*
 * Checks a parsed JSON tree depth first for repeated keys, and looks up members by a linear scan
 * that relies on that check having passed.
 */
#include "corpus/json_rules.hpp"

#include <set>
#include <string_view>

namespace duzoza::corpus {

std::optional<json::ReadError> first_repeated_key(const json::Node& node)
{
    if (node.is_object()) {
        std::set<std::string_view> seen;
        for (const auto& member : node.members) {
            // The set belongs to this object alone: {"a":{"a":1}} passes, while {"a":1,"a":2}
            // stops at the second "a", before its value is searched.
            if (!seen.insert(member.key).second)
                return json::duplicate_field(member);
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

const json::Node* ObjectFields::get(std::string_view key) const
{
    for (const auto& member : m_object.members)
        if (member.key == key)
            return &member.value;
    return nullptr;
}

json::ReadResult<std::string> ObjectFields::required_string(std::string_view key) const
{
    const json::Node* node = get(key);
    // Only an absent key counts as missing; a null value still has a node and goes on to
    // read_string.
    if (!node)
        return std::unexpected(missing(key));
    return json::read_string(*node);
}

} // namespace duzoza::corpus
