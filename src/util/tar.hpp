// The one tar reader, shared by the catalog download and the self-updater.
//
// Archives come from the network, so the reader takes nothing on trust:
// an archive whose member names are absolute, climb out with "..", are not
// UTF-8, or whose links lead outside the archive's folder is refused as a
// whole rather than read in part; so is one holding sparse files, devices,
// FIFOs or other special members, one whose members are larger together
// than the caller's limit, and one whose stream is broken or cut short. The
// whole archive is read through and judged before the first member is
// visited, so a refusal comes before anything was unpacked. The bytes
// handed out are counted against the limit too, whatever the headers claim.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace duzoza::tar {

enum class Compression {
    // The bytes are the tar itself (the caller decoded any gzip layer).
    None,
    Gzip,
};

enum class EntryType {
    File,
    Folder,
    // A hard or symbolic link whose target stays inside the archive's
    // folder; its content is never read.
    Link,
};

struct Entry {
    EntryType type = EntryType::File;
    // The name as stored, for messages.
    std::string name;
    // The name's components, with empty and "." ones dropped.
    std::vector<std::string> components;
    // The permission bits the archive gives.
    std::uint32_t permissions = 0;
    // A file's size as its header gives it, when it gives one. The bytes
    // handed out are counted whatever it says.
    std::optional<std::uint64_t> size;
};

// Why a walk stopped.
struct Failure {
    enum class Stage {
        // The archive could not be opened.
        Open,
        // A header or the data of a member is broken.
        Entry,
        // A member the reader refuses (name, link, type).
        Refused,
        // More bytes than the limit.
        Limit,
        // The visitor's own refusal.
        Visit,
    };
    Stage stage = Stage::Entry;
    std::string message;
};

// The content of the member being visited; reading counts against the walk's
// limit.
class Content {
public:
    Content(struct archive* handle, std::uint64_t& unpacked, std::uint64_t limit)
        : m_handle(handle), m_unpacked(unpacked), m_limit(limit)
    {
    }

    // The whole content.
    std::expected<std::string, Failure> read_all();
    // The whole content when it is at most `cap` bytes; none when it is
    // larger, once the first piece past the cap is read (so no more than
    // `cap` bytes are ever held). The rest is passed over by the walk
    // without being kept.
    std::expected<std::optional<std::string>, Failure> read_capped(std::uint64_t cap);
    // The content, piece by piece, to `sink`; a sink's refusal stops the
    // read with its text (Stage::Visit).
    std::expected<void, Failure> read_to(const std::function<std::expected<void, std::string>(std::string_view)>& sink);

private:
    struct archive* m_handle;
    std::uint64_t& m_unpacked;
    std::uint64_t m_limit;
};

enum class Walk {
    Continue,
    Stop,
};

struct Options {
    Compression compression = Compression::None;
    // Bytes of member content handed out in all, at most.
    std::uint64_t unpack_limit = 0;
};

// A visitor's own refusal is Stage::Visit; a failure of the content it reads
// is passed on as it is.
using Visit = std::function<std::expected<Walk, Failure>(const Entry&, Content&)>;

// Walks the members in archive order, after a first pass over the whole
// archive that judges every member. Folders, files and links that stay
// inside are visited; everything else refuses the archive (Stage::Refused)
// before the first visit.
std::expected<void, Failure> walk(std::string_view bytes, const Options& options, const Visit& visit);

// The archive as a stream: each call of a reader hands out the next piece of
// the bytes (valid until the next call; empty at the end), or the reason it
// cannot, which fails the walk with that text. The source makes a fresh
// reader from the start for each of the two passes, so an archive decoded
// on the way is never held whole.
using Reader = std::function<std::expected<std::string_view, std::string>()>;
using Source = std::function<Reader()>;
std::expected<void, Failure> walk(const Source& source, const Options& options, const Visit& visit);

} // namespace duzoza::tar
