/*
 * Turns a cached update into the outcome of a check and that outcome into JSON, decides whether
 * one version is newer than another, and writes a publication date as text. The upgrade test
 * strips both versions, parses each into three numbers and compares those. Text that does not
 * parse yields an empty optional, which the upgrade test turns into false. The functions share no
 * state and can be called in any order.
 */
#include "records/versions.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace duzoza {

namespace {

// An optional single "+", then one or more ASCII digits, within u32.
std::optional<std::uint32_t> parse_number(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // A lone "+" is empty by now and is refused; in "++1" the second sign fails the digit test.
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit value from overflowing, however long the text:
        // 4294967295 passes, 4294967296 is refused.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

UpdateCheckOutcome UpdateCheckOutcome::available(const CachedUpdate& update, bool skipped)
{
    UpdateCheckOutcome outcome;
    outcome.kind = Kind::Available;
    outcome.version = update.version;
    outcome.current_version = update.current_version;
    outcome.notes = update.notes;
    outcome.pub_date = update.pub_date;
    outcome.skipped = skipped;
    return outcome;
}

Json to_json(const UpdateCheckOutcome& outcome)
{
    Json object = Json::object();
    if (outcome.kind == UpdateCheckOutcome::Kind::UpToDate) {
        object["kind"] = "upToDate";
        return object;
    }
    object["kind"] = "available";
    object["version"] = outcome.version;
    object["currentVersion"] = outcome.current_version;
    if (outcome.notes)
        object["notes"] = *outcome.notes;
    if (outcome.pub_date)
        object["pubDate"] = *outcome.pub_date;
    object["skipped"] = outcome.skipped;
    return object;
}

std::optional<SemanticVersion> parse_semver(std::string_view text)
{
    auto first = text.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    auto second = text.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    auto major = parse_number(text.substr(0, first));
    auto minor = parse_number(text.substr(first + 1, second - first - 1));
    // The rest may still hold dots: "3-rc.1" is cut to "3", while "3.4" stays whole and fails as a
    // number.
    std::string_view rest = text.substr(second + 1);
    // A pre-release or build suffix is ignored without any test.
    rest = rest.substr(0, rest.find_first_of("-+"));
    if (rest.empty())
        return std::nullopt;
    auto patch = parse_number(rest);
    if (!major || !minor || !patch)
        return std::nullopt;
    return SemanticVersion{*major, *minor, *patch};
}

bool is_strict_upgrade(std::string_view current, std::string_view candidate)
{
    auto strip = [](std::string_view text) {
        while (!text.empty() && text.front() == 'v')
            text.remove_prefix(1);
        return text;
    };
    auto from = parse_semver(strip(current));
    auto to = parse_semver(strip(candidate));
    if (!from || !to)
        return false;
    // Fields compare in declaration order as numbers, so 1.10.0 is above 1.9.9. With suffixes
    // dropped, 1.2.3-rc.1 and 1.2.3 are equal, and neither upgrades the other.
    return *to > *from;
}

std::string format_pub_date(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                            std::uint32_t nanoseconds, int offset_seconds)
{
    char buffer[96];
    // Adding 1000000000 and dropping the leading 1 keeps the leading zeros: 5000000 becomes
    // "005000000", then "005". Zero keeps one digit, "0".
    std::string fraction = std::to_string(1'000'000'000u + nanoseconds % 1'000'000'000u).substr(1);
    while (fraction.size() > 1 && fraction.back() == '0')
        fraction.pop_back();
    // The sign is taken apart from the hours because -1800 has zero hours and must still read
    // "-00:30:00".
    char sign = offset_seconds < 0 ? '-' : '+';
    long offset = std::labs(static_cast<long>(offset_seconds));
    // The year is at least four digits, with its sign when negative.
    char year_text[16];
    if (year < 0)
        std::snprintf(year_text, sizeof year_text, "-%04d", -year);
    else
        std::snprintf(year_text, sizeof year_text, "%04d", year);
    std::snprintf(buffer, sizeof buffer, "%s-%02u-%02u %u:%02u:%02u.%s %c%02ld:%02ld:%02ld", year_text, month, day,
                  hour, minute, second, fraction.c_str(), sign, offset / 3600, (offset / 60) % 60, offset % 60);
    return buffer;
}

} // namespace duzoza
