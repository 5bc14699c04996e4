/*
 * Turns the bytes of a release manifest into a Manifest, checking one member at a time and
 * returning at the first that does not fit, so a caller gets either a complete value or an error.
 * Dates take a side path: pub_date_text reads them left to right through small helpers that share
 * one position, checks the calendar ranges once the whole text is read, and leaves the output form
 * to format_pub_date. Only the entry of the requested platform is looked at; the contents of other
 * entries are not checked.
 */
#include "updater/manifest.hpp"

#include <cstdint>

#include "records/versions.hpp"
#include "util/json.hpp"

namespace duzoza::updater {

namespace {

std::unexpected<std::string> manifest_error(std::string text)
{
    return std::unexpected("invalid update manifest: " + std::move(text));
}

// Exactly `count` ASCII digits at `position`, advancing it.
std::optional<unsigned> read_digits(std::string_view text, std::size_t& position, std::size_t count)
{
    // Checked before the loop so that the indexes below stay in bounds. On failure the position is
    // left where it was.
    if (position + count > text.size())
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[position + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    position += count;
    return value;
}

// `accepted` is a set of alternatives, not a word to match: "Tt " takes one character that is T, t
// or a space.
bool expect(std::string_view text, std::size_t& position, std::string_view accepted)
{
    if (position >= text.size() || accepted.find(text[position]) == std::string_view::npos)
        return false;
    ++position;
    return true;
}

// `count` digits, then one of the characters `then`; none when either is
// not there.
std::optional<unsigned> read_field(std::string_view text, std::size_t& position, std::size_t count,
                                   std::string_view then)
{
    const auto value = read_digits(text, position, count);
    if (!value || !expect(text, position, then))
        return std::nullopt;
    return value;
}

// The month must already be known to be 1 to 12, as it indexes the table. Century years are leap
// only when divisible by 400: February has 29 days in 2000 but 28 in 1900.
unsigned days_in_month(unsigned year, unsigned month)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// An empty result stands for two cases: a member that is absent or null, and one of the wrong
// type. Only the second sets `error`, so callers must test `error` and not the result.
std::optional<std::string> optional_text(const Json& object, const char* key, std::string& error)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string()) {
        error = std::string("\"") + key + "\" must be a string";
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

std::expected<std::string, std::string> pub_date_text(std::string_view text)
{
    auto bad = [&] { return std::unexpected("\"" + std::string(text) + "\" is not an RFC 3339 date-time"); };
    std::size_t at = 0;
    const auto year = read_field(text, at, 4, "-");
    // Each read runs only if the one before it succeeded, so a failure anywhere leaves `second`
    // empty and the single test below covers all six fields.
    const auto month = year ? read_field(text, at, 2, "-") : std::nullopt;
    const auto day = month ? read_field(text, at, 2, "Tt ") : std::nullopt;
    const auto hour = day ? read_field(text, at, 2, ":") : std::nullopt;
    const auto minute = hour ? read_field(text, at, 2, ":") : std::nullopt;
    const auto second = minute ? read_digits(text, at, 2) : std::nullopt;
    if (!second)
        return bad();
    std::uint32_t nanoseconds = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Nine digits at most, so the value stays within 999999999 and fits 32 bits. The
            // padding loop below scales shorter fractions: ".25" gives 25 after two digits, then
            // seven multiplications by ten make it 250000000.
            if (digits < 9)
                nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(text[at] - '0');
            else if (digits == 9)
                return bad(); // finer than a nanosecond
            ++digits;
            ++at;
        }
        if (digits == 0)
            return bad();
        for (; digits < 9; ++digits)
            nanoseconds *= 10;
    }
    int offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int sign = text[at] == '-' ? -1 : 1;
        ++at;
        const auto offset_hours = read_field(text, at, 2, ":");
        if (!offset_hours)
            return bad();
        auto offset_minutes = read_digits(text, at, 2);
        if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59)
            return bad();
        // The sign covers hours and minutes together: "+02:00" becomes 7200 seconds and "-05:30"
        // becomes -19800.
        offset = sign * static_cast<int>(*offset_hours * 3600 + *offset_minutes * 60);
    } else {
        return bad();
    }
    if (at != text.size())
        return bad();
    // The month is tested before the day because days_in_month must not be given a month outside 1
    // to 12. A leap second, written as 60, is refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 59)
        return bad();
    return format_pub_date(static_cast<int>(*year), *month, *day, *hour, *minute, *second, nanoseconds, offset);
}

std::expected<Manifest, std::string> parse_manifest(std::string_view bytes, std::string_view platform)
{
    auto document = parse_json_strict(bytes);
    if (!document)
        return manifest_error(document.error());
    if (!document->is_object())
        return manifest_error("expected a JSON object");

    Manifest manifest;
    auto version = document->find("version");
    if (version == document->end() || !version->is_string())
        return manifest_error("\"version\" must be a string");
    manifest.version = version->get<std::string>();

    std::string error;
    manifest.notes = optional_text(*document, "notes", error);
    if (!error.empty())
        return manifest_error(error);
    // `error` can be reused here because it is known to be empty after the check above.
    auto date = optional_text(*document, "pub_date", error);
    if (!error.empty())
        return manifest_error(error);
    if (date) {
        auto text = pub_date_text(*date);
        if (!text)
            return manifest_error("\"pub_date\" " + text.error());
        manifest.pub_date = std::move(*text);
    }

    auto platforms = document->find("platforms");
    if (platforms == document->end() || !platforms->is_object())
        return manifest_error("\"platforms\" must be an object");
    auto entry = platforms->find(std::string(platform));
    // A manifest without this platform is still valid: `artifact` stays empty and the caller has
    // to test for that.
    if (entry != platforms->end()) {
        std::string name = "\"platforms\".\"" + std::string(platform) + "\"";
        if (!entry->is_object())
            return manifest_error(name + " must be an object");
        auto url = entry->find("url");
        auto signature = entry->find("signature");
        if (url == entry->end() || !url->is_string() || url->get<std::string>().empty())
            return manifest_error(name + " needs a \"url\" string");
        if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
            return manifest_error(name + " needs a \"signature\" string");
        // Both texts are kept as written; here they are only known to be non-empty strings.
        manifest.artifact = PlatformArtifact{url->get<std::string>(), signature->get<std::string>()};
    }
    return manifest;
}

} // namespace duzoza::updater
