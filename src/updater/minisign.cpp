/*
 * Reads, checks and writes minisign files. Verification goes from text to bytes to proof: the
 * parsers undo an optional outer base64 layer, split the text into lines, decode the base64 lines
 * and copy fields out at fixed offsets, then verify checks the file's signature and after it the
 * one over the trusted comment. The signing half builds the same layouts in reverse, so the sizes,
 * the digest length and the order of signed bytes must change on both sides together. libsodium
 * has to be initialised before its functions are used, which ensure_sodium takes care of.
 */
#include "updater/minisign.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <sodium.h>

#include "error/app_error.hpp"

namespace duzoza::updater::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Key files and legacy signatures use "Ed"; prehashed signatures "ED".
constexpr unsigned char algorithm_key[2] = {'E', 'd'};
constexpr unsigned char algorithm_prehashed[2] = {'E', 'D'};
constexpr unsigned char checksum_blake2b[2] = {'B', '2'};

// Algorithm, key id, key: 42 bytes in all. The parsers compare the decoded length with these
// totals before they read at fixed offsets.
constexpr std::size_t public_key_bytes = 2 + 8 + 32;
constexpr std::size_t signature_bytes = 2 + 8 + 64;
// In order: key algorithm, key-derivation algorithm, checksum algorithm, salt, two derivation
// limits, key id, key and checksum, which makes 158 bytes.
constexpr std::size_t secret_key_bytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

// May be called any number of times and from several threads; the first call does the work and the
// others wait for it. sodium_init returns 1 when the library was already initialised, so only a
// negative result is a failure.
void ensure_sodium()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort(); // no randomness source: nothing here can work
    });
}

// The lines are views into `text`, so the text must outlive them; the parsers keep the unwrapped
// file in a local string for that reason. Both "\n" and "\r\n" end a line. Blank lines in the
// middle are kept and therefore count when a parser checks the number of lines.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    // Blank lines at the end (a final line break) carry nothing.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The file text, when `text` is that text in base64; else `text` itself.
std::string unwrap_base64_file(std::string_view text, std::string_view first_line_prefix)
{
    if (starts_with(text, first_line_prefix))
        return std::string(text);
    auto decoded = base64_decode(text);
    // Decoding alone proves nothing, since a bare key line is valid base64 too. Only a decoded
    // text that begins with the expected prefix is taken as the file; otherwise the input goes
    // back unchanged and the caller's own checks decide.
    if (decoded && starts_with(*decoded, first_line_prefix))
        return std::move(*decoded);
    return std::string(text);
}

} // namespace

std::string base64_encode(std::string_view bytes)
{
    ensure_sodium();
    // The length libsodium reports includes a terminating NUL, which the resize below cuts off: 42
    // bytes need a buffer of 57 and leave 56 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text)
{
    ensure_sodium();
    // Surrounding white space (a line break after a pasted key) is not part
    // of the encoding.
    while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr)
        text.remove_suffix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.front()) != nullptr)
        text.remove_prefix(1);
    // Room for three bytes per group of four characters, plus one spare group for the rounding of
    // the division.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it cannot use and still reports
    // success. Comparing `end` with the end of the text is what refuses trailing characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string("not valid base64"));
    out.resize(length);
    return out;
}

