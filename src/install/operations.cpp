#include "install/operations.hpp"

#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "state/app_state.hpp"

namespace duzoza::install {

Result<CatalogAgent> find_catalog_agent(AppState& state, const std::filesystem::path& resource_dir,
                                        std::string_view slug, IndexRow index_row)
{
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    const Agent* agent = corpus->agent(slug);
    if (!agent)
        return fail(not_in_catalog(slug));
    auto entry = corpus->entry(slug);
    if (!entry && index_row == IndexRow::Required)
        return fail(AppError::io("no corpus-index entry for " + std::string(slug)));
    auto source = TRY(corpus::read_source(state, *corpus, agent->slug));
    return CatalogAgent{
        .agent = *agent,
        .entry = entry.value_or(CorpusEntry{}),
        .source = std::move(source),
        .corpus_version = corpus->meta().version,
    };
}

Result<InstallRecord> do_install(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                                 std::string_view tool, const std::optional<std::string>& project_path,
                                 std::vector<std::filesystem::path>* backups_made)
{
    TRY(check_project_path(project_path));
    auto agent = TRY(find_catalog_agent(state, resource_dir, slug));
    return install_catalog_agent(state, agent, tool, project_path, backups_made);
}

Result<InstallRecord> do_track(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                               std::string_view tool, const std::optional<std::string>& project_path)
{
    TRY(check_project_path(project_path));
    auto agent = TRY(find_catalog_agent(state, resource_dir, slug));
    return track_catalog_agent(state, agent, tool, project_path);
}

Result<void> do_uninstall(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                          std::string_view tool, const std::optional<std::string>& project_path,
                          std::vector<std::filesystem::path>* backups_made)
{
    TRY(check_project_path(project_path));
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    // An agent that has left the catalog would otherwise stay installed for
    // good: its ledger rows still say where its files are.
    if (!corpus->agent(slug))
        return uninstall_orphan(state, slug, tool, project_path, set_file_aside, backups_made);
    auto agent = TRY(find_catalog_agent(state, resource_dir, slug, IndexRow::Optional));
    return uninstall_catalog_agent(state, agent, tool, project_path, set_file_aside, backups_made);
}

Result<AgentDiff> do_agent_diff(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                                std::string_view tool, const std::optional<std::string>& project_path)
{
    TRY(check_project_path(project_path));
    auto agent = TRY(find_catalog_agent(state, resource_dir, slug, IndexRow::Optional));
    return diff_catalog_agent(state, agent, tool, project_path);
}

} // namespace duzoza::install
