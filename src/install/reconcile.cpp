#include "install/reconcile.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "install/install.hpp"
#include "install/interrupted_commits.hpp"
#include "install/ledger.hpp"
#include "install/loadout.hpp"
#include "install/operations.hpp"
#include "install/projects.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/handles.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace duzoza::install {
namespace {

// Components of a path without empty and "." ones, for ordering unit
// folders the way path equality sees them.
std::vector<std::string> components(const std::filesystem::path& path)
{
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (!text.empty() && text != ".")
            out.push_back(text);
    }
    return out;
}

// Reads a file the way read_capped does (regular files only, the size
// judged on the open descriptor, never more than the cap) into a buffer
// that is reused from file to file, so comparing thousands of small files
// costs no allocation each. The answer views the buffer.
std::optional<std::string_view> read_installed(const char* path, std::string& buffer)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    UniqueFd file(fd);
    struct stat info { };
    if (::fstat(file.get(), &info) != 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > k_installed_file_cap || !S_ISREG(info.st_mode))
        return std::nullopt;

    // Room for one byte more than the size, so a file that grew after the
    // size test is noticed, up to one byte past the cap at most.
    const std::size_t limit = k_installed_file_cap + 1;
    if (buffer.size() < size + 1)
        buffer.resize(static_cast<std::size_t>(size + 1));
    std::size_t filled = 0;
    while (true) {
        if (filled == buffer.size()) {
            if (filled >= limit)
                break;
            const std::size_t grow = std::max<std::size_t>(4096, buffer.size() / 2);
            buffer.resize(std::min(filled + grow, limit));
        }
        const std::size_t room = std::min(buffer.size(), limit) - filled;
        const ssize_t count = ::read(file.get(), buffer.data() + filled, room);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
        if (filled >= limit)
            break;
    }
    if (filled > k_installed_file_cap)
        return std::nullopt;
    return std::string_view(buffer.data(), filled);
}

std::optional<std::string> file_hash(const std::string& path, std::string& buffer)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    const auto bytes = read_installed(path.c_str(), buffer);
    if (!bytes)
        return std::nullopt;
    return sha256_hex(*bytes);
}

// An install key that borrows its texts from rows that outlive it.
using KeyView = std::tuple<std::string_view, std::string_view, std::optional<std::string_view>>;

KeyView key_view(std::string_view slug, std::string_view tool, const std::optional<std::string>& project)
{
    return {slug, tool, project ? std::optional<std::string_view>(*project) : std::nullopt};
}

// A row the follow left as it was (operations.hpp) while neither its slug
// nor its file is in the catalog: its agent has gone, renamed and edited
// in one change, say, or with another catalog chosen.
bool left_catalog(const InstallRecord& row, CatalogLookup& lookup)
{
    if (lookup.corpus().agent(row.slug))
        return false;
    return !row.source_path || row.source_path->empty() || !lookup.by_file(*row.source_path);
}

InstalledAgent judge_row(const InstallRecord& row, CatalogLookup& lookup, std::string& buffer)
{
    const corpus::Corpus& corpus = lookup.corpus();
    InstalledAgent out;
    out.slug = row.slug;
    const Agent* agent = corpus.agent(row.slug);
    out.name = agent ? agent->name : row.slug;
    out.tool = row.tool;
    out.scope = row.scope;
    out.project_path = row.project_path;
    out.dest = row.dest;
    out.tracked = true;

    const std::optional<std::string> hash = file_hash(row.dest, buffer);
    const CorpusEntry* entry = index_row(corpus, row.slug);
    if (!hash) {
        out.state = InstallState::Removed;
    } else if (*hash != row.rendered_hash) {
        out.state = InstallState::Modified;
    } else if (left_catalog(row, lookup)) {
        out.state = InstallState::NotInCatalog;
    } else if (!entry || entry->source_hash == row.source_hash) {
        out.state = InstallState::Current;
    } else {
        out.state = InstallState::Outdated;
        out.update_kind = entry->body_hash == row.body_hash ? UpdateKind::Cosmetic : UpdateKind::Substantive;
    }
    return out;
}

struct ScanUnit {
    AgentUnitDir folder;
    std::optional<std::string> project_path;
};

