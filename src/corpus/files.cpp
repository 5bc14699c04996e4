/*
 * Reads files under a byte cap, keeps links within a folder, checks names, escapes text for log
 * lines and lists folders. The readers all end in read_capped_text_to, which writes into space its
 * caller supplies; read_capped_inside first resolves a link through file_inside. The listings all
 * rest on for_each_name, which reports entries in the file system's own order, and
 * list_sorted_names sorts them so that results do not depend on that order. Nothing is kept
 * between calls.
 */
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

// Owns one file descriptor and closes it on every way out of a function. It may hold -1 from a
// failed open, which is not closed. Copying is deleted because two owners would close the same
// number twice, perhaps after it had been given to another file.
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

// Paths are bytes and need not be UTF-8, so they are decoded lossily before they go into a
// message.
AppError read_error(const char* path, std::string_view reason)
{
    return AppError::io("read " + decode_utf8_lossy(path) + ": " + std::string(reason));
}

AppError cap_error(const char* path, std::uint64_t cap)
{
    return AppError::io(decode_utf8_lossy(path) + " exceeds " + std::to_string(cap) + " byte cap");
}

// Where the link `path` leads, when that is inside the folder `inside`
// (links followed).
std::expected<std::filesystem::path, std::string> link_target_inside(const std::filesystem::path& path,
                                                                     const std::filesystem::path& inside)
{
    // canonical follows every link on the way and needs the target to exist, so a dangling link or
    // a loop of links ends as an error here. The comparison is then made on the resolved path,
    // where "..", or a link further along, can no longer hide where it leads.
    std::error_code error;
    std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error)
        return std::unexpected("a link that leads nowhere: " + error.message());
    if (!path_is_within(target, inside))
        return std::unexpected("a link that leads outside the catalog, to " + log_quoted(path_text(target)));
    return target;
}

} // namespace

Result<std::string> read_capped(const std::filesystem::path& path, std::uint64_t cap)
{
    std::string bytes;
    TRY(read_capped_into(path, cap, bytes));
    return bytes;
}

// Replaces the content of bytes but can reuse its memory, which helps a caller that reads many
// files in turn. After a failure the text may hold leftovers of the attempt and must not be used.
Result<void> read_capped_into(const std::filesystem::path& path, std::uint64_t cap, std::string& bytes)
{
    bytes.clear();
    // The count of bytes already filled can be ignored here because resize keeps them when it
    // grows the string.
    auto read = read_capped_text_to(path.c_str(), cap, [&](std::size_t size, std::size_t) {
        bytes.resize(size);
        return bytes.data();
    });
    if (!read)
        return fail(read.error());
    // Cuts off the spare space: the reader asks for at least one byte more than a file within its
    // cap holds.
    bytes.resize(read->size());
    return {};
}

// Reads a regular file into memory obtained from space(size, filled), which must return room for
// size bytes with the first filled bytes kept. It may be called more than once, and the pointer of
// the last call counts. The returned view points into that memory, so it lasts only as long as the
// caller leaves the memory alone.
Result<std::string_view> read_capped_text_to(const char* path, std::uint64_t cap, const ReadSpace& space,
                                             FinalLink link)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. It has no effect on the regular files that are read below.
    const int no_follow = link == FinalLink::Refuse ? O_NOFOLLOW : 0;
    // With FinalLink::Refuse the open fails if the last component of the path is a link; links in
    // the folders above it are still followed.
    Descriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow));
    if (fd.get() < 0)
        return fail(read_error(path, errno_text(errno)));

    struct stat info { };
    // The type and size are asked of the open descriptor, not of the path, so they belong to the
    // very file that is read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        return fail(read_error(path, errno_text(errno)));
    if (S_ISDIR(info.st_mode))
        return fail(read_error(path, errno_text(EISDIR)));
    if (!S_ISREG(info.st_mode))
        return fail(read_error(path, "not a regular file"));
    // Refuses a file known to be too large before any space is requested for it.
    if (static_cast<std::uint64_t>(info.st_size) > cap)
        return fail(cap_error(path, cap));

    // The size can change between fstat and the read: read at most cap + 1
    // bytes and measure what actually arrived.
    const std::uint64_t limit = cap + 1;
    // The extra byte lets one read show the end of the file. With a cap of 100 and a file of 40
    // bytes, 41 are asked for and 40 arrive, which ends the loop below at once.
    std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size) + 1, limit));
    char* bytes = space(size, 0);
    std::size_t filled = 0;
    for (;;) {
        if (filled == size) {
            // A full buffer of cap + 1 bytes already proves the file too long, so reading stops
            // and the check after the loop refuses it.
            if (size >= limit)
                break;
            // Reached when the file held more than fstat said, as when it grew or reports a size
            // of 0. From 41 bytes the next size would be 4178, or the limit if that is smaller.
            size = static_cast<std::size_t>(std::min<std::uint64_t>(size * 2 + 4096, limit));
            bytes = space(size, filled);
        }
        const std::size_t asked = size - filled;
        ssize_t got = ::read(fd.get(), bytes + filled, asked);
        if (got < 0) {
            // A signal interrupted the call before any data came; nothing is lost by asking again.
            if (errno == EINTR)
                continue;
            return fail(read_error(path, errno_text(errno)));
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
        // A read that stops short right at the size fstat gave has met the
        // end of the file: asking again would only hear so (a catalog
        // opens thousands of files, and this is one call of five per file).
        if (static_cast<std::size_t>(got) < asked && filled == static_cast<std::size_t>(info.st_size))
            break;
    }
    if (filled > cap)
        return fail(cap_error(path, cap));
    return std::string_view(bytes, filled);
}

