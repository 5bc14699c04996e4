#include "acquire/tarball.hpp"
#include "acquire/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <variant>

#include "corpus/files.hpp"
#include "corpus/parse.hpp"
#include "error/app_error.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/tar.hpp"
#include "util/text.hpp"

namespace duzoza::acquire {

namespace {

bool is_conversion_script(const std::vector<std::string>& components)
{
    return components.size() == 3 && components[1] == "scripts" && components[2] == "convert.sh";
}

AppError tar_error(const tar::Failure& failure)
{
    switch (failure.stage) {
    case tar::Failure::Stage::Open: return AppError::io("read tar entries: " + failure.message);
    case tar::Failure::Stage::Entry: return AppError::io("tar entry: " + failure.message);
    case tar::Failure::Stage::Refused:
    case tar::Failure::Stage::Limit: return AppError::io("corpus tarball: " + failure.message);
    case tar::Failure::Stage::Visit: break;
    }
    return AppError::io(failure.message);
}

// The walk of the catalog archive: the gzip layer is decoded on the way,
// piece by piece, against its own limit, so what the archive decodes to is
// never held whole; the tar reader counts what it hands out against the same
// limit. A failure of the decoding is the gunzip error, any other the tar
// reader's or the visitor's.
Result<void> walk_catalog(std::string_view archive, const tar::Visit& visit)
{
    std::optional<AppError> decoding;
    std::unique_ptr<GunzipStream> stream;
    const tar::Source source = [&]() -> tar::Reader {
        stream = std::make_unique<GunzipStream>(archive);
        return [&]() -> std::expected<std::string_view, std::string> {
            auto piece = stream->next();
            if (!piece) {
                decoding = piece.error();
                return std::unexpected(piece.error().message());
            }
            return *piece;
        };
    };
    auto walked = tar::walk(source, tar::Options{tar::Compression::None, gunzip_limit}, visit);
    if (walked)
        return {};
    if (decoding)
        return fail(*decoding);
    return fail(tar_error(walked.error()));
}

std::unexpected<tar::Failure> refuse(std::string message)
{
    return std::unexpected(tar::Failure{tar::Failure::Stage::Visit, std::move(message)});
}

// A member too large for the catalog build to read (it passes over every
// file above agent_file_cap) is never read into memory, nor written: its
// header says so before its first byte, and a member without a size stops
// being read one piece past the cap. None for such a member
// (too_large_reason says why). Read errors and the unpack limit are passed
// on; none is a member over the cap.
std::expected<std::optional<std::string>, tar::Failure> read_member(const tar::Entry& entry, tar::Content& content)
{
    if (entry.size && *entry.size > corpus::agent_file_cap)
        return std::optional<std::string>();
    return content.read_capped(corpus::agent_file_cap);
}

std::string too_large_reason(const tar::Entry& entry)
{
    const std::string cap = "over the " + std::to_string(corpus::agent_file_cap) + "-byte cap of an agent file";
    if (entry.size && *entry.size > corpus::agent_file_cap)
        return std::to_string(*entry.size) + " bytes, " + cap;
    return cap;
}

void log_skipped(std::string_view member, std::string_view reason)
{
    log_for("corpus").warn("corpus tarball: skip member {}: {}", corpus::log_quoted(member), reason);
}

// The members an unpacking passes over: the first few logged and named in
// its answer, every one counted, and the rest summed up in one line at the
// end, so that an archive of thousands cannot flood the log.
class Skips {
public:
    explicit Skips(Unpacked& unpacked) : m_unpacked(unpacked) { }

    void add(std::string_view member, std::string reason)
    {
        ++m_unpacked.skipped_count;
        if (m_unpacked.skipped.size() >= named_skipped_members)
            return;
        log_skipped(member, reason);
        m_unpacked.skipped.push_back(SkippedFile{std::string(member), std::move(reason)});
    }

