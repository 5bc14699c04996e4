// Reading GitHub's reply records with the strict JSON reader: the known keys
// of an object, each at most once; other keys ignored.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "util/json.hpp"

namespace duzoza::github::detail {

using Fields = std::map<std::string_view, const json::Node*>;

// The members of `object` named in `keys`; a non-object is an invalid type
// ("expected struct {record}") and a known key given twice a duplicate.
json::ReadResult<Fields> known_fields(const json::Node& object, std::initializer_list<std::string_view> keys,
                                      std::string_view record);

// JsonParse {command: url, message, raw_excerpt: the first 256 bytes of the
// body, decoded lossily}.
AppError json_parse_error(const std::string& url, const json::ReadError& error, std::string_view body);

// The first `bytes` bytes, invalid or cut sequences replaced by U+FFFD.
std::string excerpt(std::string_view body, std::size_t bytes = 256);

} // namespace duzoza::github::detail
