// Text helpers: lossy UTF-8, Unicode and ASCII white space, slugs, counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzoza {

// Appends the UTF-8 encoding of one code point (the caller has checked it
// is a scalar value).
void append_utf8(std::string& out, char32_t c);

// Every ill-formed sequence (each maximal invalid subpart) becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The C library's text for an errno value ("No such file or directory").
std::string errno_text(int error_number);
// The same with the number: "No such file or directory (os error 2)", the
// form the state-file messages use.
std::string os_error_text(int error_number);

// True when the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that begins at `at` (1 for
// an ASCII byte); 0 where the bytes there are ill-formed or `at` is past
// the end.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// The character that the well-formed UTF-8 sequence at `at` encodes, and
// the sequence's length; none where the bytes there are ill-formed or `at`
// is past the end.
struct Utf8Char {
    char32_t code;
    std::size_t length;
};
std::optional<Utf8Char> utf8_char_at(std::string_view bytes, std::size_t at);

// The length of the leading run of ASCII bytes that a JSON string holds as
// they stand: 0x20 to 0x7F, except '"' and '\\'. Sixteen bytes at a time
// where the processor has SSE2, eight otherwise.
std::size_t json_plain_ascii_prefix(std::string_view bytes);

// True when a byte of the text is an ASCII control character (C0 or DEL):
// nothing a path or a name from outside should carry, and a NUL would cut it
// short wherever the system reads it.
bool has_control_character(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Trims Unicode White_Space at both ends (the text is read as UTF-8; bytes
// that are not UTF-8 are never trimmed).
std::string_view trim_white_space(std::string_view text);

// What trim_blanks takes off the end of a text besides blanks.
enum class LineEnd {
    Keep,
    Trim, // CR and LF too, mixed with blanks in any order (a header line as received)
};
// Trims ASCII blanks (space and tab) at both ends: the white space of header
// values, log directives and policy lists, where no other character counts
// as one.
std::string_view trim_blanks(std::string_view text, LineEnd line_end = LineEnd::Keep);

// The pieces between the separators, in order, empty ones included: a text
// with n separators has n + 1 pieces ("" has one). The pieces point into
// `text`.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// The words between runs of ASCII white space (blank, tab, CR, LF, VT, FF);
// none for a text of white space only. The words point into `text`.
std::vector<std::string_view> split_ascii_white_space(std::string_view text);

// The lines (ended by "\n", "\r\n" or the end) that hold more than
// Unicode White_Space.
std::uint32_t count_non_blank_lines(std::string_view text);

// The whole text as an unsigned 32-bit decimal, one leading "+" allowed;
// none for anything else (another sign, a blank, a value past 4294967295).
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// The installer's slug: full Unicode lower-case mapping, ASCII letters and
// digits kept, every run of other characters one "-", no leading or trailing
// "-". Never fails.
std::string slugify(std::string_view text);

// ASCII letters lowered; every other byte unchanged.
std::string to_lower_ascii(std::string_view text);

// Number of Unicode scalar values (ill-formed bytes count one each).
std::size_t utf8_length(std::string_view text);

} // namespace duzoza
