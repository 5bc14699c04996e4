// Answers the web view's requests under our custom scheme from the
// compiled-in interface files. GTK-free so the lookup rules, the content
// types and the policy header can be tested headless.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza::shell {

// Returns the brotli stream stored under an exact path ("/index.html"), or
// nothing when no file has that path.
using AssetLookup = std::function<std::optional<std::string_view>(std::string_view path)>;

struct ServedFile {
    std::string name; // the table path that answered, e.g. "/index.html"
    std::string body; // plain bytes
    std::string content_type; // e.g. "text/javascript"
    // The Content-Security-Policy header value; only HTML responses carry one.
    std::optional<std::string> policy;
};

// The request path turned into the lookup candidates, in order: the path,
// the path + ".html", the path + "/index.html", then "/index.html".
std::vector<std::string> candidate_paths(std::string_view request_path);

// Percent-decoding that never fails: a malformed escape stays as written and
// bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// Decompresses one brotli stream; nothing when the stream is damaged,
// truncated, or would grow past `cap` bytes (a decompression bomb).
std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t cap);

// The content type for a served file: ".svg" by name, images that identify
// themselves by their first bytes, the rest by extension, "text/html" for
// anything unknown.
std::string content_type_for(std::string_view name, std::string_view body);

struct ServeConfig {
    AssetLookup lookup;
    std::string configured_policy;
    // Script sources for script-src, as "sha256-<base64>" (quotes optional).
    std::vector<std::string> script_digests;
};

// Looks the request up, decompresses afresh and attaches the policy to HTML.
// Fails with Internal "asset not found: {path}" only when even "/index.html"
// is missing or damaged.
Result<ServedFile> serve_request(std::string_view request_path, const ServeConfig& config);

} // namespace duzoza::shell
