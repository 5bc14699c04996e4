#include "corpus/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "corpus/catalog.hpp"
#include "corpus/categories.hpp"
#include "corpus/corpus.hpp"
#include "corpus/files.hpp"
#include "corpus/resolve.hpp"
#include "http/client.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace duzoza::corpus {

namespace {

constexpr std::chrono::seconds download_timeout{60};


struct ArchiveReadDeleter {
    void operator()(struct archive* handle) const
    {
        archive_read_free(handle);
    }
};
using ArchiveReadPtr = std::unique_ptr<struct archive, ArchiveReadDeleter>;

std::string archive_error_text(struct archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? decode_utf8_lossy(text) : std::string("unknown archive error");
}

std::string gunzip_error(std::string_view cause)
{
    return "gunzip corpus tarball: " + std::string(cause);
}

// The path components of an entry as this catalog reads them: a leading "/",
// "." and ".." components and components that are not UTF-8 are dropped, so
// no entry can name a place outside the folder it is unpacked into.
std::vector<std::string> path_components(std::string_view path)
{
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != "." && component != ".." && is_valid_utf8(component))
            components.emplace_back(component);
        start = end + 1;
    }
    return components;
}

bool is_conversion_script(const std::vector<std::string>& components)
{
    return components.size() == 3 && components[1] == "scripts" && components[2] == "convert.sh";
}

// Only true regular entries carry content we use. Hardlink entries can look
// like regular files to a careless reader, so they are told apart by their
// link target.
bool is_regular_entry(struct archive_entry* entry)
{
    return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
}

