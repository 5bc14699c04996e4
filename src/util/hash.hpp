#pragma once

#include <string>
#include <string_view>

namespace duzoza {

// SHA-256 as 64 lowercase hexadecimal characters. The first few MiB a process
// hashes go through libsodium; after that, through OpenSSL's libcrypto (its
// EVP interface picks the processor's SHA instructions where there are any),
// loaded at that moment. Both give the same digests. Signatures keep to
// libsodium; only plain hashing runs here.
std::string sha256_hex(std::string_view bytes);

// Whether the process has moved on to libcrypto (for tests and benchmarks).
bool sha256_uses_libcrypto();

} // namespace duzoza
