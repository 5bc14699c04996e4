#include "install/operations.hpp"

#include <algorithm>
#include <set>

#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "install/paths.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

std::size_t index_of(const corpus::Corpus& corpus, const Agent* agent)
{
    return static_cast<std::size_t>(agent - corpus.agents.data());
}

} // namespace

const CorpusEntry* index_row(const corpus::Corpus& corpus, std::string_view slug)
{
    const auto found = corpus.index.find(slug);
    return found == corpus.index.end() ? nullptr : &found->second;
}

std::string_view CatalogLookup::source_file(std::string_view slug) const
{
    const Agent* agent = m_corpus.agent(slug);
    return agent ? m_corpus.source_file(index_of(m_corpus, agent)) : std::string_view();
}

std::optional<std::size_t> CatalogLookup::by_file(std::string_view file)
{
    if (!m_files_made) {
        for (std::size_t at = 0; at < m_corpus.source_files.size(); ++at)
            m_files.try_emplace(m_corpus.source_files[at], at);
        m_files_made = true;
    }
    const auto found = m_files.find(file);
    if (found == m_files.end())
        return std::nullopt;
    return found->second;
}

const std::vector<std::size_t>& CatalogLookup::by_hash(std::string_view hash)
{
    if (!m_hashes_made) {
        for (std::size_t at = 0; at < m_corpus.agents.size(); ++at) {
            if (const CorpusEntry* entry = index_row(m_corpus, m_corpus.agents[at].slug))
                m_hashes[entry->source_hash].push_back(at);
        }
        m_hashes_made = true;
    }
    static const std::vector<std::size_t> none;
    const auto found = m_hashes.find(hash);
    return found == m_hashes.end() ? none : found->second;
}

std::optional<std::size_t> CatalogLookup::by_file_tail(std::string_view file)
{
    const std::vector<std::string_view> wanted = path_parts(file);
    std::optional<std::size_t> match;
    for (std::size_t at = 0; at < m_corpus.source_files.size(); ++at) {
        const std::vector<std::string_view> parts = path_parts(m_corpus.source_files[at]);
        const std::size_t shorter = std::min(parts.size(), wanted.size());
        if (shorter < 2 || parts.size() == wanted.size())
            continue;
        if (!std::equal(parts.end() - static_cast<std::ptrdiff_t>(shorter), parts.end(),
                        wanted.end() - static_cast<std::ptrdiff_t>(shorter)))
            continue;
        if (match)
            return std::nullopt;
        match = at;
    }
    return match;
}

std::vector<Namesake> CatalogLookup::namesakes(std::size_t agent)
{
    const std::vector<Agent>& agents = m_corpus.agents;
    if (!m_names_made) {
        m_agent_name_slugs.reserve(agents.size());
        for (std::size_t at = 0; at < agents.size(); ++at) {
            m_agent_name_slugs.push_back(slugify(agents[at].name));
            if (!m_agent_name_slugs.back().empty())
                m_name_slugs[m_agent_name_slugs.back()].push_back(at);
        }
        m_names_made = true;
    }
    std::vector<Namesake> out;
    const Agent& self = agents[agent];
    const std::string& slug = m_agent_name_slugs[agent];
    if (!slug.empty()) {
        for (std::size_t other : m_name_slugs[slug]) {
            if (other != agent)
                out.push_back({agents[other].slug, agents[other].name});
        }
        return out;
    }
    // A name without ASCII letters or digits has no slug: only the same
    // name is the same.
    if (trim_white_space(self.name).empty())
        return out;
    for (std::size_t other = 0; other < agents.size(); ++other) {
        if (other != agent && agents[other].name == self.name)
            out.push_back({agents[other].slug, agents[other].name});
    }
    return out;
}

std::string left_catalog_slug(std::string_view source_path)
{
    if (source_path.find('/') != std::string_view::npos)
        return std::string(source_path);
    return "./" + std::string(source_path);
}

