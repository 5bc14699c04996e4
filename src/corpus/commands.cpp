#include "corpus/commands.hpp"

#include "corpus/catalog.hpp"
#include "corpus/resolve.hpp"
#include "corpus/runbooks.hpp"
#include "records/records.hpp"
#include "state/app_state.hpp"

namespace duzoza::corpus {

namespace {

// The list reply without bodies: they travel only through corpus_get.
Json listed_agent(const Agent& agent)
{
    Json value = Json::object();
    value.get_ref<Json::object_t&>().reserve(8);
    value["slug"] = agent.slug;
    value["name"] = agent.name;
    value["description"] = agent.description;
    value["category"] = agent.category;
    value["emoji"] = agent.emoji ? Json(*agent.emoji) : Json(nullptr);
    value["color"] = agent.color ? Json(*agent.color) : Json(nullptr);
    value["vibe"] = agent.vibe ? Json(*agent.vibe) : Json(nullptr);
    value["body"] = "";
    return value;
}

} // namespace

Result<Json> corpus_list(AppState& state, const std::filesystem::path& resource_dir,
                         const std::optional<std::string>& category)
{
    auto corpus = TRY(ensure_corpus(state, resource_dir));
    Json list = Json::array();
    for (const auto& agent : corpus->agents)
        if (!category || agent.category == *category)
            list.push_back(listed_agent(agent));
    return list;
}

Result<Json> corpus_get(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug)
{
    auto corpus = TRY(ensure_corpus(state, resource_dir));
    const Agent* agent = corpus->agent(slug);
    if (!agent)
        return fail(AppError::invalid_argument("unknown agent slug: " + slug));
    return to_json(*agent);
}

Result<Json> corpus_categories(AppState& state, const std::filesystem::path& resource_dir)
{
    auto corpus = TRY(ensure_corpus(state, resource_dir));
    return to_json(corpus->categories());
}

Result<Json> corpus_status(AppState& state, const std::filesystem::path& resource_dir)
{
    auto corpus = TRY(ensure_corpus(state, resource_dir));
    return to_json(corpus->meta());
}

Result<Json> runbooks_list(AppState& state)
{
    auto app_data = TRY(app_data_dir(state));
    auto runbooks = TRY(load_runbooks(catalog_root(app_data, load_catalog_source(app_data))));
    Json list = Json::array();
    for (const auto& runbook : runbooks)
        list.push_back(to_json(runbook));
    return list;
}

Result<Json> catalog_source_get(AppState& state)
{
    auto app_data = TRY(app_data_dir(state));
    return to_json(load_catalog_source(app_data));
}

Result<Json> catalog_configured(AppState& state)
{
    auto app_data = TRY(app_data_dir(state));
    return Json(catalog_source_exists(app_data));
}

} // namespace duzoza::corpus
