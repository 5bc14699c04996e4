#include "util/tar.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "util/handles.hpp"
#include "util/text.hpp"

namespace duzoza::tar {

namespace {

std::unexpected<Failure> failure(Failure::Stage stage, std::string message)
{
    return std::unexpected(Failure{stage, std::move(message)});
}

std::string archive_error_text(struct archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? decode_utf8_lossy(text) : std::string("unknown archive error");
}

std::string quoted(std::string_view name)
{
    return "archive member \"" + std::string(name) + "\"";
}

// The components of a member name; none of them is empty, "." or "..".
std::expected<std::vector<std::string>, Failure> name_components(std::string_view name)
{
    if (name.empty())
        return failure(Failure::Stage::Refused, "an archive member has an empty name");
    if (name.front() == '/')
        return failure(Failure::Stage::Refused, quoted(name) + " has an absolute name");
    std::vector<std::string> components;
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto end = rest.find('/');
        const std::string_view part = rest.substr(0, end);
        if (part == "..")
            return failure(Failure::Stage::Refused, quoted(name) + " climbs out with \"..\"");
        if (!part.empty() && part != ".")
            components.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return components;
}

// Whether a symbolic link at `components` with `target` stays inside the
// folder the archive is unpacked into.
bool link_stays_inside(const std::vector<std::string>& components, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    std::vector<std::string_view> place(components.begin(), components.end());
    if (!place.empty())
        place.pop_back();
    while (!target.empty()) {
        const auto end = target.find('/');
        const std::string_view part = target.substr(0, end);
        if (part == "..") {
            if (place.empty())
                return false;
            place.pop_back();
        } else if (!part.empty() && part != ".") {
            place.push_back(part);
        }
        if (end == std::string_view::npos)
            break;
        target.remove_prefix(end + 1);
    }
    return true;
}

std::expected<void, Failure> count(std::uint64_t& unpacked, std::uint64_t limit, std::size_t bytes)
{
    unpacked += bytes;
    if (unpacked > limit)
        return failure(Failure::Stage::Limit, "the archive unpacks to more than " + std::to_string(limit) + " bytes");
    return {};
}

} // namespace

std::expected<std::string, Failure> Content::read_all()
{
    std::string content;
    auto read = read_to([&content](std::string_view piece) -> std::expected<void, std::string> {
        content.append(piece);
        return {};
    });
    if (!read)
        return std::unexpected(std::move(read).error());
    return content;
}

std::expected<std::optional<std::string>, Failure> Content::read_capped(std::uint64_t cap)
{
    std::string content;
    bool over = false;
    constexpr std::string_view k_over = "over the cap";
    auto read = read_to([&](std::string_view piece) -> std::expected<void, std::string> {
        if (content.size() + piece.size() > cap) {
            over = true;
            return std::unexpected(std::string(k_over));
        }
        content.append(piece);
        return {};
    });
    if (over)
        return std::optional<std::string>();
    if (!read)
        return std::unexpected(std::move(read).error());
    return std::optional<std::string>(std::move(content));
}

std::expected<void, Failure>
Content::read_to(const std::function<std::expected<void, std::string>(std::string_view)>& sink)
{
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t got = archive_read_data(m_handle, buffer, sizeof buffer);
        if (got < 0)
            return failure(Failure::Stage::Entry, archive_error_text(m_handle));
        if (got == 0)
            return {};
        // Counted before the sink sees the bytes, so the limit holds for
        // what is written, not for what the header claimed.
        if (auto counted = count(m_unpacked, m_limit, static_cast<std::size_t>(got)); !counted)
            return counted;
        if (auto taken = sink(std::string_view(buffer, static_cast<std::size_t>(got))); !taken)
            return failure(Failure::Stage::Visit, std::move(taken).error());
    }
}

