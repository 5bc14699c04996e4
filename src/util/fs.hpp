// File helpers shared by every module: whole-file replacement that never
// leaves a torn file, size-capped reads, path comparison by components and
// the per-user folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "error/app_error.hpp"
#include "util/handles.hpp"

namespace duzoza {

// Replaces the whole content of `path`: a reader sees the old file or the new
// one, never a mix, and the new bytes are on disk before they take the name.
// The parent folder must exist; nothing is created but the file. The bytes
// go first to a temporary file of ours in the same folder (see temp_name);
// before the first write into a folder in an hour, stale temporary files of
// ours are cleared from it. Errors are Io: "atomic_write: {} has no parent
// directory", "create {}: {}", "write {}: {}", "fsync {}: {}",
// "rename {} -> {}: {}".
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);

// The first half of atomic_write, for a caller that puts several files in
// place together: `bytes` written and flushed to a new temporary file of
// ours in the folder of `path` (which must exist), whose path is answered.
// The caller renames it onto `path` (then sync_folder_of) or removes it.
// Errors: atomic_write's, but for "rename".
Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& path, std::string_view bytes);

// Best effort: flushes the folder holding `path`, so that a rename into it
// survives a crash.
void sync_folder_of(const std::filesystem::path& path);

// Temporary files and folders of ours are named ".duzoza-" + 12 random
// lowercase letters or digits + ".tmp", whatever they stand in for: short,
// so a target name of up to 255 bytes still has a temporary name that fits,
// hidden from the listings of the tools and the catalog (none of which reads
// a name ending in ".tmp"), and recognisable, so a crash's leftovers can be
// found and removed.
std::string temp_name();
bool is_temp_name(std::string_view name);

// A temporary entry of ours older than this is a crash's leftover: no write
// takes that long, so no live writer still owns it.
inline constexpr std::chrono::hours stale_temp_age{1};

// Removes the stale temporary files (and folders) of ours directly inside
// `folder`; anything else, and failures, are left alone. Answers how many
// went.
std::size_t sweep_stale_temp_files(const std::filesystem::path& folder);
// The same, sparing the entries whose name `spare` answers true for.
std::size_t sweep_stale_temp_files(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view name)>& spare);

// Creates a folder of the program's state files with the folders above it;
// one that is there already is no error. Io "create state dir {}: {}".
Result<void> create_state_dir(const std::filesystem::path& folder);

// Calls `visit` with each entry of one folder level, in the order the system
// lists them (unsorted), until it answers false. The listing stops at the
// first error: a folder that cannot be listed visits nothing, and an entry
// that cannot be read ends the listing there.
void for_each_entry(const std::filesystem::path& folder,
                    const std::function<bool(const std::filesystem::directory_entry& entry)>& visit);

// An exclusive advisory lock (flock) on a lock file, held until the object
// goes. The file is created when missing and never removed: removing it
// would let a later locker lock a new file while an earlier one still holds
// the old. Threads of one process exclude each other as processes do, since
// each acquisition opens the file anew. Io "lock {}: {}".
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& lock_path);

private:
    explicit FileLock(UniqueFd fd) : m_fd(std::move(fd)) { }
    UniqueFd m_fd;
};

// atomic_write, unless `path` is already a regular file (not a link) holding
// exactly `bytes`: then nothing is written and the file keeps its
// modification time. Answers whether it wrote; its errors are atomic_write's.
Result<bool> atomic_write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// A text made piece by piece: each call appends the next piece to `piece`
// (the same string in every call of a round, emptied before each) and
// answers whether more pieces follow.
using TextPieces = std::function<bool(std::string& piece)>;
// The same for a long text that is never held whole: `pieces` starts a new
// round of the text each time it is called, once to compare it with the
// file and once more to write it when it differs. An exception from a round
// passes on, and nothing is written then.
Result<bool> atomic_write_if_changed(const std::filesystem::path& path, const std::function<TextPieces()>& pieces);

// How read_whole_file reads.
struct FileReadOptions {
    // The most bytes the file may hold (inclusive).
    std::uint64_t cap = std::numeric_limits<std::uint64_t>::max();
    // Receives the open file's status: what was read belongs to that very
    // file, whatever has taken the path since.
    struct stat* status = nullptr;
    // Room for this many bytes more in the string than it holds.
    std::size_t headroom = 0;
};

// Why read_whole_file failed.
struct FileReadFailure {
    enum class Step {
        Stat, // the path cannot be looked up (a folder on the way, say)
        Size, // more than the cap
        Read, // it does not open or read, or is no regular file
    };
    Step step = Step::Read;
    std::uint64_t size = 0; // Size: the size found
    std::uint64_t cap = 0; // Size: the cap
    int error = 0; // Stat, Read: the errno; 0 for a file that is not a regular one

    // Whether a system error's text carries its number: "Permission denied
    // (os error 13)", the form of the state files' messages.
    enum class Numbers {
        Omitted,
        Shown
    };
    // The system's error text, or "not a regular file".
    std::string cause(Numbers numbers) const;
    // "{path} is {size} bytes, exceeds cap of {cap}" for Size, else cause().
    std::string text(const std::filesystem::path& path, Numbers numbers) const;
};

// Reads a whole regular file: nothing when it does not exist (ENOENT).
// Anything but a regular file (folder, FIFO, device) fails without
// blocking; the size is tested first, on the open file, so a folder larger
// than the cap is refused for its size like any file, and a file that grows
// past the cap while it is read is refused too.
std::expected<std::optional<std::string>, FileReadFailure> read_whole_file(const std::filesystem::path& path,
                                                                           const FileReadOptions& options = {});

// The same with every failure, a missing file too, as Io: "stat {}: {}",
// "{} is {} bytes, exceeds cap of {}", "read {}: {}" (causes with their
// numbers).
Result<std::string> read_capped(const std::filesystem::path& path, std::uint64_t cap);

// A path as text for messages and records: bytes that are not UTF-8 become
// U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Component-wise comparison: repeated separators, a trailing "/" and inner
// "." components do not matter; ".." and symbolic links are not resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A text that is equal for two paths exactly when same_path holds them
// equal, for sets and maps keyed by paths.
std::string comparable_path(const std::filesystem::path& path);

// True when `child` equals `base` or lies below it, by the same lexical
// component rule as same_path.
bool path_is_within(const std::filesystem::path& child, const std::filesystem::path& base);

// The place a path reaches on the disk: the longest leading part that
// exists with every symbolic link in it resolved (realpath), then the rest,
// which does not exist yet, as written ("." dropped, ".." taking back the
// component before it). A relative path is taken from the working folder.
// None when the existing part cannot be resolved: a dangling link or a
// loop among its components, or a folder that cannot be searched.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// Whether something is at `path` once links are followed: a dangling link
// is nothing.
bool exists_following_links(const std::filesystem::path& path);

// $HOME when set and not empty, else the password database; an empty path
// when neither gives one.
std::filesystem::path home_dir();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; empty when
// no home folder can be resolved.
std::filesystem::path data_dir();

// data_dir() joined with the application identifier; empty when data_dir()
// is empty.
std::filesystem::path app_data_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; empty when no
// home folder can be resolved.
std::filesystem::path config_dir();

} // namespace duzoza