// Clears what killed writes left in the tools' folders, once per data folder
// and process (later writes clear a folder themselves before they write into
// it): first, under the ledger lock, the commits that a kill cut short
// between the ledger's save and the renames are completed (a staged file
// that a row claims goes in place); then the folders a killed import made
// for projects the ledger does not name are cleared (clear_killed_imports);
// then every unit folder of every installable tool (for a folder unit, each
// agent's folder too) and the folder of every recorded file loses its stale
// temporary files that no row claims, and an agent's folder that held
// nothing else (a first install killed before its save) goes with them.
void sweep_tool_folders_once(AppState& state, const std::vector<std::string>& project_roots)
{
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(state.data_dir.native()).second)
            return;
    }
    auto guard = lock_ledger(state.data_dir);
    if (!guard)
        return;
    auto loaded = load_ledger(state.data_dir);
    if (!loaded)
        return;
    const std::vector<InstallRecord>& ledger = *loaded;
    const CompletedCommits completed = complete_interrupted_commits(state, ledger);
    std::set<std::string> kept;
    for (const auto& path : completed.kept)
        kept.insert(path.native());
    clear_killed_imports(state, ledger, kept);

    std::set<std::string> folders;
    std::set<std::string> agent_folders;
    for (const InstallRecord& row : ledger)
        folders.insert(std::filesystem::path(row.dest).parent_path().native());
    std::set<std::string> roots(project_roots.begin(), project_roots.end());
    for (const InstallRecord& row : ledger) {
        if (row.project_path)
            roots.insert(*row.project_path);
    }
    for (const std::string& id : registry::supported()) {
        auto base = tool_home(state, id);
        if (!base)
            continue;
        std::vector<AgentUnitDir> units = agent_units(id, *base, std::nullopt);
        for (const std::string& root : roots) {
            auto more = agent_units(id, *base, std::filesystem::path(root));
            units.insert(units.end(), more.begin(), more.end());
        }
        for (const AgentUnitDir& unit : units) {
            folders.insert(unit.dir.native());
            if (!unit.suffix.starts_with('/'))
                continue;
            for_each_entry(unit.dir, [&](const std::filesystem::directory_entry& entry) {
                folders.insert(entry.path().native());
                agent_folders.insert(entry.path().native());
                return true;
            });
        }
    }
    for (const std::string& folder : folders) {
        const std::size_t removed = sweep_stale_temp_files(folder, [&](std::string_view name) {
            return kept.contains((std::filesystem::path(folder) / name).native());
        });
        // rmdir takes only an empty folder: anything else in it keeps it.
        if (removed > 0 && agent_folders.contains(folder))
            ::rmdir(folder.c_str());
    }
}

} // namespace

std::vector<AgentUnitDir> agent_units(std::string_view tool_id, const std::filesystem::path& base,
                                      const std::optional<std::filesystem::path>& project)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->dest)
        return {};
    const std::vector<std::string>& templates = project ? tool->dest->project : tool->dest->user;
    const std::filesystem::path& root = project ? *project : base;

    std::vector<AgentUnitDir> units;
    for (const std::string& pattern : templates) {
        const std::size_t hole = pattern.find("{slug}");
        if (hole == std::string::npos)
            continue;
        units.push_back({root / pattern.substr(0, hole), pattern.substr(hole + 6)});
    }
    const auto before = [](const AgentUnitDir& a, const AgentUnitDir& b) {
        const auto left = components(a.dir);
        const auto right = components(b.dir);
        if (left != right)
            return left < right;
        return a.suffix < b.suffix;
    };
    std::ranges::sort(units, before);
    const auto equal = [&](const AgentUnitDir& a, const AgentUnitDir& b) { return !before(a, b) && !before(b, a); };
    units.erase(std::unique(units.begin(), units.end(), equal), units.end());
    return units;
}

namespace {

// One reconciliation: the ledger's keys and files, the rows reported so far,
// and what the scan of the tool folders adopts.
struct Reconciliation {
    Reconciliation(AppState& state_, const corpus::Corpus& corpus_)
        : state(state_), corpus(corpus_), lookup(corpus_) { }

