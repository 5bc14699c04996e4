/*
 * Reads a catalog's runbooks document into records and writes those records back as JSON.
 * load_runbooks fetches the bytes under a size cap and hands them to parse_runbooks, which builds
 * a node tree, refuses repeated keys and then reads the records. The field tables drive both
 * directions, so a key is spelled once for reading and writing. Nesting goes through the reader
 * functions: the file's table names read_runbook_list, whose records name read_roster.
 */
#include "corpus/runbooks.hpp"

#include "corpus/files.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

constexpr json::Field<RunbookGroup> group_fields[] = {
    json::field<&RunbookGroup::group>("group"),
    json::field<&RunbookGroup::activation>("activation"),
    json::field<&RunbookGroup::agents>("agents"),
};

json::ReadResult<std::vector<RunbookGroup>> read_roster(const json::Node& node)
{
    return json::read_list(
        node, [](const json::Node& item) { return json::read_record(item, group_fields, "struct RunbookGroup"); });
}

constexpr json::Field<Runbook> runbook_fields[] = {
    json::field<&Runbook::slug>("slug"),
    json::field<&Runbook::title>("title"),
    json::field<&Runbook::mode>("mode"),
    json::field<&Runbook::duration>("duration"),
    json::field<&Runbook::summary>("summary"),
    json::field<&Runbook::doc>("doc"),
    json::field<&Runbook::roster, read_roster>("roster"),
};
// file_fields is left out because RunbooksFile is only read here, never written.
static_assert(json::writes_every_field(group_fields) && json::writes_every_field(runbook_fields));

json::ReadResult<std::vector<Runbook>> read_runbook_list(const json::Node& node)
{
    return json::read_list(
        node, [](const json::Node& item) { return json::read_record(item, runbook_fields, "struct Runbook"); });
}

struct RunbooksFile {
    std::vector<Runbook> runbooks;
};

// A file without "runbooks" lists none.
constexpr json::Field<RunbooksFile> file_fields[] = {
    json::field<&RunbooksFile::runbooks, read_runbook_list>("runbooks", json::Optional),
};

} // namespace

Json to_json(const RunbookGroup& group)
{
    return json::to_object(group_fields, group);
}

Json to_json(const Runbook& runbook)
{
    return json::to_object(runbook_fields, runbook);
}

std::expected<std::vector<Runbook>, std::string> parse_runbooks(std::string_view text)
{
    auto document = json::parse_node(text);
    if (!document)
        return std::unexpected(document.error().text());
    // Runs on the whole tree before any record is read, so a repeated key is reported ahead of a
    // missing or mistyped one.
    if (auto repeated = json::first_repeated_key(*document))
        return std::unexpected(repeated->text());
    auto file = json::with_text(json::read_record(*document, file_fields, "struct RunbooksFile"));
    if (!file)
        return std::unexpected(file.error());
    return std::move(file->runbooks);
}

Result<std::vector<Runbook>> load_runbooks(const std::filesystem::path& root)
{
    auto bytes = read_capped(root / "strategy" / "runbooks.json", document_cap);
    // Bytes that cannot be used count as no runbooks, while text that fails to parse is an error:
    // {} gives an empty list, but {"runbooks": [{}]} fails because a runbook's keys are required.
    if (!bytes || !is_valid_utf8(*bytes))
        return std::vector<Runbook>{};
    auto runbooks = parse_runbooks(*bytes);
    if (!runbooks)
        return fail(AppError::io("parse strategy/runbooks.json: " + runbooks.error()));
    return std::move(*runbooks);
}

} // namespace duzoza::corpus
