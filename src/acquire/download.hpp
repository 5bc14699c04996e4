// The catalog without git, first step: one gzip tar of the default
// repository, downloaded over HTTPS, and its gzip layer decoded within a cap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "acquire/catalog_constants.hpp"
#include "error/app_error.hpp"

namespace duzoza::acquire {

// A body of exactly this length is accepted.
inline constexpr std::uint64_t archive_size_cap = 33554432;
// Most bytes the first gzip member may decode to.
inline constexpr std::uint64_t gunzip_limit = 268435456;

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

} // namespace duzoza::acquire
