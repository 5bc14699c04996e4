/*
 * Downloads the catalog's gzip archive whole into memory, then inflates it in a separate step that
 * touches no network. The download maps transport failures, bad statuses and oversize bodies to
 * distinct errors. The decoder hands out pieces of up to 1 MiB from one reused buffer, and the
 * whole-output function is a loop over it, so both share the same limit and error texts. An empty
 * piece means the end, so a caller keeps asking until it gets one.
 */
#include "acquire/download.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "error/app_error.hpp"
#include "http/client.hpp"

namespace duzoza::acquire {

namespace {

constexpr std::chrono::seconds download_timeout{60};

std::string gunzip_error(std::string_view cause)
{
    return "gunzip corpus tarball: " + std::string(cause);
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
        // The stage decides the wording: a body that broke off gets the "read body" prefix, while
        // failures before it pass the client's message unchanged.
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
    // A refused status arrives here as a normal response whose body was skipped, so it must be
    // turned into an error before the body is used.
    if (response->status() < 200 || response->status() > 299)
        return fail(AppError::http_status(url, static_cast<std::uint16_t>(response->status())));
    return std::move(response->body);
}

// Lives on the heap at a fixed address because zlib's inflate state points back to its z_stream
// and rejects a moved one. `input` is only a view: the caller's bytes must outlive the stream.
struct GunzipStream::State {
    z_stream stream{};
    bool ready = false;
    bool ended = false;
    std::string_view input;
    std::size_t fed = 0;
    std::uint64_t limit = 0;
    std::uint64_t produced = 0;
    std::string buffer;
};

GunzipStream::GunzipStream(std::string_view bytes, std::uint64_t limit) : m_state(std::make_unique<State>())
{
    m_state->input = bytes;
    m_state->limit = limit;
    // 16 + MAX_WBITS: a gzip wrapper is required and its trailer checked.
    m_state->ready = inflateInit2(&m_state->stream, 16 + MAX_WBITS) == Z_OK;
}

GunzipStream::~GunzipStream()
{
    if (m_state->ready)
        inflateEnd(&m_state->stream);
}

Result<std::string_view> GunzipStream::next()
{
    State& state = *m_state;
    z_stream& stream = state.stream;
    if (!state.ready)
        return fail(AppError::io(gunzip_error(stream.msg ? stream.msg : "decoder set-up failed")));
    if (state.ended)
        return std::string_view();
    constexpr std::size_t chunk = 1 << 20;
    state.buffer.resize(chunk);
    for (;;) {
        if (stream.avail_in == 0 && state.fed < state.input.size()) {
            // avail_in is a 32-bit count, so larger input is fed in slices of at most 1 GiB; 3 GiB
            // would take three rounds.
            const std::size_t take = std::min<std::size_t>(state.input.size() - state.fed, 1u << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(state.input.data() + state.fed));
            stream.avail_in = static_cast<uInt>(take);
            state.fed += take;
        }
        // Restarting at the front of the buffer loses nothing within a call, since the loop only
        // repeats when no byte came out, but it overwrites the piece returned by the previous
        // call.
        stream.next_out = reinterpret_cast<Bytef*>(state.buffer.data());
        stream.avail_out = static_cast<uInt>(chunk);
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = chunk - stream.avail_out;
        state.produced += got;
        // Counted before the piece is handed out: nothing past the limit
        // ever leaves the decoder.
        if (state.produced > state.limit)
            return fail(
                AppError::io(gunzip_error("decompressed size exceeds " + std::to_string(state.limit) + " bytes")));
        if (status == Z_STREAM_END) {
            // The last bytes can arrive together with the end, so they are returned now and the
            // next call gives the empty piece.
            state.ended = true;
            return std::string_view(state.buffer.data(), got);
        }
        // Z_BUF_ERROR only means no progress was possible. With input left the loop goes on; with
        // none left, the member was cut short, which is also how empty input ends.
        if (status == Z_OK || (status == Z_BUF_ERROR && (stream.avail_in > 0 || state.fed < state.input.size()))) {
            if (got > 0)
                return std::string_view(state.buffer.data(), got);
            continue;
        }
        if (status == Z_BUF_ERROR)
            return fail(AppError::io(gunzip_error("unexpected end of file")));
        if (status == Z_NEED_DICT)
            return fail(AppError::io(gunzip_error("stream needs a preset dictionary")));
        return fail(AppError::io(gunzip_error(stream.msg ? stream.msg : "corrupt deflate stream")));
    }
}

Result<std::string> gunzip_capped(std::string_view bytes, std::uint64_t limit)
{
    GunzipStream stream(bytes, limit);
    std::string output;
    for (;;) {
        // An error midway drops the output gathered so far, so a truncated archive never yields a
        // partial result here, unlike direct use of the stream.
        auto piece = TRY(stream.next());
        if (piece.empty())
            return output;
        output.append(piece);
    }
}

} // namespace duzoza::acquire
