// Owning handles for file descriptors and the C libraries the back end
// calls, so no early return can leak one (libcurl's, whose calls are looked
// up at run time, are the HTTP client's own). One deleter template; an alias per
// handle type. The GLib aliases exist in modules that see GLib's headers
// (the keychain, the shell).
#pragma once

#include <dirent.h>

#include <memory>
#include <utility>

#include <archive.h>

#if __has_include(<glib.h>)
#include <glib-object.h>
#include <glib.h>
#endif

namespace duzoza {

// A file descriptor closed when it goes out of scope, so no early return can
// leak one.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) { }
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const
    {
        return m_fd;
    }
    bool valid() const
    {
        return m_fd >= 0;
    }
    explicit operator bool() const
    {
        return valid();
    }
    int release()
    {
        return std::exchange(m_fd, -1);
    }
    // Closes the descriptor, if any, and holds none.
    void reset()
    {
        *this = UniqueFd();
    }
    // Closes now and answers the errno of close itself (0 on success), for
    // writers that must report a failed close.
    int close_now();

private:
    int m_fd;
};

// Calls `Free` on a non-null handle.
template <auto Free> struct FreeWith {
    template <class T> void operator()(T* handle) const noexcept
    {
        if (handle)
            Free(handle);
    }
};

template <class T, auto Free> using CHandle = std::unique_ptr<T, FreeWith<Free>>;

using ArchiveReadPtr = CHandle<struct archive, archive_read_free>;
using ArchiveWritePtr = CHandle<struct archive, archive_write_free>;
using DirPtr = CHandle<DIR, closedir>;

#if __has_include(<glib.h>)
using GErrorPtr = CHandle<GError, g_error_free>;
using GCharPtr = CHandle<gchar, g_free>;
template <class T> using GObjectPtr = CHandle<T, g_object_unref>;
#endif

} // namespace duzoza
