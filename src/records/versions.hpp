// The update memory of the running process and the version rules that guard
// an install against downgrades.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "util/json.hpp"

namespace duzoza {

// The update the manifest offers, as one check found it.
struct CachedUpdate {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // format_pub_date form
    bool operator==(const CachedUpdate&) const = default;
};

// The result of one successful check.
struct UpdateCheckOutcome {
    enum class Kind {
        UpToDate,
        Available
    };

    Kind kind = Kind::UpToDate;
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    bool skipped = false;

    static UpdateCheckOutcome up_to_date()
    {
        return {};
    }
    static UpdateCheckOutcome available(const CachedUpdate& update, bool skipped);

    bool operator==(const UpdateCheckOutcome&) const = default;
};

// {"kind":"upToDate"} or {"kind":"available","version",...,"skipped"};
// "notes" and "pubDate" are left out when absent.
Json to_json(const UpdateCheckOutcome& outcome);

// Lives behind AppState's updater lock; starts empty at every start.
struct UpdaterState {
    std::optional<std::int64_t> last_checked_at; // Unix seconds
    std::optional<CachedUpdate> cached;
    bool operator==(const UpdaterState&) const = default;
};

struct SemanticVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    auto operator<=>(const SemanticVersion&) const = default;
};

// "major.minor.patch[-pre|+build]": no trimming, no leading "v"; each number
// an optional "+" then ASCII digits within u32.
std::optional<SemanticVersion> parse_semver(std::string_view text);

// True only when candidate is strictly newer; leading lowercase "v"s are
// dropped from both first.
bool is_strict_upgrade(std::string_view current, std::string_view candidate);

// A manifest's publication date as text: "2026-06-26 9:05:03.0 +00:00:00".
// offset_seconds is east of UTC (negative west).
std::string format_pub_date(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                            std::uint32_t nanoseconds, int offset_seconds);

} // namespace duzoza