Result<std::string> read_entry_data(struct archive* handle, struct archive_entry* entry)
{
    std::string content;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
        content.reserve(static_cast<std::size_t>(archive_entry_size(entry)));
    char buffer[64 * 1024];
    for (;;) {
        la_ssize_t got = archive_read_data(handle, buffer, sizeof buffer);
        if (got < 0)
            return fail(AppError::io(archive_error_text(handle)));
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

enum class Walk {
    Continue,
    Stop
};

// What the walker hands each regular entry.
struct TarItem {
    struct archive* handle;
    struct archive_entry* entry;
    const std::vector<std::string>& components;
};

struct WalkMessages {
    std::string_view open = "read tar entries: ";
    std::string_view entry = "tar entry: ";
    std::string_view path = "tar entry path: ";
};

// Walks the regular entries of an uncompressed tar held in memory, in archive
// order. Every other entry type (folders, links, devices, metadata entries)
// is passed over without its path being looked at.
Result<void> walk_tar(std::string_view tar, const std::function<Result<Walk>(const TarItem&)>& visit)
{
    ArchiveReadPtr handle(archive_read_new());
    if (!handle)
        return fail(AppError::io("read tar entries: out of memory"));
    // Tar only (ustar, POSIX extended and GNU long names); no filter, because
    // the gzip layer is decoded by gunzip_capped with its limit.
    archive_read_support_format_tar(handle.get());
    if (archive_read_open_memory(handle.get(), tar.data(), tar.size()) != ARCHIVE_OK)
        return fail(AppError::io("read tar entries: " + archive_error_text(handle.get())));

    for (;;) {
        struct archive_entry* entry = nullptr;
        int status = archive_read_next_header(handle.get(), &entry);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return fail(AppError::io("tar entry: " + archive_error_text(handle.get())));
        if (!is_regular_entry(entry))
            continue;

        // The UTF-8 form when libarchive can give one; the bytes as stored
        // otherwise (components that are not UTF-8 are dropped below).
        const char* path = archive_entry_pathname_utf8(entry);
        if (!path)
            path = archive_entry_pathname(entry);
        if (!path)
            return fail(AppError::io("tar entry path: " + archive_error_text(handle.get())));
        std::vector<std::string> components = path_components(path);

        auto next = TRY(visit(TarItem{handle.get(), entry, components}));
        if (next == Walk::Stop)
            return {};
    }
}

Result<std::string> gunzip_to_tar(std::string_view archive)
{
    return gunzip_capped(archive, gunzip_limit);
}

// Opens (creating when missing) root/<name> as a folder without following a
// link at that last step: a category folder that is a symbolic link could
// point anywhere, so it is refused. The root itself is the user's choice and
// is taken as it is.
std::expected<UniqueFd, std::string> open_child_folder(const std::filesystem::path& root, const std::string& name)
{
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error)
        return std::unexpected(error.message());
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd)
        return std::unexpected(std::string(std::strerror(errno)));
    if (::mkdirat(root_fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected(std::string(std::strerror(errno)));
    struct stat info { };
    if (::fstatat(root_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    if (S_ISLNK(info.st_mode))
        return std::unexpected(std::string("is a symbolic link; refusing to write through it"));
    UniqueFd folder(::openat(root_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return std::unexpected(std::string(std::strerror(errno)));
    return folder;
}

// One plain write of the whole content. O_NOFOLLOW refuses a link in the
// file's place; O_NONBLOCK keeps a FIFO there from blocking the open, and the
// descriptor check then refuses anything that is not a regular file.
std::expected<void, std::string> write_plain(int folder_fd, const std::string& name, std::string_view content)
{
    UniqueFd file(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!file)
        return std::unexpected(std::string(std::strerror(errno)));
    struct stat info { };
    if (::fstat(file.get(), &info) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::string("not a regular file"));
    if (::ftruncate(file.get(), 0) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t wrote = ::write(file.get(), content.data() + done, content.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // A failed close can mean the data never reached the file.
    if (::close(file.release()) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

std::string utc_date_today()
{
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

} // namespace

Result<std::string> download_corpus_tarball(const CatalogRemotes& remotes)
{
    const std::string& url = remotes.archive_url;
    http::ClientOptions options;
    options.user_agent = std::string(catalog_user_agent);
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(download_timeout);
    options.allow_plain_http = remotes.allow_plain_http;
    auto client = http::Client::create(std::move(options));
    if (!client)
        return fail(AppError::network(url, "client build: " + client.error()));

    http::ReceiveOptions receive;
    // A non-2xx body is never read: only the status matters.
    receive.want_body = [](const http::ResponseHead& head) { return head.status >= 200 && head.status <= 299; };
    receive.cap = http::BodyCap{
        archive_size_cap,
        true,
        [](std::uint64_t length) {
            return AppError::io("corpus tarball " + std::to_string(length) + " bytes exceeds " +
                                std::to_string(archive_size_cap) + " cap");
        },
    };

    auto response = client->send(http::Request::get(url), receive);
    if (!response) {
        const http::Failure& failure = response.error();
        switch (failure.stage) {
        case http::Failure::Stage::OverCap:
            if (failure.error)
                return fail(*failure.error);
            return fail(AppError::io("corpus tarball exceeds " + std::to_string(archive_size_cap) + " cap"));
        case http::Failure::Stage::Body: return fail(AppError::network(url, "read body: " + failure.message));
        case http::Failure::Stage::Prepare:
        case http::Failure::Stage::Send: break;
        }
        return fail(AppError::network(url, failure.message));
    }
    if (response->status() < 200 || response->status() > 299)
        return fail(AppError::http_status(url, static_cast<std::uint16_t>(response->status())));
    return std::move(response->body);
}

Result<std::string> gunzip_capped(std::string_view bytes, std::uint64_t limit)
{
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper is required and its trailer checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail(AppError::io(gunzip_error(stream.msg ? stream.msg : "decoder set-up failed")));
    struct End {
        z_stream* stream;
        ~End()
        {
            inflateEnd(stream);
        }
    } end{&stream};

    constexpr std::size_t chunk = 1 << 20;
    // One byte more than the limit may be produced: that byte is how an
    // overlong member is noticed, and it is never handed out.
    const std::uint64_t room = limit + 1;
    std::string output;
    std::uint64_t produced = 0;
    std::size_t fed = 0;
    for (;;) {
        if (stream.avail_in == 0 && fed < bytes.size()) {
            std::size_t take = std::min<std::size_t>(bytes.size() - fed, 1u << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
            stream.avail_in = static_cast<uInt>(take);
            fed += take;
        }
        if (produced == room)
            return fail(AppError::io(gunzip_error("decompressed size exceeds " + std::to_string(limit) + " bytes")));
        std::uint64_t target = std::min<std::uint64_t>(produced + chunk, room);
        output.resize(static_cast<std::size_t>(target));
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        stream.avail_out = static_cast<uInt>(target - produced);

        int status = inflate(&stream, Z_NO_FLUSH);
        produced = target - stream.avail_out;
        if (status == Z_STREAM_END) {
            if (produced > limit)
                return fail(
                    AppError::io(gunzip_error("decompressed size exceeds " + std::to_string(limit) + " bytes")));
            output.resize(static_cast<std::size_t>(produced));
            return output;
        }
        if (status == Z_OK)
            continue;
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed == bytes.size())
            return fail(AppError::io(gunzip_error("unexpected end of file")));
        if (status == Z_BUF_ERROR)
            continue;
        if (status == Z_NEED_DICT)
            return fail(AppError::io(gunzip_error("stream needs a preset dictionary")));
        return fail(AppError::io(gunzip_error(stream.msg ? stream.msg : "corrupt deflate stream")));
    }
}

std::optional<std::vector<std::string>> parse_agent_dirs(std::string_view script)
{
    std::size_t marker = script.find(agent_dirs_marker);
    if (marker == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = script.substr(marker + agent_dirs_marker.size());
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view body = rest.substr(0, close);

    auto is_slug_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    std::vector<std::string> slugs;
    auto take_word = [&](std::string_view word) {
        if (word.empty() || !std::all_of(word.begin(), word.end(), is_slug_char))
            return;
        if (std::find(slugs.begin(), slugs.end(), word) == slugs.end())
            slugs.emplace_back(word);
    };

    std::size_t line_start = 0;
    while (line_start <= body.size()) {
        std::size_t line_end = body.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = body.size();
        std::string_view line = body.substr(line_start, line_end - line_start);
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);

        // Split at Unicode White_Space; the text is UTF-8 (the caller checked).
        std::size_t word_start = 0;
        std::size_t at = 0;
        while (at < line.size()) {
            unsigned char lead = static_cast<unsigned char>(line[at]);
            std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            width = std::min(width, line.size() - at);
            char32_t code = 0;
            if (width == 1) {
                code = lead;
            } else {
                code = lead & (0xFF >> (width + 1));
                for (std::size_t i = 1; i < width; ++i)
                    code = (code << 6) | (static_cast<unsigned char>(line[at + i]) & 0x3F);
            }
            if (is_white_space(code)) {
                take_word(line.substr(word_start, at - word_start));
                word_start = at + width;
            }
            at += width;
        }
        take_word(line.substr(word_start));
        line_start = line_end + 1;
    }
    return slugs;
}

std::optional<std::vector<std::string>> categories_from_tarball(std::string_view archive)
{
    auto tar = gunzip_to_tar(archive);
    if (!tar)
        return std::nullopt;
    std::optional<std::vector<std::string>> found;
    auto walked = walk_tar(*tar, [&](const TarItem& item) -> Result<Walk> {
        if (!is_conversion_script(item.components))
            return Walk::Continue;
        // The first conversion script decides; later ones are not looked at.
        auto content = read_entry_data(item.handle, item.entry);
        if (content && is_valid_utf8(*content)) {
            auto slugs = parse_agent_dirs(*content);
            if (slugs && !slugs->empty())
                found = std::move(*slugs);
        }
        return Walk::Stop;
    });
    if (!walked)
        return std::nullopt;
    return found;
}

Result<std::uint32_t> extract_categories(std::string_view archive, const std::filesystem::path& root,
                                         const std::vector<std::string>& category_slugs)
{
    // The whole member is decoded (and its size limit checked) before the
    // first file is written, so an archive over the limit writes nothing.
    auto tar = TRY(gunzip_to_tar(archive));

    std::uint32_t count = 0;
    TRY(walk_tar(tar, [&](const TarItem& item) -> Result<Walk> {
        const auto& components = item.components;
        if (is_conversion_script(components)) {
            // Stored as data for the catalog's own tooling; never executed
            // here. Every failure on this path is ignored.
            auto content = read_entry_data(item.handle, item.entry);
            auto folder = open_child_folder(root, "scripts");
            if (content && folder)
                (void)write_plain(folder->get(), "convert.sh", *content);
            return Walk::Continue;
        }
        if (components.size() < 3)
            return Walk::Continue;
        const std::string& category = components[1];
        const std::string& file_name = components.back();
        if (std::find(category_slugs.begin(), category_slugs.end(), category) == category_slugs.end())
            return Walk::Continue;
        if (!file_name.ends_with(".md") || file_name == "README.md")
            return Walk::Continue;
        if (!is_safe_component(category))
            return Walk::Continue;

        std::filesystem::path folder_path = root / category;
        auto folder = open_child_folder(root, category);
        if (!folder)
            return fail(AppError::io("create " + path_text(folder_path) + ": " + folder.error()));
        auto content = read_entry_data(item.handle, item.entry);
        if (!content)
            return fail(AppError::io("read tar file " + file_name + ": " + content.error().message()));
        std::filesystem::path target = folder_path / file_name;
        if (auto written = write_plain(folder->get(), file_name, *content); !written)
            return fail(AppError::io("write " + path_text(target) + ": " + written.error()));
        ++count;
        return Walk::Continue;
    }));
    return count;
}

Result<CorpusMeta> refresh(const std::filesystem::path& app_data, const CatalogRemotes& remotes)
{
    CatalogSource source = load_catalog_source(app_data);
    if (source.kind == CatalogSource::Kind::UserClone && !source.manage)
        return fail(AppError::invalid_argument(
            "catalog source is a read-only user clone; enable manage-with-permission or switch source to refresh"));

    auto archive = TRY(download_corpus_tarball(remotes));
    std::vector<std::string> slugs = categories_from_tarball(archive).value_or(bundled_division_slugs());
    std::filesystem::path root = catalog_root(app_data, source);

    // Unpacking and the two state files are one writer of the catalog files;
    // the download above ran without the lock.
    auto files_lock = lock_catalog_files();
    auto written = TRY(extract_categories(archive, root, slugs));
    if (written == 0)
        return fail(AppError::internal("corpus tarball contained no agent files under known categories"));

    std::string version = std::string(refresh_version_prefix) + utc_date_today();
    Corpus corpus = build_from_dir(root, version, slugs);
    std::string fetched = rfc3339_utc_now();

    StoredMeta meta;
    meta.version = version;
    meta.commit = std::nullopt;
    meta.fetched_at = fetched;
    meta.count = static_cast<std::uint32_t>(corpus.index.size());
    TRY(write_index_and_meta(app_data, corpus, meta));

    CorpusMeta result = corpus.meta();
    result.fetched_at = fetched;
    return result;
}

} // namespace duzoza::corpus