    void log_the_rest() const
    {
        if (m_unpacked.skipped_count > m_unpacked.skipped.size())
            log_for("corpus").warn("corpus tarball: {} more members skipped",
                                   m_unpacked.skipped_count - m_unpacked.skipped.size());
    }

private:
    Unpacked& m_unpacked;
};

// Whether the catalog build reads `text`, the file `file_name` of `category`,
// as an agent.
bool reads_as_agent(std::string_view category, std::string_view file_name, std::string_view text)
{
    if (!is_valid_utf8(text))
        return false;
    const std::string_view slug = file_name.substr(0, file_name.size() - std::string_view(".md").size());
    std::string_view body;
    return std::holds_alternative<corpus::ParsedAgent>(corpus::parse_agent_without_body(slug, category, text, body));
}

std::string non_agent_reason()
{
    return "no agent, and the archive's files that are none would come to more than " +
           std::to_string(non_agent_bytes_cap) + " bytes";
}

// The place of the conversion script in the root, among the places of the
// agent files ("<category>/<file name>"), none of which it can be.
constexpr std::string_view script_place = "scripts/convert.sh";

std::string clash_reason(std::string_view place, std::string_view earlier)
{
    return "another member of the archive, " + corpus::log_quoted(earlier) + ", was written as " +
           corpus::log_quoted(place);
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
        return std::unexpected(errno_text(errno));
    if (::mkdirat(root_fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected(errno_text(errno));
    struct stat info { };
    if (::fstatat(root_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno_text(errno));
    if (S_ISLNK(info.st_mode))
        return std::unexpected(std::string("is a symbolic link; refusing to write through it"));
    UniqueFd folder(::openat(root_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return std::unexpected(errno_text(errno));
    return folder;
}

// Replaces root/<folder>/<name> through the same atomic write as every
// state file, so a kill mid-refresh leaves the old file or the new one,
// never an emptied one. Something other than a regular file in its place (a
// link, a FIFO) is refused rather than replaced.
std::expected<void, std::string> write_agent_file(const std::filesystem::path& folder, const std::string& name,
                                                  std::string_view content)
{
    const std::filesystem::path target = folder / name;
    struct stat info { };
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return std::unexpected(errno_text(ELOOP));
        if (!S_ISREG(info.st_mode))
            return std::unexpected(std::string("not a regular file"));
    } else if (errno != ENOENT) {
        return std::unexpected(errno_text(errno));
    }
    auto written = atomic_write(target, content);
    if (!written)
        return std::unexpected(written.error().message());
    return {};
}

} // namespace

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
    std::optional<std::vector<std::string>> found;
    auto walked = walk_catalog(
        archive, [&](const tar::Entry& entry, tar::Content& content) -> std::expected<tar::Walk, tar::Failure> {
            if (entry.type != tar::EntryType::File || !is_conversion_script(entry.components))
                return tar::Walk::Continue;
            // The first conversion script decides; later ones are not looked at.
            auto text = read_member(entry, content);
            if (text && !*text)
                log_skipped(entry.name, too_large_reason(entry));
            if (text && *text && is_valid_utf8(**text)) {
                auto slugs = parse_agent_dirs(**text);
                if (slugs && !slugs->empty())
                    found = std::move(*slugs);
            }
            return tar::Walk::Stop;
        });
    if (!walked)
        return std::nullopt;
    return found;
}

Result<Unpacked> extract_categories(std::string_view archive, const std::filesystem::path& root,
                                    const std::vector<std::string>& category_slugs)
{
    // The whole member is decoded (and its size limit checked) and every
    // member judged before the first file is written, so an archive over the
    // limit, cut short or holding a refused member writes nothing.
    Unpacked unpacked;
    Skips skips(unpacked);
    // Sub-folders are flattened, so two members can come to one place in the
    // root; the first keeps it, and a later one never replaces a file this
    // archive wrote. Each place written, with the member it was written from.
    std::map<std::string, std::string, std::less<>> written_from;
    // What the files written that are no agent come to, each counted as at
    // least non_agent_least_cost.
    std::uint64_t non_agent_bytes = 0;
    const auto earlier_at = [&](std::string_view place) -> const std::string* {
        auto earlier = written_from.find(place);
        return earlier == written_from.end() ? nullptr : &earlier->second;
    };
    auto walked = walk_catalog(
        archive, [&](const tar::Entry& entry, tar::Content& content) -> std::expected<tar::Walk, tar::Failure> {
            // Folders are made as files need them; links inside the archive
            // carry nothing this catalog reads.
            if (entry.type != tar::EntryType::File)
                return tar::Walk::Continue;
            const auto& components = entry.components;
            if (is_conversion_script(components)) {
                // Stored as data for the catalog's own tooling; never executed
                // here. Every failure on this path but the unpack limit is
                // ignored.
                if (const std::string* earlier = earlier_at(script_place)) {
                    skips.add(entry.name, clash_reason(script_place, *earlier));
                    return tar::Walk::Continue;
                }
                auto text = read_member(entry, content);
                if (!text && text.error().stage == tar::Failure::Stage::Limit)
                    return std::unexpected(std::move(text).error());
                if (!text)
                    return tar::Walk::Continue;
                if (!*text) {
                    skips.add(entry.name, too_large_reason(entry));
                    return tar::Walk::Continue;
                }
                if (open_child_folder(root, "scripts") && write_agent_file(root / "scripts", "convert.sh", **text))
                    written_from.emplace(script_place, entry.name);
                return tar::Walk::Continue;
            }
            if (components.size() < 3)
                return tar::Walk::Continue;
            const std::string& category = components[1];
            const std::string& file_name = components.back();
            if (std::find(category_slugs.begin(), category_slugs.end(), category) == category_slugs.end())
                return tar::Walk::Continue;
            if (!file_name.ends_with(".md") || file_name == "README.md")
                return tar::Walk::Continue;
            if (!corpus::is_safe_component(category))
                return tar::Walk::Continue;

            const std::string place = category + "/" + file_name;
            if (const std::string* earlier = earlier_at(place)) {
                skips.add(entry.name, clash_reason(place, *earlier));
                return tar::Walk::Continue;
            }
            std::filesystem::path folder_path = root / category;
            auto text = read_member(entry, content);
            if (!text) {
                if (text.error().stage == tar::Failure::Stage::Limit)
                    return std::unexpected(std::move(text).error());
                return refuse("read tar file " + file_name + ": " + text.error().message);
            }
            if (!*text) {
                skips.add(entry.name, too_large_reason(entry));
                return tar::Walk::Continue;
            }
            if (!reads_as_agent(category, file_name, **text)) {
                const std::uint64_t cost = std::max<std::uint64_t>((*text)->size(), non_agent_least_cost);
                if (non_agent_bytes + cost > non_agent_bytes_cap) {
                    skips.add(entry.name, non_agent_reason());
                    return tar::Walk::Continue;
                }
                non_agent_bytes += cost;
            }
            auto folder = open_child_folder(root, category);
            if (!folder)
                return refuse("create " + path_text(folder_path) + ": " + folder.error());
            if (auto written = write_agent_file(folder_path, file_name, **text); !written)
                return refuse("write " + path_text(folder_path / file_name) + ": " + written.error());
            written_from.emplace(place, entry.name);
            ++unpacked.written;
            return tar::Walk::Continue;
        });
    skips.log_the_rest();
    if (!walked)
        return fail(walked.error());
    return unpacked;
}

} // namespace duzoza::acquire
