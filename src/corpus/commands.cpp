/*
 * Answers the catalog commands by turning corpus lookups into JSON replies. The four corpus
 * commands first obtain the shared corpus through ensure_corpus, and TRY hands its error back
 * before anything is read; the runbook command goes to the catalog folder instead.
 */
#include "corpus/commands.hpp"

#include "corpus/catalog.hpp"
#include "corpus/resolve.hpp"
#include "corpus/runbooks.hpp"
#include "records/records.hpp"
#include "state/app_state.hpp"

namespace duzoza::corpus {

Result<JsonText> corpus_list_text(AppState& state, const std::filesystem::path& resource_dir,
                                  const std::optional<std::string>& category)
{
    auto corpus = TRY(ensure_corpus(state, resource_dir));
    // Without a category the reply shares the text build_lookups wrote once; with one it is
    // written anew, and a category no agent has gives "[]".
    if (category)
        return JsonText{std::make_shared<const std::string>(corpus->list_json(*category))};
    return JsonText{corpus->list_json()};
}

Result<Json> corpus_get(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug)
{
    auto corpus = TRY(ensure_corpus(state, resource_dir));
    // Agents of a built corpus carry an empty body, so this lookup copies the agent and fills the
    // body in.
    auto agent = corpus->agent_with_body(slug);
    if (!agent)
        return fail(AppError::invalid_argument("unknown agent slug: " + slug));
    return to_json(*agent);
}

Result<Json> corpus_categories(AppState& state, const std::filesystem::path& resource_dir)
{
    auto corpus = TRY(ensure_corpus(state, resource_dir));
    // A category without agents is still listed, with count 0.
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
    // Starting from an array keeps the reply "[]" when there are no runbooks.
    Json list = Json::array();
    for (const auto& runbook : runbooks)
        list.push_back(to_json(runbook));
    return list;
}

} // namespace duzoza::corpus