    AppState& state;
    const corpus::Corpus& corpus;
    CatalogLookup lookup;
    std::vector<InstalledAgent> rows;
    // Keys borrow from the ledger as loaded, which lives until the end.
    std::set<KeyView> known;
    // The project folders to scan: the caller's and every ledger row's.
    std::set<std::string> roots;
    // Every file a ledger row records.
    std::set<std::string> files;
    std::vector<InstallRecord> adopted;
    std::set<InstallKey> adopted_keys;
    std::map<std::string, std::optional<std::string>, std::less<>> sources;
    // A render depends only on the source (read once per slug) and the
    // tool, so one agent found in many folders of a tool is rendered once.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> renders;
    std::string version;
    std::string buffer;
};

// One tool being scanned.
struct ScannedTool {
    const std::string& id;
    const std::filesystem::path& base;
    std::string prefix;
};

// Judges each ledger row, but the duplicates that are dropped, and notes its
// key, file and project folder.
void judge_ledger(Reconciliation& run, const std::vector<InstallRecord>& ledger, const std::vector<bool>& duplicates)
{
    for (std::size_t at = 0; at < ledger.size(); ++at) {
        const InstallRecord& row = ledger[at];
        if (duplicates[at])
            continue;
        run.rows.push_back(judge_row(row, run.lookup, run.buffer));
        run.known.insert(key_view(row.slug, row.tool, row.project_path));
        run.files.insert(comparable_path(std::filesystem::path(row.dest)));
        if (row.project_path)
            run.roots.insert(*row.project_path);
    }
}

// The folders of one tool to scan: its user folders, then those of each
// project folder.
std::vector<ScanUnit> scan_units(const registry::ToolMeta& tool, const ScannedTool& scanned,
                                 const std::set<std::string>& roots)
{
    std::vector<ScanUnit> units;
    // Where each folder leads, links resolved, and the folder, as written,
    // that reached it first: a folder reached again through a link (a
    // project folder that is a link to the home folder or to another
    // project) holds the files found there already. The roots come in their
    // normal form, so one folder written two ways is one root.
    std::map<std::string, std::string> reached;
    const auto first_to_reach = [&](const AgentUnitDir& folder, const std::optional<std::filesystem::path>& real) {
        if (!real)
            return true;
        const auto [first, inserted] =
            reached.try_emplace(comparable_path(*real) + '\n' + folder.suffix, comparable_path(folder.dir));
        return inserted || first->second == comparable_path(folder.dir);
    };
    if (tool.scope && tool.scope->user) {
        for (auto& folder : agent_units(scanned.id, scanned.base, std::nullopt)) {
            first_to_reach(folder, resolved_path(folder.dir));
            units.push_back({std::move(folder), std::nullopt});
        }
    }
    const std::size_t user_units = units.size();
    if (!tool.scope || !tool.scope->project)
        return units;
    for (const std::string& root : roots) {
        const auto real_root = resolved_path(root);
        for (auto& folder : agent_units(scanned.id, scanned.base, std::filesystem::path(root))) {
            // A project folder that holds the tool's user folder (the home
            // folder, where both have the same shape): its files are the
            // user's installs, found once already.
            const bool users = std::any_of(units.begin(), units.begin() + user_units, [&](const ScanUnit& user) {
                return user.folder.suffix == folder.suffix && same_path(user.folder.dir, folder.dir);
            });
            // A tool folder that a link leads out of the project holds no
            // install of the project's: none is ever written through it.
            const auto real = resolved_path(folder.dir);
            const bool leaves = real && real_root && !path_is_within(*real, *real_root);
            if (!users && !leaves && first_to_reach(folder, real))
                units.push_back({std::move(folder), root});
        }
    }
    return units;
}

// The catalog agent a found entry's stem names, by slug or else by its
// converted name (kept in `by_name`); none for an entry of no agent.
const Agent* agent_for_stem(const corpus::Corpus& corpus, std::string_view stem, std::optional<Agent>& by_name)
{
    if (const Agent* agent = corpus.agent(stem))
        return agent;
    by_name = corpus.get_by_conversion_slug(stem);
    return by_name ? &*by_name : nullptr;
}

// The agent file of a found entry: the entry itself, or for a folder unit
// the file inside it; none when a folder holds no such file (an emptied one,
// or a start killed before the file was written): reported, it would be a
// foreign install that no removal can ever clear.
std::optional<std::filesystem::path> found_file(const ScanUnit& unit, std::string_view name)
{
    std::filesystem::path file = unit.folder.dir / name;
    if (!unit.folder.suffix.starts_with('/'))
        return file;
    std::string_view inner = unit.folder.suffix;
    while (inner.starts_with('/'))
        inner.remove_prefix(1);
    file /= inner;
    struct stat status { };
    if (::stat(file.c_str(), &status) != 0)
        return std::nullopt;
    return file;
}

// Whether the found file holds exactly what an install would write. One
// agent is often found many times over (every project folder, Copilot's two
// folders): its source is read once and rendered once per tool.
bool found_matches_render(Reconciliation& run, const Agent& agent, const std::string& tool,
                          const std::filesystem::path& file, const std::optional<std::string>*& source)
{
    auto cached = run.sources.find(agent.slug);
    if (cached == run.sources.end()) {
        auto read = corpus::read_source(run.state, run.corpus, agent.slug);
        cached =
            run.sources.emplace(agent.slug, read ? std::optional<std::string>(std::move(*read)) : std::nullopt).first;
    }
    source = &cached->second;
    const auto bytes = read_installed(file.c_str(), run.buffer);
    if (!bytes || !cached->second)
        return false;
    auto made = run.renders.find({agent.slug, tool});
    if (made == run.renders.end()) {
        auto rendered = render::render_with_hash(agent, *cached->second, tool);
        made = run.renders
                   .emplace(std::pair(agent.slug, tool),
                            rendered ? std::optional<std::string>(std::move(rendered->text)) : std::nullopt)
                   .first;
    }
    // Equal bytes are exactly what equal SHA-256 hashes stand for, so the
    // found file is not hashed at all.
    return made->second && *bytes == *made->second;
}

// Reports one found file of a known agent, and adopts it when it matches
// the catalog and the index has its row.
void report_found(Reconciliation& run, const ScannedTool& scanned, const ScanUnit& unit, const Agent& agent,
                  const std::filesystem::path& file)
{
    const std::optional<std::string>* source = nullptr;
    const bool matches = found_matches_render(run, agent, scanned.id, file, source);

    InstalledAgent row;
    row.slug = agent.slug;
    row.name = agent.name;
    row.tool = scanned.id;
    row.scope = unit.project_path ? Scope::Project : Scope::User;
    row.project_path = unit.project_path;
    row.dest = path_text(file);
    if (!matches) {
        row.state = InstallState::Foreign;
        row.tracked = false;
        run.rows.push_back(std::move(row));
        return;
    }
    row.state = InstallState::Current;
    const CorpusEntry* entry = index_row(run.corpus, agent.slug);
    row.tracked = entry != nullptr;
    const InstallKey key{agent.slug, scanned.id, unit.project_path};
    if (entry && !run.adopted_keys.contains(key)) {
        auto record = track_agent_record(agent, **source, scanned.id, scanned.base, unit.project_path,
                                         entry->source_hash, entry->body_hash, run.version, rfc3339_utc_now());
        if (record) {
            // The candidate rule would record the first existing candidate,
            // which may be another file (Copilot's second folder, a
            // name-slug file next to a slug file); the next call would then
            // judge that file instead of the one that matched.
            record->dest = row.dest;
            if (const std::string_view file = run.lookup.source_file(agent.slug); !file.empty())
                record->source_path = std::string(file);
            run.adopted.push_back(std::move(*record));
            run.adopted_keys.insert(key);
        }
    }
    run.rows.push_back(std::move(row));
}

// Reads one folder of a tool and reports every file in it of a catalog
// agent that no ledger row records.
void scan_unit(Reconciliation& run, const ScannedTool& scanned, const ScanUnit& unit)
{
    // Read with readdir rather than a directory iterator: most entries are
    // files the ledger knows, and telling them apart needs only the name,
    // not a path object per entry.
    DirPtr listing(::opendir(unit.folder.dir.c_str()));
    if (!listing)
        return;
    const bool folder_unit = unit.folder.suffix.starts_with('/');
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(listing.get());
        if (!item)
            break; // the end, or an error that ends this unit
        const std::string_view name = item->d_name;
        if (name == "." || name == ".." || !is_valid_utf8(name))
            continue;
        std::string_view stem = name;
        if (!folder_unit) {
            if (name.size() <= unit.folder.suffix.size() || !name.ends_with(unit.folder.suffix))
                continue;
            stem.remove_suffix(unit.folder.suffix.size());
        }
        if (!scanned.prefix.empty() && stem.starts_with(scanned.prefix))
            stem.remove_prefix(scanned.prefix.size());

        std::optional<Agent> by_name;
        const Agent* agent = agent_for_stem(run.corpus, stem, by_name);
        if (!agent || run.known.contains(key_view(agent->slug, scanned.id, unit.project_path)))
            continue;
        const auto file = found_file(unit, name);
        // A file a ledger row records is that row's, judged above, whatever
        // key this folder would give it.
        if (!file || run.files.contains(comparable_path(*file)))
            continue;
        report_found(run, scanned, unit, *agent, *file);
    }
}

