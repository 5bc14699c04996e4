#include "util/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_config.hpp"
#include "util/text.hpp"

namespace duzoza {

namespace {


constexpr std::string_view temp_prefix = ".duzoza-";
constexpr std::string_view temp_suffix = ".tmp";
constexpr std::size_t temp_random_length = 12;
constexpr std::string_view temp_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// Clears a folder's stale temporary files before the first write into it,
// then again only once the last clearing is an hour old: a folder written
// a thousand times in a row is listed once.
void sweep_before_write(const std::filesystem::path& folder)
{
    static std::mutex mutex;
    static std::map<std::string, std::chrono::steady_clock::time_point> last_sweep;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        auto [slot, inserted] = last_sweep.try_emplace(folder.native(), now);
        if (!inserted) {
            if (now - slot->second < stale_temp_age)
                return;
            slot->second = now;
        }
    }
    sweep_stale_temp_files(folder);
}

// The components that make a path what it is: empty components (repeated or
// trailing separators) and "." are dropped.
std::vector<std::string> significant_components(const std::filesystem::path& path)
{
    std::vector<std::string> components;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty() || text == ".")
            continue;
        components.push_back(text);
    }
    return components;
}

std::filesystem::path from_env_absolute(const char* name)
{
    const char* value = std::getenv(name);
    if (value && *value) {
        std::filesystem::path path(value);
        if (path.is_absolute())
            return path;
    }
    return {};
}

// An XDG base folder: the variable's value when it is an absolute path,
// else `fallback` in the home folder; empty without a home.
std::filesystem::path xdg_base(const char* variable, const char* fallback)
{
    if (auto path = from_env_absolute(variable); !path.empty())
        return path;
    auto home = home_dir();
    if (home.empty())
        return {};
    return home / fallback;
}

} // namespace

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int UniqueFd::close_now()
{
    int result = ::close(std::exchange(m_fd, -1));
    return result == 0 ? 0 : errno;
}

std::string path_text(const std::filesystem::path& path)
{
    return decode_utf8_lossy(path.native());
}

std::string temp_name()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string name(temp_prefix);
    for (std::size_t k = 0; k < temp_random_length; ++k)
        name += temp_alphabet[generator() % temp_alphabet.size()];
    name += temp_suffix;
    return name;
}

bool is_temp_name(std::string_view name)
{
    if (name.size() != temp_prefix.size() + temp_random_length + temp_suffix.size() || !name.starts_with(temp_prefix) ||
        !name.ends_with(temp_suffix))
        return false;
    const std::string_view middle = name.substr(temp_prefix.size(), temp_random_length);
    return middle.find_first_not_of(temp_alphabet) == std::string_view::npos;
}

Result<void> create_state_dir(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(AppError::io("create state dir " + path_text(folder) + ": " + error.message()));
    return {};
}

void for_each_entry(const std::filesystem::path& folder,
                    const std::function<bool(const std::filesystem::directory_entry& entry)>& visit)
{
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!visit(*it))
            return;
    }
}

std::size_t sweep_stale_temp_files(const std::filesystem::path& folder)
{
    return sweep_stale_temp_files(folder, [](std::string_view) { return false; });
}

std::size_t sweep_stale_temp_files(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view name)>& spare)
{
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd)
        return 0;
    const int listing_fd = ::dup(folder_fd.get());
    if (listing_fd < 0)
        return 0;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return 0;
    }
    std::vector<std::string> stale;
    const auto cutoff = std::chrono::system_clock::now() - stale_temp_age;
    const auto cutoff_seconds = std::chrono::system_clock::to_time_t(cutoff);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!is_temp_name(name) || spare(name))
            continue;
        struct stat info { };
        if (::fstatat(folder_fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (info.st_mtime < cutoff_seconds)
            stale.emplace_back(name);
    }
    ::closedir(listing);

    std::size_t removed = 0;
    for (const std::string& name : stale) {
        if (::unlinkat(folder_fd.get(), name.c_str(), 0) == 0) {
            ++removed;
            continue;
        }
        // A seeding folder left by a killed start: its content is ours too.
        if (errno == EISDIR) {
            std::error_code error;
            if (std::filesystem::remove_all(folder / name, error) > 0 && !error)
                ++removed;
        }
    }
    return removed;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_path)
{
    UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return fail(AppError::io("lock " + path_text(lock_path) + ": " + os_error_text(errno)));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return fail(AppError::io("lock " + path_text(lock_path) + ": " + os_error_text(errno)));
    }
    return FileLock(std::move(fd));
}