namespace {

// Opens a fresh reader handle on the archive, from its start.
using Opener = std::function<int(struct archive*)>;

struct SourceContext {
    Reader reader;
};

la_ssize_t read_piece(struct archive* handle, void* data, const void** buffer)
{
    auto* context = static_cast<SourceContext*>(data);
    auto piece = context->reader();
    if (!piece) {
        archive_set_error(handle, EIO, "%s", piece.error().c_str());
        return -1;
    }
    *buffer = piece->data();
    return static_cast<la_ssize_t>(piece->size());
}

std::expected<ArchiveReadPtr, Failure> open_archive(const Opener& opener, const Options& options)
{
    ArchiveReadPtr handle(archive_read_new());
    if (!handle)
        return failure(Failure::Stage::Open, "cannot set up the archive reader");
    // Tar only (ustar, POSIX extended and GNU long names).
    if (options.compression == Compression::Gzip)
        archive_read_support_filter_gzip(handle.get());
    archive_read_support_format_tar(handle.get());
    if (opener(handle.get()) != ARCHIVE_OK)
        return failure(Failure::Stage::Open, archive_error_text(handle.get()));
    return handle;
}

// The member under `header`, or why the whole archive is refused.
std::expected<Entry, Failure> read_entry(struct archive_entry* header)
{
    const char* raw_name = archive_entry_pathname_utf8(header);
    if (!raw_name)
        return failure(Failure::Stage::Refused, "an archive member's name is not UTF-8");
    Entry entry;
    entry.name = raw_name;
    if (!is_valid_utf8(entry.name))
        return failure(Failure::Stage::Refused, "an archive member's name is not UTF-8");
    auto components = name_components(entry.name);
    if (!components)
        return std::unexpected(std::move(components).error());
    entry.components = std::move(*components);
    entry.permissions = static_cast<std::uint32_t>(archive_entry_perm(header));

    // A hard link names another member; a symbolic link may name any
    // place. Either may only lead to a place inside the folder.
    if (const char* target = archive_entry_hardlink_utf8(header)) {
        if (!name_components(target))
            return failure(Failure::Stage::Refused, quoted(entry.name) + " is a link that leads out of the archive");
        entry.type = EntryType::Link;
    } else if (const char* link = archive_entry_symlink_utf8(header)) {
        if (!link_stays_inside(entry.components, link))
            return failure(Failure::Stage::Refused, quoted(entry.name) + " is a link that leads out of the archive");
        entry.type = EntryType::Link;
    } else if (archive_entry_filetype(header) == AE_IFDIR) {
        entry.type = EntryType::Folder;
    } else if (archive_entry_filetype(header) == AE_IFREG) {
        // A sparse member's holes would be handed out as zeros far beyond
        // its stored size; nothing this reader unpacks is sparse.
        if (archive_entry_sparse_count(header) > 0)
            return failure(Failure::Stage::Refused, quoted(entry.name) + " is a sparse file");
        entry.type = EntryType::File;
        if (archive_entry_size_is_set(header) && archive_entry_size(header) >= 0)
            entry.size = static_cast<std::uint64_t>(archive_entry_size(header));
    } else {
        return failure(Failure::Stage::Refused, quoted(entry.name) + " is neither a file nor a folder");
    }
    return entry;
}

// Opens the archive and hands each member, judged, to `each` with its
// header and the open handle, in archive order, until the end or a Stop.
using EachMember = std::function<std::expected<Walk, Failure>(const Entry&, struct archive_entry*, struct archive*)>;
std::expected<void, Failure> for_each_member(const Opener& opener, const Options& options, const EachMember& each)
{
    auto handle = open_archive(opener, options);
    if (!handle)
        return std::unexpected(std::move(handle).error());
    for (;;) {
        struct archive_entry* header = nullptr;
        const int status = archive_read_next_header(handle->get(), &header);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return failure(Failure::Stage::Entry, archive_error_text(handle->get()));
        auto entry = read_entry(header);
        if (!entry)
            return std::unexpected(std::move(entry).error());
        auto next = each(*entry, header, handle->get());
        if (!next)
            return std::unexpected(std::move(next).error());
        if (*next == Walk::Stop)
            return {};
    }
}

// The first pass: every header read and judged, every byte of the archive
// read through (so a stream that breaks off, or a decoder that refuses,
// fails here), and the members' sizes counted against the limit, before
// the visitor sees anything. That is what makes a refusal one of the whole
// archive: no member is written and then found to sit beside a refused one.
std::expected<void, Failure> survey(const Opener& opener, const Options& options)
{
    std::uint64_t declared = 0;
    return for_each_member(
        opener, options,
        [&](const Entry& entry, struct archive_entry* header, struct archive* handle) -> std::expected<Walk, Failure> {
            if (entry.type == EntryType::File && archive_entry_size_is_set(header)) {
                auto counted =
                    count(declared, options.unpack_limit, static_cast<std::size_t>(archive_entry_size(header)));
                if (!counted)
                    return std::unexpected(std::move(counted).error());
            }
            if (archive_read_data_skip(handle) != ARCHIVE_OK)
                return failure(Failure::Stage::Entry, archive_error_text(handle));
            return Walk::Continue;
        });
}

std::expected<void, Failure> walk_with(const Opener& opener, const Options& options, const Visit& visit)
{
    if (auto judged = survey(opener, options); !judged)
        return judged;
    std::uint64_t unpacked = 0;
    return for_each_member(opener, options, [&](const Entry& entry, struct archive_entry*, struct archive* handle) {
        Content content(handle, unpacked, options.unpack_limit);
        return visit(entry, content);
    });
}

} // namespace

std::expected<void, Failure> walk(std::string_view bytes, const Options& options, const Visit& visit)
{
    return walk_with(
        [bytes](struct archive* handle) { return archive_read_open_memory(handle, bytes.data(), bytes.size()); },
        options, visit);
}

std::expected<void, Failure> walk(const Source& source, const Options& options, const Visit& visit)
{
    // One context per pass; the handle of a pass is gone before the next
    // pass makes its own.
    std::vector<std::unique_ptr<SourceContext>> contexts;
    return walk_with(
        [&](struct archive* handle) {
            auto& context = contexts.emplace_back(std::make_unique<SourceContext>(SourceContext{source()}));
            return archive_read_open(handle, context.get(), nullptr, read_piece, nullptr);
        },
        options, visit);
}

} // namespace duzoza::tar