// Appends the adoptions to the ledger and drops the duplicate project rows.
// The scan ran without the ledger lock, so it may have taken a while and
// other commands may have saved meanwhile. Reload under the lock and append
// only adoptions whose key is still unknown, so no row another command saved
// is lost and no install is recorded twice.
Result<void> save_adoptions(Reconciliation& run, bool drop_duplicates)
{
    auto guard = TRY(lock_ledger(run.state.data_dir));
    auto current = TRY(load_ledger(run.state.data_dir));
    // The rows as the scan judged them: each with the slug of its agent.
    follow_catalog(run.lookup, current);
    if (drop_duplicates) {
        const std::vector<bool> now_duplicate = project_rows_duplicating_user_rows(current);
        std::vector<InstallRecord> kept;
        kept.reserve(current.size());
        for (std::size_t at = 0; at < current.size(); ++at) {
            if (!now_duplicate[at])
                kept.push_back(std::move(current[at]));
        }
        current = std::move(kept);
    }
    for (InstallRecord& record : run.adopted) {
        if (find_row(current, key_of(record)))
            continue;
        // One file is one row, whatever link it was found through.
        if (!check_no_other_row_reaches({std::filesystem::path(record.dest)}, current, key_of(record)))
            continue;
        // The file may have gone since the scan (another process removed
        // the agent): recording it now would bring back a removed row.
        const auto bytes = read_installed(record.dest.c_str(), run.buffer);
        if (!bytes || sha256_hex(*bytes) != record.rendered_hash)
            continue;
        current.push_back(std::move(record));
    }
    return save_ledger(run.state.data_dir, current);
}

