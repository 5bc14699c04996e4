/*
 * Answers a request path by walking its candidates in order and unpacking the first entry that is
 * stored and decodes completely. The steps build on each other: the path is decoded before the
 * lookup, the name that answered decides whether the body is handled as HTML, and the content type
 * is read from that name and the finished body. The last candidate is the index page, so an
 * unknown path gets that page instead of an error. Nothing is kept from one request to the next.
 */
#include "shell/asset_server.hpp"

#include <brotli/decode.h>

#include "shell/content_policy.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace duzoza::shell {
namespace {

// No compiled-in file comes near this; it only stops a damaged stream from
// expanding without bound.
constexpr std::size_t k_decompress_cap = 64 * 1024 * 1024;

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The folder part is cut off first, so a dot in a folder name does not count: "/v1.2/readme" has
// no extension, while "/a/app.min.js" gives ".js". The dot stays in the result, as the comparisons
// in content_type_for expect.
std::string_view extension_of(std::string_view name)
{
    auto slash = name.rfind('/');
    auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = base.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return base.substr(dot);
}

} // namespace

std::string percent_decode_lossy(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so an escape cut short at the end, such as "%4",
        // is copied as it stands. "%2F" gives 2 * 16 + 15 = 47, a slash.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // UTF-8 is checked only once all the bytes are there, because one character may be spread over
    // several escapes, as in "%C3%A9".
    return decode_utf8_lossy(bytes);
}

std::vector<std::string> candidate_paths(std::string_view request_path)
{
    std::string_view raw = request_path;
    // One trailing slash goes before decoding: "/docs/" is looked up as "/docs", "/docs.html" and
    // "/docs/index.html". An encoded slash at the end is not touched by this.
    if (!raw.empty() && raw.back() == '/')
        raw.remove_suffix(1);
    std::string path = percent_decode_lossy(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    return {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
}

std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t cap)
{
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr)
        return std::nullopt;
    std::string out;
    std::size_t available_in = compressed.size();
    auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::uint8_t buffer[16384];
    // This value only lets the loop start. A truncated stream leaves the loop asking for more
    // input, which the check at the end refuses.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        // The size is checked after each chunk, so the text can pass the cap by at most one buffer
        // of 16384 bytes before decoding stops.
        if (out.size() > cap) {
            result = BROTLI_DECODER_RESULT_ERROR;
            break;
        }
    }
    BrotliDecoderDestroyInstance(decoder);
    // Trailing bytes after a finished stream mean the entry is not one clean
    // stream: treat it as damaged like any other decoding failure.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return std::nullopt;
    return out;
}

std::string content_type_for(std::string_view name, std::string_view body)
{
    auto extension = to_lower_ascii(extension_of(name));
    if (extension == ".svg")
        return "image/svg+xml";
    // Signatures come before the other extensions, so PNG bytes stored under a ".js" name are
    // still served as an image.
    if (body.starts_with("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (body.starts_with("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (body.starts_with("GIF87a") || body.starts_with("GIF89a"))
        return "image/gif";
    if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP")
        return "image/webp";
    if (extension == ".js")
        return "text/javascript";
    if (extension == ".css")
        return "text/css";
    if (extension == ".html")
        return "text/html";
    if (extension == ".json")
        return "application/json";
    return "text/html";
}

Result<ServedFile> serve_request(std::string_view request_path, const ServeConfig& config)
{
    auto candidates = candidate_paths(request_path);
    for (const auto& candidate : candidates) {
        auto compressed = config.lookup(candidate);
        if (!compressed)
            continue;
        auto plain = brotli_decompress(*compressed, k_decompress_cap);
        if (!plain) {
            log_for("shell").warn("shell: damaged compiled-in file {}", candidate);
            continue;
        }
        ServedFile file;
        file.name = candidate;
        if (ends_with(candidate, ".html")) {
            file.body = decode_utf8_lossy(*plain);
            file.policy = served_policy(config.configured_policy, config.script_digests);
        } else {
            file.body = std::move(*plain);
        }
        file.content_type = content_type_for(candidate, file.body);
        return file;
    }
    // Only the first candidate names the request itself; the others are
    // fallbacks derived from it.
    auto message = "asset not found: " + candidates.front().substr(1);
    log_for("shell").warn("{}", message);
    return fail(AppError::internal(message));
}

} // namespace duzoza::shell
