// The catalog without git: one gzip tar of the default repository, downloaded
// over HTTPS, the category list read from its conversion script, and the
// agent files of those categories unpacked into a catalog root. `refresh`
// unpacks a fresh archive over the active catalog and rewrites the index and
// metadata files.
//
// The archive is outside input. Unpacking never follows a link: files are
// created with O_NOFOLLOW below category folders opened with O_NOFOLLOW, link
// and hardlink entries are passed over, and nothing is ever written outside
// root/<category> and root/scripts. The conversion script is stored as data
// (mode 0644) and never run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/catalog_constants.hpp"
#include "error/app_error.hpp"
#include "records/records.hpp"

namespace duzoza::corpus {

// A body of exactly this length is accepted.
inline constexpr std::uint64_t archive_size_cap = 33554432;
// Most bytes the first gzip member may decode to.
inline constexpr std::uint64_t gunzip_limit = 268435456;
inline constexpr std::string_view agent_dirs_marker = "AGENT_DIRS=(";
// "github:main@" and the UTC date.
inline constexpr std::string_view refresh_version_prefix = "github:main@";

// The whole body of a 2xx reply to a GET of the archive address, with a
// 60-second total limit. The size cap is enforced while the body arrives (a
// declared length over it is refused before reading). Errors: Network
// {url, "client build: {}" | client text | "read body: {}"}, HttpStatus
// {url, status}, Io "corpus tarball {} bytes exceeds {} cap".
Result<std::string> download_corpus_tarball(const CatalogRemotes& remotes = {});

// Decodes the first gzip member (later bytes ignored). Fails before
// returning anything when the output would pass `limit`: Io "gunzip corpus
// tarball: decompressed size exceeds {limit} bytes"; a bad header, corrupt
// data, a bad trailer or a stream cut short: Io "gunzip corpus tarball: {}".
Result<std::string> gunzip_capped(std::string_view bytes, std::uint64_t limit = gunzip_limit);

// The same decoding piece by piece, so that what the member decodes to is
// never held whole: a member that decodes past the limit is refused once the
// limit is passed, having cost one piece of memory. The errors are
// gunzip_capped's.
class GunzipStream {
public:
    explicit GunzipStream(std::string_view bytes, std::uint64_t limit = gunzip_limit);
    ~GunzipStream();
    GunzipStream(const GunzipStream&) = delete;
    GunzipStream& operator=(const GunzipStream&) = delete;

    // The next decoded piece, valid until the next call; empty once the
    // member has ended.
    Result<std::string_view> next();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The words of the first "AGENT_DIRS=( ... )" list, in first-seen order,
// each made of ASCII letters, digits, "-" and "_" only; "#" starts a comment
// to the end of the line. None without the marker or without a ")".
std::optional<std::vector<std::string>> parse_agent_dirs(std::string_view script);

// The category list of the archive's top/scripts/convert.sh; none (never an
// empty list) when the archive, the script or its list gives none.
std::optional<std::vector<std::string>> categories_from_tarball(std::string_view archive);

// Writes the agent files of the given categories (sub-folders flattened,
// README.md and non-.md passed over) and the conversion script into `root`,
// creating folders as needed; deletes nothing. Returns the number of agent
// files written. Errors are Io: the gunzip errors, "read tar entries: {}",
// "tar entry: {}", "tar entry path: {}", "create {}: {}", "read tar file {}:
// {}", "write {}: {}"; a failure stops the walk, earlier files stay.
Result<std::uint32_t> extract_categories(std::string_view archive, const std::filesystem::path& root,
                                         const std::vector<std::string>& category_slugs);

// Unpacks a fresh archive over the active catalog root and rewrites the
// index and metadata files (version "github:main@<UTC date>", a new fetch
// time, no commit). Passes no network gate and takes no AppState lock; the
// caller passes the gate. InvalidArgument for a read-only user clone,
// Internal "corpus tarball contained no agent files under known
// categories", and the errors of the steps.
Result<CorpusMeta> refresh(const std::filesystem::path& app_data, const CatalogRemotes& remotes = {});

} // namespace duzoza::corpus
