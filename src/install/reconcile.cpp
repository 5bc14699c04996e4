#include "install/reconcile.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>

#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "install/install.hpp"
#include "install/ledger.hpp"
#include "install/tools.hpp"
#include "registry/registry.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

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

bool status_readable(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::string> file_hash(const std::filesystem::path& path)
{
    if (!status_readable(path))
        return std::nullopt;
    auto bytes = read_capped(path, k_installed_file_cap);
    if (!bytes)
        return std::nullopt;
    return sha256_hex(*bytes);
}

struct ScanUnit {
    AgentUnitDir folder;
    std::optional<std::string> project_path;
};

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

bool bytes_match_render(const Agent& agent, std::string_view source, std::string_view tool, std::string_view bytes)
{
    // Equal bytes are exactly what equal SHA-256 hashes stand for; comparing
    // the bytes spares hashing every found file a second time.
    auto rendered = render::render_with_hash(agent, source, tool);
    return rendered && bytes == rendered->text;
}

InstalledAgent judge_ledger_row(const InstallRecord& row, const corpus::Corpus& corpus)
{
    InstalledAgent out;
    out.slug = row.slug;
    const Agent* agent = corpus.agent(row.slug);
    out.name = agent ? agent->name : row.slug;
    out.tool = row.tool;
    out.scope = row.scope;
    out.project_path = row.project_path;
    out.dest = row.dest;
    out.tracked = true;

    const std::optional<std::string> hash = file_hash(row.dest);
    const std::optional<CorpusEntry> entry = corpus.entry(row.slug);
    if (!hash) {
        out.state = InstallState::Removed;
    } else if (*hash != row.rendered_hash) {
        out.state = InstallState::Modified;
    } else if (!entry || entry->source_hash == row.source_hash) {
        out.state = InstallState::Current;
    } else {
        out.state = InstallState::Outdated;
        out.update_kind = entry->body_hash == row.body_hash ? UpdateKind::Cosmetic : UpdateKind::Substantive;
    }
    return out;
}

Result<std::vector<InstalledAgent>> reconcile_with(AppState& state, const corpus::Corpus& corpus,
                                                   const std::vector<std::string>& project_roots,
                                                   const std::function<void()>& after_scan)
{
    auto ledger = load_ledger(state.data_dir);
    if (!ledger)
        return fail(ledger.error());

    std::vector<InstalledAgent> rows;
    std::set<InstallKey> known;
    std::set<std::string> roots(project_roots.begin(), project_roots.end());
    for (const InstallRecord& row : *ledger) {
        rows.push_back(judge_ledger_row(row, corpus));
        known.insert(key_of(row));
        if (row.project_path)
            roots.insert(*row.project_path);
    }

    std::vector<InstallRecord> adopted;
    std::set<InstallKey> adopted_keys;
    std::map<std::string, std::optional<std::string>, std::less<>> sources;
    const std::string version = corpus.meta().version;

    for (const std::string& id : registry::supported()) {
        auto base = tool_home(state, id);
        if (!base)
            return fail(base.error());
        const registry::ToolMeta* tool = registry::get(id);
        const std::string prefix = tool->slug_prefix.value_or("");

        std::vector<ScanUnit> units;
        if (tool->scope && tool->scope->user) {
            for (auto& folder : agent_units(id, *base, std::nullopt))
                units.push_back({std::move(folder), std::nullopt});
        }
        if (tool->scope && tool->scope->project) {
            for (const std::string& root : roots) {
                for (auto& folder : agent_units(id, *base, std::filesystem::path(root)))
                    units.push_back({std::move(folder), root});
            }
        }

        for (const ScanUnit& unit : units) {
            std::error_code error;
            std::filesystem::directory_iterator listing(unit.folder.dir, error);
            if (error)
                continue;
            const bool folder_unit = unit.folder.suffix.starts_with('/');
            for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
                if (error)
                    break;
                const std::string name = listing->path().filename().string();
                if (!is_valid_utf8(name))
                    continue;
                std::string_view stem = name;
                if (!folder_unit) {
                    if (name.size() <= unit.folder.suffix.size() || !name.ends_with(unit.folder.suffix))
                        continue;
                    stem.remove_suffix(unit.folder.suffix.size());
                }
                if (!prefix.empty() && stem.starts_with(prefix))
                    stem.remove_prefix(prefix.size());

                // Most entries are files the ledger knows already; they are
                // told apart without copying the agent or building paths.
                std::optional<Agent> by_name;
                const Agent* agent = corpus.agent(stem);
                if (!agent) {
                    by_name = corpus.get_by_conversion_slug(stem);
                    if (!by_name)
                        continue;
                    agent = &*by_name;
                }

                const InstallKey key{agent->slug, id, unit.project_path};
                if (known.contains(key))
                    continue;

                std::filesystem::path file = unit.folder.dir / name;
                if (folder_unit) {
                    std::string_view inner = unit.folder.suffix;
                    while (inner.starts_with('/'))
                        inner.remove_prefix(1);
                    file /= inner;
                }

                // One agent is often found many times over (every project
                // folder, Copilot's two folders); its source is read once.
                auto cached = sources.find(agent->slug);
                if (cached == sources.end()) {
                    auto read = corpus::read_source(state, agent->category, agent->slug);
                    cached = sources.emplace(agent->slug, read ? std::optional<std::string>(std::move(*read))
                                                               : std::nullopt).first;
                }
                const std::optional<std::string>& source = cached->second;
                auto bytes = read_capped(file, k_installed_file_cap);

                InstalledAgent row;
                row.slug = agent->slug;
                row.name = agent->name;
                row.tool = id;
                row.scope = unit.project_path ? Scope::Project : Scope::User;
                row.project_path = unit.project_path;
                row.dest = path_text(file);
                if (!bytes || !source || !bytes_match_render(*agent, *source, id, *bytes)) {
                    row.state = InstallState::Foreign;
                    row.tracked = false;
                } else {
                    row.state = InstallState::Current;
                    const std::optional<CorpusEntry> entry = corpus.entry(agent->slug);
                    row.tracked = entry.has_value();
                    if (entry && !adopted_keys.contains(key)) {
                        auto record = track_agent_record(*agent, *source, id, *base, unit.project_path,
                                                         entry->source_hash, entry->body_hash, version, now_iso());
                        if (record) {
                            // The candidate rule would record the first
                            // existing candidate, which may be another file
                            // (Copilot's second folder, a name-slug file next
                            // to a slug file); the next call would then judge
                            // that file instead of the one that matched.
                            record->dest = row.dest;
                            adopted.push_back(std::move(*record));
                            adopted_keys.insert(key);
                        }
                    }
                }
                rows.push_back(std::move(row));
            }
        }
    }

    if (after_scan)
        after_scan();
    if (!adopted.empty()) {
        // The scan ran without the ledger lock, so it may have taken a while
        // and other commands may have saved meanwhile. Reload under the lock
        // and append only adoptions whose key is still unknown, so no row
        // another command saved is lost and no install is recorded twice.
        auto guard = lock_ledger();
        auto current = load_ledger(state.data_dir);
        if (!current)
            return fail(current.error());
        for (InstallRecord& record : adopted) {
            if (!find_row(*current, key_of(record)))
                current->push_back(std::move(record));
        }
        if (auto saved = save_ledger(state.data_dir, *current); !saved)
            return fail(saved.error());
    }

    // One row per key, the first one, except that a current row stands in
    // for an earlier foreign one of the same key: the install was adopted
    // from the current file, and reporting it as foreign would hide that.
    std::map<InstallKey, std::size_t> chosen;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const InstalledAgent& row = rows[at];
        auto [slot, inserted] = chosen.try_emplace(InstallKey{row.slug, row.tool, row.project_path}, at);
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

Result<std::vector<InstalledAgent>> reconcile_installs(AppState& state, const std::filesystem::path& resource_dir,
                                                       const std::vector<std::string>& project_roots)
{
    auto corpus = corpus::ensure_corpus(state, resource_dir);
    if (!corpus)
        return fail(corpus.error());
    return reconcile_with(state, **corpus, project_roots);
}

} // namespace duzoza::install
