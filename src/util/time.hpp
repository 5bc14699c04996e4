// Time stamps the application writes itself (installedAt, fetchedAt, the
// names of backup copies).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace duzoza {

// RFC 3339 in UTC with the offset "+00:00" (never "Z"), a fraction of the
// second only when it is not zero, then with 3, 6 or 9 digits:
// "2026-06-26T09:05:03+00:00", "2026-06-26T09:05:03.250+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string rfc3339_utc_now();

// The file-name form of a time text: every "/" and ":" becomes "-".
std::string fs_stamp(std::string_view text);

// Seconds since the Unix epoch, now.
std::int64_t unix_seconds_now();

} // namespace duzoza