std::string key_id_text(const KeyId& key_id)
{
    std::string text;
    char digits[3];
    // Runs from the last byte to the first, as the id is read as little-endian: the bytes 01 02 03
    // 04 05 06 07 08 give "0807060504030201". The index is tested before it is decremented, so the
    // unsigned counter ends the loop at zero.
    for (std::size_t i = key_id.size(); i-- > 0;) {
        std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
        text += digits;
    }
    return text;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text)
{
    std::string file = unwrap_base64_file(text, untrusted_prefix);
    auto lines = split_lines(file);
    std::string_view key_line;
    // Two lines are a key file and one line is a bare key. A single comment line without its key
    // also gets into the second branch, but fails there as base64 because of its spaces and colon.
    if (lines.size() == 2 && starts_with(lines[0], untrusted_prefix))
        key_line = lines[1];
    else if (lines.size() == 1)
        key_line = lines[0];
    else
        return std::unexpected(std::string("minisign pubkey: expected an untrusted comment line and a key line"));
    auto bytes = base64_decode(key_line);
    if (!bytes)
        return std::unexpected("minisign pubkey: key line is " + bytes.error());
    if (bytes->size() != public_key_bytes)
        return std::unexpected("minisign pubkey: key is " + std::to_string(bytes->size()) + " bytes, expected " +
                               std::to_string(public_key_bytes));
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data());
    // Keys carry "Ed" even though the signatures accepted here carry "ED"; the two markers are not
    // interchangeable.
    if (std::memcmp(raw, algorithm_key, 2) != 0)
        return std::unexpected(std::string("minisign pubkey: unsupported key algorithm"));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw + 2, 8);
    std::memcpy(key.key.data(), raw + 10, 32);
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text)
{
    std::string file = unwrap_base64_file(text, untrusted_prefix);
    auto lines = split_lines(file);
    // The line count is tested first, so lines[2] and lines[3] are known to exist. The text of the
    // untrusted comment is dropped, as no signature covers it.
    if (lines.size() != 4 || !starts_with(lines[0], untrusted_prefix) || !starts_with(lines[2], trusted_prefix))
        return std::unexpected(std::string(
            "minisign signature: expected an untrusted comment, the signature, a trusted comment and the global "
            "signature"));
    auto bytes = base64_decode(lines[1]);
    if (!bytes)
        return std::unexpected("minisign signature: signature line is " + bytes.error());
    if (bytes->size() != signature_bytes)
        return std::unexpected("minisign signature: signature is " + std::to_string(bytes->size()) +
                               " bytes, expected " + std::to_string(signature_bytes));
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data());
    // Only prehashed signatures: our signer always makes them, and accepting
    // one form leaves one path through the verifier.
    if (std::memcmp(raw, algorithm_prehashed, 2) != 0)
        return std::unexpected(
            std::string("minisign signature: unsupported algorithm (only prehashed \"ED\" signatures are accepted)"));
    // This line holds the bare 64 signature bytes, with no algorithm or key id in front.
    auto global = base64_decode(lines[3]);
    if (!global)
        return std::unexpected("minisign signature: global signature is " + global.error());
    if (global->size() != crypto_sign_BYTES)
        return std::unexpected("minisign signature: global signature is " + std::to_string(global->size()) +
                               " bytes, expected 64");
    Signature signature;
    std::memcpy(signature.key_id.data(), raw + 2, 8);
    std::memcpy(signature.signature.data(), raw + 10, 64);
    // The prefix is cut off because the global signature covers only the text after it; keeping it
    // would make verify fail.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data)
{
    ensure_sodium();
    // Comparing the ids first gives a wrong key its own message, naming both ids, instead of a
    // plain mismatch. The proof itself comes from the two signature checks below.
    if (signature.key_id != key.key_id)
        return std::unexpected("minisign signature was made by key " + key_id_text(signature.key_id) +
                               ", not by the configured pubkey " + key_id_text(key.key_id));
    // The maximum length is 64 bytes, which is BLAKE2b-512. The length goes into the hash itself,
    // so a shorter digest is not a prefix of this one, and sign must use the same size.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    if (crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) != 0)
        return std::unexpected(std::string("minisign signature verification failed: the file does not match"));
    // The trusted comment is covered by its own signature over the file's
    // signature and the comment, so it cannot be edited or moved to another
    // signature.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), 64);
    // The signed message is the 64 signature bytes followed directly by the comment, the order
    // sign uses. A comment of 10 characters makes a message of 74 bytes.
    signed_comment += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return std::unexpected(
            std::string("minisign signature verification failed: the trusted comment does not match"));
    return {};
}

std::expected<void, std::string> verify_file(std::string_view public_key_text, std::string_view signature_text,
                                             std::string_view data)
{
    auto key = TRY(parse_public_key(public_key_text));
    auto signature = TRY(parse_signature(signature_text));
    return verify(key, signature, data);
}

KeyPair generate_key_pair()
{
    ensure_sodium();
    KeyPair pair;
    crypto_sign_keypair(pair.public_key.key.data(), pair.secret_key.key.data());
    // The id is random and not derived from the key. Both halves must carry the same one, or
    // verify would turn down every signature the pair makes.
    randombytes_buf(pair.public_key.key_id.data(), pair.public_key.key_id.size());
    pair.secret_key.key_id = pair.public_key.key_id;
    return pair;
}

std::string public_key_file_text(const PublicKey& key)
{
    std::string raw(reinterpret_cast<const char*>(algorithm_key), 2);
    raw.append(reinterpret_cast<const char*>(key.key_id.data()), 8);
    raw.append(reinterpret_cast<const char*>(key.key.data()), 32);
    return std::string(untrusted_prefix) + "minisign public key " + key_id_text(key.key_id) + "\n" +
           base64_encode(raw) + "\n";
}

std::string public_key_config_text(const PublicKey& key)
{
    // This is base64 twice over: the 42 key bytes become 56 characters, the file text around them
    // comes to 113 bytes, and encoding that gives 152 characters. parse_public_key undoes both
    // layers.
    return base64_encode(public_key_file_text(key));
}