namespace {

// The agent whose source is the row's very source: the slug's own agent
// when it is one of them, else the first in build order.
std::optional<std::size_t> by_content(CatalogLookup& lookup, const InstallRecord& row, std::optional<std::size_t> own)
{
    if (row.source_hash.empty())
        return std::nullopt;
    const std::vector<std::size_t>& same = lookup.by_hash(row.source_hash);
    if (same.empty())
        return std::nullopt;
    if (own && std::ranges::find(same, *own) != same.end())
        return own;
    return same.front();
}

struct RowChange {
    std::size_t at;
    std::string slug;
    std::string source_path;
    bool gone = false;
};

// Where a row's agent is now, or none when the row stays as it is.
std::optional<RowChange> follow_row(CatalogLookup& lookup, const InstallRecord& row, std::size_t at)
{
    const corpus::Corpus& corpus = lookup.corpus();
    const Agent* own_agent = corpus.agent(row.slug);
    const std::optional<std::size_t> own =
        own_agent ? std::optional<std::size_t>(index_of(corpus, own_agent)) : std::nullopt;
    const std::string_view own_file = own ? corpus.source_file(*own) : std::string_view();
    const auto to = [&](std::size_t agent) {
        return RowChange{at, corpus.agents[agent].slug, std::string(corpus.source_file(agent))};
    };

    if (row.source_path && !row.source_path->empty()) {
        const std::string& file = *row.source_path;
        if (own && own_file == file)
            return std::nullopt;
        if (auto moved = lookup.by_file(file))
            return to(*moved);
        if (auto same = by_content(lookup, row, own))
            return to(*same);
        if (auto tail = lookup.by_file_tail(file))
            return to(*tail);
        // The file has left the catalog. While its slug names nothing, the
        // row is an install of an agent the catalog no longer has, as it
        // always was; once another agent has the slug, the row must not be
        // taken for that one.
        if (!own)
            return std::nullopt;
        return RowChange{at, left_catalog_slug(file), file, true};
    }

    // Written before the file was recorded: the slug was all there was.
    if (own) {
        const CorpusEntry* entry = index_row(corpus, row.slug);
        if (entry && entry->source_hash == row.source_hash) {
            if (own_file.empty())
                return std::nullopt;
            return RowChange{at, row.slug, std::string(own_file)};
        }
        // The slug's agent differs from what was installed; another agent
        // whose source is exactly that is where the install's agent went.
        if (row.source_hash.empty())
            return std::nullopt;
        for (std::size_t other : lookup.by_hash(row.source_hash)) {
            if (other != *own)
                return to(other);
        }
        return std::nullopt;
    }
    if (auto same = by_content(lookup, row, std::nullopt))
        return to(*same);
    return std::nullopt;
}

} // namespace

FollowOutcome follow_catalog(CatalogLookup& lookup, std::vector<InstallRecord>& rows)
{
    FollowOutcome outcome;
    if (lookup.corpus().source_files.empty())
        return outcome;
    std::vector<RowChange> changes;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (auto change = follow_row(lookup, rows[at], at))
            changes.push_back(std::move(*change));
    }
    if (changes.empty())
        return outcome;

    // A row never takes a key another row holds once all have moved: such a
    // change is dropped, which may free a key another change wanted and
    // lose it theirs in turn, so the test runs until nothing is dropped.
    const auto key_with = [&](std::size_t at, const std::string& slug) {
        return InstallKey{slug, rows[at].tool, normal_project_path(rows[at].project_path)};
    };
    while (true) {
        std::vector<std::string> slugs;
        slugs.reserve(rows.size());
        for (const InstallRecord& row : rows)
            slugs.push_back(row.slug);
        for (const RowChange& change : changes)
            slugs[change.at] = change.slug;
        std::map<InstallKey, std::size_t> counts;
        for (std::size_t at = 0; at < rows.size(); ++at)
            ++counts[key_with(at, slugs[at])];
        const std::size_t before = changes.size();
        std::erase_if(changes, [&](const RowChange& change) {
            return change.slug != rows[change.at].slug && counts[key_with(change.at, change.slug)] > 1;
        });
        if (changes.size() == before)
            break;
    }

    for (RowChange& change : changes) {
        InstallRecord& row = rows[change.at];
        if (change.slug != row.slug) {
            outcome.moved.push_back({key_of(row), change.slug, change.source_path, change.gone});
            row.slug = std::move(change.slug);
            outcome.changed = true;
        }
        if (row.source_path != change.source_path) {
            row.source_path = std::move(change.source_path);
            outcome.changed = true;
        }
    }
    return outcome;
}

