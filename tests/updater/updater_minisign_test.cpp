/*
 * Checks the minisign code from two sides: against itself, and against the installed minisign
 * program. The first tests make fresh key pairs, sign data in memory and pass the resulting texts
 * back to the verifier and parsers, whole or with one part altered. Two helpers cut and rebuild
 * those texts line by line, so that a test can damage a chosen line and leave the others as they
 * were. The fixture tests go through files in a temporary folder instead, with one side signing
 * and the other verifying.
 */
#include "updater/minisign.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process/process.hpp"
#include "support/temp_home.hpp"

namespace minisign = duzoza::updater::minisign;

namespace {

// The search is case-sensitive and one of the three words is enough, so error texts stay free to
// differ as long as they tell the reader that verification is the subject.
bool names_a_verification_word(const std::string& text)
{
    return text.find("signature") != std::string::npos || text.find("minisign") != std::string::npos ||
           text.find("pubkey") != std::string::npos;
}

// Rebuilds a signature file with one of its four lines replaced.
std::string replace_line(const std::string& file, std::size_t index, const std::string& line)
{
    std::string out;
    std::size_t start = 0;
    // The index counts from zero, so 2 picks the third line. The text has to end in a newline,
    // because the next line is taken to start one past the newline found. Each line, replaced or
    // not, gets its newline back.
    for (std::size_t i = 0; start < file.size(); ++i) {
        auto end = file.find('\n', start);
        std::string current = file.substr(start, end - start);
        out += (i == index ? line : current) + "\n";
        start = end + 1;
    }
    return out;
}

std::string line_of(const std::string& file, std::size_t index)
{
    std::size_t start = 0;
    // Skips one newline per step, so index 1 starts after the first newline; the text must hold at
    // least that many. If the line found has no newline of its own, the length passed to substr
    // reaches past the end and is cut to what is there.
    for (std::size_t i = 0; i < index; ++i)
        start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
}

TEST(Minisign, SignedFileVerifiesInEveryFormTheKeyAndSignatureTravelIn)
{
    auto pair = minisign::generate_key_pair();
    const std::string data = "release archive bytes\n";
    const std::string signature = minisign::sign(pair.secret_key, data, "timestamp:1\tfile:a.tar.gz\thashed");

    const std::string key_file = minisign::public_key_file_text(pair.public_key);
    // Base64 makes four characters of each three bytes: 113 bytes need 38 groups, the last one
    // padded, and 38 * 4 is 152.
    const std::string key_config = minisign::public_key_config_text(pair.public_key);
    // The configured form: the 113-byte key file in base64.
    EXPECT_EQ(key_config.size(), 152u);
    // Three forms of the key (whole file, that file in base64, bare key line) meet two forms of
    // the signature, so six combinations must verify.
    for (const std::string& key : {key_file, key_config, line_of(key_file, 1)}) {
        for (const std::string& sig : {signature, minisign::base64_encode(signature)}) {
            // The text streamed after a check is evaluated only when the check fails, so error()
            // is not called on a verified result.
            auto verified = minisign::verify_file(key, sig, data);
            EXPECT_TRUE(verified.has_value()) << verified.error();
        }
    }
    auto parsed = minisign::parse_signature(signature);
    ASSERT_TRUE(parsed.has_value());
    // The tabs inside the trusted comment must come back unchanged, since the comment is compared
    // as one string.
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tfile:a.tar.gz\thashed");
    EXPECT_EQ(parsed->key_id, pair.public_key.key_id);
}

TEST(Minisign, TamperingWithFileCommentOrSignerIsRefused)
{
    auto pair = minisign::generate_key_pair();
    const std::string data(100'000, 'x');
    const std::string signature = minisign::sign(pair.secret_key, data, "timestamp:1\tfile:a.tar.gz\thashed");
    const std::string key = minisign::public_key_config_text(pair.public_key);

    // Changes one byte in the middle and keeps the length, so a comparison of sizes alone could
    // not notice it.
    std::string flipped = data;
    flipped[50'000] = 'y';
    auto other = minisign::generate_key_pair();
    // Same key id, other key: only the signature check itself can catch it.
    auto impostor = other;
    impostor.public_key.key_id = pair.public_key.key_id;
    impostor.secret_key.key_id = pair.public_key.key_id;

    // Each case carries the words its error must contain. A refusal for the wrong reason therefore
    // fails the test too.
    struct Case {
        const char* what;
        std::string key;
        std::string signature;
        std::string data;
        const char* expected_words;
    };
    // The rows separate the checks from each other. Dropping the first byte leaves 99,999 bytes
    // under a signature for 100,000. The edited comment leaves the file signature intact, so only
    // the global signature, which covers the comment, can expose it. The plain other key is told
    // apart by its id, while the impostor passes that comparison and has to fail later.
    const Case cases[] = {
        {"one byte of the file changed", key, signature, flipped, "does not match"},
        {"file cut short", key, signature, data.substr(1), "does not match"},
        {"trusted comment edited", key, replace_line(signature, 2, "trusted comment: timestamp:2\tfile:a.tar.gz"), data,
         "trusted comment"},
        {"signed by another key", key, minisign::sign(other.secret_key, data, "c"), data, "configured pubkey"},
        {"another key claiming our key id", key, minisign::sign(impostor.secret_key, data, "c"), data,
         "verification failed"},
    };
    for (const auto& c : cases) {
        auto verified = minisign::verify_file(c.key, c.signature, c.data);
        // Has to be an ASSERT: it leaves the test before error() is read from a result that holds
        // a value.
        ASSERT_FALSE(verified.has_value()) << c.what;
        EXPECT_NE(verified.error().find(c.expected_words), std::string::npos) << c.what << ": " << verified.error();
        EXPECT_TRUE(names_a_verification_word(verified.error())) << verified.error();
    }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefusedWithMinisignWords)
{
    auto pair = minisign::generate_key_pair();
    const std::string data = "x";
    const std::string signature = minisign::sign(pair.secret_key, data, "c");
    const std::string key_file = minisign::public_key_file_text(pair.public_key);
    const std::string key_line = line_of(key_file, 1);

    // A key line decodes to 42 bytes, two for the algorithm and 40 for key id and key, which is 56
    // characters. Cutting four characters leaves valid base64 of 39 bytes, so the length check
    // must catch it, not the decoder. The last entry has one key line too many.
    const std::string bad_keys[] = {
        "",
        "not base64 at all!",
        minisign::base64_encode("untrusted comment: x\n"), // no key line
        key_line.substr(0, key_line.size() - 4), // truncated key
        minisign::base64_encode(std::string("Xd") + std::string(40, 'k')), // other algorithm
        "untrusted comment: a\n" + key_line + "\n" + key_line + "\n",
    };
    for (const auto& key : bad_keys) {
        auto parsed = minisign::parse_public_key(key);
        ASSERT_FALSE(parsed.has_value()) << key;
        EXPECT_NE(parsed.error().find("minisign pubkey"), std::string::npos) << parsed.error();
    }

    // A legacy (not prehashed) signature line: same shape, algorithm "Ed".
    auto legacy_bytes = minisign::base64_decode(line_of(signature, 1));
    ASSERT_TRUE(legacy_bytes.has_value());
    (*legacy_bytes)[1] = 'd';
    const std::string bad_signatures[] = {
        "",
        "garbage",
        replace_line(signature, 1, "@@@@"),
        replace_line(signature, 3, minisign::base64_encode("short")),
        replace_line(signature, 1, minisign::base64_encode(legacy_bytes->substr(0, 40))),
        replace_line(signature, 1, minisign::base64_encode(*legacy_bytes)),
        line_of(signature, 0) + "\n" + line_of(signature, 1) + "\n", // comment and global signature missing
    };
    for (const auto& sig : bad_signatures) {
        auto parsed = minisign::parse_signature(sig);
        ASSERT_FALSE(parsed.has_value()) << sig;
        EXPECT_NE(parsed.error().find("minisign signature"), std::string::npos) << parsed.error();
    }
}

TEST(Minisign, SecretKeyFileRoundTripsAndDetectsCorruption)
{
    auto pair = minisign::generate_key_pair();
    const std::string file = minisign::secret_key_file_text(pair.secret_key);
    auto parsed = minisign::parse_secret_key(file);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Comparing id and key separately shows which part was lost if the round trip breaks.
    EXPECT_EQ(parsed->key_id, pair.secret_key.key_id);
    EXPECT_EQ(parsed->key, pair.secret_key.key);

    auto bytes = minisign::base64_decode(line_of(file, 1));
    ASSERT_TRUE(bytes.has_value());
    std::string corrupt = *bytes;
    corrupt[100] ^= 0x01; // inside the secret key: the checksum no longer matches
    EXPECT_FALSE(minisign::parse_secret_key(line_of(file, 0) + "\n" + minisign::base64_encode(corrupt) + "\n"));
    std::string encrypted = *bytes;
    // Bytes 2 and 3 of a minisign secret key name the key derivation; "Sc" marks a key encrypted
    // with a password. The other bytes stay as they were, and the error must mention the
    // encryption rather than a failed checksum.
    encrypted[2] = 'S';
    encrypted[3] = 'c';
    auto refused = minisign::parse_secret_key(line_of(file, 0) + "\n" + minisign::base64_encode(encrypted) + "\n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("encrypted"), std::string::npos);
}

TEST(Minisign, KeyIdIsShownAsLittleEndianHex)
{
    // The id is read as a number with its lowest byte first, so the last byte, EF, is printed
    // first and 01 last.
    minisign::KeyId id{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(minisign::key_id_text(id), "EFCDAB8967452301");
}

// Interoperation with Debian's minisign program: what it signs verifies
// here, and what this code signs verifies there; a changed byte fails both.
class MinisignProgram : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can rely on the program
    // and on release.tar.gz being there. TearDown still runs and removes the folder.
    void SetUp() override
    {
        m_program = find_program();
        // scripts/setup.sh installs minisign; a missing program must not pass
        // as a green test.
        ASSERT_FALSE(m_program.empty()) << "minisign is not installed (scripts/setup.sh installs it)";
        duzoza::test_support::write_file(m_dir / "release.tar.gz", "release bytes\n");
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_dir);
    }

    // Looks in two fixed folders and does not consult PATH. An empty string means not found, which
    // SetUp turns into a failure.
    static std::string find_program()
    {
        for (const char* folder : {"/usr/bin", "/usr/local/bin"})
            if (std::filesystem::exists(std::filesystem::path(folder) / "minisign"))
                return std::string(folder) + "/minisign";
        return {};
    }
    // Puts the program's path in front of the arguments and gives it 60 seconds. A non-zero exit
    // still counts as a result, which callers judge by exit_code; only a run without a result
    // fails here, and an empty RunResult then lets the caller go on.
    duzoza::process::RunResult run(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), m_program);
        duzoza::process::RunOptions options;
        options.deadline = std::chrono::seconds(60);
        auto result = duzoza::process::run(arguments, options);
        EXPECT_TRUE(result.has_value()) << m_program;
        return result ? *result : duzoza::process::RunResult{};
    }
    std::string read(const std::string& name) const
    {
        return duzoza::test_support::read_file(m_dir / name);
    }
    std::string path(const std::string& name) const
    {
        return (m_dir / name).string();
    }

    std::filesystem::path m_dir = duzoza::test_support::make_temp_dir("minisign-interop");
    std::string m_program;
};

TEST_F(MinisignProgram, WhatItSignsVerifiesHere)
{
    // The -W option makes a key without a password; otherwise the program would ask for one and
    // the test could not run unattended.
    auto generated = run({"-G", "-W", "-p", path("program.pub"), "-s", path("program.key")});
    ASSERT_EQ(generated.exit_code, 0) << generated.standard_error;
    auto signed_file = run({"-S", "-s", path("program.key"), "-m", path("release.tar.gz"), "-t", "duzoza test"});
    ASSERT_EQ(signed_file.exit_code, 0) << signed_file.standard_error;

    // Without an explicit name the program writes the signature beside the signed file, with
    // .minisig added.
    const std::string signature = read("release.tar.gz.minisig");
    auto verified = minisign::verify_file(read("program.pub"), signature, read("release.tar.gz"));
    EXPECT_TRUE(verified.has_value()) << verified.error();
    EXPECT_FALSE(minisign::verify_file(read("program.pub"), signature, "release bytes!\n").has_value());
}

TEST_F(MinisignProgram, WhatThisCodeSignsVerifiesThere)
{
    auto keys = minisign::generate_key_pair();
    duzoza::test_support::write_file(m_dir / "ours.pub", minisign::public_key_file_text(keys.public_key));
    // The name matters: the program is not told where the signature is and looks for the file's
    // name plus .minisig.
    duzoza::test_support::write_file(m_dir / "release.tar.gz.minisig",
                                     minisign::sign(keys.secret_key, read("release.tar.gz"), "duzoza test"));
    auto verified = run({"-V", "-p", path("ours.pub"), "-m", path("release.tar.gz")});
    EXPECT_EQ(verified.exit_code, 0) << verified.standard_error;
    // On success the program prints the trusted comment, which shows that it accepted the global
    // signature as well.
    EXPECT_NE(verified.standard_output.find("duzoza test"), std::string::npos) << verified.standard_output;

    // Only the archive is rewritten. Key and signature stay, so the refusal can come from nothing
    // but the changed bytes.
    duzoza::test_support::write_file(m_dir / "release.tar.gz", "release bytes!\n");
    auto tampered = run({"-V", "-p", path("ours.pub"), "-m", path("release.tar.gz")});
    EXPECT_NE(tampered.exit_code, 0);
}

} // namespace