// Gives back the path to open: the path itself when it is no link, or the resolved target when
// that lies within inside. A path that lstat cannot examine is also returned unchanged, which
// leaves the error to whoever opens it. Only the last component is tested for being a link.
std::expected<std::filesystem::path, std::string> file_inside(const std::filesystem::path& path,
                                                              const std::filesystem::path& inside)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    return link_target_inside(path, inside);
}

Result<std::string> read_capped_inside(const std::filesystem::path& path, const std::filesystem::path& inside,
                                       std::uint64_t cap)
{
    auto file = file_inside(path, inside);
    if (!file)
        return fail(AppError::io("read " + path_text(path) + ": " + file.error()));
    std::string bytes;
    // The path was resolved above and so should no longer end in a link. Refusing one here closes
    // the gap between that check and the open: a file swapped for a link meanwhile makes the open
    // fail instead of being followed.
    auto read = read_capped_text_to(
        file->c_str(), cap,
        [&](std::size_t size, std::size_t) {
            bytes.resize(size);
            return bytes.data();
        },
        FinalLink::Refuse);
    if (!read)
        return fail(read.error());
    bytes.resize(read->size());
    return bytes;
}

// Tells whether a name can be joined to a folder and still mean an entry directly in it. A NUL is
// refused because a C path would end there and name something else.
bool is_safe_component(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A safe component that also stays on one line and holds no control characters. "a b" passes,
// while a name with a tab (0x09) or a newline is refused.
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
    // The line and paragraph separators end a line for many readers.
    return key.find("\xE2\x80\xA8") == std::string_view::npos && key.find("\xE2\x80\xA9") == std::string_view::npos;
}

// Slugs and category keys follow one rule, so a change to it above affects both.
bool is_valid_slug(std::string_view slug)
{
    return is_valid_category_key(slug);
}

namespace {

enum class Quotes {
    Around,
    None,
};

// Walks the text one UTF-8 character at a time, so that the result is valid UTF-8 and stays on one
// line whatever bytes come in. Readable characters, non-ASCII ones included, are kept as they are.
std::string escaped_for_log(std::string_view text, Quotes quotes)
{
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = quotes == Quotes::Around ? "\"" : "";
    // Writes the value as a fixed number of hex digits, highest first: a newline with 2 digits
    // shifts by 4 and then 0 and becomes \x0a.
    const auto escape = [&](char prefix, unsigned value, int digits) {
        out += '\\';
        out += prefix;
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out.push_back(k_hex[(value >> shift) & 0xF]);
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // The lead byte tells the length: 0xC3 is 110 in its top three bits, so two bytes. A
        // continuation byte such as 0x80 cannot start a character and gets 0.
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        // Only the one bad byte is escaped and the scan resumes at the next, so intact text after
        // it is not swallowed. The length test comes before substr so that a character cut off by
        // the end of the text counts as bad.
        if (length == 0 || at + length > text.size() || !is_valid_utf8(text.substr(at, length))) {
            escape('x', byte, 2);
            ++at;
            continue;
        }
        const std::string_view character = text.substr(at, length);
        at += length;
        // Without surrounding quotes these two characters are left alone, so the unquoted form
        // cannot be turned back into the original text without doubt.
        if (quotes == Quotes::Around && (byte == '"' || byte == '\\')) {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            escape('x', byte, 2);
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F) {
            escape('u', static_cast<unsigned char>(character[1]), 4);
        } else if (character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9") {
            escape('u', character == "\xE2\x80\xA8" ? 0x2028 : 0x2029, 4);
        } else {
            out += character;
        }
    }
    if (quotes == Quotes::Around)
        out += '"';
    return out;
}

} // namespace