// One row per key, the first one, except that a current row stands in for
// an earlier foreign one of the same key: the install was adopted from the
// current file, and reporting it as foreign would hide that.
std::vector<InstalledAgent> one_row_per_key(std::vector<InstalledAgent> rows)
{
    std::map<KeyView, std::size_t> chosen;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const InstalledAgent& row = rows[at];
        auto [slot, inserted] = chosen.try_emplace(key_view(row.slug, row.tool, row.project_path), at);
        if (!inserted && rows[slot->second].state == InstallState::Foreign && row.state == InstallState::Current)
            slot->second = at;
    }
    std::vector<bool> keep(rows.size(), false);
    for (const auto& [key, at] : chosen)
        keep[at] = true;
    std::vector<InstalledAgent> unique;
    unique.reserve(chosen.size());
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (keep[at])
            unique.push_back(std::move(rows[at]));
    }
    return unique;
}

} // namespace

Result<std::vector<InstalledAgent>> reconcile_with(AppState& state, const corpus::Corpus& corpus,
                                                   const std::vector<std::string>& project_roots,
                                                   const ReconcileOptions& options)
{
    // A relative root would be scanned wherever the process runs, and the
    // rows it adopted could never be removed (removal refuses a relative
    // project folder).
    // One folder is one root however it is written; the rows are judged
    // with their project folders in the same form (the file keeps its own
    // text: this copy is never saved).
    std::vector<std::string> roots;
    roots.reserve(project_roots.size());
    for (const std::string& root : project_roots) {
        TRY(check_project_path(root));
        roots.push_back(normal_project_path(root));
    }
    sweep_tool_folders_once(state, roots);
    auto ledger = TRY(load_ledger(state.data_dir));
    for (InstallRecord& row : ledger)
        row.project_path = normal_project_path(row.project_path);

    Reconciliation run(state, corpus);
    // Each row is judged as an install of the agent of its file, which a
    // change of the catalog may have given another slug; the rows keep
    // those slugs from here on.
    const bool followed = follow_catalog(run.lookup, ledger).changed;
    run.rows.reserve(ledger.size());
    run.roots.insert(roots.begin(), roots.end());
    run.version = corpus.meta().version;
    // Project rows that an earlier version adopted a second time for a user
    // install's own file (the home folder scanned as a project folder): one
    // install, not two. They are dropped from the ledger below.
    const std::vector<bool> duplicates = project_rows_duplicating_user_rows(ledger);
    const bool drop_duplicates = std::ranges::find(duplicates, true) != duplicates.end();
    judge_ledger(run, ledger, duplicates);

    for (const std::string& id : registry::supported()) {
        auto base = TRY(tool_home(state, id));
        const registry::ToolMeta* tool = registry::get(id);
        const ScannedTool scanned{id, base, tool->slug_prefix.value_or("")};
        for (const ScanUnit& unit : scan_units(*tool, scanned, run.roots))
            scan_unit(run, scanned, unit);
    }

    if (options.after_scan)
        options.after_scan();
    if (!run.adopted.empty() || drop_duplicates || followed)
        TRY(save_adoptions(run, drop_duplicates));
    return one_row_per_key(std::move(run.rows));
}

Result<std::vector<InstalledAgent>> reconcile_installs(AppState& state, const std::filesystem::path& resource_dir,
                                                       const std::vector<std::string>& project_roots)
{
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    return reconcile_with(state, *corpus, project_roots);
}

} // namespace duzoza::install
