#include "records/ledger_reader.hpp"

#include <cstring>
#include <optional>

#include "util/json.hpp"

namespace duzoza {

namespace {

constexpr std::size_t k_fields = install_record_field_count;
static_assert(k_fields <= 32, "the readers keep the fields seen in the bits of an unsigned");

constexpr bool every_field_is_text()
{
    for (const auto& field : install_record_fields)
        if (!(field.forms & json::InPlaceForm))
            return false;
    return true;
}
static_assert(every_field_is_text(), "the direct reader takes every field from the text of a string");

constexpr unsigned bit(std::size_t index)
{
    return 1u << index;
}

constexpr unsigned k_all = (1u << k_fields) - 1;

// The fields that may be left out.
constexpr unsigned optional_fields()
{
    unsigned fields = 0;
    for (std::size_t index = 0; index < k_fields; ++index)
        if (install_record_fields[index].presence == json::Optional)
            fields |= bit(index);
    return fields;
}
constexpr unsigned k_optional = optional_fields();

// What comes before a field's value in the written form, from the line
// break that ends the member before: "\n    \"slug\": ".
struct Head {
    std::array<char, 48> text{};
    std::size_t size = 0;

    constexpr std::string_view view() const
    {
        return {text.data(), size};
    }
};

constexpr std::array<Head, k_fields> written_heads()
{
    std::array<Head, k_fields> heads{};
    for (std::size_t index = 0; index < k_fields; ++index) {
        Head& head = heads[index];
        // A key too long for the buffer stops the compilation here.
        const auto put = [&](std::string_view part) {
            for (const char c : part)
                head.text.at(head.size++) = c;
        };
        put("\n    \"");
        put(install_record_fields[index].key);
        put("\": ");
    }
    return heads;
}
constexpr std::array<Head, k_fields> k_heads = written_heads();

// The ledger as the program writes it, read straight into rows without a
// tree in between: an array of objects whose members are the row's known
// fields, each a string that needs no unescaping (or null where the field
// may be none), every required one present and none twice. Anything else (an
// escape, an unknown or repeated key, a missing field, a value of another
// type, a syntax error) answers nothing, and the general reader reads the
// bytes again, accepting them or saying where they go wrong in its own
// words. The rows this reader accepts are the ones the general reader
// gives for the same bytes.
//
// On the way it notes whether the bytes are exactly what ledger_text writes
// for the rows: every key in the written order, the written white space.
// A string that needs no unescaping is written as it stands, since it is
// valid UTF-8 with no quote, backslash or control character.
class PlainLedgerReader {
public:
    explicit PlainLedgerReader(std::string_view bytes) : m_bytes(bytes) { }

    // With `spans` and `places` filled when the bytes are the written form.
    std::optional<std::vector<InstallRecord>> rows(std::vector<ByteSpan>& spans, std::vector<FieldPlaces>& places)
    {
        m_places = &places;
        if (m_bytes.size() >= FieldPlaces::k_null)
            m_as_written = false;
        std::vector<InstallRecord> rows;
        if (!next('[', ""))
            return std::nullopt;
        if (!next(']', "")) {
            // A written row takes about 600 bytes.
            rows.reserve(m_bytes.size() / 512 + 1);
            spans.reserve(rows.capacity());
            places.reserve(rows.capacity());
            do {
                if (!next('{', "\n  "))
                    return std::nullopt;
                const std::size_t start = m_index - 1;
                if (!row(rows.emplace_back()))
                    return std::nullopt;
                spans.push_back({start, m_index});
            } while (next(',', ""));
            if (!next(']', "\n"))
                return std::nullopt;
        }
        if (m_index != m_bytes.size())
            m_as_written = false;
        skip_white_space();
        if (m_index != m_bytes.size())
            return std::nullopt;
        if (!m_as_written) {
            spans.clear();
            places.clear();
        }
        return rows;
    }

private:
    // One row being read: its fields so far and the one the written order
    // has next. `places` is filled while the bytes are the written form,
    // where every field comes once and in order.
    struct RowRead {
        InstallRecord& row;
        FieldPlaces* places;
        unsigned seen = 0;
        std::size_t expected = 0;
    };

