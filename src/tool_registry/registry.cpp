/*
 * Reads the embedded tool document into a sorted list of ToolMeta and answers lookups on it. The
 * text is parsed into a node tree, the records are picked out by key, cleaned of nulls and read
 * through the field tables, then sorted. The first call to registry() does this work and keeps the
 * result for the life of the process; get() and supported() go through it. parse_document itself
 * reports errors as text, and registry() ends the process on one.
 */
#include "tool_registry/registry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "error/app_error.hpp"
#include "util/json.hpp"
#include "util/json_record.hpp"

namespace duzoza::registry {
namespace {

using Failure = std::unexpected<std::string>;
using json::Node;

// These tables drive read_record: each row ties a JSON key to a member, and rows without
// json::Optional are required.
constexpr json::Field<ScopeCaps> scope_fields[] = {
    json::field<&ScopeCaps::user>("user", json::Optional),
    json::field<&ScopeCaps::project>("project", json::Optional),
};
json::ReadResult<ScopeCaps> read_scope_caps(const Node& node)
{
    return json::read_record(node, scope_fields, "struct ScopeCaps");
}

constexpr json::Field<Detect> detect_fields[] = {
    json::field<&Detect::dirs>("dirs", json::Optional),
    json::field<&Detect::agents_dir>("agentsDir", json::Optional),
};
json::ReadResult<Detect> read_detect(const Node& node)
{
    return json::read_record(node, detect_fields, "struct Detect");
}

constexpr json::Field<VersionCmd> version_fields[] = {
    json::field<&VersionCmd::bin>("bin"),
    json::field<&VersionCmd::args>("args", json::Optional),
};
json::ReadResult<VersionCmd> read_version(const Node& node)
{
    return json::read_record(node, version_fields, "struct VersionCmd");
}

constexpr json::Field<Dest> dest_fields[] = {
    json::field<&Dest::user>("user", json::Optional),
    json::field<&Dest::project>("project", json::Optional),
};
json::ReadResult<Dest> read_dest(const Node& node)
{
    return json::read_record(node, dest_fields, "struct Dest");
}

// Nested records name their own reader as a second argument. Keys and members can differ in name,
// as "short" and short_name do, so renaming a member leaves the document format alone.
constexpr json::Field<ToolMeta> tool_fields[] = {
    json::field<&ToolMeta::id>("id"),
    json::field<&ToolMeta::label>("label"),
    json::field<&ToolMeta::short_name>("short", json::Optional),
    json::field<&ToolMeta::kebab>("kebab"),
    json::field<&ToolMeta::accent>("accent", json::Optional),
    json::field<&ToolMeta::icon>("icon", json::Optional),
    json::field<&ToolMeta::order, json::read_u32>("order", json::Optional),
    json::field<&ToolMeta::scope, read_scope_caps>("scope", json::Optional),
    json::field<&ToolMeta::detect, read_detect>("detect", json::Optional),
    json::field<&ToolMeta::version, read_version>("version", json::Optional),
    json::field<&ToolMeta::version_fallback, read_version>("versionFallback", json::Optional),
    json::field<&ToolMeta::format>("format", json::Optional),
    json::field<&ToolMeta::install_kind>("installKind", json::Optional),
    json::field<&ToolMeta::slug_from>("slugFrom", json::Optional),
    json::field<&ToolMeta::slug_prefix>("slugPrefix", json::Optional),
    json::field<&ToolMeta::dest, read_dest>("dest", json::Optional),
};

// In a tool record a null value counts as a missing key.
void drop_nulls(Node& node)
{
    // Nulls go first, then the surviving objects are cleaned in turn. Arrays are not entered, so a
    // null inside one stays for the reader to judge.
    std::erase_if(node.members, [](const json::Member& member) { return member.value.is_null(); });
    for (auto& member : node.members)
        if (member.value.is_object())
            drop_nulls(member.value);
}

// Changes the record in place, so it is meant to run once per node.
json::ReadResult<ToolMeta> read_tool(Node& record)
{
    // A key given twice anywhere in a record is a broken document, known
    // key or not.
    if (auto repeated = json::first_repeated_key(record))
        return std::unexpected(*repeated);
    // Must follow the repeated-key check: in {"id": null, "id": "a"} dropping the null first would
    // hide the repetition. A required key set to null then fails as missing.
    drop_nulls(record);
    return json::read_record(record, tool_fields, "struct ToolMeta");
}

} // namespace

std::optional<RenderFormat> rendered_format(std::string_view format)
{
    for (const RenderFormatName& named : k_rendered_formats) {
        if (named.name == format)
            return named.format;
    }
    return std::nullopt;
}

bool is_rendered_format(std::string_view format)
{
    return rendered_format(format).has_value();
}

// All or nothing: the first record that fails to read ends the parse with its key in the message,
// and no partial list is returned.
std::expected<std::vector<ToolMeta>, std::string> parse_document(std::string_view document)
{
    auto root = json::parse_node(document);
    if (!root)
        return Failure(root.error().text());
    if (!root->is_object())
        return Failure(json::invalid_type(*root, "an object").text());
    // A repeated key outside the records keeps its last value: the later
    // "tools" map, and in it the later record of a tool key.
    Node* tools = nullptr;
    // There is no break on a match, which is what lets the last "tools" win.
    for (auto& member : root->members)
        if (member.key == "tools")
            tools = &member.value;
    if (!tools)
        return Failure(json::missing_field("tools", *root).text());
    if (!tools->is_object())
        return Failure(json::invalid_type(*tools, "a map").text());
    // Keys in byte order: the last tie-break below.
    std::map<std::string_view, Node*> records;
    // The map borrows keys and nodes from `root`, which must stay alive and unmoved until the
    // records are read. An earlier record under the same key is replaced unread, so errors inside
    // it are not reported.
    for (auto& member : tools->members)
        records.insert_or_assign(member.key, &member.value);

    std::vector<ToolMeta> list;
    for (const auto& [key, record] : records) {
        auto tool = read_tool(*record);
        if (!tool)
            return Failure("tool `" + std::string(key) + "`: " + tool.error().text());
        list.push_back(std::move(*tool));
    }
    // Sorts by order, then label; being stable, it leaves full ties in the key order of the map. A
    // tool without an order counts as 999, so it comes after one with 10 and ties with an explicit
    // 999.
    std::ranges::stable_sort(list, [](const ToolMeta& a, const ToolMeta& b) {
        const std::uint32_t order_a = a.order.value_or(999);
        const std::uint32_t order_b = b.order.value_or(999);
        if (order_a != order_b)
            return order_a < order_b;
        // std::string compares like memcmp: by unsigned bytes.
        return a.label < b.label;
    });
    return list;
}

const std::vector<ToolMeta>& registry()
{
    // A function-local static is built exactly once even when several
    // threads arrive first at the same time; the others wait for it.
    static const std::vector<ToolMeta> tools = [] {
        auto parsed = parse_document(embedded_document());
        // The document is built into the program, so a bad one cannot be recovered from at run
        // time.
        if (!parsed) {
            std::fprintf(stderr, "invalid tools.json: %s\n", parsed.error().c_str());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return tools;
}

// Matches the record's id field, not its key in the document. The pointer refers into the static
// list, so it stays valid while the process runs; an unknown id gives null.
const ToolMeta* get(std::string_view id)
{
    for (const ToolMeta& tool : registry()) {
        if (tool.id == id)
            return &tool;
    }
    return nullptr;
}

// A "plugin" install kind rules a tool out whatever its format; otherwise a format must be present
// and among the rendered ones.
bool is_supported(const ToolMeta& tool)
{
    if (tool.install_kind && *tool.install_kind == "plugin")
        return false;
    return tool.format && is_rendered_format(*tool.format);
}

// Keeps the order of `tools`, so ids taken from the registry come out in its sorted order.
std::vector<std::string> supported(std::span<const ToolMeta> tools)
{
    std::vector<std::string> ids;
    for (const ToolMeta& tool : tools) {
        if (is_supported(tool))
            ids.push_back(tool.id);
    }
    return ids;
}

std::vector<std::string> supported()
{
    return supported(registry());
}

} // namespace duzoza::registry
