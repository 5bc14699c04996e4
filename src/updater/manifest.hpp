// The release manifest served at the update endpoint ("/updater.json"):
//
//   {"version": "0.4.0", "notes": "...", "pub_date": "2026-06-26T09:05:03Z",
//    "platforms": {"linux-x86_64": {"url": "https://...tar.gz",
//                                   "signature": "<minisign signature>"}}}
//
// "notes" and "pub_date" may be left out (or null); "signature" is the
// minisign signature file of the artifact, as text or in base64.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace duzoza::updater {

// The platform key of this build's artifacts.
inline constexpr std::string_view manifest_platform = "linux-x86_64";

struct PlatformArtifact {
    std::string url;
    std::string signature;
};

struct Manifest {
    std::string version; // as written
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // in format_pub_date's form
    std::optional<PlatformArtifact> artifact; // the entry for `platform`
};

// Reads a manifest; errors start with "invalid update manifest: ".
std::expected<Manifest, std::string> parse_manifest(std::string_view bytes,
                                                    std::string_view platform = manifest_platform);

// An RFC 3339 date-time ("2026-06-26T14:30:00.25+02:00") in the text form of
// a cached update's publication date ("2026-06-26 14:30:00.25 +02:00:00").
std::expected<std::string, std::string> pub_date_text(std::string_view rfc3339);

} // namespace duzoza::updater
