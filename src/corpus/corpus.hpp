// The in-memory catalog every command shares, its build from a catalog folder,
// and the reader of one agent's source file for the installer. The corpus
// itself is corpus.cpp, the build build.cpp (with the parts it names), the
// reader read_source.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/categories.hpp"
#include "error/app_error.hpp"
#include "records/records.hpp"
#include "util/big_block.hpp"
#include "util/fs.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::corpus {

// Texts kept for the life of a corpus, copied into a few large blocks: the
// bodies of thousands of agents would otherwise take one allocation each.
// The first blocks are small, so a small catalog stays small; once a catalog
// outgrows them the blocks are huge-page sized (see util/big_block.hpp),
// since faulting in tens of megabytes page by page costs more than reading
// the files. What keep() returns stays valid while the store lives; the
// store is held through a shared pointer and never moved.
class TextStore {
public:
    std::string_view keep(std::string_view text);

    // Space at the end of the store for a text written in place (a file read
    // straight into it, instead of into a buffer and then copied): at least
    // `size` bytes, which begin with the first `filled` bytes of the space
    // handed out before when that one was too small. Nothing written there is
    // kept until keep_written().
    char* space(std::size_t size, std::size_t filled = 0);
    // Keeps `text`, which lies inside the space last handed out, by moving it
    // to that space's start.
    std::string_view keep_written(std::string_view text);
    // Takes over every block of `other`: what it kept stays valid for the
    // life of this store.
    void adopt(TextStore&& other);

private:
    void open_block(std::size_t at_least, std::size_t carried);

    std::vector<BigBlock> m_blocks;
    char* m_free = nullptr;
    std::size_t m_left = 0;
};

// Built once, never changed after it is shared (through
// std::shared_ptr<const Corpus>); any number of threads may read it.
//
// Every agent has a slug of its own: its file's stem, except for a later file
// (in build order) of a stem an earlier agent has, which gets the slug the
// build makes for it ("<category>-<stem>", see build_from_dir). agent(), the
// index row and read_source all mean the same file for a slug, so the record,
// its hashes and the text the installer renders always come from one file.
struct Corpus {
    // Build order. The agents a build made have no body here (see body());
    // those assembled by hand keep theirs.
    std::vector<Agent> agents;
    std::vector<std::string> category_slugs; // as given to the build
    CorpusMeta corpus_meta; // commit none, fetched_at "", count = index size
    std::map<std::string, CorpusEntry, std::less<>> index; // one row per distinct slug
    DivisionMeta division_meta;
    // Parallel to `agents` for the agents a build made: the file each was
    // read from, relative to the catalog root ("engineering/sub/x.md"), and
    // whether its frontmatter was read leniently. Empty for a corpus
    // assembled by hand.
    std::vector<std::string> source_files;
    std::vector<bool> read_leniently;
    // Files and folders of the catalog that gave no agent, in path order.
    std::vector<SkippedFile> skipped;
    // Why the catalog's "divisions.json" could not be read, when it is there
    // and could not (its categories and rows are then the compiled-in ones).
    std::optional<std::string> divisions_error;

    // The first agent with this slug, or nullptr.
    const Agent* agent(std::string_view slug) const;
    // The same agent with its body, copied.
    std::optional<Agent> agent_with_body(std::string_view slug) const;
    // The body of agents[index].
    std::string_view body(std::size_t index) const;
    // The source file of agents[index] (see source_files), or empty.
    std::string_view source_file(std::size_t index) const;
    // The index row of the slug, copied.
    std::optional<CorpusEntry> entry(std::string_view slug) const;
    // The first agent whose name, put through slugify, equals `text` byte for
    // byte; body included.
    std::optional<Agent> get_by_conversion_slug(std::string_view text) const;
    CorpusMeta meta() const
    {
        return corpus_meta;
    }
    // The index as pretty JSON (two-space indent, slugs ascending, no
    // trailing line break; "{}" when empty).
    Result<std::string> index_json() const;
    // The same text in pieces, for writing it without holding it whole.
    TextPieces index_pieces() const;
    // One Category per slug of category_slugs, in that order, counted over
    // the index.
    std::vector<Category> categories() const;

