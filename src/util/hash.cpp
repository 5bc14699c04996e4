#include "util/hash.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/evp.h>
#include <sodium.h>

#include "util/library.hpp"

namespace duzoza {

namespace {

// The OpenSSL 3 library these declarations belong to.
constexpr char k_libcrypto[] = "libcrypto.so.3";

// The few EVP calls the hashing makes, looked up in libcrypto once it is
// loaded. The program does not link libcrypto: loading and initialising it
// costs about 3.5 MiB, which a process that hashes a catalog of a few hundred
// agents, or a ledger entry, does not repay.
struct Evp {
    decltype(&EVP_MD_fetch) md_fetch = nullptr;
    decltype(&EVP_MD_free) md_free = nullptr;
    decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    EVP_MD* sha256 = nullptr;
};

// libcrypto's SHA-256, or null when the library or the digest is missing (the
// hashing then stays with libsodium). Never unloaded: the thread contexts
// below and libcrypto's own state live until the process ends.
const Evp* load_evp()
{
    void* library = ::dlopen(k_libcrypto, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    static Evp evp;
    if (!look_up_function(library, "EVP_MD_fetch", evp.md_fetch) ||
        !look_up_function(library, "EVP_MD_free", evp.md_free) ||
        !look_up_function(library, "EVP_MD_CTX_new", evp.ctx_new) ||
        !look_up_function(library, "EVP_MD_CTX_free", evp.ctx_free) ||
        !look_up_function(library, "EVP_DigestInit_ex", evp.init) ||
        !look_up_function(library, "EVP_DigestUpdate", evp.update) ||
        !look_up_function(library, "EVP_DigestFinal_ex", evp.final))
        return nullptr;
    evp.sha256 = evp.md_fetch(nullptr, "SHA256", nullptr);
    return evp.sha256 != nullptr ? &evp : nullptr;
}

// libsodium serves the first bytes a process hashes; once it has hashed this
// much, a large catalog is being built, and libcrypto's SHA-256 (about twice
// as fast here, with the processor's SHA instructions where there are any)
// is loaded for the rest.
constexpr std::uint64_t k_bytes_before_libcrypto = std::uint64_t{4} << 20;
std::atomic<std::uint64_t> g_bytes_hashed{0};

const Evp* evp_when_worth_it(std::size_t size)
{
    static std::once_flag once;
    static const Evp* evp = nullptr;
    if (g_bytes_hashed.fetch_add(size, std::memory_order_relaxed) + size < k_bytes_before_libcrypto)
        return nullptr;
    std::call_once(once, [] { evp = load_evp(); });
    return evp;
}

// Each thread keeps one context, so hashing many small files allocates
// nothing per call.
EVP_MD_CTX* thread_context(const Evp& evp)
{
    struct Free {
        const Evp* evp;
        void operator()(EVP_MD_CTX* context) const noexcept
        {
            evp->ctx_free(context);
        }
    };
    thread_local const std::unique_ptr<EVP_MD_CTX, Free> context(evp.ctx_new(), Free{&evp});
    if (!context)
        throw std::runtime_error("libcrypto could not allocate a digest context");
    return context.get();
}

void hash_with_libsodium(std::string_view bytes, unsigned char (&digest)[32])
{
    static_assert(crypto_hash_sha256_BYTES == 32);
    // Needed for nothing but the processor feature checks; safe to repeat.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void hash_with_libcrypto(const Evp& evp, std::string_view bytes, unsigned char (&digest)[32])
{
    EVP_MD_CTX* context = thread_context(evp);
    unsigned int length = 0;
    if (evp.init(context, evp.sha256, nullptr) != 1 || evp.update(context, bytes.data(), bytes.size()) != 1 ||
        evp.final(context, digest, &length) != 1 || length != 32)
        throw std::runtime_error("SHA-256 through libcrypto failed");
}

} // namespace

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[32];
    if (const Evp* evp = evp_when_worth_it(bytes.size()))
        hash_with_libcrypto(*evp, bytes, digest);
    else
        hash_with_libsodium(bytes, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(64, '\0');
    for (unsigned int i = 0; i < 32; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return text;
}

bool sha256_uses_libcrypto()
{
    return evp_when_worth_it(0) != nullptr;
}

} // namespace duzoza