namespace {

// The first steps of atomic_write around `produce`, which hands the text to
// the `write` it is given, in one piece or many; `write` answers false once
// a write has failed, and the rest is then left unwritten. Answers the
// temporary file, flushed and closed, beside `path`. An exception from
// `produce` removes the temporary file and passes on.
template <class Produce>
Result<std::filesystem::path> stage_atomically(const std::filesystem::path& path, Produce&& produce)
{
    const std::string& target = path.native();
    // Lexical parent: the path without its last component. The empty path and
    // "/" have none.
    std::filesystem::path parent = path.parent_path();
    if (target.empty() || (path.has_root_path() && path.relative_path().empty()))
        return fail(AppError::io("atomic_write: " + path_text(path) + " has no parent directory"));

    // A temporary name of our own in the same folder, created exclusively and
    // without following links: a fixed "<path>.tmp" opened with O_TRUNC
    // would follow a planted symbolic link and let two overlapping writes of
    // one path mix their bytes. The name does not grow with the target's, so
    // every name that fits the folder can be written.
    std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
    sweep_before_write(folder);
    std::filesystem::path temp;
    int fd = -1;
    int open_error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = parent / temp_name();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            break;
        open_error = errno;
        if (open_error != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(AppError::io("create " + path_text(temp) + ": " + os_error_text(open_error)));

    UniqueFd file(fd);
    auto discard = [&temp] { ::unlink(temp.c_str()); };

    int write_error = 0;
    auto write = [&](std::string_view bytes) {
        std::size_t written = 0;
        while (write_error == 0 && written < bytes.size()) {
            ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (count < 0) {
                if (errno != EINTR)
                    write_error = errno;
                continue;
            }
            written += static_cast<std::size_t>(count);
        }
        return write_error == 0;
    };
    try {
        produce(write);
    } catch (...) {
        discard();
        throw;
    }
    if (write_error != 0) {
        discard();
        return fail(AppError::io("write " + path_text(temp) + ": " + os_error_text(write_error)));
    }
    if (::fsync(file.get()) != 0) {
        int error = errno;
        discard();
        return fail(AppError::io("fsync " + path_text(temp) + ": " + os_error_text(error)));
    }
    if (int error = file.close_now(); error != 0 && error != EINTR) {
        discard();
        return fail(AppError::io("write " + path_text(temp) + ": " + os_error_text(error)));
    }
    return temp;
}

// The whole of atomic_write: the staged temporary file renamed into place.
template <class Produce> Result<void> write_atomically(const std::filesystem::path& path, Produce&& produce)
{
    auto temp = TRY(stage_atomically(path, std::forward<Produce>(produce)));
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return fail(AppError::io("rename " + path_text(temp) + " -> " + path_text(path) + ": " + os_error_text(error)));
    }
    sync_folder_of(path);
    return {};
}

// Hands out the pieces of one round of `next` to `consume` until the text
// ends or `consume` answers false; answers whether every piece was taken.
template <class Consume> bool for_each_piece(const TextPieces& next, Consume&& consume)
{
    std::string piece;
    for (;;) {
        piece.clear();
        const bool more = next(piece);
        if (!consume(std::string_view(piece)))
            return false;
        if (!more)
            return true;
    }
}

} // namespace

Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes)
{
    return write_atomically(path, [&](auto& write) { write(bytes); });
}

Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& path, std::string_view bytes)
{
    return stage_atomically(path, [&](auto& write) { write(bytes); });
}

