// Reading rules shared by the catalog's JSON documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace duzoza::corpus {

// The first key given twice in any object of the document, wherever it
// stands, so that a document with a repeated key is refused as a whole
// rather than read with one of the two values picked silently.
std::optional<json::ReadError> first_repeated_key(const json::Node& node);

// Named members of one object node of a document that first_repeated_key
// has passed, so each key occurs at most once. Unknown keys are simply never
// asked for.
class ObjectFields {
public:
    explicit ObjectFields(const json::Node& object) : m_object(object) { }

    // The member's value, or nullptr when the key is absent.
    const json::Node* get(std::string_view key) const;
    // "missing field `k`" at the end of this object.
    json::ReadError missing(std::string_view key) const
    {
        return json::missing_field(key, m_object);
    }
    // The member's text; missing_field or the type error when it is not one.
    json::ReadResult<std::string> required_string(std::string_view key) const;

private:
    const json::Node& m_object;
};

} // namespace duzoza::corpus
