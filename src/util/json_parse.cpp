// The strict reader: bytes to a Node with positions.
#include "util/json.hpp"

#include "error/app_error.hpp"
#include "util/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace duzoza {

namespace json {

namespace {

// Deep enough for every document the program reads; it keeps hostile input
// from exhausting the stack of a worker thread.
constexpr int max_depth = 128;

// The text from `first` to `past` as an integer of type T, when all of it
// is one and it fits.
template <class T> std::optional<T> whole_integer(const char* first, const char* past)
{
    T parsed = 0;
    auto [ptr, error] = std::from_chars(first, past, parsed);
    if (error != std::errc() || ptr != past)
        return std::nullopt;
    return parsed;
}

} // namespace

std::size_t plain_string_run(std::string_view bytes, std::size_t at)
{
    const std::size_t size = bytes.size();
    const char* data = bytes.data();
    while (at < size) {
        at += json_plain_ascii_prefix(bytes.substr(at));
        if (at == size)
            break;
        unsigned char c = static_cast<unsigned char>(data[at]);
        if (c < 0x80)
            break;
        std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0)
            break;
        at += length;
    }
    return at;
}

namespace {

class Parser {
public:
    explicit Parser(std::string_view bytes) : m_bytes(bytes) { }

    ReadResult<Node> document()
    {
        Node root;
        TRY(value(root));
        skip_white_space();
        if (m_index < m_bytes.size())
            return std::unexpected(ReadError{"trailing characters", here()});
        return root;
    }

private:
    // Position of the byte about to be read.
    Position here() const
    {
        return {m_line, m_index - m_line_start + 1};
    }
    // Position of the last byte read (column 0 when none on this line).
    Position last() const
    {
        return {m_line, m_index - m_line_start};
    }

    bool at_end() const
    {
        return m_index >= m_bytes.size();
    }
    unsigned char peek() const
    {
        return static_cast<unsigned char>(m_bytes[m_index]);
    }

    std::unexpected<ReadError> fail_here(std::string message) const
    {
        return std::unexpected(ReadError{std::move(message), at_end() ? last() : here()});
    }

    void skip_white_space()
    {
        while (!at_end()) {
            char c = m_bytes[m_index];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++m_index;
            } else if (c == '\n') {
                ++m_index;
                ++m_line;
                m_line_start = m_index;
            } else {
                break;
            }
        }
    }