std::string log_quoted(std::string_view text)
{
    return escaped_for_log(text, Quotes::Around);
}

std::string log_escaped(std::string_view text)
{
    return escaped_for_log(text, Quotes::None);
}

// A link to a folder is accepted only if it leads inside the catalog. The path returned is still
// the one below root, not the link's target, so paths built from it keep the category's name. A
// missing folder is no error here; the caller has to test for it.
std::expected<std::filesystem::path, std::string> category_folder(const std::filesystem::path& root,
                                                                  std::string_view category)
{
    std::filesystem::path folder = root / std::string(category);
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return folder;
    std::error_code error;
    // The root is resolved as well, since it may itself be reached through a link and would then
    // never match a resolved target.
    const std::filesystem::path inside = std::filesystem::canonical(root, error);
    if (error)
        return std::unexpected("the catalog folder cannot be resolved: " + error.message());
    if (auto target = link_target_inside(folder, inside); !target)
        return std::unexpected(std::move(target).error());
    return folder;
}

std::vector<FolderEntry> list_sorted(const std::filesystem::path& folder)
{
    std::vector<FolderEntry> entries;
    // The braces evaluate from left to right, so the path is built from the name before the name
    // is moved away.
    for (FolderName& listed : list_sorted_names(folder.c_str()))
        entries.push_back({folder / listed.name, std::move(listed.name), listed.is_folder, listed.is_link});
    return entries;
}

std::string join_path_text(std::string_view folder, std::string_view name)
{
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder);
    // A separator is added only where one is needed: "a" and "b" give "a/b", "/" and "b" give
    // "/b", and an empty folder gives just "b".
    if (!folder.empty() && folder.back() != '/')
        joined += '/';
    joined.append(name);
    return joined;
}

// Calls visit with the name, whether it is a folder and whether it is a link, until visit returns
// false. The result is false only when the folder cannot be opened; stopping early counts as
// success. The name points into readdir's own storage, so a visitor must copy what it wants to
// keep.
bool for_each_name(const char* folder, const std::function<bool(std::string_view, bool, bool)>& visit)
{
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
        return false;
    // This descriptor belongs to the listing, which closes it; it must not be closed separately.
    const int folder_fd = ::dirfd(listing.get());
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(listing.get());
        if (item == nullptr)
            return true; // the end, or a listing that breaks off
        const std::string_view name(item->d_name);
        if (name == "." || name == "..")
            continue;
        bool is_folder = item->d_type == DT_DIR;
        bool is_link = item->d_type == DT_LNK;
        // Some file systems give no type with the listing. The entry is then examined without
        // following links, so a link to a folder is reported as a link here too. One that vanished
        // meanwhile is passed over.
        if (item->d_type == DT_UNKNOWN) {
            struct stat status { };
            if (::fstatat(folder_fd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            is_folder = S_ISDIR(status.st_mode);
            is_link = S_ISLNK(status.st_mode);
        }
        if (!visit(name, is_folder, is_link))
            return true;
    }
}

// No value means the folder could not be opened, which differs from an empty set for one without
// subfolders. Links are included without a look at their target, so a name found here may still
// turn out not to be a folder.
std::optional<std::set<std::string, std::less<>>> folder_names(const std::filesystem::path& folder)
{
    std::set<std::string, std::less<>> names;
    const bool listed = for_each_name(folder.c_str(), [&](std::string_view name, bool is_folder, bool is_link) {
        if (is_folder || is_link)
            names.emplace(name);
        return true;
    });
    if (!listed)
        return std::nullopt;
    return names;
}

// A folder that cannot be opened gives an empty list, just like an empty one.
std::vector<FolderName> list_sorted_names(const char* folder)
{
    std::vector<FolderName> entries;
    for_each_name(folder, [&](std::string_view name, bool is_folder, bool is_link) {
        entries.push_back({std::string(name), is_folder, is_link});
        return true;
    });
    // Names compare byte by byte, whatever the locale, so "B" comes before "a" and the order is
    // the same on every machine.
    std::sort(entries.begin(), entries.end(), [](const FolderName& a, const FolderName& b) { return a.name < b.name; });
    return entries;
}

} // namespace duzoza::corpus