void sync_folder_of(const std::filesystem::path& path)
{
    const std::filesystem::path parent = path.parent_path();
    const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
    // Best effort: make a rename into the folder durable.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
}

namespace {

// Whether `path` is a regular file holding exactly the text `produce` hands
// to the `consume` it is given, in one piece or many, read as it is made;
// `produce` answers whether every piece was taken.
template <class Produce> bool holds_exactly(const std::filesystem::path& path, Produce&& produce)
{
    // O_NOFOLLOW: a link at the path is replaced by atomic_write, so it never
    // counts as holding the bytes. O_NONBLOCK: a FIFO must not hang the open.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status { };
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t compared = 0;
    char buffer[65536];
    const bool same = produce([&](std::string_view piece) {
        if (compared + piece.size() > size)
            return false;
        while (!piece.empty()) {
            const ssize_t got = ::read(file.get(), buffer, std::min(piece.size(), sizeof buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            const auto count = static_cast<std::size_t>(got);
            if (std::memcmp(buffer, piece.data(), count) != 0)
                return false;
            piece.remove_prefix(count);
            compared += count;
        }
        return true;
    });
    if (!same || compared != size)
        return false;
    // Nothing may follow, should the file have grown since fstat.
    ssize_t got;
    do {
        got = ::read(file.get(), buffer, 1);
    } while (got < 0 && errno == EINTR);
    return got == 0;
}

} // namespace

Result<bool> atomic_write_if_changed(const std::filesystem::path& path, std::string_view bytes)
{
    if (holds_exactly(path, [&](auto&& consume) { return consume(bytes); }))
        return false;
    TRY(atomic_write(path, bytes));
    return true;
}

Result<bool> atomic_write_if_changed(const std::filesystem::path& path, const std::function<TextPieces()>& pieces)
{
    if (holds_exactly(path, [next = pieces()](auto&& consume) { return for_each_piece(next, consume); }))
        return false;
    TRY(write_atomically(path, [&](auto& write) { for_each_piece(pieces(), write); }));
    return true;
}

std::string FileReadFailure::cause(Numbers numbers) const
{
    if (error == 0)
        return "not a regular file";
    return numbers == Numbers::Shown ? os_error_text(error) : errno_text(error);
}

std::string FileReadFailure::text(const std::filesystem::path& path, Numbers numbers) const
{
    if (step == Step::Size)
        return path_text(path) + " is " + std::to_string(size) + " bytes, exceeds cap of " + std::to_string(cap);
    return cause(numbers);
}

std::expected<std::optional<std::string>, FileReadFailure> read_whole_file(const std::filesystem::path& path,
                                                                           const FileReadOptions& options)
{
    using Step = FileReadFailure::Step;
    const auto failure = [](Step step, int error) { return std::unexpected(FileReadFailure{step, 0, 0, error}); };
    const auto too_large = [&](std::uint64_t size) {
        return std::unexpected(FileReadFailure{Step::Size, size, options.cap, 0});
    };
    // O_NONBLOCK: a FIFO at the path must not hang the caller in open().
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int cause = errno;
        if (cause == ENOENT)
            return std::optional<std::string>{};
        // A path that cannot even be looked up is told from a file that
        // does not open.
        struct stat looked { };
        if (::stat(path.c_str(), &looked) != 0)
            return failure(Step::Stat, errno);
        return failure(Step::Read, cause);
    }
    UniqueFd file(fd);
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        return failure(Step::Stat, errno);
    // The size is judged on the open file, not the name. Only a regular file
    // is read: a FIFO or a device (or a link to /dev/zero) has no end.
    if (static_cast<std::uint64_t>(status.st_size) > options.cap)
        return too_large(static_cast<std::uint64_t>(status.st_size));
    if (S_ISDIR(status.st_mode))
        return failure(Step::Read, EISDIR);
    if (!S_ISREG(status.st_mode))
        return failure(Step::Read, 0);
    if (options.status)
        *options.status = status;
    // Straight into the string up to the size the file has, without a copy
    // through a buffer of our own; the rest, should it have grown since,
    // after that.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size) + options.headroom);
    int read_error = 0;
    bytes.resize_and_overwrite(static_cast<std::size_t>(status.st_size), [&](char* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(file.get(), data + done, size - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                read_error = errno;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    });
    if (read_error != 0)
        return failure(Step::Read, read_error);
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(Step::Read, errno);
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > options.cap)
            return too_large(bytes.size());
    }
    return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_capped(const std::filesystem::path& path, std::uint64_t cap)
{
    using Numbers = FileReadFailure::Numbers;
    auto content = read_whole_file(path, {.cap = cap});
    const std::string shown = path_text(path);
    if (!content) {
        const FileReadFailure& failure = content.error();
        switch (failure.step) {
        case FileReadFailure::Step::Stat:
            return fail(AppError::io("stat " + shown + ": " + failure.cause(Numbers::Shown)));
        case FileReadFailure::Step::Size: return fail(AppError::io(failure.text(path, Numbers::Shown)));
        case FileReadFailure::Step::Read: break;
        }
        return fail(AppError::io("read " + shown + ": " + failure.cause(Numbers::Shown)));
    }
    if (!*content)
        return fail(AppError::io("stat " + shown + ": " + os_error_text(ENOENT)));
    return std::move(**content);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return significant_components(a) == significant_components(b);
}

std::string comparable_path(const std::filesystem::path& path)
{
    std::string key;
    for (const std::string& component : significant_components(path)) {
        key += component;
        key += '\0';
    }
    return key;
}

bool path_is_within(const std::filesystem::path& child, const std::filesystem::path& base)
{
    auto child_parts = significant_components(child);
    auto base_parts = significant_components(base);
    if (base_parts.size() > child_parts.size())
        return false;
    return std::equal(base_parts.begin(), base_parts.end(), child_parts.begin());
}

bool exists_following_links(const std::filesystem::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, error);
    if (error)
        return std::nullopt;
    // The components after the root, and how many of them lead to
    // something that exists (links not followed for the test: a dangling
    // link exists, and realpath then refuses it).
    std::vector<std::string> parts;
    for (const auto& part : absolute.relative_path()) {
        if (!part.empty())
            parts.push_back(part.native());
    }
    std::size_t existing = parts.size();
    while (true) {
        std::filesystem::path prefix = absolute.root_path();
        for (std::size_t at = 0; at < existing; ++at)
            prefix /= parts[at];
        struct stat status { };
        if (::lstat(prefix.c_str(), &status) == 0) {
            char* real = ::realpath(prefix.c_str(), nullptr);
            if (!real)
                return std::nullopt;
            std::filesystem::path resolved(real);
            std::free(real);
            for (std::size_t at = existing; at < parts.size(); ++at) {
                if (parts[at] == ".")
                    continue;
                if (parts[at] == "..")
                    resolved = resolved.parent_path();
                else
                    resolved /= parts[at];
            }
            return resolved;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        if (existing == 0)
            return std::nullopt;
        --existing;
    }
}

std::filesystem::path home_dir()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    std::vector<char> buffer(16384);
    struct passwd entry { };
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir)
        return result->pw_dir;
    return {};
}

std::filesystem::path data_dir()
{
    return xdg_base("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path app_data_dir()
{
    auto base = data_dir();
    if (base.empty())
        return {};
    return base / build::identifier;
}

std::filesystem::path config_dir()
{
    return xdg_base("XDG_CONFIG_HOME", ".config");
}

} // namespace duzoza
