/*
 * Checks sha256_hex against fixed digests and against libsodium, which serves as an independent
 * reference through reference(). The inputs come from pattern(), whose bytes depend on the length
 * asked for. The amount hashed so far is state of the whole process, so the tests affect one
 * another: the large inputs of one can bring on the move to libcrypto before the test that watches
 * for it, which then skips itself.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>
#include <thread>
#include <vector>

#include "util/hash.hpp"

namespace duzoza {
namespace {

TEST(Sha256Hex, KnownDigests)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // With the length given, the input is a NUL byte followed by an x; from the bare literal the
    // string would be empty.
    EXPECT_EQ(sha256_hex(std::string("\0x", 2)).size(), 64u);
}

// libsodium's SHA-256 as the reference.
std::string reference(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

// Byte i is i * 131 + size modulo 256, so pattern(3) holds 3, 134 and 9. As 131 is odd, the bytes
// repeat only after 256 positions and neighbouring 64-byte blocks differ.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + size) & 0xFF);
    return bytes;
}

TEST(Sha256Hex, AgreesWithLibsodiumAroundBlockEdgesAndOnLargeInputs)
{
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::size_t> sizes;
    // SHA-256 padding takes at least nine bytes, so 55 bytes still fit one 64-byte block and 56
    // need two. This range crosses that edge and the block edge itself twice.
    for (std::size_t size = 0; size <= 130; ++size)
        sizes.push_back(size);
    for (std::size_t size : {4095u, 4096u, 65537u, 1048576u, 4194305u})
        sizes.push_back(size);
    for (std::size_t size : sizes) {
        const std::string bytes = pattern(size);
        EXPECT_EQ(sha256_hex(bytes), reference(bytes)) << size;
    }
}

// libcrypto is loaded only once the process has hashed a few MiB, and the
// digests are the same on both sides of the move.
TEST(Sha256Hex, MovesToLibcryptoOnlyAfterTheFirstMebibytes)
{
    ASSERT_GE(sodium_init(), 0);
    if (sha256_uses_libcrypto())
        GTEST_SKIP() << "an earlier test of this process hashed enough to move already";
    const std::string mebibyte = pattern(std::size_t{1} << 20);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sha256_hex(mebibyte), reference(mebibyte)) << i;
    // The move has to fall after 3 MiB and by the end of 5 MiB.
    EXPECT_FALSE(sha256_uses_libcrypto());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(sha256_hex(mebibyte), reference(mebibyte)) << i;
    EXPECT_TRUE(sha256_uses_libcrypto());
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each thread keeps a digest context of its own: hashing on many threads at
// once must not mix their inputs.
TEST(Sha256Hex, ThreadsHashingAtOnceGetTheirOwnDigests)
{
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < 8; ++i)
        inputs.push_back(pattern(1000 + i * 977));
    std::vector<std::string> expected;
    for (const auto& input : inputs)
        expected.push_back(reference(input));
    // One slot per thread, allocated before any thread starts, so the workers write without a lock
    // and the checks run after the join.
    std::vector<int> mismatches(inputs.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < inputs.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                mismatches[t] += sha256_hex(inputs[t]) != expected[t];
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < inputs.size(); ++t)
        EXPECT_EQ(mismatches[t], 0) << t;
}

} // namespace
} // namespace duzoza
