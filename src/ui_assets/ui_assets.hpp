#pragma once

// The interface's files, compiled into the program. The table and the digests are
// generated at build time from the front end's output (tools/embed-ui.mjs).

#include <span>
#include <string_view>

namespace duzoza::ui_assets {

struct Asset {
    std::string_view path; // begins with "/", e.g. "/index.html"
    std::string_view content_type; // chosen at build time ("text/javascript", "image/png", ...)
    std::string_view brotli; // the file's bytes as one brotli stream
};

// Exact, case-sensitive lookup; nullptr when the table has no such path.
const Asset* find(std::string_view path);

// Every file, sorted by path.
std::span<const Asset> all();

// Digests of the inline script(s) of "/index.html", each "sha256-<base64>" without
// the single quotes the policy header puts around it.
std::span<const std::string_view> boot_script_digests();

// Digests of every ".js" file, same form.
std::span<const std::string_view> script_file_digests();

} // namespace duzoza::ui_assets
