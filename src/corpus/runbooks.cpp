#include "corpus/runbooks.hpp"

#include "corpus/files.hpp"
#include "corpus/json_rules.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

json::ReadResult<RunbookGroup> read_group(const json::Node& node)
{
    if (!node.is_object())
        return std::unexpected(json::invalid_type(node, "struct RunbookGroup"));
    ObjectFields fields(node);
    RunbookGroup group;
    auto name = TRY(fields.required_string("group"));
    auto activation = TRY(fields.required_string("activation"));
    const json::Node* agents = fields.get("agents");
    if (!agents)
        return std::unexpected(fields.missing("agents"));
    auto agent_list = TRY(json::read_string_list(*agents));
    group.group = std::move(name);
    group.activation = std::move(activation);
    group.agents = std::move(agent_list);
    return group;
}

json::ReadResult<Runbook> read_runbook(const json::Node& node)
{
    if (!node.is_object())
        return std::unexpected(json::invalid_type(node, "struct Runbook"));
    ObjectFields fields(node);

    Runbook runbook;
    std::pair<std::string_view, std::string Runbook::*> texts[] = {
        {"slug", &Runbook::slug},         {"title", &Runbook::title},     {"mode", &Runbook::mode},
        {"duration", &Runbook::duration}, {"summary", &Runbook::summary}, {"doc", &Runbook::doc},
    };
    for (const auto& [key, member] : texts) {
        auto text = TRY(fields.required_string(key));
        runbook.*member = std::move(text);
    }
    const json::Node* roster = fields.get("roster");
    if (!roster)
        return std::unexpected(fields.missing("roster"));
    if (!roster->is_array())
        return std::unexpected(json::invalid_type(*roster, "a sequence"));
    for (const auto& item : roster->items) {
        auto group = TRY(read_group(item));
        runbook.roster.push_back(std::move(group));
    }
    return runbook;
}

} // namespace

Json to_json(const RunbookGroup& group)
{
    Json value = Json::object();
    value["group"] = group.group;
    value["activation"] = group.activation;
    value["agents"] = group.agents;
    return value;
}

Json to_json(const Runbook& runbook)
{
    Json value = Json::object();
    value["slug"] = runbook.slug;
    value["title"] = runbook.title;
    value["mode"] = runbook.mode;
    value["duration"] = runbook.duration;
    value["summary"] = runbook.summary;
    value["doc"] = runbook.doc;
    Json roster = Json::array();
    for (const auto& group : runbook.roster)
        roster.push_back(to_json(group));
    value["roster"] = std::move(roster);
    return value;
}

std::expected<std::vector<Runbook>, std::string> parse_runbooks(std::string_view text)
{
    auto document = json::parse_node(text);
    if (!document)
        return std::unexpected(document.error().text());
    if (auto repeated = first_repeated_key(*document))
        return std::unexpected(repeated->text());
    if (!document->is_object())
        return std::unexpected(json::invalid_type(*document, "struct RunbooksFile").text());

    ObjectFields fields(*document);
    std::vector<Runbook> runbooks;
    const json::Node* list = fields.get("runbooks");
    if (!list)
        return runbooks;
    if (!list->is_array())
        return std::unexpected(json::invalid_type(*list, "a sequence").text());
    for (const auto& item : list->items) {
        auto runbook = read_runbook(item);
        if (!runbook)
            return std::unexpected(runbook.error().text());
        runbooks.push_back(std::move(*runbook));
    }
    return runbooks;
}

Result<std::vector<Runbook>> load_runbooks(const std::filesystem::path& root)
{
    auto bytes = read_capped(root / "strategy" / "runbooks.json", document_cap);
    if (!bytes || !is_utf8(*bytes))
        return std::vector<Runbook>{};
    auto runbooks = parse_runbooks(*bytes);
    if (!runbooks)
        return fail(AppError::io("parse strategy/runbooks.json: " + runbooks.error()));
    return std::move(*runbooks);
}

} // namespace duzoza::corpus
