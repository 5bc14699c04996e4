// The error form of GitHub replies the strict JSON reader refuses.
#pragma once

#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "util/json.hpp"

namespace duzoza::github::detail {

// JsonParse {command: url, message, raw_excerpt: the first 256 bytes of the
// body, decoded lossily}.
AppError json_parse_error(const std::string& url, const json::ReadError& error, std::string_view body);

// The first `bytes` bytes, invalid or cut sequences replaced by U+FFFD.
std::string excerpt(std::string_view body, std::size_t bytes = 256);

} // namespace duzoza::github::detail
