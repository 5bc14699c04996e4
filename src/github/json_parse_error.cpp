/*
 * Turns a refused reply into an app error; the body is cut before decoding, so the limit counts
 * raw bytes.
 */
#include "github/json_parse_error.hpp"

#include "util/text.hpp"

namespace duzoza::github::detail {

std::string excerpt(std::string_view body, std::size_t bytes)
{
    return decode_utf8_lossy(body.substr(0, bytes));
}

AppError json_parse_error(const std::string& url, const json::ReadError& error, std::string_view body)
{
    return AppError::json_parse(url, error.text(), excerpt(body));
}

} // namespace duzoza::github::detail
