/*
 * Checks version parsing, upgrade comparison, the JSON sent for an update check, publication date
 * text and the starting updater state. Parsing, comparison and date formatting run through tables
 * of inputs and expected results, while the JSON is compared as exact compact text. The tests
 * share no data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "records/versions.hpp"

namespace duzoza {
namespace {

TEST(ParseSemver, Table)
{
    struct Case {
        const char* text;
        std::optional<SemanticVersion> expected;
    };
    const SemanticVersion v123{1, 2, 3};
    // Leading zeros are dropped, and a plus sign is accepted on the first two numbers but not on
    // the third. A hyphen or plus after the third number starts a suffix that is ignored, even
    // when empty as in "1.2.3-". Each number must fit 32 bits: 4294967295 parses, while 4294967296
    // gives no value instead of wrapping to 0.
    const Case cases[] = {
        {"1.2.3", v123},
        {"01.002.0003", v123},
        {"+1.+2.3", v123},
        {"1.2.3-rc.1", v123},
        {"1.2.3+build.7", v123},
        {"1.2.3-", v123},
        {"4294967295.0.0", SemanticVersion{4294967295u, 0, 0}},
        {"0.3.0", SemanticVersion{0, 3, 0}},
        // Absent.
        {"1.2", std::nullopt},
        {"1.2.", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.+3", std::nullopt},
        {"1.2.-3", std::nullopt},
        {"1.2.3x", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"+.2.3", std::nullopt},
        {"++1.2.3", std::nullopt},
        {"4294967296.0.0", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
        {"", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.3 ", std::nullopt},
    };
    // The quotes in the failure message make the empty and space-padded inputs visible.
    for (const auto& c : cases)
        EXPECT_EQ(parse_semver(c.text), c.expected) << '"' << c.text << '"';
}

TEST(IsStrictUpgrade, Table)
{
    struct Case {
        const char* current;
        const char* candidate;
        bool upgrade;
    };
    // One or two leading lower-case v's are tolerated here, although parse_semver refuses
    // "v1.2.3". Suffixes play no part in the comparison, so 0.3.0-rc.1 to 0.3.0 compares equal and
    // is no upgrade. Text that doesn't parse on either side gives false.
    const Case cases[] = {
        {"0.3.0", "0.3.1", true},       {"0.3.0", "v0.4.0", true},   {"0.3.0", "vv1.0.0", true},
        {"0.3.0", "0.10.0", true}, // numeric, not textual
        {"v0.3.0", "0.3.1", true},      {"0.3.0", "0.3.0", false},   {"0.3.0", "0.3.0-rc.2", false},
        {"0.3.0", "0.2.9", false},      {"0.3.0", "V1.0.0", false},  {"0.3.0", "1.0", false},
        {"0.3.0-rc.1", "0.3.0", false}, {"garbage", "9.9.9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_strict_upgrade(c.current, c.candidate), c.upgrade) << c.current << " -> " << c.candidate;
}

TEST(UpdateCheckOutcomeJson, LeavesOutAbsentNotesAndDate)
{
    EXPECT_EQ(dump_compact(to_json(UpdateCheckOutcome::up_to_date())), R"({"kind":"upToDate"})");
    // Absent notes and date must drop their keys entirely instead of writing null.
    CachedUpdate bare{"0.4.0", "0.3.0", std::nullopt, std::nullopt};
    EXPECT_EQ(dump_compact(to_json(UpdateCheckOutcome::available(bare, false))),
              R"({"kind":"available","version":"0.4.0","currentVersion":"0.3.0","skipped":false})");
    CachedUpdate full{"0.4.0", "0.3.0", "Fixes", "2026-06-26 9:05:03.0 +00:00:00"};
    // Comparing whole strings also pins the key order, with skipped last.
    EXPECT_EQ(
        dump_compact(to_json(UpdateCheckOutcome::available(full, true))),
        R"({"kind":"available","version":"0.4.0","currentVersion":"0.3.0","notes":"Fixes","pubDate":"2026-06-26 9:05:03.0 +00:00:00","skipped":true})");
}

TEST(FormatPubDate, Table)
{
    struct Case {
        int year;
        unsigned month, day, hour, minute, second;
        std::uint32_t nanos;
        int offset;
        const char* text;
    };
    // The hour is unpadded, but the year is padded to four digits. The fraction loses trailing
    // zeros and keeps leading ones: 250'000'000 nanoseconds gives .25, 5'000'000 gives .005 and
    // zero gives .0. The offset is in seconds and doesn't shift the clock fields: 14:30 with 7200
    // stays 14:30 and gains +02:00:00, and -19800 becomes -05:30:00.
    const Case cases[] = {
        {2026, 6, 26, 9, 5, 3, 0, 0, "2026-06-26 9:05:03.0 +00:00:00"},
        {2026, 6, 26, 14, 30, 0, 250'000'000, 7200, "2026-06-26 14:30:00.25 +02:00:00"},
        {2026, 1, 2, 0, 0, 0, 500'000'000, 0, "2026-01-02 0:00:00.5 +00:00:00"},
        {2026, 1, 2, 23, 59, 59, 123'456'789, 0, "2026-01-02 23:59:59.123456789 +00:00:00"},
        {2026, 1, 2, 1, 2, 3, 5'000'000, -(5 * 3600 + 30 * 60), "2026-01-02 1:02:03.005 -05:30:00"},
        {999, 12, 31, 1, 1, 1, 0, 0, "0999-12-31 1:01:01.0 +00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_pub_date(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanos, c.offset), c.text);
}

TEST(UpdaterState, StartsEmpty)
{
    UpdaterState state;
    EXPECT_FALSE(state.last_checked_at.has_value());
    EXPECT_FALSE(state.cached.has_value());
}

} // namespace
} // namespace duzoza
