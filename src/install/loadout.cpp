#include "install/loadout.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "install/commit_record.hpp"
#include "install/install.hpp"
#include "install/ledger.hpp"
#include "install/operations.hpp"
#include "install/paths.hpp"
#include "install/reconcile.hpp"
#include "state/app_state.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/handles.hpp"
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
    // "/srv/a/" and "/srv/a" are one project: the ledger keeps the normal
    // form.
    std::string text = normal_project_path(*given);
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

namespace {

// A project folder an import is about to make, with the outermost folder it
// makes for it: the project folder itself, or the first missing one above.
struct MadeFolder {
    std::string project;
    std::string made;
    bool operator==(const MadeFolder&) const = default;
};

constexpr json::Field<MadeFolder> made_folder_fields[] = {
    json::field<&MadeFolder::project>("project"),
    json::field<&MadeFolder::made>("made"),
};
static_assert(json::writes_every_field(made_folder_fields));

std::filesystem::path made_folders_path(const std::filesystem::path& data_dir)
{
    return data_dir / "state" / "import-folders.json";
}

// The record as it stands. One that is missing or cannot be read holds
// nothing: it only ever serves to clear up.
std::vector<MadeFolder> read_made_folders(const std::filesystem::path& data_dir)
{
    auto bytes = read_capped(made_folders_path(data_dir), k_ledger_file_cap);
    if (!bytes)
        return {};
    auto folders = json::read_document(*bytes, [](const Node& node) {
        return json::read_list(
            node, [](const Node& item) { return json::read_record(item, made_folder_fields, "struct MadeFolder"); });
    });
    return folders ? std::move(*folders) : std::vector<MadeFolder>{};
}

// Writes the record; an empty one is no file.
Result<void> write_made_folders(const std::filesystem::path& data_dir, const std::vector<MadeFolder>& folders)
{
    const std::filesystem::path path = made_folders_path(data_dir);
    if (folders.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(AppError::io("remove " + path_text(path) + ": " + errno_text(errno)));
        return {};
    }
    Json list = Json::array();
    for (const MadeFolder& folder : folders)
        list.push_back(json::to_object(made_folder_fields, folder));
    return atomic_write(path, dump_pretty(list));
}

// The outermost folder that making `project` makes.
std::string outermost_missing(const std::string& project)
{
    std::filesystem::path made(project);
    while (made.has_relative_path()) {
        const std::filesystem::path parent = made.parent_path();
        struct stat status { };
        if (parent == made || ::stat(parent.c_str(), &status) == 0 || errno != ENOENT)
            break;
        made = parent;
    }
    return made.native();
}

// The folders one import makes, in the record from before the first is made
// until the import is over, whichever way it ends: by then they hold what
// its saved ledger records, or nothing of it. Declared before the import's
// FileChanges, so that it outlives them.
class MadeFoldersRecord {
public:
    MadeFoldersRecord(std::filesystem::path data_dir, std::vector<MadeFolder> ours)
        : m_data_dir(std::move(data_dir)), m_ours(std::move(ours))
    {
    }
    MadeFoldersRecord(const MadeFoldersRecord&) = delete;
    MadeFoldersRecord& operator=(const MadeFoldersRecord&) = delete;

    // Adds this import's folders to the record (a killed import's may be in
    // it still).
    Result<void> write()
    {
        if (m_ours.empty())
            return {};
        std::vector<MadeFolder> folders = read_made_folders(m_data_dir);
        for (const MadeFolder& folder : m_ours) {
            if (std::ranges::find(folders, folder) == folders.end())
                folders.push_back(folder);
        }
        TRY(write_made_folders(m_data_dir, folders));
        m_written = true;
        return {};
    }

    // Takes them out again. Should that fail, the next start finds folders
    // the ledger names, or ones emptied, and leaves them as they are.
    ~MadeFoldersRecord()
    {
        if (!m_written)
            return;
        std::vector<MadeFolder> folders = read_made_folders(m_data_dir);
        std::erase_if(folders,
                      [&](const MadeFolder& folder) { return std::ranges::find(m_ours, folder) != m_ours.end(); });
        (void)write_made_folders(m_data_dir, folders);
    }

private:
    std::filesystem::path m_data_dir;
    std::vector<MadeFolder> m_ours;
    bool m_written = false;
};

// Removes the regular files of ours directly in `folder`, but those in
// `kept`; a link is never followed.
void remove_staged_files(const std::filesystem::path& folder, const std::set<std::string>& kept)
{
    DirPtr listing(::opendir(folder.c_str()));
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!is_temp_name(entry->d_name) || kept.contains((folder / entry->d_name).native()))
            continue;
        struct stat status { };
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode))
            ::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
    }
}

