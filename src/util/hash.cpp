#include "util/hash.hpp"

#include <mutex>
#include <stdexcept>

#include <sodium.h>

namespace duzoza {

std::string sha256_hex(std::string_view bytes)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        if (::sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
    });
    unsigned char digest[crypto_hash_sha256_BYTES];
    ::crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(sizeof digest * 2);
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

} // namespace duzoza
