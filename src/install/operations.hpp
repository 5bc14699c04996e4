// The catalog side of install, adoption, removal and diff: each looks the
// agent up in the shared catalog (built when needed), then hands it to the
// file work of install.hpp and uninstall.hpp, which needs no catalog.
//
// A ledger row records the file its agent came from (`sourcePath`). A change
// of the catalog can give a slug to another file (a file of the same name
// added before it, the first of two such files removed, a folder renamed),
// so before an operation uses the ledger, each row is followed to the agent
// of its file (follow_catalog): the row takes that agent's slug, or, when
// its file has left the catalog and the slug now names another agent, a
// slug no catalog agent can have (its source path, which holds a "/", or
// "./" and the path for a file at the catalog root), so that it is never
// taken for that agent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "install/install.hpp"
#include "install/ledger.hpp"
#include "install/uninstall.hpp"
#include "records/records.hpp"

namespace duzoza::corpus {
struct Corpus;
}

namespace duzoza::install {

// The index row of `slug` in `corpus`, or none when the index has no such slug.
const CorpusEntry* index_row(const corpus::Corpus& corpus, std::string_view slug);

// Lookups over one corpus that the ledger's rows and the installs need, each
// made on first use: agents by source file, by source hash and by the slug
// of their name. The corpus must outlive it.
class CatalogLookup {
public:
    explicit CatalogLookup(const corpus::Corpus& corpus) : m_corpus(corpus) { }

    const corpus::Corpus& corpus() const
    {
        return m_corpus;
    }
    // The source file of the agent with this slug, or empty.
    std::string_view source_file(std::string_view slug) const;
    // The agent read from this file (relative to the catalog root), or none.
    std::optional<std::size_t> by_file(std::string_view file);
    // The agents whose whole source has this hash, in build order.
    const std::vector<std::size_t>& by_hash(std::string_view hash);
    // The one agent whose file and `file` end alike in at least a folder and
    // the file name, one of them whole ("engineering/x.md" and
    // "agents/engineering/x.md"), or none when there is no such agent or
    // more than one.
    std::optional<std::size_t> by_file_tail(std::string_view file);
    // The other agents whose name is the agent's, or slugs as the agent's.
    std::vector<Namesake> namesakes(std::size_t agent);

private:
    const corpus::Corpus& m_corpus;
    std::map<std::string, std::size_t, std::less<>> m_files;
    std::map<std::string, std::vector<std::size_t>, std::less<>> m_hashes;
    std::map<std::string, std::vector<std::size_t>, std::less<>> m_name_slugs;
    std::vector<std::string> m_agent_name_slugs;
    bool m_files_made = false;
    bool m_hashes_made = false;
    bool m_names_made = false;
};

// What following a row did: the key it had, the slug it has now, the file
// it came from, and whether that file has left the catalog.
struct FollowedRow {
    InstallKey from;
    std::string slug;
    std::string source_path;
    bool gone = false;
};

struct FollowOutcome {
    // Whether any row changed (a slug, or a source path filled in).
    bool changed = false;
    // The rows whose slug changed, in ledger order.
    std::vector<FollowedRow> moved;
};

// The slug a row takes when its file has left the catalog and its slug has
// gone to another agent: the source path, with "./" before a path without a
// folder. No catalog slug holds a "/".
std::string left_catalog_slug(std::string_view source_path);

// Follows every row to the agent of its file, in ledger order:
// - its file is the one its slug names: nothing changes;
// - another agent was read from its file: the row takes that agent's slug;
// - its file is not in the catalog: the row takes the slug of the agent
//   whose source has the row's source hash (the slug's own agent first),
//   else of the one agent whose file ends like it (the catalog read from
//   another root), and that agent's file; else, when its slug names another
//   agent now, left_catalog_slug(path); else it stays as it is, an install
//   of an agent the catalog no longer has.
// A row without a source path (written before it was recorded) gets its
// slug's file when its source hash is that file's; when its slug names no
// agent, or one whose source differs while another agent's source is the
// row's own, it takes that agent. A row never takes a key that another row
// holds after the follow; it then stays as it is. A corpus without source
// files changes nothing.
FollowOutcome follow_catalog(CatalogLookup& lookup, std::vector<InstallRecord>& rows);

// Loads the ledger and, when following changes a row, saves it, under the
// ledger lock.
Result<FollowOutcome> follow_ledger(AppState& state, CatalogLookup& lookup);

// Whether an operation needs the agent's index row (install and adoption
// copy its hashes; removal and diff do not).
enum class IndexRow {
    Required,
    Optional
};

// Looks the agent up in the shared catalog (building it when needed):
// not_in_catalog (InvalidArgument "not in this catalog: {}"), Io "no
// corpus-index entry for {}" when the row is
// required, and the errors of the catalog build and of reading the source.
// `resource_dir` is the application's resource folder (the seed catalog).
Result<CatalogAgent> find_catalog_agent(AppState& state, const std::filesystem::path& resource_dir,
                                        std::string_view slug, IndexRow index_row = IndexRow::Required);
// The same in a corpus already obtained.
Result<CatalogAgent> find_catalog_agent(AppState& state, CatalogLookup& lookup, std::string_view slug,
                                        IndexRow index_row = IndexRow::Required);

// install_agent puts the agent in place whatever file of another install
// stands there (that one moves to its own agent's place); update_agent
// refuses then, and when the row of its key was just followed to another
// agent (InvalidArgument naming where the installed agent went).
enum class InstallIntent {
    Install,
    Update,
};

// The whole operations behind install_agent / update_agent / track_agent
// (and each entry of a loadout import). These and the two below take the
// project folder in its normal form (normal_project_path), so one folder is
// one install however it is written. The folder is checked
// (check_project_path) before the catalog is read.
Result<Installed> do_install(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                             std::string_view tool, const std::optional<std::string>& project_path,
                             InstallIntent intent = InstallIntent::Install);
Result<InstallRecord> do_track(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                               std::string_view tool, const std::optional<std::string>& project_path);

// The whole commands. Only the catalog's agent list is needed, so an agent
// missing from the index is still found; an agent missing from the list is
// still uninstalled from its ledger rows (uninstall_orphan).
Result<Removed> do_uninstall(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                             std::string_view tool, const std::optional<std::string>& project_path);
Result<AgentDiff> do_agent_diff(AppState& state, const std::filesystem::path& resource_dir, std::string_view slug,
                                std::string_view tool, const std::optional<std::string>& project_path);

} // namespace duzoza::install
