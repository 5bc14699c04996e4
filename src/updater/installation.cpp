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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error/app_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/tar.hpp"
#include "util/text.hpp"

namespace duzoza::updater {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> remove_tree(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        return std::unexpected("remove " + path_text(path) + ": " + error.message());
    return {};
}

bool is_regular_file_no_follow(const fs::path& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::unexpected<tar::Failure> refuse(std::string message)
{
    return std::unexpected(tar::Failure{tar::Failure::Stage::Visit, std::move(message)});
}

std::string member(const tar::Entry& entry)
{
    return "archive member \"" + entry.name + "\"";
}

// A file member written to `target`, which must not exist yet.
std::expected<void, tar::Failure> unpack_file(const tar::Entry& entry, tar::Content& content, const fs::path& target)
{
    // Group and other write bits and set-id bits are dropped whatever the
    // archive says.
    const mode_t mode = entry.permissions & 0755;
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return refuse("create " + path_text(target) + ": " + errno_text(errno));
    TRY(content.read_to([&](std::string_view piece) -> std::expected<void, std::string> {
        while (!piece.empty()) {
            const ssize_t written = ::write(file.get(), piece.data(), piece.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected("write " + path_text(target) + ": " + errno_text(errno));
            }
            piece.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }));
    if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0)
        return refuse("write " + path_text(target) + ": " + errno_text(errno));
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
                                   path_text(folder) + " is not writable (" + errno_text(errno) +
                                   "); reinstall the release package in a folder you can write to");
    }
    return installation;
}

std::expected<void, std::string> unpack_release(std::string_view archive_bytes, const fs::path& destination)
{
    if (::mkdir(destination.c_str(), 0755) != 0)
        return std::unexpected("create " + path_text(destination) + ": " + errno_text(errno));

    std::optional<std::string> top_level;
    auto unpack = [&](const tar::Entry& entry, tar::Content& content) -> std::expected<tar::Walk, tar::Failure> {
        // Links could point anywhere (or make a later member's path lead out
        // of the destination); a release holds plain files and folders only.
        if (entry.type == tar::EntryType::Link)
            return refuse(member(entry) + " is a link; links are not accepted");
        const auto& components = entry.components;
        if (components.empty())
            return tar::Walk::Continue; // "./"
        if (!top_level)
            top_level = components.front();
        if (components.front() != *top_level)
            return refuse(member(entry) + " lies outside the top-level folder " + *top_level);
        if (components.size() == 1) {
            if (entry.type != tar::EntryType::Folder)
                return refuse(member(entry) + " lies outside the top-level folder");
            return tar::Walk::Continue;
        }

        fs::path target = destination;
        for (std::size_t i = 1; i < components.size(); ++i)
            target /= components[i];
        std::error_code error;
        // Nothing in the destination is a link (none are ever written), so
        // creating parents cannot be led elsewhere.
        fs::create_directories(target.parent_path(), error);
        if (error)
            return refuse("create " + path_text(target.parent_path()) + ": " + error.message());

        if (entry.type == tar::EntryType::Folder) {
            if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)
                return refuse("create " + path_text(target) + ": " + errno_text(errno));
            return tar::Walk::Continue;
        }
        TRY(unpack_file(entry, content, target));
        return tar::Walk::Continue;
    };
    auto walked = tar::walk(archive_bytes, tar::Options{tar::Compression::Gzip, unpacked_size_cap}, unpack);
    if (!walked) {
        const tar::Failure& failure = walked.error();
        switch (failure.stage) {
        case tar::Failure::Stage::Open: return std::unexpected("not a .tar.gz archive: " + failure.message);
        case tar::Failure::Stage::Entry: return std::unexpected("broken archive: " + failure.message);
        case tar::Failure::Stage::Refused:
        case tar::Failure::Stage::Limit:
        case tar::Failure::Stage::Visit: break;
        }
        return std::unexpected(failure.message);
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
        return std::unexpected("stat " + path_text(prefix) + ": " + errno_text(errno));

    // The staging folder sits beside the installation, on the same file
    // system, so the swap is a rename and never a copy.
    std::string pattern = (prefix.parent_path() / ("." + prefix.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected("create a staging folder beside " + path_text(prefix) + ": " + errno_text(errno));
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
        return std::unexpected("swap in the update at " + path_text(prefix) + ": " + errno_text(exchange_error));
    }

    // File systems without the exchange: move the old tree aside, move the
    // new one in, and put the old one back if that fails.
    fs::path previous = staging / "previous";
    if (::rename(prefix.c_str(), previous.c_str()) != 0) {
        int error = errno;
        cleanup();
        return std::unexpected("move " + path_text(prefix) + " aside: " + errno_text(error));
    }
    if (::rename(tree.c_str(), prefix.c_str()) != 0) {
        int error = errno;
        if (::rename(previous.c_str(), prefix.c_str()) != 0) {
            // Leave the staging folder alone: it holds the only copy.
            return std::unexpected("swap in the update at " + path_text(prefix) + ": " + errno_text(error) +
                                   "; the previous installation could not be put back and is at " +
                                   path_text(previous));
        }
        cleanup();
        return std::unexpected("swap in the update at " + path_text(prefix) + ": " + errno_text(error));
    }
    cleanup();
    return {};
}

} // namespace duzoza::updater
