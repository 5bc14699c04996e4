// JSON text written straight from records, for the long documents (the
// catalog list, the catalog index, the install ledger) where building an
// ordered_json first would cost more than the text itself. The bytes are
// exactly those of dump_compact / dump_pretty of the same document.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzoza {

// Appends `text` as a JSON string: quotes, the escapes of dump_compact, and
// U+FFFD for bytes that are not UTF-8 (as dump's replace handler writes it).
void append_json_string(std::string& out, std::string_view text);

// A value already written as JSON text, kept apart from plain strings;
// shared, so a long text kept ready is handed on without a copy.
struct JsonText {
    std::shared_ptr<const std::string> text;
};

class JsonWriter {
public:
    enum class Layout {
        Compact, // dump_compact
        Pretty, // dump_pretty: two spaces per level
    };

    // `depth` is the nesting level the first value is written at, for a
    // value that goes inside a document written elsewhere.
    JsonWriter(std::string& out, Layout layout, int depth = 0);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the current object.
    void key(std::string_view name);

    void string(std::string_view text);
    void optional_string(const std::optional<std::string>& text);
    void null();
    void number(std::uint64_t value);
    void boolean(bool value);
    // A value already written as JSON text at this position's depth (by a
    // JsonWriter with the same layout and depth).
    void raw(std::string_view json_text);

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_and_indent(std::size_t depth);

    std::string& m_out;
    Layout m_layout;
    int m_base_depth;
    // Per open container: whether it holds an element yet.
    std::vector<bool> m_has_elements;
    bool m_after_key = false;
};

} // namespace duzoza
