// duzoza-release-sign: the release manager's tool for the update signing key.
// Not installed; see "Release signing" in BUILD.md.
//
//   duzoza-release-sign keygen <secret-key-file> <public-key-file>
//   duzoza-release-sign sign <secret-key-file> <artifact>
//   duzoza-release-sign manifest <secret-key-file> <artifact> <version> <url> [<notes-file>]
//   duzoza-release-sign verify <public-key> <artifact> [<signature-file>]
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "updater/minisign.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace minisign = duzoza::updater::minisign;

namespace {

int usage()
{
    std::fputs("usage:\n"
               "  duzoza-release-sign keygen <secret-key-file> <public-key-file>\n"
               "  duzoza-release-sign sign <secret-key-file> <artifact>\n"
               "  duzoza-release-sign manifest <secret-key-file> <artifact> <version> <url> [<notes-file>]\n"
               "  duzoza-release-sign verify <public-key> <artifact> [<signature-file>]\n",
               stderr);
    // Exit status 2 tells a wrong command line from an operation that failed, which ends with 1.
    return 2;
}

// Answers false without touching `out` when the file does not open. It prints nothing itself,
// because verify uses a failed open to tell a key given as text from a key file.
bool read_file(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// read_file, saying on standard error why a file could not be read.
bool read_or_report(const std::string& path, std::string& out)
{
    if (read_file(path, out))
        return true;
    std::perror(path.c_str());
    return false;
}

// Refuses to overwrite: losing a signing key to a typo is not recoverable.
bool write_new_file(const std::string& path, const std::string& bytes, mode_t mode)
{
    // O_EXCL makes the open fail when the name is already taken, even by a dangling link. The mode
    // applies from creation on, so a secret key made with 0600 is at no moment readable by other
    // users.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        std::perror(path.c_str());
        return false;
    }
    // Success needs the full count written and the fsync done; a short write counts as a failure.
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        std::perror(path.c_str());
    return ok;
}

// "dist/app.tar.gz" gives "app.tar.gz", and a path without a slash comes back whole. This keeps
// the folders of the signing machine out of the signature's comment.
std::string base_name(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `key` is assigned only after the text has parsed. Either failure has been reported by the time
// false is returned, so callers just exit with 1.
bool load_secret_key(const std::string& path, minisign::SecretKey& key)
{
    std::string text;
    if (!read_or_report(path, text))
        return false;
    auto parsed = minisign::parse_secret_key(text);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), parsed.error().c_str());
        return false;
    }
    key = *parsed;
    return true;
}

// Signs `data`; `path` only supplies the file name for the comment, whose three fields are
// separated by tabs.
std::string sign_artifact(const minisign::SecretKey& key, const std::string& path, const std::string& data)
{
    std::string comment =
        "timestamp:" + std::to_string(duzoza::unix_seconds_now()) + "\tfile:" + base_name(path) + "\thashed";
    return minisign::sign(key, data, comment);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string command = argv[1];

    // argc counts the program and the command too, so 4 means two operands. A known command with a
    // wrong count matches no branch and ends at the usage text.
    if (command == "keygen" && argc == 4) {
        auto pair = minisign::generate_key_pair();
        if (!write_new_file(argv[2], minisign::secret_key_file_text(pair.secret_key), 0600))
            return 1;
        if (!write_new_file(argv[3], minisign::public_key_file_text(pair.public_key), 0644))
            return 1;
        std::printf("key id %s\nDUZOZA_UPDATE_PUBKEY=%s\n", minisign::key_id_text(pair.public_key.key_id).c_str(),
                    minisign::public_key_config_text(pair.public_key).c_str());
        return 0;
    }

    if (command == "sign" && argc == 4) {
        minisign::SecretKey key;
        std::string data;
        if (!load_secret_key(argv[2], key) || !read_or_report(argv[3], data))
            return 1;
        // The signature lands beside the artifact, where verify looks by default. An existing one
        // is not replaced, so signing the same artifact again needs the old file moved away first.
        return write_new_file(std::string(argv[3]) + ".minisig", sign_artifact(key, argv[3], data), 0644) ? 0 : 1;
    }

    if (command == "manifest" && (argc == 6 || argc == 7)) {
        minisign::SecretKey key;
        std::string data;
        if (!load_secret_key(argv[2], key) || !read_or_report(argv[3], data))
            return 1;
        duzoza::Json manifest = duzoza::Json::object();
        manifest["version"] = argv[4];
        if (argc == 7) {
            std::string notes;
            if (!read_or_report(argv[6], notes))
                return 1;
            manifest["notes"] = notes;
        }
        manifest["pub_date"] =
            duzoza::rfc3339_utc(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
        manifest["platforms"]["linux-x86_64"]["url"] = argv[5];
        // The signature text has several lines; base64 turns it into one plain string for the
        // JSON.
        manifest["platforms"]["linux-x86_64"]["signature"] = minisign::base64_encode(sign_artifact(key, argv[3], data));
        // Printed only once everything has succeeded, so a failed run leaves standard output
        // empty.
        std::printf("%s\n", duzoza::dump_pretty(manifest).c_str());
        return 0;
    }

    if (command == "verify" && (argc == 4 || argc == 5)) {
        std::string key_text = argv[2];
        std::string from_file;
        // The key argument may be a path or the key itself: the content of a file that opens
        // replaces it, otherwise it is used as typed.
        if (read_file(key_text, from_file))
            key_text = from_file;
        std::string data;
        std::string signature;
        std::string signature_path = argc == 5 ? std::string(argv[4]) : std::string(argv[3]) + ".minisig";
        if (!read_file(argv[3], data) || !read_file(signature_path, signature)) {
            std::perror("read");
            return 1;
        }
        auto verified = minisign::verify_file(key_text, signature, data);
        if (!verified) {
            std::fprintf(stderr, "%s\n", verified.error().c_str());
            return 1;
        }
        std::puts("signature verified");
        return 0;
    }
    return usage();
}
