/*
 * Checks the UTC text of time points: an explicit +00:00 offset, and a fraction cut to the
 * shortest group of three digits that loses nothing.
 */
#include <gtest/gtest.h>

#include "util/time.hpp"

namespace duzoza {
namespace {

TEST(Rfc3339, FractionOnlyWhenNonZeroInThreeSixOrNineDigits)
{
    using namespace std::chrono;
    // 2026-06-26T09:05:03Z
    sys_seconds base = sys_days(year(2026) / June / 26) + hours(9) + minutes(5) + seconds(3);
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    // Zeros pad each group: 5 ms gives .005, and 1 ns needs all nine digits.
    const Case cases[] = {
        {nanoseconds(0), "2026-06-26T09:05:03+00:00"},
        {milliseconds(500), "2026-06-26T09:05:03.500+00:00"},
        {milliseconds(5), "2026-06-26T09:05:03.005+00:00"},
        {microseconds(123456), "2026-06-26T09:05:03.123456+00:00"},
        {nanoseconds(123456789), "2026-06-26T09:05:03.123456789+00:00"},
        {nanoseconds(1), "2026-06-26T09:05:03.000000001+00:00"},
    };
    // The sum has nanosecond precision, so it is cast to the clock's own tick; the nine-digit
    // cases need a clock that ticks in nanoseconds.
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
    EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(Rfc3339, NowHasTheUtcOffset)
{
    auto now = rfc3339_utc_now();
    EXPECT_TRUE(now.ends_with("+00:00")) << now;
    EXPECT_EQ(now[10], 'T');
}

} // namespace
} // namespace duzoza
