// The install ledger read from its bytes. The bytes the program writes are
// read straight into rows, without a tree in between, and answer where each
// row and each of its fields stands, so that a ledger read again can keep
// the rows that did not change; anything else is read through the tree, by
// the same rules and with the same errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/install_record_fields.hpp"
#include "records/records.hpp"

namespace duzoza {

// Errors are the reader's message, ending with " at line L column C".
// Nothing partial is ever returned.

// The install ledger: a JSON array of records, only white space after it.
std::expected<std::vector<InstallRecord>, std::string> parse_install_records(std::string_view bytes);
// The same, also answering where each row's object stands in the bytes
// ([start, end), from its "{" to past its "}") when the bytes are exactly
// the written form of the rows: dump_pretty(to_json(rows)), which the
// ledger's writer keeps to. `spans` is left empty otherwise.
struct ByteSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};
std::expected<std::vector<InstallRecord>, std::string> parse_install_records(std::string_view bytes,
                                                                             std::vector<ByteSpan>& spans);
// Where each field's value of a row in the written form stands in the bytes
// (between its quotes), in the order of install_record_fields. A null one
// starts at k_null.
struct FieldPlaces {
    static constexpr std::size_t k_count = install_record_field_count;
    static constexpr std::uint32_t k_null = UINT32_MAX;
    std::array<std::uint32_t, k_count> start{};
    std::array<std::uint32_t, k_count> size{};
};
// The same, also answering each row's field places when `spans` are given
// (and none otherwise). A ledger of 4 GiB or more answers no places.
std::expected<std::vector<InstallRecord>, std::string>
parse_install_records(std::string_view bytes, std::vector<ByteSpan>& spans, std::vector<FieldPlaces>& places);
// The row whose fields stand at `places` in `bytes`, into `row` (whose
// strings keep their buffers where these fit), and whether `row` is that
// row. `places` must come from parse_install_records over the same bytes.
void read_record_at(std::string_view bytes, const FieldPlaces& places, InstallRecord& row);
bool record_is_at(const InstallRecord& row, std::string_view bytes, const FieldPlaces& places);

} // namespace duzoza
