// Frontmatter values written anew as YAML: a scalar plain only where every
// reader takes it back as itself, else double-quoted; a collection on one
// line in flow style; an entry per line. The renderer writes the values of
// every format from what the readers handed out through these, never from
// the raw text, and the lenient reading and read_agent_frontmatter write a
// block that was not read strictly through them, so that what a tool reads
// is what the catalog shows. No key is written that a YAML reader refuses
// for its length.
#include <algorithm>

#include "corpus/frontmatter_detail.hpp"
#include "corpus/parse.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

using detail::is_key_byte;

namespace {

std::string hex_escape(std::string_view prefix, unsigned value, int digits)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(k_hex[(value >> shift) & 0xF]);
    return out;
}

// Plain scalars that a YAML reader may take for something other than text:
// nulls, booleans (also YAML 1.1's yes/no/on/off), numbers, dates and times.
bool may_read_as_non_text(std::string_view text)
{
    static constexpr std::string_view k_words[] = {
        "~",  "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",
        "Y",  "yes",  "Yes",  "YES",  "n",    "N",    "no",   "No",    "NO",    "on",    "On",
        "ON", "off",  "Off",  "OFF",  ".inf", ".Inf", ".INF", ".nan",  ".NaN",  ".NAN",
    };
    std::string_view unsigned_text = text;
    if (unsigned_text.starts_with('+') || unsigned_text.starts_with('-'))
        unsigned_text.remove_prefix(1);
    if (std::ranges::find(k_words, unsigned_text) != std::end(k_words))
        return true;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (unsigned_text.starts_with('.'))
        unsigned_text.remove_prefix(1);
    return !unsigned_text.empty() && is_digit(unsigned_text.front());
}

// Whether `text` written after "key: " reads back as exactly `text`, in
// structure: one line, nothing a reader takes for an indicator, a comment,
// a nested mapping or surrounding blanks.
bool is_safe_plain(std::string_view text)
{
    if (text.empty() || !is_valid_utf8(text))
        return false;
    if (std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(text.front()) != std::string_view::npos)
        return false;
    if (text.back() == ' ' || text.back() == ':')
        return false;
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos)
        return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (yaml_special_length(text, at) != 0)
            return false;
    }
    return true;
}

// A key every reader takes as this text: plain when it is made of letters,
// digits, "_" and "-" (not first) and reads as no number, boolean or null;
// else double-quoted.
std::string yaml_key(std::string_view key)
{
    if (!key.empty() && key.front() != '-' && std::ranges::all_of(key, is_key_byte) && !may_read_as_non_text(key))
        return std::string(key);
    return yaml_double_quoted(key);
}

// Whether `key`, as written before its colon, is one every YAML reader takes.
bool fits_implicit_key(std::string_view key)
{
    return utf8_length(key) <= detail::yaml_implicit_key_limit;
}

} // namespace

namespace detail {

// One top-level entry written anew on one line. An entry whose key no YAML
// reader takes (one of thousands of characters, which only the lenient
// reading lets through) is left out: the text is written for tools, which
// would refuse the whole block for it.
void append_entry(std::string& out, std::string_view key, const FrontmatterValue& value,
                  const FrontmatterNode* collection)
{
    const std::string written_key = yaml_key(key);
    if (!fits_implicit_key(written_key))
        return;
    out += written_key;
    out.push_back(':');
    switch (value.kind) {
    case FrontmatterValue::Kind::Null: break;
    case FrontmatterValue::Kind::Scalar: out += " " + yaml_scalar(value.text, value.plain, YamlPlace::Value); break;
    case FrontmatterValue::Kind::Collection: out += " " + yaml_flow(*collection); break;
    }
    out.push_back('\n');
}

// Every entry of `read` (what the library read from `yaml`) written anew. A
// collection that cannot be copied out (over the node bound) is left out.
std::string entries_anew(const Frontmatter& read, std::string_view yaml)
{
    std::string out;
    for (const FrontmatterEntry& entry : read.entries) {
        std::optional<FrontmatterNode> collection;
        if (entry.value.kind == FrontmatterValue::Kind::Collection) {
            collection = read_collection(yaml, entry.key);
            if (!collection)
                continue;
        }
        append_entry(out, entry.key, entry.value, collection ? &*collection : nullptr);
    }
    return out;
}

} // namespace detail

// Characters outside YAML's printable set, and those a reader takes for a
// line break or a byte-order mark: U+0080 to U+009F (NEL among them), the
// line and paragraph separators, U+FEFF, U+FFFE and U+FFFF. The length of
// the sequence at `at` when it is one of them, else 0.
std::size_t yaml_special_length(std::string_view text, std::size_t at)
{
    const std::string_view rest = text.substr(at);
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(rest[index]); };
    if (byte(0) < 0x20 || byte(0) == 0x7F)
        return 1;
    if (rest.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") || rest.starts_with("\xEF\xBB\xBF") ||
        rest.starts_with("\xEF\xBF\xBE") || rest.starts_with("\xEF\xBF\xBF"))
        return 3;
    return 0;
}

std::string yaml_double_quoted(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t special = yaml_special_length(text, at);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (special == 1) {
            out += hex_escape("\\x", static_cast<unsigned char>(c), 2);
        } else if (special == 2) {
            out += hex_escape("\\u", static_cast<unsigned char>(text[at + 1]), 4);
        } else if (special == 3) {
            const auto byte = [&](std::size_t index) { return static_cast<unsigned>(text[at + index]) & 0x3F; };
            const unsigned code = ((static_cast<unsigned>(c) & 0x0F) << 12) | (byte(1) << 6) | byte(2);
            out += hex_escape("\\u", code, 4);
        } else {
            out.push_back(c);
        }
        at += special > 1 ? special : 1;
    }
    out.push_back('"');
    return out;
}

std::string yaml_scalar(std::string_view text, bool plain, YamlPlace place)
{
    const bool fits = is_safe_plain(text) && (place != YamlPlace::InFlow ||
                                              text.find_first_of(",[]{}?*&!|>'\"%@`#:") == std::string_view::npos);
    if (fits && (plain || !may_read_as_non_text(text)))
        return std::string(text);
    return yaml_double_quoted(text);
}

std::string yaml_flow(const FrontmatterNode& node)
{
    using Kind = FrontmatterNode::Kind;
    switch (node.kind) {
    case Kind::Null: return "~";
    case Kind::Scalar: return yaml_scalar(node.text, node.plain, YamlPlace::InFlow);
    case Kind::Sequence:
    case Kind::Mapping: break;
    }
    const bool mapping = node.kind == Kind::Mapping;
    std::string out = mapping ? "{" : "[";
    for (std::size_t at = 0; at < node.items.size(); ++at) {
        if (at > 0)
            out += mapping && at % 2 == 1 ? ": " : ", ";
        out += yaml_flow(node.items[at]);
    }
    out += mapping ? "}" : "]";
    return out;
}

} // namespace duzoza::corpus
