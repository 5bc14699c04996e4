// The strict JSON reader takes every state file and every argument the page
// sends. Beyond not crashing, a document it accepts must survive a round trip
// through the writer unchanged, and the node form must agree with the value
// form on whether the bytes are a document at all. The ledger's direct
// reader must answer as the tree reader does on the same bytes, and say
// where its rows and their fields stand only when the bytes are their
// written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "records/ledger_reader.hpp"
#include "records/records.hpp"

#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto value = duzoza::parse_json_strict(bytes);
    auto node = duzoza::json::parse_node(bytes);

    std::vector<duzoza::ByteSpan> spans;
    std::vector<duzoza::FieldPlaces> places;
    auto rows = duzoza::parse_install_records(bytes, spans, places);
    auto tree_rows =
        node ? duzoza::json::with_text(duzoza::read_install_records(*node))
             : std::expected<std::vector<duzoza::InstallRecord>, std::string>(std::unexpected(node.error().text()));
    if (rows != tree_rows)
        std::abort();
    if (!spans.empty() && (!rows || bytes != duzoza::dump_pretty(duzoza::to_json(*rows))))
        std::abort();
    // The field places give back each row, and tell it from another.
    if (places.size() != spans.size())
        std::abort();
    for (std::size_t at = 0; at < places.size(); ++at) {
        duzoza::InstallRecord row;
        duzoza::read_record_at(bytes, places[at], row);
        if (row != (*rows)[at] || !duzoza::record_is_at(row, bytes, places[at]))
            std::abort();
        row.dest += "x";
        if (duzoza::record_is_at(row, bytes, places[at]))
            std::abort();
    }

    // The value form refuses repeated keys on top of what the node form
    // refuses, so it may only ever accept less.
    if (value && !node)
        std::abort();
    if (!value)
        return 0;
    const std::string written = duzoza::dump_compact(*value);
    auto again = duzoza::parse_json_strict(written);
    if (!again || duzoza::dump_compact(*again) != written)
        std::abort();
    return 0;
}
