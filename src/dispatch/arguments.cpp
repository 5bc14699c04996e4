/*
 * Looks up one command's arguments by key, checks the JSON type of the value and converts it to a
 * C++ value, or gives back the error text for the page. Each reader starts from find; a failure
 * gets its cause from missing or invalid_type, and error wraps that cause with the key and the
 * command name. Nothing is stored or changed, so the readers can run in any order.
 */
#include "dispatch/arguments.hpp"

#include "util/json.hpp"

namespace duzoza::dispatch {

std::string describe_unexpected(const nlohmann::ordered_json& value)
{
    return json::describe(value);
}

std::string invalid_type(const nlohmann::ordered_json& value, std::string_view expected)
{
    return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

const nlohmann::ordered_json* Arguments::find(std::string_view key) const
{
    // Arguments that are not an object, such as null or an array, act as if they held no keys:
    // required reads report a missing key and optional reads come back absent.
    if (!m_object.is_object())
        return nullptr;
    auto it = m_object.find(std::string(key));
    // The pointer leads into m_object, so it is good only while that JSON lives unchanged.
    return it == m_object.end() ? nullptr : &*it;
}

ArgumentError Arguments::error(std::string_view key, std::string_view cause) const
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
           "`: " + std::string(cause);
}

ArgumentError Arguments::missing(std::string_view key) const
{
    // For slug of corpus_get the whole text is "invalid args `slug` for command `corpus_get`:
    // command corpus_get missing required key slug".
    return error(key, "command " + std::string(m_command) + " missing required key " + std::string(key));
}

ArgumentResult<std::string> Arguments::text(std::string_view key) const
{
    const auto* value = find(key);
    if (!value)
        return std::unexpected(missing(key));
    if (!value->is_string())
        return std::unexpected(error(key, invalid_type(*value, "a string")));
    return value->get<std::string>();
}

ArgumentResult<std::optional<std::string>> Arguments::optional_text(std::string_view key) const
{
    const auto* value = find(key);
    // Null counts as absent here, while text refuses it as a wrong type.
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return std::unexpected(error(key, invalid_type(*value, "a string")));
    return std::optional<std::string>(value->get<std::string>());
}

ArgumentResult<bool> Arguments::boolean(std::string_view key) const
{
    const auto* value = find(key);
    if (!value)
        return std::unexpected(missing(key));
    if (!value->is_boolean())
        return std::unexpected(error(key, invalid_type(*value, "a boolean")));
    return value->get<bool>();
}

ArgumentResult<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const
{
    const auto* value = find(key);
    if (!value || value->is_null())
        return std::optional<bool>();
    if (!value->is_boolean())
        return std::unexpected(error(key, invalid_type(*value, "a boolean")));
    return std::optional<bool>(value->get<bool>());
}

ArgumentResult<std::vector<std::string>> Arguments::text_list(std::string_view key) const
{
    const auto* value = find(key);
    if (!value)
        return std::unexpected(missing(key));
    if (!value->is_array())
        return std::unexpected(error(key, invalid_type(*value, "a sequence")));
    std::vector<std::string> items;
    items.reserve(value->size());
    for (const auto& item : *value) {
        // One bad item fails the whole list: ["a", 5] gives an error about 5 under the list's key,
        // and "a" is dropped.
        if (!item.is_string())
            return std::unexpected(error(key, invalid_type(item, "a string")));
        items.push_back(item.get<std::string>());
    }
    return items;
}

ArgumentResult<std::vector<std::string>> Arguments::optional_text_list(std::string_view key) const
{
    const auto* value = find(key);
    if (!value || value->is_null())
        return std::vector<std::string>();
    // Only the list itself may be null; a null item inside it is still refused by text_list.
    return text_list(key);
}

ArgumentResult<const nlohmann::ordered_json*> Arguments::record(std::string_view key) const
{
    const auto* value = find(key);
    if (!value)
        return std::unexpected(missing(key));
    // A null value passes through here as a valid pointer, so the record's reader has to deal with
    // it.
    return value;
}

} // namespace duzoza::dispatch
