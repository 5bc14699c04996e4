#include "util/hash.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace duzoza {

namespace {

// The digest is looked up once for the process; each thread keeps one
// context, so hashing many small files allocates nothing per call.
const EVP_MD* sha256()
{
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> digest(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                        &EVP_MD_free);
    if (!digest)
        throw std::runtime_error("SHA-256 is not available from libcrypto");
    return digest.get();
}

EVP_MD_CTX* thread_context()
{
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       &EVP_MD_CTX_free);
    if (!context)
        throw std::runtime_error("libcrypto could not allocate a digest context");
    return context.get();
}

} // namespace

std::string sha256_hex(std::string_view bytes)
{
    EVP_MD_CTX* context = thread_context();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex(context, sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context, digest, &length) != 1 || length != 32)
        throw std::runtime_error("SHA-256 through libcrypto failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(64, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return text;
}

} // namespace duzoza