    // Parses one value into `node`, a default Node; values are built where
    // they end up rather than moved up the call chain.
    ReadResult<void> value(Node& node)
    {
        skip_white_space();
        if (at_end())
            return std::unexpected(ReadError{"EOF while parsing a value", last()});
        node.start = here();
        switch (peek()) {
        case 'n':
            TRY(literal("null"));
            node.type = Node::Type::Null;
            break;
        case 't':
            TRY(literal("true"));
            node.type = Node::Type::Boolean;
            node.boolean = true;
            break;
        case 'f':
            TRY(literal("false"));
            node.type = Node::Type::Boolean;
            break;
        case '"': {
            node.type = Node::Type::String;
            TRY(string(node.text));
            break;
        }
        case '[': TRY(array(node)); break;
        case '{': TRY(object(node)); break;
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                TRY(number(node));
                break;
            }
            return fail_here("expected value");
        }
        node.end = last();
        return {};
    }

    ReadResult<void> literal(std::string_view word)
    {
        for (char expected : word) {
            if (at_end())
                return std::unexpected(ReadError{"EOF while parsing a value", last()});
            if (m_bytes[m_index] != expected)
                return fail_here("expected ident");
            ++m_index;
        }
        return {};
    }

    ReadResult<void> number(Node& node)
    {
        std::size_t begin = m_index;
        bool negative = false;
        bool integral = true;
        if (peek() == '-') {
            negative = true;
            ++m_index;
        }
        auto digits = [this] {
            std::size_t count = 0;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                ++m_index;
                ++count;
            }
            return count;
        };
        if (at_end())
            return std::unexpected(ReadError{"EOF while parsing a value", last()});
        if (peek() == '0') {
            ++m_index;
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return fail_here("invalid number");
        } else if (digits() == 0) {
            return fail_here("invalid number");
        }
        if (!at_end() && peek() == '.') {
            integral = false;
            ++m_index;
            if (digits() == 0)
                return fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++m_index;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++m_index;
            if (digits() == 0)
                return fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        const char* first = m_bytes.data() + begin;
        const char* past = m_bytes.data() + m_index;
        if (integral) {
            if (negative) {
                if (auto parsed = whole_integer<std::int64_t>(first, past)) {
                    node.type = Node::Type::Signed;
                    node.signed_value = *parsed;
                    return {};
                }
            } else if (auto parsed = whole_integer<std::uint64_t>(first, past)) {
                node.type = Node::Type::Unsigned;
                node.unsigned_value = *parsed;
                return {};
            }
        }
        // Integers beyond 64 bits are read as floating point, like any
        // other reader of JSON numbers.
        double parsed = 0;
        auto [ptr, error] = std::from_chars(first, past, parsed);
        if (error != std::errc() || ptr != past || !std::isfinite(parsed))
            return std::unexpected(ReadError{"number out of range", last()});
        node.type = Node::Type::Float;
        node.float_value = parsed;
        return {};
    }

    ReadResult<char32_t> hex4()
    {
        char32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end())
                return std::unexpected(ReadError{"EOF while parsing a string", last()});
            unsigned char c = peek();
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return fail_here("invalid escape");
            value = value * 16 + digit;
            ++m_index;
        }
        return value;
    }

    ReadResult<void> string(std::string& out)
    {
        ++m_index; // opening quote
        while (true) {
            // Plain runs are copied whole; the cursor then stands on the
            // byte that ended the run, so refusals keep their position.
            std::size_t run_end = plain_string_run(m_bytes, m_index);
            out.append(m_bytes.data() + m_index, run_end - m_index);
            m_index = run_end;
            if (at_end())
                return std::unexpected(ReadError{"EOF while parsing a string", last()});
            unsigned char c = peek();
            if (c == '"') {
                ++m_index;
                return {};
            }
            if (c < 0x20)
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++m_index;
                if (at_end())
                    return std::unexpected(ReadError{"EOF while parsing a string", last()});
                char escape = m_bytes[m_index];
                ++m_index;
                switch (escape) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto unit = TRY(hex4());
                    char32_t code = unit;
                    if (code >= 0xDC00 && code <= 0xDFFF)
                        return std::unexpected(ReadError{"lone trailing surrogate in hex escape", last()});
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (m_index + 1 >= m_bytes.size() || m_bytes[m_index] != '\\' || m_bytes[m_index + 1] != 'u')
                            return std::unexpected(ReadError{"lone leading surrogate in hex escape", last()});
                        m_index += 2;
                        auto low = TRY(hex4());
                        if (low < 0xDC00 || low > 0xDFFF)
                            return std::unexpected(ReadError{"lone leading surrogate in hex escape", last()});
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default: return std::unexpected(ReadError{"invalid escape", last()});
                }
                continue;
            }
            // A plain run stops short of a byte >= 0x80 only at ill-formed UTF-8.
            return fail_here("invalid unicode code point");
        }
    }

    ReadResult<void> enter()
    {
        if (++m_depth > max_depth)
            return fail_here("recursion limit exceeded");
        if (m_items.empty()) {
            // Sized once, so a level's scratch never moves while deeper
            // levels are read.
            m_items.resize(max_depth);
            m_members.resize(max_depth);
        }
        return {};
    }

    // A container's elements are gathered in the scratch of its level, which
    // then hands its buffer over whole. The next container on that level is
    // likely alike (rows of one table), so the scratch is given room for as
    // many elements again; the root level has no next container.
    template <class T> void take_scratch(std::vector<T>& into, std::vector<T>& scratch) const
    {
        into = std::move(scratch);
        scratch.clear();
        if (m_depth > 0)
            scratch.reserve(into.size());
    }

    // A list or an object, `close` being its closing bracket: elements
    // between commas, each read into its place by `read_element` and
    // gathered in the scratch of this level of `levels` until `into` takes
    // them over.
    template <class T, class ReadElement>
    ReadResult<void> container(char close, std::vector<std::vector<T>>& levels, std::vector<T>& into,
                               const char* eof_message, const char* expected_message, ReadElement read_element)
    {
        TRY(enter());
        ++m_index; // the opening bracket
        skip_white_space();
        if (!at_end() && peek() == close) {
            ++m_index;
            --m_depth;
            return {};
        }
        std::vector<T>& scratch = levels[static_cast<std::size_t>(m_depth - 1)];
        while (true) {
            TRY(read_element(scratch.emplace_back()));
            skip_white_space();
            if (at_end())
                return std::unexpected(ReadError{eof_message, last()});
            if (peek() == close) {
                ++m_index;
                --m_depth;
                take_scratch(into, scratch);
                return {};
            }
            if (peek() != ',')
                return fail_here(expected_message);
            ++m_index;
            skip_white_space();
            if (!at_end() && peek() == close)
                return fail_here("trailing comma");
        }
    }

    ReadResult<void> array(Node& node)
    {
        node.type = Node::Type::Array;
        return container(']', m_items, node.items, "EOF while parsing a list", "expected `,` or `]`",
                         [this](Node& item) { return value(item); });
    }

    ReadResult<void> object(Node& node)
    {
        node.type = Node::Type::Object;
        return container('}', m_members, node.members, "EOF while parsing an object", "expected `,` or `}`",
                         [this](Member& member) -> ReadResult<void> {
                             skip_white_space();
                             if (at_end())
                                 return std::unexpected(ReadError{"EOF while parsing an object", last()});
                             if (peek() != '"')
                                 return fail_here("key must be a string");
                             TRY(string(member.key));
                             member.key_end = last();
                             skip_white_space();
                             if (at_end())
                                 return std::unexpected(ReadError{"EOF while parsing an object", last()});
                             if (peek() != ':')
                                 return fail_here("expected `:`");
                             ++m_index;
                             return value(member.value);
                         });
    }

    std::string_view m_bytes;
    std::size_t m_index = 0;
    std::size_t m_line = 1;
    std::size_t m_line_start = 0;
    int m_depth = 0;
    // Per nesting level, the elements of the container being read there.
    std::vector<std::vector<Node>> m_items;
    std::vector<std::vector<Member>> m_members;
};

} // namespace

std::string ReadError::text() const
{
    if (!position)
        return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

ReadResult<Node> parse_node(std::string_view bytes)
{
    return Parser(bytes).document();
}

} // namespace json
} // namespace duzoza
