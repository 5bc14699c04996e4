/*
 * Turns clock readings into text and whole seconds, and makes such text usable in a file name. The
 * conversion of a given time point holds the logic, and the "now" form passes it the system clock.
 */
#include "util/time.hpp"

#include <cstdio>
#include <ctime>

namespace duzoza {

std::string rfc3339_utc(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
    // Rounding down, not toward zero, keeps the fraction non-negative before 1970: -0.25 s becomes
    // second -1 plus 750,000,000 ns.
    auto seconds_part = floor<seconds>(since_epoch);
    auto nanos = static_cast<long long>((since_epoch - seconds_part).count());
    std::time_t seconds_value = static_cast<std::time_t>(seconds_part.count());
    std::tm parts{};
    ::gmtime_r(&seconds_value, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string text(buffer);
    // The fraction appears only when it is not zero, as milli-, micro- or
    // nanoseconds, whichever is the shortest exact form.
    if (nanos != 0) {
        // The coarsest exact unit is tried first: 250,000,000 ns gives ".250", while 250,000 ns
        // fails this test and gives ".000250".
        if (nanos % 1'000'000 == 0)
            std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
        else
            std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
        text += buffer;
    }
    text += "+00:00";
    return text;
}

std::string rfc3339_utc_now()
{
    return rfc3339_utc(std::chrono::system_clock::now());
}

std::int64_t unix_seconds_now()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string fs_stamp(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // "09:05:03+00:00" becomes "09-05-03+00-00"; the length stays the same.
        if (c == '/' || c == ':')
            c = '-';
    }
    return out;
}

} // namespace duzoza