Result<FollowOutcome> follow_ledger(AppState& state, CatalogLookup& lookup)
{
    {
        // Most of the time nothing follows: then no lock is taken and
        // nothing is written.
        auto rows = TRY(load_ledger(state.data_dir));
        FollowOutcome probe = follow_catalog(lookup, rows);
        if (!probe.changed)
            return probe;
    }
    auto guard = TRY(lock_ledger(state.data_dir));
    auto rows = TRY(load_ledger(state.data_dir));
    FollowOutcome outcome = follow_catalog(lookup, rows);
    if (outcome.changed)
        TRY(save_ledger(state.data_dir, std::move(rows)));
    return outcome;
}

Result<CatalogAgent> find_catalog_agent(AppState& state, CatalogLookup& lookup, std::string_view slug,
                                        IndexRow index_row)
{
    const corpus::Corpus& corpus = lookup.corpus();
    const Agent* agent = corpus.agent(slug);
    if (!agent)
        return fail(not_in_catalog(slug));
    auto entry = corpus.entry(slug);
    if (!entry && index_row == IndexRow::Required)
        return fail(AppError::io("no corpus-index entry for " + std::string(slug)));
    auto source = TRY(corpus::read_source(state, corpus, agent->slug));
    const std::size_t at = index_of(corpus, agent);
    return CatalogAgent{
        .agent = *agent,
        .entry = entry.value_or(CorpusEntry{}),
        .source = std::move(source),
        .corpus_version = corpus.meta().version,
        .source_file = std::string(corpus.source_file(at)),
        .namesakes = lookup.namesakes(at),
        .catalog = &corpus,
    };
}

Result<CatalogAgent> find_catalog_agent(AppState& state, const std::filesystem::path& resource_dir,
                                        std::string_view slug, IndexRow index_row)
{
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    CatalogLookup lookup(*corpus);
    return find_catalog_agent(state, lookup, slug, index_row);
}

namespace {

// An update of a key whose row was just followed to another agent would
// install the agent that has the slug now, which is not the one installed.
Result<void> refuse_update_of_followed(const FollowOutcome& followed, const InstallKey& key)
{
    for (const FollowedRow& row : followed.moved) {
        if (!(row.from == key))
            continue;
        const std::string head = "cannot update agent '" + decode_utf8_lossy(key.slug) + "' for " +
                                 render::label(key.tool) + ": the agent installed as '" + decode_utf8_lossy(key.slug) +
                                 "' ";
        const std::string tail = ", and '" + decode_utf8_lossy(key.slug) + "' names another agent now";
        if (row.gone)
            return fail(AppError::invalid_argument(head + "came from " + decode_utf8_lossy(row.source_path) +
                                                   ", which the catalog no longer has" + tail));
        return fail(AppError::invalid_argument(head + "is '" + decode_utf8_lossy(row.slug) + "' now (" +
                                               decode_utf8_lossy(row.source_path) + ")" + tail));
    }
    return {};
}

// not_in_catalog for an install or update of `key`, saying where the
// install went when a row of the tool and place holds the file named after
// the slug under another slug of the catalog: its file was renamed, and the
// row followed it (now, or when the ledger was last followed).
AppError not_in_catalog_for(AppState& state, CatalogLookup& lookup, const InstallKey& key)
{
    AppError plain = not_in_catalog(key.slug);
    auto ledger = load_ledger(state.data_dir);
    auto base = tool_home(state, key.tool);
    if (!ledger || !base)
        return plain;
    auto named = render::dests(key.tool, key.slug, *base, as_path(key.project_path));
    if (!named)
        return plain;
    // Followed on a copy only: this answer changes nothing.
    follow_catalog(lookup, *ledger);
    for (const InstallRecord& row : *ledger) {
        if (row.tool != key.tool || row.project_path != key.project_path || row.slug == key.slug ||
            !lookup.corpus().agent(row.slug))
            continue;
        const std::filesystem::path file(row.dest);
        if (std::ranges::none_of(*named, [&](const std::filesystem::path& path) { return same_path(path, file); }))
            continue;
        const std::string where = key.project_path ? " in " + decode_utf8_lossy(*key.project_path) : std::string();
        return AppError::invalid_argument(plain.message() + "; the agent installed as " + decode_utf8_lossy(key.slug) +
                                          " for " + render::label(key.tool) + where + " is installed as " +
                                          decode_utf8_lossy(row.slug) + " now");
    }
    return plain;
}

} // namespace

