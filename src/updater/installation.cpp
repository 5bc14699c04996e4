#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1 // renameat2
#endif

#include "updater/installation.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error/app_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace duzoza::updater {

namespace fs = std::filesystem;

namespace {

std::string system_error_text(int error_number)
{
    return std::error_code(error_number, std::generic_category()).message();
}

struct ArchiveFree {
    void operator()(archive* handle) const
    {
        archive_read_free(handle);
    }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

struct FileCloser {
    int fd = -1;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool is_regular_file_no_follow(const fs::path& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The components of an archive member's name, or an error for names that
// could land outside the destination.
std::expected<std::vector<std::string>, std::string> member_components(std::string_view name)
{
    if (name.empty())
        return std::unexpected(std::string("an archive member has an empty name"));
    if (name.front() == '/')
        return std::unexpected("archive member \"" + std::string(name) + "\" has an absolute name");
    std::vector<std::string> components;
    while (!name.empty()) {
        auto end = name.find('/');
        std::string_view part = name.substr(0, end);
        if (part == "..")
            return std::unexpected("archive member \"" + std::string(name) + "\" climbs out with \"..\"");
        if (!part.empty() && part != ".")
            components.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        name.remove_prefix(end + 1);
    }
    return components;
}

std::expected<void, std::string> remove_tree(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        return std::unexpected("remove " + path_text(path) + ": " + error.message());
    return {};
}

} // namespace

std::expected<fs::path, std::string> running_executable()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("cannot find the running program: " + error.message());
    // Once the file we run from is replaced, the link names the old inode.
    constexpr std::string_view deleted = " (deleted)";
    std::string text = path.string();
    if (text.size() >= deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
        return std::unexpected(std::string("the running program was replaced since it started; restart it first"));
    return path;
}

std::expected<Installation, std::string> locate_installation(const fs::path& executable)
{
    std::error_code error;
    fs::path resolved = fs::canonical(executable, error);
    if (error)
        return std::unexpected("cannot resolve the program path " + path_text(executable) + ": " + error.message());
    fs::path bin = resolved.parent_path();
    if (resolved.filename() != "duzoza-agents" || bin.filename() != "bin")
        return std::unexpected("the program at " + path_text(resolved) +
                               " is not laid out as <folder>/bin/duzoza-agents; this copy cannot update itself");
    Installation installation{bin.parent_path()};
    const fs::path& prefix = installation.prefix;
    fs::path parent = prefix.parent_path();
    if (prefix == parent)
        return std::unexpected(
            std::string("the installation folder is the root folder; this copy cannot update itself"));
    // Without the marker this folder was not unpacked from a release package
    // (a build tree, or a system prefix shared with other programs), and
    // swapping it out would take everything else in it along.
    if (!is_regular_file_no_follow(prefix / package_marker_name))
        return std::unexpected("the installation at " + path_text(prefix) +
                               " was not unpacked from a release package (no " + std::string(package_marker_name) +
                               "); update it the way it was installed");
    for (const fs::path& folder : {prefix, parent}) {
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return std::unexpected("cannot update the installation at " + path_text(prefix) + ": the folder " +
                                   path_text(folder) + " is not writable (" + system_error_text(errno) +
                                   "); reinstall the release package in a folder you can write to");
    }
    return installation;
}

std::expected<void, std::string> unpack_release(std::string_view archive_bytes, const fs::path& destination)
{
    if (::mkdir(destination.c_str(), 0755) != 0)
        return std::unexpected("create " + path_text(destination) + ": " + system_error_text(errno));

    ArchivePtr reader(archive_read_new());
    if (!reader)
        return std::unexpected(std::string("cannot set up the archive reader"));
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        return std::unexpected(std::string("not a .tar.gz archive: ") + archive_error_string(reader.get()));

    std::optional<std::string> top_level;
    std::uint64_t unpacked = 0;
    std::vector<char> buffer(64 * 1024);
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return std::unexpected(std::string("broken archive: ") + archive_error_string(reader.get()));

        const char* raw_name = archive_entry_pathname_utf8(entry);
        if (raw_name == nullptr)
            return std::unexpected(std::string("an archive member's name is not UTF-8"));
        std::string name = raw_name;
        // Links could point anywhere (or make a later member's path lead out
        // of the destination); a release holds plain files and folders only.
        if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr)
            return std::unexpected("archive member \"" + name + "\" is a link; links are not accepted");
        auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            return std::unexpected("archive member \"" + name + "\" is neither a file nor a folder");

        auto components = TRY(member_components(name));
        if (components.empty())
            continue; // "./"
        if (!top_level)
            top_level = components.front();
        if (components.front() != *top_level)
            return std::unexpected("archive member \"" + name + "\" lies outside the top-level folder " + *top_level);
        if (components.size() == 1) {
            if (type != AE_IFDIR)
                return std::unexpected("archive member \"" + name + "\" lies outside the top-level folder");
            continue;
        }

