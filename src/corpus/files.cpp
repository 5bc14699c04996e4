#include "corpus/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const
    {
        return m_fd;
    }

private:
    int m_fd;
};

AppError read_error(const char* path, std::string_view reason)
{
    return AppError::io("read " + decode_utf8_lossy(path) + ": " + std::string(reason));
}

AppError cap_error(const char* path, std::uint64_t cap)
{
    return AppError::io(decode_utf8_lossy(path) + " exceeds " + std::to_string(cap) + " byte cap");
}

} // namespace

Result<std::string> read_capped(const std::filesystem::path& path, std::uint64_t cap)
{
    std::string bytes;
    TRY(read_capped_into(path, cap, bytes));
    return bytes;
}

Result<void> read_capped_into(const std::filesystem::path& path, std::uint64_t cap, std::string& bytes)
{
    bytes.clear();
    auto read = read_capped_text_to(path.c_str(), cap, [&](std::size_t size, std::size_t) {
        bytes.resize(size);
        return bytes.data();
    });
    if (!read)
        return fail(read.error());
    bytes.resize(read->size());
    return {};
}

Result<std::string_view> read_capped_text_to(const char* path, std::uint64_t cap, const ReadSpace& space)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. It has no effect on the regular files that are read below.
    Descriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(read_error(path, errno_text(errno)));

    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        return fail(read_error(path, errno_text(errno)));
    if (S_ISDIR(info.st_mode))
        return fail(read_error(path, errno_text(EISDIR)));
    if (!S_ISREG(info.st_mode))
        return fail(read_error(path, "not a regular file"));
    if (static_cast<std::uint64_t>(info.st_size) > cap)
        return fail(cap_error(path, cap));

    // The size can change between fstat and the read: read at most cap + 1
    // bytes and measure what actually arrived.
    const std::uint64_t limit = cap + 1;
    std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size) + 1, limit));
    char* bytes = space(size, 0);
    std::size_t filled = 0;
    for (;;) {
        if (filled == size) {
            if (size >= limit)
                break;
            size = static_cast<std::size_t>(std::min<std::uint64_t>(size * 2 + 4096, limit));
            bytes = space(size, filled);
        }
        ssize_t got = ::read(fd.get(), bytes + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(read_error(path, errno_text(errno)));
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > cap)
        return fail(cap_error(path, cap));
    return std::string_view(bytes, filled);
}

bool is_safe_component(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool is_valid_category_key(std::string_view key)
{
    if (!is_safe_component(key))
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        auto byte = static_cast<unsigned char>(key[i]);
        if (byte < 0x20 || byte == 0x7F)
            return false;
        // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < key.size()) {
            auto next = static_cast<unsigned char>(key[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return false;
        }
    }
    return true;
}

std::expected<std::filesystem::path, std::string> category_folder(const std::filesystem::path& root,
                                                                  std::string_view category)
{
    std::filesystem::path folder = root / std::string(category);
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return folder;
    std::error_code error;
    const std::filesystem::path inside = std::filesystem::canonical(root, error);
    if (error)
        return std::unexpected("the catalog folder cannot be resolved: " + error.message());
    const std::filesystem::path target = std::filesystem::canonical(folder, error);
    if (error)
        return std::unexpected("a link that leads nowhere: " + error.message());
    if (!path_is_within(target, inside))
        return std::unexpected("a link that leads outside the catalog, to " + path_text(target));
    return folder;
}

std::vector<FolderEntry> list_sorted(const std::filesystem::path& folder)
{
    std::vector<FolderEntry> entries;
    for (FolderName& listed : list_sorted_names(folder.c_str()))
        entries.push_back({folder / listed.name, std::move(listed.name), listed.is_folder});
    return entries;
}

std::string join_path_text(std::string_view folder, std::string_view name)
{
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder);
    if (!folder.empty() && folder.back() != '/')
        joined += '/';
    joined.append(name);
    return joined;
}

std::vector<FolderName> list_sorted_names(const char* folder)
{
    std::vector<FolderName> entries;
    // readdir rather than directory_iterator: the entry's own type comes
    // with the listing, where symlink_status() asks the file system again
    // for every entry of a catalog of thousands.
    struct CloseDir {
        void operator()(DIR* listing) const
        {
            ::closedir(listing);
        }
    };
    std::unique_ptr<DIR, CloseDir> listing(::opendir(folder));
    if (!listing)
        return entries;
    const int folder_fd = ::dirfd(listing.get());
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(listing.get());
        if (item == nullptr)
            break; // the end, or a listing that breaks off
        const std::string_view name(item->d_name);
        if (name == "." || name == "..")
            continue;
        bool is_folder = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat status { };
            if (::fstatat(folder_fd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            is_folder = S_ISDIR(status.st_mode);
        }
        entries.push_back({std::string(name), is_folder});
    }
    std::sort(entries.begin(), entries.end(), [](const FolderName& a, const FolderName& b) { return a.name < b.name; });
    return entries;
}

} // namespace duzoza::corpus