    // Fills the lookup maps and the list text from `agents`; build_from_dir
    // calls it, and so must anyone who assembles a Corpus by hand.
    void build_lookups();
    // The bodies of the agents a build made, in the order of `agents`.
    void keep_bodies(std::shared_ptr<const TextStore> store, std::vector<std::string_view> bodies);

    // Every agent without its body, as compact JSON text: corpus_list's
    // answer without a category, written once rather than on every call
    // (the page asks for it whenever it shows the catalog).
    std::shared_ptr<const std::string> list_json() const
    {
        return m_list_json;
    }
    // The same for the agents of one category, written on each call.
    std::string list_json(std::string_view category) const;

private:
    std::shared_ptr<const std::string> m_list_json;
    std::shared_ptr<const TextStore> m_body_store;
    std::vector<std::string_view> m_bodies;
    // Positions in `agents` sorted by key, in build order among equal keys,
    // so a search finds the first of several agents with one key.
    std::vector<std::size_t> m_by_slug;
    std::vector<std::string> m_conversion_slugs; // slugify(name) of each agent
    std::vector<std::size_t> m_by_conversion_slug;
};

// Builds the corpus of a catalog root from the given category folders. Never
// fails: unusable files are skipped with a warning, missing category folders
// silently; `skipped` lists them, with files that are no agent (README.md
// apart) and top-level folders that are no category but hold Markdown
// files.
//
// Slugs: the file's stem, for the first agent of each stem in build order.
// A later agent of a stem already taken gets "<category>-<stem>"; when that
// is taken (by any agent's stem, or by an earlier such slug),
// "<category>-<folder>-...-<stem>" with the folders between its category
// and the file; then "<category>-<stem>-<n>" for the first free n from 2.
// The slugs depend only on the catalog's files, so every build of the same
// catalog, on any machine, gives the same ones. A file whose stem holds a
// control character or a line separator is refused. A link is read only
// when it leads to a file inside the catalog root. The division metadata is the compiled-in one; callers that know
// the catalog root replace it. A catalog of more than a few dozen files is
// read by `threads` threads (at most two; more were slower); the result,
// its warnings and their order are the same for any number.
Corpus build_from_dir(const std::filesystem::path& root, std::string version,
                      const std::vector<std::string>& category_slugs, unsigned threads = 2);

// What a build of category folders needs to know of the catalog besides
// its folders.
struct CategoryRules {
    // A user's own clone: what is never an agent in one (see
    // build_from_folders) is passed over in its category folders too, and
    // their walk keeps to the same limits.
    bool user_clone = false;
    // Why the catalog's "divisions.json" did not read: the top-level folders
    // that are no category then say that, rather than ask to be added to it.
    std::optional<std::string> divisions_error;
    // Folders the file names past the divisions that are read (ascending):
    // they say that instead.
    std::vector<std::string> not_read;
};
Corpus build_from_dir(const std::filesystem::path& root, std::string version,
                      const std::vector<std::string>& category_slugs, const CategoryRules& rules, unsigned threads = 2);

// Limits of the walk over a user's clone: folders below its root, entries
// listed, Markdown files taken. What lies beyond is not read, and `skipped`
// names the folder where the walk stopped. The entries of folders that hold
// no Markdown file (assets, data, a vendored tree) count against a limit of
// their own, so that a large one cannot use up what the agents need; a
// folder is read one entry at a time and never further than its limit.
inline constexpr std::size_t clone_max_depth = 16;
inline constexpr std::size_t clone_max_entries = 200000; // of folders that hold a Markdown file
inline constexpr std::size_t clone_max_other_entries = 2000000; // of folders that hold none
inline constexpr std::size_t clone_max_md_files = 20000;
struct CloneLimits {
    std::size_t depth = clone_max_depth;
    std::size_t entries = clone_max_entries;
    std::size_t other_entries = clone_max_other_entries;
    std::size_t md_files = clone_max_md_files;
};

