/*
 * Fetches the catalog archive over HTTP and inflates gzip data in memory, as two functions that
 * share no state. The download bounds the bytes that arrive, and the inflation bounds the bytes
 * that come out, since a small gzip file can expand to a great deal. Both return the whole result
 * as one string or an AppError that says at which step they failed.
 */
#include "corpus/archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "error/app_error.hpp"
#include "http/client.hpp"

namespace duzoza::corpus {

namespace {

constexpr std::chrono::seconds download_timeout{60};

std::string gunzip_error(std::string_view cause)
{
    return "gunzip corpus tarball: " + std::string(cause);
}

} // namespace

// A refused status is not a failure of send, so it is told apart in two places: transport and cap
// failures by stage, then the status of a response that did arrive.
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
            // An error that already comes with the failure is passed on as it is; the fallback
            // text can name just the cap, not the length that broke it.
            if (failure.error)
                return fail(*failure.error);
            return fail(AppError::io("corpus tarball exceeds " + std::to_string(archive_size_cap) + " cap"));
        case http::Failure::Stage::Body: return fail(AppError::network(url, "read body: " + failure.message));
        // These two stages leave the switch and report the plain message, without the "read body"
        // prefix that marks a transfer broken off midway.
        case http::Failure::Stage::Prepare:
        case http::Failure::Stage::Send: break;
        }
        return fail(AppError::network(url, failure.message));
    }
    // This test must come before the body is handed out: for such a status want_body declined the
    // body, so returning it would pass off an error reply as an archive.
    if (response->status() < 200 || response->status() > 299)
        return fail(AppError::http_status(url, static_cast<std::uint16_t>(response->status())));
    return std::move(response->body);
}

Result<std::string> gunzip_capped(std::string_view bytes, std::uint64_t limit)
{
    // Zeroed fields matter here: null zalloc and zfree make zlib use its own allocator, and
    // avail_in of 0 makes the loop feed the first input.
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper is required and its trailer checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail(AppError::io(gunzip_error(stream.msg ? stream.msg : "decoder set-up failed")));
    // Declared only after inflateInit2 has succeeded, so that each later return releases the
    // decoder state.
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
            // avail_in is a uInt, so input is fed in pieces of at most 1 GiB to keep the cast
            // below from cutting the size short.
            std::size_t take = std::min<std::size_t>(bytes.size() - fed, 1u << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
            stream.avail_in = static_cast<uInt>(take);
            fed += take;
        }
        // Reached when limit + 1 bytes are out and the stream has not ended. Data of exactly the
        // limit still has one byte of room, which lets inflate go on to the trailer and report the
        // end.
        if (produced == room)
            return fail(AppError::io(gunzip_error("decompressed size exceeds " + std::to_string(limit) + " bytes")));
        // Grows by 1 MiB a round, up to room: with a limit of 1500000 the targets are 1048576 and
        // then 1500001, if each round fills its space. next_out is set anew each time because
        // resize may move the text.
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
        // No progress with all input fed means the data stops short; empty input ends here too.
        // With input still to feed, the same status only asks for another round.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed == bytes.size())
            return fail(AppError::io(gunzip_error("unexpected end of file")));
        if (status == Z_BUF_ERROR)
            continue;
        if (status == Z_NEED_DICT)
            return fail(AppError::io(gunzip_error("stream needs a preset dictionary")));
        return fail(AppError::io(gunzip_error(stream.msg ? stream.msg : "corrupt deflate stream")));
    }
}

} // namespace duzoza::corpus