    void skip_white_space()
    {
        while (m_index < m_bytes.size()) {
            const char c = m_bytes[m_index];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
                break;
            ++m_index;
        }
    }

    // Whether `text` comes at `at`.
    bool comes_at(std::size_t at, std::string_view text) const
    {
        return at <= m_bytes.size() && m_bytes.size() - at >= text.size() &&
               std::memcmp(m_bytes.data() + at, text.data(), text.size()) == 0;
    }

    // next(',', "") for the common case of the comma right there.
    bool comma()
    {
        if (m_index < m_bytes.size() && m_bytes[m_index] == ',') {
            ++m_index;
            return true;
        }
        return next(',', "");
    }

    // Skips white space, then takes `c` if it comes next; otherwise leaves
    // the white space for the next try. `gap` is the white space the
    // written form has before `c`.
    bool next(char c, std::string_view gap)
    {
        const std::size_t start = m_index;
        skip_white_space();
        if (m_index == m_bytes.size() || m_bytes[m_index] != c) {
            m_index = start;
            return false;
        }
        if (m_as_written && m_bytes.substr(start, m_index - start) != gap)
            m_as_written = false;
        ++m_index;
        return true;
    }

    // A string whose bytes all stand for themselves.
    bool plain_string(std::string_view& out, std::string_view gap)
    {
        return next('"', gap) && string_body(out);
    }
    // The same after its opening quote.
    bool string_body(std::string_view& out)
    {
        const std::size_t end = json::plain_string_run(m_bytes, m_index);
        if (end == m_bytes.size() || m_bytes[end] != '"')
            return false;
        out = m_bytes.substr(m_index, end - m_index);
        m_index = end + 1;
        return true;
    }

    // Takes nothing unless the whole word is there.
    bool null()
    {
        const std::size_t start = m_index;
        if (!next('n', " "))
            return false;
        if (m_bytes.substr(m_index, 3) != "ull") {
            m_index = start;
            return false;
        }
        m_index += 3;
        return true;
    }

    // The written order first, then any other.
    static int field_index(std::string_view key, std::size_t expected)
    {
        if (expected < k_fields && install_record_fields[expected].key == key)
            return static_cast<int>(expected);
        for (std::size_t index = 0; index < k_fields; ++index)
            if (install_record_fields[index].key == key)
                return static_cast<int>(index);
        return -1;
    }

    // The field's value (none for null) into the row; false where the
    // field takes no such value (a null text, a scope that is none).
    bool take(RowRead& read, std::size_t index, std::optional<std::string_view> value)
    {
        if (!install_record_fields[index].assign_text(read.row, value))
            return false;
        if (read.places) {
            read.places->start[index] =
                value ? static_cast<std::uint32_t>(value->data() - m_bytes.data()) : FieldPlaces::k_null;
            if (value)
                read.places->size[index] = static_cast<std::uint32_t>(value->size());
        }
        read.seen |= bit(index);
        read.expected = index + 1;
        return true;
    }

    enum class Step {
        Taken,
        Refused,
        // Not in the written form here: read as any member.
        Elsewhere,
    };

    // The member the written order has next, as written, taken in one
    // step: its key, then a string or null.
    Step written_member(RowRead& read)
    {
        const std::size_t index = read.expected;
        if (!m_as_written || index >= k_fields || (read.seen & bit(index)) || !comes_at(m_index, k_heads[index].view()))
            return Step::Elsewhere;
        const std::size_t value_at = m_index + k_heads[index].size;
        if (comes_at(value_at, "null")) {
            m_index = value_at + 4;
            return take(read, index, std::nullopt) ? Step::Taken : Step::Refused;
        }
        if (value_at < m_bytes.size() && m_bytes[value_at] == '"') {
            const std::size_t start = m_index;
            m_index = value_at + 1;
            std::string_view value;
            if (string_body(value))
                return take(read, index, value) ? Step::Taken : Step::Refused;
            m_index = start;
        }
        return Step::Elsewhere;
    }

