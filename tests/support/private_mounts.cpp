/*
 * Runs a test body in a forked child with its own mount namespace, and offers that body ways to
 * make a disk small, read-only or nearly full. The child's standard error comes back through a
 * pipe and its answer through the exit status. The mount helpers belong inside the body: called
 * elsewhere, they would change the mounts of the calling process's own namespace.
 */
#include "support/private_mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace duzoza::test_support {
namespace {

// The child's answer when no namespace could be made.
constexpr int k_no_namespace = 77;

} // namespace

std::optional<PrivateRun> in_private_mounts(const std::function<int()>& body)
{
    int errors[2];
    if (::pipe(errors) != 0)
        return std::nullopt;
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        ::close(errors[0]);
        ::close(errors[1]);
        if (::unshare(CLONE_NEWNS) != 0)
            ::_exit(k_no_namespace);
        // Mounts made here must not travel back to the parent's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(k_no_namespace);
        // Stays 1 when the body throws, so an exception counts as a failure.
        int status = 1;
        try {
            status = body();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "exception: %s\n", failure.what());
        }
        // _exit runs no exit handlers and flushes no streams, so the flush has to be done by hand.
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(errors[1]);
    PrivateRun run;
    char buffer[4096];
    // The pipe is drained before the wait: a child blocked on a full pipe would never end. The
    // loop ends only once every write end is closed, which is why the parent closed its own.
    for (;;) {
        const ssize_t got = ::read(errors[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.errors.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(errors[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // Here the status keeps its initial -1, which no exit status can equal.
    if (!WIFEXITED(status)) {
        run.errors += "the child ended by signal " + std::to_string(WTERMSIG(status));
        return run;
    }
    run.status = WEXITSTATUS(status);
    // The body must not answer 77 itself, as that would read as no namespace.
    if (run.status == k_no_namespace)
        return std::nullopt;
    return run;
}

bool mount_small_tmpfs(const std::filesystem::path& folder, std::uint64_t bytes)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        std::fprintf(stderr, "mount tmpfs on %s: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool make_read_only(const std::filesystem::path& folder)
{
    // Two calls are needed, because Linux ignores MS_RDONLY on the call that creates a bind mount;
    // only the remount applies it.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        std::fprintf(stderr, "bind %s read-only: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool fill_leaving(const std::filesystem::path& folder, std::uint64_t spare)
{
    struct statvfs info { };
    if (::statvfs(folder.c_str(), &info) != 0)
        return false;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 256 blocks of 4096
    // are 1048576 bytes. With a spare of 1000, 1047576 are written, as 255 full blocks and a last
    // one of 3096.
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (free_bytes <= spare)
        return true;
    const std::filesystem::path filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string block(4096, 'f');
    std::uint64_t left = free_bytes - spare;
    bool ok = true;
    while (left > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        const ssize_t wrote = ::write(fd, block.data(), take);
        if (wrote <= 0) {
            // Running out of space early still leaves the disk as full as was asked.
            ok = errno == ENOSPC;
            break;
        }
        left -= static_cast<std::uint64_t>(wrote);
    }
    ::close(fd);
    return ok;
}

} // namespace duzoza::test_support
