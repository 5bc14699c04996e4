#include "util/text.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace duzoza {

namespace {

constexpr char32_t replacement = 0xFFFD;

struct Decoded {
    char32_t code;
    std::size_t length; // bytes consumed
    bool valid;
};

// Decodes one scalar value at `index`. An ill-formed sequence consumes its
// maximal invalid subpart (the bytes that could still have begun a valid
// sequence), so each such subpart becomes one U+FFFD.
Decoded decode_one(std::string_view bytes, std::size_t index)
{
    auto byte = [&](std::size_t k) -> unsigned {
        return index + k < bytes.size() ? static_cast<unsigned char>(bytes[index + k]) : 0x100u;
    };
    unsigned b0 = byte(0);
    if (b0 < 0x80)
        return {b0, 1, true};
    // C0 and C1 could only begin overlong forms, F5 and up values past
    // U+10FFFF; 80 to BF continue a sequence and begin none.
    if (b0 < 0xC2 || b0 > 0xF4)
        return {replacement, 1, false};
    // The continuation bytes the lead announces, and its own bits of the value.
    const std::size_t need = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t code = b0 & (0x7Fu >> (need + 1));
    // The first continuation byte is narrowed after four leads: E0 and F0
    // against overlong forms, ED against surrogates, F4 against values past
    // U+10FFFF.
    const unsigned low = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned high = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
    for (std::size_t k = 1; k <= need; ++k) {
        unsigned b = byte(k);
        unsigned lo = k == 1 ? low : 0x80;
        unsigned hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return {replacement, k, false};
        code = (code << 6) | (b & 0x3F);
    }
    return {code, need + 1, true};
}


bool is_ascii_alnum_lower(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t index = 0; index < bytes.size();) {
        Decoded d = decode_one(bytes, index);
        if (d.valid)
            out.append(bytes.substr(index, d.length));
        else
            append_utf8(out, replacement);
        index += d.length;
    }
    return out;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at)
{
    const Decoded d = decode_one(bytes, at);
    return d.valid ? d.length : 0;
}

std::optional<Utf8Char> utf8_char_at(std::string_view bytes, std::size_t at)
{
    const Decoded d = decode_one(bytes, at);
    if (!d.valid)
        return std::nullopt;
    return Utf8Char{d.code, d.length};
}

bool is_valid_utf8(std::string_view bytes)
{
    // Most text checked is long runs of ASCII (agent files, paths, JSON
    // strings): those are passed eight bytes at a time.
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    for (std::size_t index = 0; index < bytes.size();) {
        std::uint64_t word;
        if (index + sizeof word <= bytes.size()) {
            std::memcpy(&word, bytes.data() + index, sizeof word);
            if ((word & high_bits) == 0) {
                index += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[index]) < 0x80) {
            ++index;
            continue;
        }
        Decoded d = decode_one(bytes, index);
        if (!d.valid)
            return false;
        index += d.length;
    }
    return true;
}

std::size_t json_plain_ascii_prefix(std::string_view bytes)
{
    std::size_t index = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time. As signed bytes, everything from 0x80 up is
    // negative, so one comparison finds the control characters and the
    // bytes that are not ASCII.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (; index + 16 <= bytes.size(); index += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + index));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), _mm_cmplt_epi8(block, space));
        if (const int found = _mm_movemask_epi8(special); found != 0)
            return index + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    // Whether any byte of the word is below `n` (n <= 0x80), or is zero.
    const auto any_below = [](std::uint64_t word, std::uint64_t n) { return (word - ones * n) & ~word & high_bits; };
    for (std::uint64_t word; index + sizeof word <= bytes.size(); index += sizeof word) {
        std::memcpy(&word, bytes.data() + index, sizeof word);
        if ((word & high_bits) != 0 || any_below(word, 0x20) || any_below(word ^ (ones * '"'), 1) ||
            any_below(word ^ (ones * '\\'), 1))
            break;
    }
    while (index < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[index]);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
            break;
        ++index;
    }
    return index;
}

bool has_control_character(std::string_view text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        Decoded d = decode_one(text, begin);
        if (!d.valid || !is_white_space(d.code))
            break;
        begin += d.length;
    }
    std::size_t end = begin;
    // Scan forward, remembering where the last non-white character ended.
    for (std::size_t index = begin; index < text.size();) {
        Decoded d = decode_one(text, index);
        index += d.length;
        if (!d.valid || !is_white_space(d.code))
            end = index;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_blanks(std::string_view text, LineEnd line_end)
{
    const std::string_view trailing = line_end == LineEnd::Trim ? " \t\r\n" : " \t";
    const std::size_t first = text.find_first_not_of(" \t");
    text.remove_prefix(first == std::string_view::npos ? text.size() : first);
    return text.substr(0, text.find_last_not_of(trailing) + 1);
}

std::vector<std::string_view> split_at(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t end = text.find(separator);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return pieces;
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string_view> split_ascii_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (at < text.size()) {
        while (at < text.size() && blank(text[at]))
            ++at;
        std::size_t start = at;
        while (at < text.size() && !blank(text[at]))
            ++at;
        if (at > start)
            words.push_back(text.substr(start, at - start));
    }
    return words;
}

std::uint32_t count_non_blank_lines(std::string_view text)
{
    std::uint32_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        // The "\r" of a "\r\n" is white space and trimmed with the rest.
        if (!trim_white_space(text.substr(start, end - start)).empty())
            ++count;
        start = end + 1;
    }
    return count;
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint32_t value = 0;
    // An unsigned target takes no sign of its own, so "+-1" and "++1" fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string slugify(std::string_view text)
{
    std::string out;
    auto separator = [&out] {
        if (!out.empty() && out.back() != '-')
            out += '-';
    };
    for (std::size_t index = 0; index < text.size();) {
        Decoded d = decode_one(text, index);
        index += d.length;
        char32_t c = d.code;
        // Of the full lower-case mapping only three kinds of characters give
        // ASCII letters: A-Z, KELVIN SIGN (to "k") and LATIN CAPITAL LETTER I
        // WITH DOT ABOVE (to "i" followed by a combining dot, a separator).
        // Every other non-ASCII character lowers to non-ASCII text.
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (is_ascii_alnum_lower(c)) {
            out += static_cast<char>(c);
        } else if (c == 0x212A) {
            out += 'k';
        } else if (c == 0x0130) {
            out += 'i';
            separator();
        } else {
            separator();
        }
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

std::string to_lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t index = 0; index < text.size(); ++count)
        index += decode_one(text, index).length;
    return count;
}

std::string errno_text(int error_number)
{
    // The error category's text is strerror's, without its shared buffer.
    return std::error_code(error_number, std::generic_category()).message();
}

std::string os_error_text(int error_number)
{
    return errno_text(error_number) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace duzoza
