/*
 * Picks the wanted members out of a parsed JSON object, and turns a reader's refusal into an app
 * error with a short piece of the body.
 */
#include "github/json_fields.hpp"

#include "util/text.hpp"

namespace duzoza::github::detail {

json::ReadResult<Fields> known_fields(const json::Node& object, std::initializer_list<std::string_view> keys,
                                      std::string_view record)
{
    if (!object.is_object())
        return std::unexpected(json::invalid_type(object, "struct " + std::string(record)));
    // The values point into `object` and the keys view the text behind `keys`, so both must
    // outlive the map.
    Fields fields;
    for (const auto& member : object.members) {
        for (const std::string_view key : keys) {
            if (member.key != key)
                continue;
            // emplace refuses a key already present: {"id":1,"id":2} fails at the second member.
            if (!fields.emplace(key, &member.value).second)
                return std::unexpected(json::duplicate_field(member));
            break;
        }
    }
    return fields;
}

std::string excerpt(std::string_view body, std::size_t bytes)
{
    return decode_utf8_lossy(body.substr(0, bytes));
}

AppError json_parse_error(const std::string& url, const json::ReadError& error, std::string_view body)
{
    return AppError::json_parse(url, error.text(), excerpt(body));
}

} // namespace duzoza::github::detail