    // A member with any white space, in any order.
    bool any_member(RowRead& read)
    {
        std::string_view key;
        if (!next('"', "\n    "))
            return false;
        // The key the written order has next is taken as it stands.
        const std::string_view next_key =
            read.expected < k_fields ? install_record_fields[read.expected].key : std::string_view();
        if (!next_key.empty() && m_bytes.substr(m_index, next_key.size()) == next_key &&
            m_bytes.substr(m_index + next_key.size(), 1) == "\"") {
            key = next_key;
            m_index += key.size() + 1;
        } else if (!string_body(key)) {
            return false;
        }
        if (!next(':', ""))
            return false;
        const int index = field_index(key, read.expected);
        if (index < 0 || (read.seen & bit(static_cast<std::size_t>(index))))
            return false;
        if (static_cast<std::size_t>(index) != read.expected)
            m_as_written = false;
        if (null())
            return take(read, static_cast<std::size_t>(index), std::nullopt);
        std::string_view value;
        return plain_string(value, " ") && take(read, static_cast<std::size_t>(index), value);
    }

    // The members after the row's "{", up to and with its "}".
    bool row(InstallRecord& row)
    {
        RowRead read{row, m_as_written ? &m_places->emplace_back() : nullptr};
        do {
            const Step step = written_member(read);
            if (step == Step::Refused || (step == Step::Elsewhere && !any_member(read)))
                return false;
        } while (comma());
        if (read.seen != k_all)
            m_as_written = false;
        return next('}', "\n  ") && (read.seen | k_optional) == k_all;
    }

    std::string_view m_bytes;
    std::size_t m_index = 0;
    bool m_as_written = true;
    std::vector<FieldPlaces>* m_places = nullptr;
};

std::optional<std::string_view> text_at(std::string_view bytes, const FieldPlaces& places, std::size_t field)
{
    if (places.start[field] == FieldPlaces::k_null)
        return std::nullopt;
    return bytes.substr(places.start[field], places.size[field]);
}

} // namespace

void read_record_at(std::string_view bytes, const FieldPlaces& places, InstallRecord& row)
{
    for (std::size_t field = 0; field < k_fields; ++field)
        install_record_fields[field].assign_text(row, text_at(bytes, places, field));
}

bool record_is_at(const InstallRecord& row, std::string_view bytes, const FieldPlaces& places)
{
    for (std::size_t field = 0; field < k_fields; ++field)
        if (!install_record_fields[field].holds_text(row, text_at(bytes, places, field)))
            return false;
    return true;
}

std::expected<std::vector<InstallRecord>, std::string> parse_install_records(std::string_view bytes)
{
    std::vector<ByteSpan> spans;
    return parse_install_records(bytes, spans);
}

std::expected<std::vector<InstallRecord>, std::string> parse_install_records(std::string_view bytes,
                                                                             std::vector<ByteSpan>& spans)
{
    std::vector<FieldPlaces> places;
    return parse_install_records(bytes, spans, places);
}

std::expected<std::vector<InstallRecord>, std::string>
parse_install_records(std::string_view bytes, std::vector<ByteSpan>& spans, std::vector<FieldPlaces>& places)
{
    spans.clear();
    places.clear();
    if (auto rows = PlainLedgerReader(bytes).rows(spans, places))
        return std::move(*rows);
    spans.clear();
    places.clear();
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    // The tree is this function's own: the rows take its texts.
    return json::with_text(json::read_list(*node, [](json::Node& item) {
        return json::take_record(item, install_record_fields, install_record_expected);
    }));
}

} // namespace duzoza
