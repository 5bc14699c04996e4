#pragma once

#include <string>
#include <string_view>

namespace duzoza {

// SHA-256 as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

} // namespace duzoza