        fs::path target = destination;
        for (std::size_t i = 1; i < components.size(); ++i)
            target /= components[i];
        std::error_code error;
        // Nothing in the destination is a link (none are ever written), so
        // creating parents cannot be led elsewhere.
        fs::create_directories(target.parent_path(), error);
        if (error)
            return std::unexpected("create " + path_text(target.parent_path()) + ": " + error.message());

        if (type == AE_IFDIR) {
            if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected("create " + path_text(target) + ": " + system_error_text(errno));
            continue;
        }
        // Group and other write bits and set-id bits are dropped whatever the
        // archive says.
        mode_t mode = archive_entry_perm(entry) & 0755;
        FileCloser file{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0)
            return std::unexpected("create " + path_text(target) + ": " + system_error_text(errno));
        for (;;) {
            la_ssize_t count = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (count < 0)
                return std::unexpected(std::string("broken archive: ") + archive_error_string(reader.get()));
            if (count == 0)
                break;
            unpacked += static_cast<std::uint64_t>(count);
            if (unpacked > unpacked_size_cap)
                return std::unexpected("the archive unpacks to more than " + std::to_string(unpacked_size_cap) +
                                       " bytes");
            const char* data = buffer.data();
            std::size_t left = static_cast<std::size_t>(count);
            while (left > 0) {
                ssize_t written = ::write(file.fd, data, left);
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    return std::unexpected("write " + path_text(target) + ": " + system_error_text(errno));
                }
                data += written;
                left -= static_cast<std::size_t>(written);
            }
        }
        if (::fchmod(file.fd, mode) != 0 || ::fsync(file.fd) != 0)
            return std::unexpected("write " + path_text(target) + ": " + system_error_text(errno));
    }

    if (!is_regular_file_no_follow(destination / installed_executable))
        return std::unexpected("the archive holds no " + std::string(installed_executable));
    if (!is_regular_file_no_follow(destination / package_marker_name))
        return std::unexpected("the archive holds no " + std::string(package_marker_name) +
                               "; it is not a release package");
    return {};
}

std::expected<void, std::string> replace_installation(const Installation& installation, std::string_view archive_bytes)
{
    const fs::path& prefix = installation.prefix;
    struct stat prefix_info { };
    if (::stat(prefix.c_str(), &prefix_info) != 0)
        return std::unexpected("stat " + path_text(prefix) + ": " + system_error_text(errno));

    // The staging folder sits beside the installation, on the same file
    // system, so the swap is a rename and never a copy.
    std::string pattern = (prefix.parent_path() / ("." + prefix.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected("create a staging folder beside " + path_text(prefix) + ": " + system_error_text(errno));
    fs::path staging = pattern;
    fs::path tree = staging / "tree";
    auto cleanup = [&] {
        if (auto removed = remove_tree(staging); !removed)
            log_for("commands::updater").warn("updater: {}", removed.error());
    };

    if (auto unpacked = unpack_release(archive_bytes, tree); !unpacked) {
        cleanup();
        return std::unexpected("unpack the update: " + unpacked.error());
    }
    ::chmod(tree.c_str(), prefix_info.st_mode & 07777);

    // One atomic exchange: at every moment the prefix holds a whole tree,
    // the old one or the new one.
    if (::renameat2(AT_FDCWD, tree.c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) == 0) {
        cleanup(); // `tree` now holds the previous installation
        return {};
    }
    int exchange_error = errno;
    if (exchange_error != EINVAL && exchange_error != ENOSYS && exchange_error != ENOTSUP) {
        cleanup();
        return std::unexpected("swap in the update at " + path_text(prefix) + ": " + system_error_text(exchange_error));
    }

    // File systems without the exchange: move the old tree aside, move the
    // new one in, and put the old one back if that fails.
    fs::path previous = staging / "previous";
    if (::rename(prefix.c_str(), previous.c_str()) != 0) {
        int error = errno;
        cleanup();
        return std::unexpected("move " + path_text(prefix) + " aside: " + system_error_text(error));
    }
    if (::rename(tree.c_str(), prefix.c_str()) != 0) {
        int error = errno;
        if (::rename(previous.c_str(), prefix.c_str()) != 0) {
            // Leave the staging folder alone: it holds the only copy.
            return std::unexpected("swap in the update at " + path_text(prefix) + ": " + system_error_text(error) +
                                   "; the previous installation could not be put back and is at " +
                                   path_text(previous));
        }
        cleanup();
        return std::unexpected("swap in the update at " + path_text(prefix) + ": " + system_error_text(error));
    }
    cleanup();
    return {};
}

} // namespace duzoza::updater
