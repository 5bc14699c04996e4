// The fields of an install ledger row, in the order they are written: the
// one list of its keys. The row's JSON value and text (records.cpp), its
// tree reader (records.cpp) and the direct ledger reader (ledger_reader.cpp)
// all go by it, so a field is renamed or added here alone.
#pragma once

#include <iterator>

#include "records/records.hpp"
#include "util/json_record.hpp"

namespace duzoza {

namespace detail {

// read_scope without its overloads, for the table.
inline json::ReadResult<Scope> read_scope_node(const json::Node& node)
{
    return read_scope(node);
}

} // namespace detail

// projectPath, bodyHash and sourcePath have defaults (none, the empty text,
// none): rows written before sourcePath was recorded read as they did. The
// direct reader takes projectPath and sourcePath null or a text, every
// other field a text.
inline constexpr json::Field<InstallRecord> install_record_fields[] = {
    json::field<&InstallRecord::slug>("slug"),
    json::field<&InstallRecord::tool>("tool"),
    json::field<&InstallRecord::scope, detail::read_scope_node>("scope"),
    json::field<&InstallRecord::project_path>("projectPath", json::Optional),
    json::field<&InstallRecord::dest>("dest"),
    json::field<&InstallRecord::source_hash>("sourceHash"),
    json::field<&InstallRecord::body_hash>("bodyHash", json::Optional),
    json::field<&InstallRecord::rendered_hash>("renderedHash"),
    json::field<&InstallRecord::installed_at>("installedAt"),
    json::field<&InstallRecord::corpus_version>("corpusVersion"),
    json::field<&InstallRecord::source_path>("sourcePath", json::Optional),
};
inline constexpr std::size_t install_record_field_count = std::size(install_record_fields);
inline constexpr std::string_view install_record_expected = "struct InstallRecord";

static_assert(json::writes_every_field(install_record_fields) && json::writes_every_field(install_record_fields, true));

} // namespace duzoza