Result<Installed> do_install(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                             std::string_view tool, const std::optional<std::string>& given_project,
                             InstallIntent intent)
{
    const CheckedProject project = TRY(CheckedProject::check(given_project)).normal();
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    CatalogLookup lookup(*corpus);
    const InstallKey key{std::string(slug), std::string(tool), project.path()};
    auto found = find_catalog_agent(state, lookup, slug);
    if (!found && !corpus->agent(slug))
        return fail(not_in_catalog_for(state, lookup, key));
    auto agent = TRY(std::move(found));
    // Under the install's own ledger lock, so the rows it judges its files
    // by are the ones it saves.
    const LedgerPreparation follow = [&](std::vector<InstallRecord>& ledger) -> Result<void> {
        const FollowOutcome followed = follow_catalog(lookup, ledger);
        if (intent == InstallIntent::Update)
            TRY(refuse_update_of_followed(followed, key));
        return {};
    };
    return install_catalog_agent(state, agent, tool, project, follow,
                                 intent == InstallIntent::Update ? OtherInstalls::Refuse : OtherInstalls::MakeRoom);
}

Result<InstallRecord> do_track(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                               std::string_view tool, const std::optional<std::string>& given_project)
{
    const CheckedProject project = TRY(CheckedProject::check(given_project)).normal();
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    CatalogLookup lookup(*corpus);
    auto agent = TRY(find_catalog_agent(state, lookup, slug));
    TRY(follow_ledger(state, lookup));
    return track_catalog_agent(state, agent, tool, project);
}

Result<Removed> do_uninstall(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                             std::string_view tool, const std::optional<std::string>& given_project)
{
    TRY(check_project_path(given_project));
    const std::optional<std::string> project_path = normal_project_path(given_project);
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    CatalogLookup lookup(*corpus);
    // The rows first follow their agents, so a slug that has gone to
    // another agent removes that agent's files, not the installed one's.
    TRY(follow_ledger(state, lookup));
    // An agent that has left the catalog would otherwise stay installed for
    // good: its ledger rows still say where its files are.
    if (!corpus->agent(slug))
        return uninstall_orphan(state, slug, tool, project_path);
    auto agent = TRY(find_catalog_agent(state, lookup, slug, IndexRow::Optional));
    return uninstall_catalog_agent(state, agent, tool, project_path);
}

Result<AgentDiff> do_agent_diff(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                                std::string_view tool, const std::optional<std::string>& given_project)
{
    TRY(check_project_path(given_project));
    const std::optional<std::string> project_path = normal_project_path(given_project);
    auto corpus = TRY(corpus::ensure_corpus(state, resource_dir));
    CatalogLookup lookup(*corpus);
    auto agent = TRY(find_catalog_agent(state, lookup, slug, IndexRow::Optional));
    // The row of the key is the one the diff compares: it must be the
    // agent's own.
    TRY(follow_ledger(state, lookup));
    return diff_catalog_agent(state, agent, tool, project_path);
}

} // namespace duzoza::install
