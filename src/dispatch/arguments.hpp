// Reading one command's arguments out of the JSON object the page sent.
// A failure is the plain-text argument error the page receives, not an
// AppError: the page tells them apart because only AppError objects carry
// a "code".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace duzoza::dispatch {

using ArgumentError = std::string;
template <class T> using ArgumentResult = std::expected<T, ArgumentError>;

class Arguments {
public:
    Arguments(std::string_view command, const nlohmann::ordered_json& object) : m_command(command), m_object(object) { }

    std::string_view command() const
    {
        return m_command;
    }

    ArgumentResult<std::string> text(std::string_view key) const;
    ArgumentResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ArgumentResult<bool> boolean(std::string_view key) const;
    // Missing or null: absent.
    ArgumentResult<std::optional<bool>> optional_boolean(std::string_view key) const;
    ArgumentResult<std::vector<std::string>> text_list(std::string_view key) const;
    // Missing or null: an empty list.
    ArgumentResult<std::vector<std::string>> optional_text_list(std::string_view key) const;

    // The raw value for a record argument (settings, catalog source) whose
    // own reader decides; missing and null are errors.
    ArgumentResult<const nlohmann::ordered_json*> record(std::string_view key) const;

    // "invalid args `{key}` for command `{command}`: {cause}"
    ArgumentError error(std::string_view key, std::string_view cause) const;

private:
    // The value under key, or nullptr when the key is absent.
    const nlohmann::ordered_json* find(std::string_view key) const;
    ArgumentError missing(std::string_view key) const;

    std::string_view m_command;
    const nlohmann::ordered_json& m_object;
};

// How a JSON value is described in a type-mismatch cause, in the wording the
// readers of records use too: "invalid type: integer `5`, expected a string".
std::string describe_unexpected(const nlohmann::ordered_json& value);
std::string invalid_type(const nlohmann::ordered_json& value, std::string_view expected);

} // namespace duzoza::dispatch