// Builds the corpus of a user's own clone read by its folders (one without
// the files reads_by_category_folders looks for), as the user cloned it.
//
// Which files are agents: never anything in a hidden folder (".git") but a
// tool's own agents folder (".claude/agents", ".gemini/agents", ...: see
// tool_agents_folders in folder_walk.hpp), in "node_modules", or in a folder
// named "commands", "skills" or "hooks", and never a SKILL.md; a link to a
// folder is entered only when it leads inside the root to a folder the walk
// does not read by its own path (folder_walk.hpp), and a link to a file is
// read only when it leads inside the root. The files below a tool's agents folder are taken as
// category folders take theirs. Of the other Markdown files, when any
// folder named "agents" holds one (a README.md apart), the files below such
// folders at any depth, taken the same way; otherwise the files below a
// top-level folder named like a compiled-in category ("engineering/", the
// program's own layout) taken the same way too, and every other file whose
// frontmatter has a name and a description that are not blank.
//
// What is passed over is named in `skipped` with its reason: every file
// with a frontmatter that gives no agent (no name, no description where one
// is needed, a frontmatter that does not read, a stem that cannot be a
// slug), and a file without a frontmatter in an agents or category folder,
// or elsewhere in a folder that holds an agent; READMEs and other
// documents without a frontmatter are not.
//
// Divisions: an agent's division is the nearest folder above it, below the
// root, not named "agents" and not on the way into a tool's agents folder
// (".gemini/agents/<group>" is the division "<group>"); agents with no such
// folder belong to one division labelled after the root folder, whose slug
// is "root" (the root folder's name differs from machine to machine). Only
// folders that hold an agent are divisions. A division's slug is its
// folder's name; folders of one name take their parents' names in
// ("<parent>-<name>", further up as needed), and what still collides gets
// "-2", "-3", ... in path order: the slugs depend only on the tree. A folder
// named like a compiled-in category keeps that category's row; any other
// gets division_label() of its name, derived_division_icon() of it and the
// default colour; a label whose slug took parents in names them in
// brackets. When one division holds every agent and each file names its
// own category (a "category" key in its frontmatter), those categories are
// the divisions instead, slugified, named as folders are.
// `category_slugs` are the divisions, ascending, and `division_meta` the
// compiled-in rows with theirs.
//
// Agents' slugs follow the rule of build_from_dir, with the division in
// place of the category.
Corpus build_from_folders(const std::filesystem::path& root, std::string version, unsigned threads = 2,
                          const CloneLimits& limits = {});

// Whether a user's clone is read by its category folders, as the program's
// own catalog is: it has a "divisions.json" (whether or not it reads) or
// the conversion script "scripts/convert.sh" of the program's catalog
// repository. Any other clone is read by build_from_folders.
bool reads_by_category_folders(const std::filesystem::path& root);

// The Markdown files below a folder, sorted component by component. Links to
// folders are not entered; links to files are taken like files.
std::vector<std::filesystem::path> collect_md_files(const std::filesystem::path& folder);

// The first file named `file_name` below the folder, searched in the same
// order as collect_md_files (links to folders are not entered).
std::optional<std::filesystem::path> find_md_under(const std::filesystem::path& folder, std::string_view file_name);

// The source text of an agent of the active catalog (read afresh from the
// catalog source file, not from the shared corpus), at most 1 MiB of UTF-8.
// Of several files with the slug's name in the category folder it reads the
// one the build takes: the first in build order that parses as an agent.
// Errors: Internal from app_data_dir; Io "read {}: {}", "{} exceeds {} byte
// cap", "agent source {}.md not UTF-8: {}", and Io "invalid agent path
// component: {}" for a category or slug that cannot be a file name.
Result<std::string> read_source(const AppState& state, std::string_view category, std::string_view slug);
Result<std::string> read_source(const std::filesystem::path& app_data, std::string_view category,
                                std::string_view slug);

// The source text of the agent `slug` of `corpus`: the very file the build
// read it from (a later file of a repeated stem has a slug that names no
// file), below the root the catalog source names now, with the same errors.
// A corpus assembled by hand falls back to the reader above. Io "unknown
// agent: {}" for a slug the corpus does not have. A file that has become a
// link out of the catalog is refused, as the build refuses one.
Result<std::string> read_source(const AppState& state, const Corpus& corpus, std::string_view slug);
Result<std::string> read_source(const std::filesystem::path& app_data, const Corpus& corpus, std::string_view slug);

} // namespace duzoza::corpus
