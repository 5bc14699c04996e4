#include "install/loadout.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "install/install.hpp"
#include "install/ledger.hpp"
#include "install/operations.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

using json::Node;
using json::ReadResult;

constexpr json::Field<LoadoutEntry> entry_fields[] = {
    json::field<&LoadoutEntry::slug>("slug"),
    json::field<&LoadoutEntry::tool>("tool"),
    json::field<&LoadoutEntry::project_path>("projectPath", json::Optional),
    json::field<&LoadoutEntry::source_path>("sourcePath", json::Optional),
};

ReadResult<std::vector<LoadoutEntry>> read_entries(const Node& node)
{
    return json::read_list(
        node, [](const Node& item) { return json::read_record(item, entry_fields, "struct LoadoutEntry"); });
}

constexpr json::Field<Agentfile> agentfile_fields[] = {
    json::field<&Agentfile::agentfile>("agentfile"),
    json::field<&Agentfile::installs, read_entries>("installs"),
};

ReadResult<Agentfile> read_agentfile(const Node& node)
{
    return json::read_record(node, agentfile_fields, "struct Agentfile");
}

} // namespace

std::string agentfile_text(const Agentfile& file)
{
    Json installs = Json::array();
    for (const LoadoutEntry& entry : file.installs) {
        Json item = Json::object();
        item["slug"] = entry.slug;
        item["tool"] = entry.tool;
        item["projectPath"] = entry.project_path ? Json(*entry.project_path) : Json(nullptr);
        item["sourcePath"] = entry.source_path ? Json(*entry.source_path) : Json(nullptr);
        installs.push_back(std::move(item));
    }
    Json root = Json::object();
    root["agentfile"] = file.agentfile;
    root["installs"] = std::move(installs);
    return dump_pretty(root);
}

std::expected<Agentfile, std::string> parse_agentfile(std::string_view bytes)
{
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    auto file = read_agentfile(*node);
    if (!file)
        return std::unexpected(file.error().text());
    return std::move(*file);
}

Result<std::uint32_t> export_loadout(const std::filesystem::path& data_dir, const std::filesystem::path& path)
{
    auto ledger = TRY(load_ledger(data_dir));
    Agentfile file;
    for (const InstallRecord& row : ledger)
        file.installs.push_back({row.slug, row.tool, row.project_path, row.source_path});
    std::string text;
    try {
        text = agentfile_text(file);
    } catch (const std::exception& failure) {
        return fail(AppError::io(std::string("serialize Agentfile: ") + failure.what()));
    }
    TRY(atomic_write(path, text));
    return static_cast<std::uint32_t>(file.installs.size());
}

namespace {

std::optional<std::string> import_project_path(const std::optional<std::string>& given)
{
    if (!given)
        return std::string();
    // The file may come from another machine or another person: a relative
    // folder would land wherever the program runs, ".." could climb out of
    // any folder it names, and a missing folder would be created, chain and
    // all, wherever it says.
    if (!check_project_path(given))
        return std::nullopt;
    std::filesystem::path path(*given);
    if (std::ranges::any_of(path, [](const std::filesystem::path& part) { return part == ".."; }))
        return std::nullopt;
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    // "/srv/a/" and "/srv/a" are one project: the ledger keeps the form
    // without the trailing separators.
    std::string text = *given;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Whether a folder (which exists) lies in the home folder, links resolved
// on both sides; without a home folder nothing does.
bool within_home(const std::filesystem::path& folder)
{
    const std::filesystem::path home = home_dir();
    if (home.empty())
        return false;
    std::error_code error;
    const auto real_home = std::filesystem::canonical(home, error);
    if (error)
        return false;
    const auto real_folder = std::filesystem::canonical(folder, error);
    return !error && path_is_within(real_folder, real_home);
}

// The slug of the entry's agent in the catalog now, or none when the
// entry's file has left it.
std::optional<std::string> entry_slug(CatalogLookup& lookup, const LoadoutEntry& entry)
{
    if (!entry.source_path || entry.source_path->empty() || lookup.corpus().source_files.empty())
        return entry.slug;
    if (lookup.source_file(entry.slug) == *entry.source_path)
        return entry.slug;
    auto agent = lookup.by_file(*entry.source_path);
    if (!agent)
        agent = lookup.by_file_tail(*entry.source_path);
    if (!agent)
        return std::nullopt;
    return lookup.corpus().agents[*agent].slug;
}

} // namespace

Result<std::vector<InstallRecord>> import_loadout(AppState& state, const std::filesystem::path& resource_dir,
                                                  const std::filesystem::path& path, OutsideHome outside_home)
{
    auto bytes = TRY(read_capped(path, k_loadout_file_cap));
    auto file = parse_agentfile(bytes);
    if (!file)
        return fail(AppError::io("parse Agentfile: " + file.error()));

    // Each entry's project folder as it will be used (empty for a user
    // install), or none for an entry that is passed over.
    std::vector<std::optional<std::string>> projects;
    projects.reserve(file->installs.size());
    std::vector<std::string> outside;
    for (const LoadoutEntry& entry : file->installs) {
        auto project = import_project_path(entry.project_path);
        if (project && !project->empty() && !within_home(*project) &&
            std::ranges::find(outside, *project) == outside.end())
            outside.push_back(*project);
        projects.push_back(std::move(project));
    }
    if (!outside.empty() && outside_home != OutsideHome::Confirmed) {
        std::string folders;
        for (const std::string& folder : outside)
            folders += (folders.empty() ? "" : ", ") + decode_utf8_lossy(folder);
        return fail(AppError::io("loadout installs outside the home folder need confirmation: " + folders));
    }

    std::vector<InstallRecord> installed;
    installed.reserve(file->installs.size());

    // Without a catalog every entry fails, and failing entries are skipped.
    auto corpus = corpus::ensure_corpus(state, resource_dir);
    if (!corpus)
        return installed;
    CatalogLookup lookup(**corpus);

    // One load and one save for the whole import, under the ledger lock: a
    // load and a save per entry made a long import quadratic in its length.
    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    // The installed rows with the slugs of their agents, which the entries'
    // installs find their own rows by.
    follow_catalog(lookup, ledger);
    LedgerUndo undo;
    // Every entry's files wait for the one save: if it fails, no entry is
    // installed, as the answer then says.
    FileChanges changes;
    // One entry after the other; a failing entry costs only itself.
    for (std::size_t at = 0; at < file->installs.size(); ++at) {
        const LoadoutEntry& entry = file->installs[at];
        const std::optional<std::string>& project = projects[at];
        if (!project)
            continue;
        const std::optional<std::string> project_path =
            project->empty() ? std::nullopt : std::optional<std::string>(*project);
        const auto slug = entry_slug(lookup, entry);
        if (!slug)
            continue;
        auto agent = find_catalog_agent(state, lookup, *slug);
        if (!agent)
            continue;
        if (auto row = install_with_ledger(state, *agent, entry.tool, project_path, ledger, undo, changes))
            installed.push_back(std::move(*row));
    }
    TRY(save_with_changes(state.data_dir, std::move(ledger), std::move(undo), changes));
    return installed;
}

} // namespace duzoza::install
