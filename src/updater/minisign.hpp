// minisign keys and signatures (Ed25519 over libsodium), the format our
// release files are signed in.
//
// Verification accepts only prehashed signatures (algorithm "ED": Ed25519
// over the BLAKE2b-512 digest of the file) made by the configured key (key id
// match), and checks the global signature over the signature bytes and the
// trusted comment, so neither the file nor the comment can be swapped.
//
// Every error text names "minisign", "signature" or "pubkey": callers sort
// verification failures from other failures by those words.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace duzoza::updater::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct SecretKey {
    KeyId key_id{};
    std::array<unsigned char, 64> key{}; // libsodium's seed + public key form
};

struct Signature {
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The key id as minisign shows it: 16 uppercase hex digits of the id read as
// a little-endian number.
std::string key_id_text(const KeyId& key_id);

// Reads a public key from any of the forms it is handed around in: the key
// file's text ("untrusted comment: ..." then the key line), that text in
// base64 (the configured form, 152 characters), or the bare key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Reads a signature file's text, or that text in base64 (the form a manifest
// carries).
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Verifies `data` against the signature with the key.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Parses key and signature and verifies: the whole check in one call.
std::expected<void, std::string> verify_file(std::string_view public_key_text, std::string_view signature_text,
                                             std::string_view data);

// --- Signing (release tooling and tests) ---

struct KeyPair {
    PublicKey public_key;
    SecretKey secret_key;
};

KeyPair generate_key_pair();

// "untrusted comment: minisign public key <ID>\n<key line>\n".
std::string public_key_file_text(const PublicKey& key);
// The configured form: the key file's text in base64.
std::string public_key_config_text(const PublicKey& key);

// An unencrypted minisign secret key file. Whoever holds it can sign
// releases: it must never be committed or shipped.
std::string secret_key_file_text(const SecretKey& key);
std::expected<SecretKey, std::string> parse_secret_key(std::string_view text);

// A prehashed signature file's text; the trusted comment must be one line.
std::string sign(const SecretKey& key, std::string_view data, std::string_view trusted_comment);

std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

} // namespace duzoza::updater::minisign
