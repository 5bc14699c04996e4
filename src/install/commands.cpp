/*
 * Turns calls on tools, installs, backups, projects and loadouts into JSON replies. The public
 * functions hand their arguments to an operation and shape its result, with to_json where the
 * result maps directly and by hand where a reply joins several values or has none to give. Where
 * TRY wraps the operation, an error leaves at once and no partial reply is built. Install and
 * update share one helper, and the replies that report copied files share another, so those keep
 * one shape. Nothing is kept here between calls: lasting data is reached through the AppState and
 * the folders passed in.
 */
#include "install/commands.hpp"

#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "install/backups.hpp"
#include "install/install.hpp"
#include "install/loadout.hpp"
#include "install/operations.hpp"
#include "install/projects.hpp"
#include "install/reconcile.hpp"
#include "install/tools.hpp"
#include "install/uninstall.hpp"
#include "records/records.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"

namespace duzoza::install {
namespace {

// Where the files a command replaced or removed were copied to, so the user
// can be shown their own version: the reply's last key.
void add_backups(Json& reply, const std::vector<std::filesystem::path>& backups)
{
    // Built as an array from the start, because a default Json is null: with no copies made the
    // reply holds [] and a reader can loop over it without a null check.
    Json made = Json::array();
    for (const auto& path : backups)
        made.push_back(path_text(path));
    reply["backups"] = std::move(made);
}

// An install or an update, answered with its row and the backups it made.
Result<Json> written_reply(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                           const std::string& tool, const std::optional<std::string>& project_path,
                           InstallIntent intent)
{
    // A failure returns here, so a reply with a row means the operation succeeded. Copies made
    // before a failure are not reported by this path.
    auto done = TRY(do_install(state, resource_dir, slug, tool, project_path, intent));
    Json reply = to_json(done.row);
    add_backups(reply, done.backups);
    return reply;
}

} // namespace

namespace {

// The agents each tool cannot take (see ToolInfo::refusals).
void add_refusals(std::vector<ToolInfo>& rows, const corpus::Corpus& corpus)
{
    for (ToolInfo& info : rows) {
        // Counted by index because the agent and its body are fetched separately:
        // corpus.agents[at] and corpus.body(at) must name the same agent.
        for (std::size_t at = 0; at < corpus.agents.size(); ++at) {
            const Agent& agent = corpus.agents[at];
            if (auto reason = render::install_refusal(agent, corpus.body(at), info.tool))
                info.refusals.emplace(agent.slug, std::move(*reason));
        }
    }
}

// The agents each tool would take for one another (see ToolInfo::namesakes).
void add_namesakes(std::vector<ToolInfo>& rows, const corpus::Corpus& corpus)
{
    // Built once and reused for every tool, since namesakes depend on the catalog alone; only the
    // id comparison below depends on the tool.
    CatalogLookup lookup(corpus);
    for (ToolInfo& info : rows) {
        for (std::size_t at = 0; at < corpus.agents.size(); ++at) {
            const Agent& agent = corpus.agents[at];
            const auto id = agent_id_in_tool(info.tool, agent.slug, agent.name);
            // Without an id in this tool there is nothing to clash with. The check also keeps the
            // comparison below honest, as two empty optionals would compare equal and report a
            // clash between agents that have no id.
            if (!id)
                continue;
            std::vector<std::string> others;
            for (const Namesake& other : lookup.namesakes(at)) {
                // Being namesakes in the catalog is not enough; the ids in this tool must match
                // too. If A has namesakes B and C, and the tool gives A and B the id "x" but C the
                // id "y", A's entry lists B only.
                if (agent_id_in_tool(info.tool, other.slug, other.name) == id)
                    others.push_back(other.slug);
            }
            // An agent without a clash gets no entry, so a missing slug means no namesakes were
            // found, not an empty list.
            if (!others.empty())
                info.namesakes.emplace(agent.slug, std::move(others));
        }
    }
}

} // namespace

Result<Json> tools_list(AppState& state, const std::filesystem::path& resource_dir)
{
    // Deliberately not wrapped in TRY: the tools are still listed when the catalog cannot be had.
    // Refusals and namesakes are then not filled in, so their absence does not prove that a tool
    // takes every agent.
    auto corpus = corpus::ensure_corpus(state, resource_dir);
    auto rows = TRY(list_tools(state));
    if (corpus) {
        add_refusals(rows, **corpus);
        add_namesakes(rows, **corpus);
    }
    return to_json(rows);
}

Result<Json> tool_versions(AppState& state)
{
    ProbeOptions options;
    options.memory = state.data_dir / "state" / std::string(k_tool_versions_file);
    return to_json(probe_versions(options));
}

Result<Json> tool_folder_create(AppState& state, const std::string& tool)
{
    // The reply is the folder's path as a bare JSON string, not an object.
    auto folder = TRY(create_user_agents_folder(state, tool));
    return Json(path_text(folder));
}

Result<Json> install_agent(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                           const std::string& tool, const std::optional<std::string>& project_path)
{
    return written_reply(state, resource_dir, slug, tool, project_path, InstallIntent::Install);
}

Result<Json> update_agent(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                          const std::string& tool, const std::optional<std::string>& project_path)
{
    return written_reply(state, resource_dir, slug, tool, project_path, InstallIntent::Update);
}

Result<Json> track_agent(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                         const std::string& tool, const std::optional<std::string>& project_path)
{
    auto row = TRY(do_track(state, resource_dir, slug, tool, project_path));
    return to_json(row);
}

Result<Json> installs_reconcile(AppState& state, const std::filesystem::path& resource_dir,
                                const std::vector<std::string>& project_roots)
{
    auto rows = TRY(reconcile_installs(state, resource_dir, project_roots));
    // Every install's texts move into the reply rather than being copied.
    Json reply = Json::array();
    // Reaches the array inside the Json so that its space can be reserved up front. get_ref throws
    // on a type mismatch, so reply must already be an array here.
    auto& items = reply.get_ref<Json::array_t&>();
    items.reserve(rows.size());
    for (InstalledAgent& row : rows)
        items.push_back(to_json(std::move(row)));
    return reply;
}

Result<Json> uninstall_agent(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                             const std::string& tool, const std::optional<std::string>& project_path)
{
    const Removed done = TRY(do_uninstall(state, resource_dir, slug, tool, project_path));
    Json reply = Json::object();
    add_backups(reply, done.backups);
    return reply;
}

Result<Json> agent_diff(AppState& state, const std::filesystem::path& resource_dir, const std::string& slug,
                        const std::string& tool, const std::optional<std::string>& project_path)
{
    auto diff = TRY(do_agent_diff(state, resource_dir, slug, tool, project_path));
    return to_json(diff);
}

Result<Json> backup_restore(AppState& state, const std::filesystem::path& resource_dir, const std::string& backup_path,
                            const std::string& slug, const std::string& tool,
                            const std::optional<std::string>& project_path, bool confirm_changed)
{
    // The project path is normalised before the request is built, because restore_backup compares
    // it for exact equality with the one in the copy's origin; another spelling of the same folder
    // would not match.
    const RestoreRequest request{
        .backup_path = backup_path,
        .slug = slug,
        .tool = tool,
        .project_path = normal_project_path(project_path),
        .changed = confirm_changed ? ChangedDest::Confirmed : ChangedDest::Refused,
    };
    // The lookup is passed as a function so that restore_backup decides when to run it, which is
    // before it takes the ledger lock. It captures by reference, which holds because it is called
    // before restore_backup returns. With the index row optional, an agent absent from the index
    // can still be restored, but is not newly recorded.
    auto outcome = TRY(restore_backup(
        state, request, [&] { return find_catalog_agent(state, resource_dir, request.slug, IndexRow::Optional); }));
    Json reply = Json::object();
    // A changed destination without confirmation is a normal reply, not an error: restored is
    // false, destChanged true and backups empty, and the caller can repeat the call with
    // confirm_changed set. In that case tracked keeps its default of false even if a row exists,
    // so read it only when restored is true.
    reply["restored"] = outcome.restored;
    reply["dest"] = path_text(outcome.dest);
    reply["destChanged"] = outcome.dest_changed;
    reply["tracked"] = outcome.tracked;
    add_backups(reply, outcome.backups);
    return reply;
}

Result<Json> projects_list(AppState& state, const std::vector<std::string>& project_roots)
{
    auto projects = TRY(list_projects(state.data_dir, project_roots));
    return to_json(projects);
}

Result<Json> project_forget(AppState& state, const std::string& project_path)
{
    // Normalised as for a restore, so that different spellings of one folder can lead to the same
    // project. Success has nothing to report and answers null.
    TRY(forget_project(state.data_dir, normal_project_path(project_path)));
    return Json(nullptr);
}

Result<Json> installs_for_agent(AppState& state, const std::string& slug)
{
    auto rows = TRY(rows_for_agent(state.data_dir, slug));
    return to_json(rows);
}

Result<Json> loadout_export(AppState& state, const std::string& path)
{
    auto count = TRY(export_loadout(state.data_dir, path));
    return Json(count);
}

Result<Json> loadout_import(AppState& state, const std::filesystem::path& resource_dir, const std::string& path,
                            OutsideHome outside_home, MissingFolders missing)
{
    auto rows = TRY(import_loadout(state, resource_dir, path, outside_home, missing));
    return to_json(rows);
}

Result<Json> reveal_path(const std::string& path)
{
    TRY(open_in_desktop(path));
    return Json(nullptr);
}

} // namespace duzoza::install
