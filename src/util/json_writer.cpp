/*
 * Writes JSON text by appending to a string the caller owns, which must outlive the writer.
 * Values, keys and opening brackets first pass through before_value, which adds the comma and, in
 * the pretty layout, the line break, going by a stack with one flag per open container. A key
 * raises a flag that makes the next value follow on the same line. The order of calls is not
 * checked: the caller closes each container it opens and writes one value after each key.
 */
#include "util/json_writer.hpp"

#include "util/json.hpp"
#include "util/text.hpp"

namespace duzoza {

// The dumps of nlohmann's tree replace invalid UTF-8 instead of throwing.
std::string dump_pretty(const Json& value)
{
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text)
{
    // Most texts (hashes, stamps, keys, plain paths) need no escape at all.
    if (json_plain_ascii_prefix(text) == text.size()) {
        out.reserve(out.size() + text.size() + 2);
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Text that is not UTF-8 is rare (paths, mostly): the writer of
    // dump_compact knows where each replacement goes.
    if (!is_valid_utf8(text)) {
        out += dump_compact(Json(std::string(text)));
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass through unchanged, so UTF-8 sequences stay whole. The cast to
        // unsigned char matters here: as a signed char they would be negative and fall below 0x20.
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        // Copies the pending run before the escape. For a"b the quote at i = 1 appends a and sets
        // plain to 2; the append after the loop adds b.
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

JsonWriter::JsonWriter(std::string& out, Layout layout, int depth) : m_out(out), m_layout(layout), m_base_depth(depth)
{
}

void JsonWriter::newline_and_indent(std::size_t depth)
{
    m_out += '\n';
    // With a base depth of 1 and one open container this is 2 * (1 + 1) = 4 spaces.
    m_out.append(2 * (static_cast<std::size_t>(m_base_depth) + depth), ' ');
}

void JsonWriter::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_has_elements.empty())
        return;
    if (m_has_elements.back())
        m_out += ',';
    m_has_elements.back() = true;
    if (m_layout == Layout::Pretty)
        newline_and_indent(m_has_elements.size());
}

void JsonWriter::open(char bracket)
{
    before_value();
    m_out += bracket;
    m_has_elements.push_back(false);
}

void JsonWriter::close(char bracket)
{
    // The flag is read before the pop and the indent is taken after it, so the bracket lines up
    // with the line that opened it. An empty container stays {} or [] on one line.
    const bool had_elements = m_has_elements.back();
    m_has_elements.pop_back();
    if (had_elements && m_layout == Layout::Pretty)
        newline_and_indent(m_has_elements.size());
    m_out += bracket;
}

void JsonWriter::begin_object()
{
    open('{');
}

void JsonWriter::end_object()
{
    close('}');
}

void JsonWriter::begin_array()
{
    open('[');
}

void JsonWriter::end_array()
{
    close(']');
}

void JsonWriter::key(std::string_view name)
{
    before_value();
    append_json_string(m_out, name);
    m_out += m_layout == Layout::Pretty ? ": " : ":";
    m_after_key = true;
}

void JsonWriter::string(std::string_view text)
{
    before_value();
    append_json_string(m_out, text);
}

void JsonWriter::optional_string(const std::optional<std::string>& text)
{
    if (text)
        string(*text);
    else
        null();
}

void JsonWriter::null()
{
    before_value();
    m_out += "null";
}

void JsonWriter::number(std::uint64_t value)
{
    before_value();
    m_out += std::to_string(value);
}

void JsonWriter::boolean(bool value)
{
    before_value();
    m_out += value ? "true" : "false";
}

void JsonWriter::raw(std::string_view json_text)
{
    before_value();
    m_out += json_text;
}

} // namespace duzoza
