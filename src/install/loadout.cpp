#include "install/loadout.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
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
static_assert(json::writes_every_field(entry_fields) && json::writes_every_field(agentfile_fields));

ReadResult<Agentfile> read_agentfile(const Node& node)
{
    return json::read_record(node, agentfile_fields, "struct Agentfile");
}

} // namespace

Json to_json(const LoadoutEntry& entry)
{
    return json::to_object(entry_fields, entry);
}

std::string agentfile_text(const Agentfile& file)
{
    return dump_pretty(json::to_object(agentfile_fields, file));
}

std::expected<Agentfile, std::string> parse_agentfile(std::string_view bytes)
{
    return json::read_document(bytes, read_agentfile);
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

// What an entry's project folder is to an import.
struct ImportFolder {
    enum class Kind {
        // A user install.
        User,
        // A folder that is there.
        Present,
        // A folder that does not exist (its parent chain may be missing too).
        Missing,
        // Passed over: relative, with "..", or not a folder.
        Refused,
    };
    Kind kind = Kind::Refused;
    // The folder as the ledger keeps it.
    std::string path;
};

ImportFolder import_project_path(const std::optional<std::string>& given)
{
    using Kind = ImportFolder::Kind;
    if (!given)
        return {Kind::User, {}};
    // The file may come from another machine or another person: a relative
    // folder would land wherever the program runs, and ".." could climb out
    // of any folder it names.
    if (!check_project_path(given))
        return {};
    std::filesystem::path path(*given);
    if (std::ranges::any_of(path, [](const std::filesystem::path& part) { return part == ".."; }))
        return {};
    // "/srv/a/" and "/srv/a" are one project: the ledger keeps the form
    // without the trailing separators.
    std::string text = *given;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? ImportFolder{Kind::Present, std::move(text)} : ImportFolder{};
    // Only a folder that is simply not there can be made; one below a file,
    // or behind a folder that cannot be searched, cannot.
    if (errno != ENOENT)
        return {};
    return {Kind::Missing, std::move(text)};
}

// Whether folders lie in the home folder, links resolved on both sides (of
// a missing folder, the part that exists); without a home folder nothing
// does. The home folder is resolved once for the whole import.
class HomeFolder {
public:
    HomeFolder()
    {
        if (const std::filesystem::path home = home_dir(); !home.empty())
            m_real = resolved_path(home);
    }
    bool holds(const std::filesystem::path& folder) const
    {
        if (!m_real)
            return false;
        const auto real_folder = resolved_path(folder);
        return real_folder && path_is_within(*real_folder, *m_real);
    }

private:
    std::optional<std::filesystem::path> m_real;
};

// Folders in the order first named, each once.
class FolderList {
public:
    void add(const std::string& folder)
    {
        if (m_seen.insert(folder).second)
            m_folders.push_back(folder);
    }
    bool empty() const
    {
        return m_folders.empty();
    }
    // As the refusals name them.
    std::string text() const
    {
        std::string text;
        for (const std::string& folder : m_folders)
            text += (text.empty() ? "" : ", ") + decode_utf8_lossy(folder);
        return text;
    }

private:
    std::vector<std::string> m_folders;
    std::set<std::string> m_seen;
};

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
                                                  const std::filesystem::path& path, OutsideHome outside_home,
                                                  MissingFolders missing)
{
    using Kind = ImportFolder::Kind;
    auto bytes = TRY(read_capped(path, k_loadout_file_cap));
    auto file = parse_agentfile(bytes);
    if (!file)
        return fail(AppError::io("parse Agentfile: " + file.error()));

    // Each entry's project folder as it will be used, each folder text
    // looked at once however many entries name it.
    std::vector<ImportFolder> projects;
    projects.reserve(file->installs.size());
    FolderList outside;
    FolderList absent;
    const HomeFolder home;
    std::map<std::optional<std::string>, ImportFolder> judged;
    for (const LoadoutEntry& entry : file->installs) {
        auto [known, first] = judged.try_emplace(entry.project_path);
        if (first) {
            known->second = import_project_path(entry.project_path);
            const ImportFolder& project = known->second;
            // A missing folder that is skipped is never made, wherever it is.
            const bool used =
                project.kind == Kind::Present || (project.kind == Kind::Missing && missing == MissingFolders::Created);
            if (used && !home.holds(project.path))
                outside.add(project.path);
            if (project.kind == Kind::Missing)
                absent.add(project.path);
        }
        projects.push_back(known->second);
    }
    // Asked first: the answer decides which folders are used, and so which
    // of them need the confirmation.
    if (!absent.empty() && missing == MissingFolders::Asked)
        return fail(AppError::io("loadout project folders do not exist: " + absent.text()));
    if (!outside.empty() && outside_home != OutsideHome::Confirmed)
        return fail(AppError::io("loadout installs outside the home folder need confirmation: " + outside.text()));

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
    // What every entry would otherwise find again, kept for the whole
    // import: each agent looked up once, the rows by the files they reach
    // (each folder resolved once), and the installs already made, so an
    // entry listed again is one install and one row of the answer.
    std::map<std::string, std::optional<CatalogAgent>, std::less<>> agents;
    ReachedFiles reached(ledger);
    std::set<InstallKey> done;
    // One entry after the other; a failing entry costs only itself.
    for (std::size_t at = 0; at < file->installs.size(); ++at) {
        const LoadoutEntry& entry = file->installs[at];
        const ImportFolder& project = projects[at];
        if (project.kind == Kind::Refused || (project.kind == Kind::Missing && missing != MissingFolders::Created))
            continue;
        const std::optional<std::string> project_path =
            project.kind == Kind::User ? std::nullopt : std::optional<std::string>(project.path);
        const auto slug = entry_slug(lookup, entry);
        if (!slug || !done.insert({*slug, entry.tool, project_path}).second)
            continue;
        auto [known, first] = agents.try_emplace(*slug);
        if (first) {
            if (auto agent = find_catalog_agent(state, lookup, *slug))
                known->second = std::move(*agent);
        }
        if (!known->second)
            continue;
        if (auto row = install_with_ledger(state, *known->second, entry.tool, project_path, ledger, undo, changes,
                                           nullptr, OtherInstalls::MakeRoom, &reached))
            installed.push_back(std::move(*row));
    }
    TRY(save_with_changes(state.data_dir, std::move(ledger), std::move(undo), changes));
    return installed;
}

} // namespace duzoza::install