namespace {

// A 32-byte BLAKE2b hash over the algorithm, key id and key, 74 bytes together. Writer and parser
// both call it, so they cannot disagree on the input. It does not initialise libsodium itself; its
// callers do so first.
std::array<unsigned char, 32> secret_key_checksum(const SecretKey& key)
{
    std::string input(reinterpret_cast<const char*>(algorithm_key), 2);
    input.append(reinterpret_cast<const char*>(key.key_id.data()), 8);
    input.append(reinterpret_cast<const char*>(key.key.data()), 64);
    std::array<unsigned char, 32> checksum{};
    crypto_generichash(checksum.data(), checksum.size(), reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), nullptr, 0);
    return checksum;
}

} // namespace

std::string secret_key_file_text(const SecretKey& key)
{
    ensure_sodium();
    // Key-derivation algorithm zero: the key is stored unencrypted, as
    // minisign's own "-W" option writes it.
    std::string raw(reinterpret_cast<const char*>(algorithm_key), 2);
    raw.append(2, '\0');
    raw.append(reinterpret_cast<const char*>(checksum_blake2b), 2);
    // Salt and the two derivation limits have no use without encryption, but their space must be
    // filled so that the fields after them keep their offsets.
    raw.append(32 + 8 + 8, '\0');
    raw.append(reinterpret_cast<const char*>(key.key_id.data()), 8);
    raw.append(reinterpret_cast<const char*>(key.key.data()), 64);
    auto checksum = secret_key_checksum(key);
    raw.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    return std::string(untrusted_prefix) + "minisign secret key " + key_id_text(key.key_id) + " (unencrypted)\n" +
           base64_encode(raw) + "\n";
}

std::expected<SecretKey, std::string> parse_secret_key(std::string_view text)
{
    ensure_sodium();
    // Unlike the public key and signature parsers, this one takes only the plain file text, not
    // the whole file wrapped in base64.
    auto lines = split_lines(text);
    if (lines.size() != 2 || !starts_with(lines[0], untrusted_prefix))
        return std::unexpected(std::string("minisign secret key: expected an untrusted comment line and a key line"));
    auto bytes = base64_decode(lines[1]);
    if (!bytes || bytes->size() != secret_key_bytes)
        return std::unexpected(std::string("minisign secret key: malformed key line"));
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data());
    if (std::memcmp(raw, algorithm_key, 2) != 0 || std::memcmp(raw + 4, checksum_blake2b, 2) != 0)
        return std::unexpected(std::string("minisign secret key: unsupported algorithm"));
    // Tested before the checksum, so that an encrypted key is reported as such and not as a
    // checksum mismatch.
    if (raw[2] != 0 || raw[3] != 0)
        return std::unexpected(
            std::string("minisign secret key: encrypted keys are not supported; decrypt it with minisign first"));
    SecretKey key;
    // The key id starts at byte 54, the key at 62 and the checksum at 126; its 32 bytes end
    // exactly at 158, the length checked above.
    const unsigned char* keynum = raw + 2 + 2 + 2 + 32 + 8 + 8;
    std::memcpy(key.key_id.data(), keynum, 8);
    std::memcpy(key.key.data(), keynum + 8, 64);
    auto checksum = secret_key_checksum(key);
    if (std::memcmp(checksum.data(), keynum + 8 + 64, 32) != 0)
        return std::unexpected(std::string("minisign secret key: checksum mismatch"));
    return key;
}

// A line break in the trusted comment would give the file a fifth line, and parse_signature
// accepts exactly four. The text is not checked here, so keeping it to one line is up to the
// caller.
std::string sign(const SecretKey& key, std::string_view data, std::string_view trusted_comment)
{
    ensure_sodium();
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    unsigned char signature[crypto_sign_BYTES];
    // It is the digest that is signed, not the data, which is what the "ED" marker below declares.
    // The length output is left out because a detached signature has a fixed size of 64 bytes.
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, key.key.data());

    std::string raw(reinterpret_cast<const char*>(algorithm_prehashed), 2);
    raw.append(reinterpret_cast<const char*>(key.key_id.data()), 8);
    raw.append(reinterpret_cast<const char*>(signature), sizeof signature);

    // Starting with the file's signature binds the comment to this one signature, so this step has
    // to come after the first signing.
    std::string signed_comment(reinterpret_cast<const char*>(signature), sizeof signature);
    signed_comment += trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), key.key.data());

    return std::string(untrusted_prefix) + "signature from minisign secret key " + key_id_text(key.key_id) + "\n" +
           base64_encode(raw) + "\n" + std::string(trusted_prefix) + std::string(trusted_comment) + "\n" +
           base64_encode(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

} // namespace duzoza::updater::minisign
