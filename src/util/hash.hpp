#pragma once

#include <string>
#include <string_view>

namespace duzoza {

// SHA-256 as 64 lowercase hexadecimal characters, through OpenSSL's libcrypto
// (its EVP interface picks the processor's SHA instructions where there are
// any). Signatures keep to libsodium; only plain hashing runs here.
std::string sha256_hex(std::string_view bytes);

} // namespace duzoza
