// Time stamps the application writes itself (installedAt, fetchedAt).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace duzoza {

// RFC 3339 in UTC with the offset "+00:00" (never "Z"), a fraction of the
// second only when it is not zero, then with 3, 6 or 9 digits:
// "2026-06-26T09:05:03+00:00", "2026-06-26T09:05:03.250+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string rfc3339_utc_now();

// Seconds since the Unix epoch, now.
std::int64_t unix_seconds_now();

} // namespace duzoza