// Removes `folder` and the folders above it up to `top`, itself included,
// as long as each is empty (rmdir takes nothing else) or not there (a kill
// may come between the making of two of them).
void remove_empty_folders(std::filesystem::path folder, const std::filesystem::path& top)
{
    if (!folder.has_filename())
        folder = folder.parent_path();
    while (path_is_within(folder, top)) {
        if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
            return;
        if (same_path(folder, top))
            return;
        folder = folder.parent_path();
    }
}

// Clears one folder a killed import made: the temporary files of ours in
// every tool's folders of the project (and in each agent's folder of the
// tools that keep one), then every folder of those that is empty now, up to
// the outermost one the import made.
void clear_made_folder(const MadeFolder& made, const std::set<std::string>& kept)
{
    const std::filesystem::path project(made.project);
    const std::filesystem::path top(made.made);
    // The record is a file: only a project folder below the folder made,
    // both as this program writes them, is cleared.
    if (!check_project_path(made.project) || !check_project_path(made.made) || has_parent_reference(project) ||
        has_parent_reference(top) || !path_is_within(project, top))
        return;
    for (const std::string& tool : registry::supported()) {
        for (const AgentUnitDir& unit : agent_units(tool, {}, project)) {
            // A folder that leads out of the project holds nothing of the
            // import's.
            if (!check_stays_in_project(unit.dir / "file", made.project))
                continue;
            if (unit.suffix.starts_with('/')) {
                for_each_entry(unit.dir, [&](const std::filesystem::directory_entry& entry) {
                    std::error_code error;
                    if (entry.symlink_status(error).type() == std::filesystem::file_type::directory) {
                        remove_staged_files(entry.path(), kept);
                        ::rmdir(entry.path().c_str());
                    }
                    return true;
                });
            }
            remove_staged_files(unit.dir, kept);
            remove_empty_folders(unit.dir, top);
        }
    }
    remove_empty_folders(project, top);
}

} // namespace

void clear_killed_imports(const AppState& state, const std::vector<InstallRecord>& ledger,
                          const std::set<std::string>& kept)
{
    const std::vector<MadeFolder> recorded = read_made_folders(state.data_dir);
    if (!recorded.empty()) {
        // A folder the ledger names is one whose import saved: its rows own
        // what is there (a commit cut short is completed by then).
        std::set<std::string> named;
        for (const InstallRecord& row : ledger) {
            if (row.project_path)
                named.insert(normal_project_path(*row.project_path));
        }
        for (const MadeFolder& made : recorded) {
            if (!named.contains(normal_project_path(made.project)))
                clear_made_folder(made, kept);
        }
    }
    (void)write_made_folders(state.data_dir, {});
}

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
    // The folders to make, recorded before the first is made: a kill before
    // the import is over leaves them to the next start to clear.
    std::vector<MadeFolder> to_make;
    if (missing == MissingFolders::Created) {
        std::set<std::string> seen;
        for (const ImportFolder& project : projects) {
            if (project.kind == Kind::Missing && seen.insert(project.path).second)
                to_make.push_back({project.path, outermost_missing(project.path)});
        }
    }
    MadeFoldersRecord made(state.data_dir, std::move(to_make));
    TRY(made.write());
    // Every entry's files wait for the one save: if it fails, no entry is
    // installed, as the answer then says.
    FileChanges changes({.record = commit_record_path(state.data_dir)});
    InstalledNames names;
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
        auto checked = CheckedProject::check(project_path);
        if (!checked)
            continue;
        auto plan = plan_install(state, *known->second, entry.tool, *checked);
        if (!plan)
            continue;
        if (auto done =
                install_with_ledger(state, *plan, ledger, undo, changes, OtherInstalls::MakeRoom, &names, &reached))
            installed.push_back(std::move(done->row));
    }
    TRY(save_with_changes(state.data_dir, std::move(ledger), std::move(undo), changes));
    return installed;
}

} // namespace duzoza::install
