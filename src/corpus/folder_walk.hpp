// The walks of the catalog build over a catalog's folders: the sorted walk
// of category folders, and the bounded walk over a user's own clone with the
// rules of what in one is never an agent (hidden folders but the tools' own
// agents folders, installed packages, a plugin's commands, skills and
// hooks), its limits and its links.
// Only the build's own files include this; the walks others use
// (collect_md_files, find_md_under) are declared in corpus/corpus.hpp.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus/corpus.hpp"
#include "corpus/files.hpp"
#include "records/records.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

// A catalog's folder notes are no agents, and every folder may have one.
inline constexpr std::string_view k_readme = "README.md";
// A skill's definition, which a plugin keeps beside its agents.
inline constexpr std::string_view k_skill = "SKILL.md";

// The name of an agent file: "x.md" (a name of only ".md" has no extension,
// like a path's extension() says).
inline bool has_md_extension(std::string_view name)
{
    return name.size() > 3 && name.ends_with(".md");
}

// Walks a folder tree in the order of a component-wise sort of the paths:
// entries of each folder sorted by name, and a folder's content at the place
// of its name. Links to folders are not entered, so a cycle of links cannot
// make the walk run without end. `visit(folder, entry)` gets the folder's
// path text and the entry, and returns false to stop.
template <class Visit> void walk_sorted(const std::filesystem::path& top, Visit&& visit)
{
    struct Level {
        std::string folder;
        std::vector<FolderName> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({top.native(), list_sorted_names(top.c_str()), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const FolderName& entry = level.entries[level.next++];
        if (entry.is_folder) {
            std::string inner = join_path_text(level.folder, entry.name);
            std::vector<FolderName> entries = list_sorted_names(inner.c_str());
            stack.push_back({std::move(inner), std::move(entries), 0});
            continue;
        }
        if (!visit(std::string_view(level.folder), entry))
            return;
    }
}

// Paths in the order of their components (a "/" before any other byte), the
// order the build walks files in.
bool component_order(std::string_view a, std::string_view b);

// Folders a catalog holds besides its categories: the conversion script's,
// the runbooks', and hidden ones such as ".git".
bool is_catalog_folder(std::string_view name);

// Folders of a user's clone that hold no agent, at any depth: hidden ones
// (".git", ".cache"), installed packages, and the commands, skills and hooks
// that plugins keep beside their agents, which carry a name and a
// description too. The one way into a hidden folder is a tool's agents
// folder (tool_agents_folders).
bool is_never_agent_folder(std::string_view name);

// The folders of a project in which the tools of the registry keep agent
// files of their own, one Markdown file per agent (".claude/agents",
// ".gemini/agents", ".github/agents", ...): the folders of their project
// destinations of the form "<folder>/{slug}.md" that lie in a hidden
// folder. A repository that commits one shares its agents with whoever
// copies it or opens it in that tool.
const std::vector<std::string>& tool_agents_folders();

// Where the path of a folder, from a hidden folder down (".gemini",
// ".gemini/agents"), stands on the way into a tool's agents folder.
enum class ToolFolderStep {
    Off, // not on the way into any
    OnTheWay, // a folder above one
    Reached, // one of them
};
ToolFolderStep tool_folder_step(std::string_view path);

// Whether a folder holds an agent file anywhere below it.
bool holds_md_file(const std::filesystem::path& folder);

// The catalog root as it resolves, for telling what lies inside it; the
// root as given when it does not resolve.
std::filesystem::path resolved_catalog_root(const std::filesystem::path& root);

// The length of a root's path text with the separator after it: where the
// path of what lies below the root begins.
std::size_t root_prefix_length(const std::filesystem::path& root);

// What the walk over a user's clone has used up of its limits.
struct CloneBudget {
    std::size_t entries = 0; // of folders that hold a Markdown file
    std::size_t other_entries = 0; // of folders that hold none
    std::size_t md_files = 0;
    bool exhausted = false;
};

// One folder's entries as a bounded walk needs them, read one at a time
// rather than listed whole: the folders, links and Markdown files (what the
// walk goes on with), sorted by bytes, and how many entries there were in
// all. `holds_md` tells a Markdown file other than a README.md or SKILL.md
// among them. The read stops once it has counted more than `limit` entries
// (or more than `other_limit`, as long as no such Markdown file is among
// them), which `cut` says.
struct BoundedListing {
    std::vector<FolderName> kept;
    std::size_t entries = 0;
    bool holds_md = false;
    bool cut = false;
};
BoundedListing list_bounded(const char* folder, std::size_t limit, std::size_t other_limit);

// A folder of a user's clone the walk entered.
struct CloneFolder {
    std::string path; // as text, the catalog root's path first
    std::size_t depth; // folders below the catalog root
    bool below_agents; // it, or a folder above it, is named "agents" or is a tool's agents folder
    // The nearest folder (this one or above) that is not named "agents" and
    // lies on no way into a tool's agents folder; 0 is the top.
    std::size_t division;
    // On the way into a tool's agents folder: the path from the hidden
    // folder down (".gemini"); empty anywhere else. Only the way on is
    // entered from such a folder, and none of its files is read.
    std::string tool_path = {};
    bool in_tool_folder = false; // it, or a folder above it, is a tool's agents folder
};

// The walk over (a folder of) a user's clone, in the order of walk_sorted:
// never into a folder that holds no agent (is_never_agent_folder) but on
// the way into a tool's agents folder, past every SKILL.md, no deeper and
// no further than its limits (CloneLimits), each limit noted where it cut
// the walk. Links to folders are not entered, except with `inside` (the
// resolved catalog root) one that resolves inside it, neither to the folder
// it lies in nor above, not to a folder a link led to before, and not to one
// the walk reaches by its own path (so each folder is read once, and its
// files keep their own paths and slugs, whichever way comes first) unless
// the link lies below an agents folder and that path does not; one that
// leads out of the catalog is noted. With `names` set, a folder whose name
// cannot be part of a division's slug is passed over and noted too.
// `visit(folder, entry)` gets each Markdown file with the index of its
// folder in `folders` (0 is the top) and returns false to stop.
class CloneWalk {
public:
    CloneWalk(std::size_t root_length, CloneBudget& budget, std::vector<SkippedFile>& notes, bool names,
              const std::filesystem::path* inside = nullptr, const CloneLimits& limits = {})
        : m_root_length(root_length), m_budget(budget), m_notes(notes), m_names(names), m_inside(inside),
          m_limits(limits)
    {
    }

    std::vector<CloneFolder> folders;

    template <class Visit> void run(std::string top, std::size_t top_depth, Visit&& visit)
    {
        struct Level {
            std::size_t folder;
            std::vector<FolderName> entries;
            std::size_t next = 0;
        };
        folders.clear();
        std::vector<Level> stack;
        BoundedListing first = list_folder(top);
        if (!take_entries(top, first))
            return;
        folders.push_back({std::move(top), top_depth, false, 0});
        stack.push_back({0, std::move(first.kept), 0});
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.entries.size()) {
                stack.pop_back();
                continue;
            }
            const std::size_t at = level.folder;
            const FolderName& entry = level.entries[level.next++];
            if (entry.is_folder || (entry.is_link && m_inside && leads_to_folder(folders[at].path, entry.name))) {
                // A hidden folder is entered only on the way into a tool's
                // agents folder, and from one on the way only the next step.
                std::string tool_path;
                bool tool_folder = false;
                if (!folders[at].tool_path.empty() || is_never_agent_folder(entry.name)) {
                    tool_path = folders[at].tool_path.empty() ? entry.name : folders[at].tool_path + "/" + entry.name;
                    const ToolFolderStep step = tool_folder_step(tool_path);
                    if (step == ToolFolderStep::Off)
                        continue;
                    tool_folder = true;
                    if (step == ToolFolderStep::Reached)
                        tool_path.clear();
                }
                std::string inner = join_path_text(folders[at].path, entry.name);
                // An agents folder, and the way into a tool's, is no
                // division: its agents belong to the folder above.
                const bool agents = entry.name == "agents" || tool_folder;
                const bool below_agents = folders[at].below_agents || (agents && tool_path.empty());
                if (entry.is_link && !may_enter_link(folders[at].path, inner, below_agents))
                    continue;
                if (m_names && !is_valid_utf8(entry.name)) {
                    note(inner, "the folder name is not UTF-8");
                    continue;
                }
                if (m_names && !is_valid_slug(entry.name)) {
                    note(inner, "the folder name holds a control character");
                    continue;
                }
                if (folders[at].depth + 1 > m_limits.depth) {
                    note(inner, "more than " + std::to_string(m_limits.depth) + " folders below the catalog; not read");
                    continue;
                }
                BoundedListing listing = list_folder(inner);
                if (!take_entries(inner, listing))
                    return;
                std::vector<FolderName> entries = std::move(listing.kept);
                const std::size_t depth = folders[at].depth + 1;
                const std::size_t division = agents ? folders[at].division : folders.size();
                const bool in_tool_folder = folders[at].in_tool_folder || (tool_folder && tool_path.empty());
                folders.push_back(
                    {std::move(inner), depth, below_agents, division, std::move(tool_path), in_tool_folder});
                stack.push_back({folders.size() - 1, std::move(entries), 0});
                continue;
            }
            if (!has_md_extension(entry.name) || entry.name == k_skill || !folders[at].tool_path.empty())
                continue;
            if (++m_budget.md_files > m_limits.md_files) {
                exhaust(folders[at].path,
                        "more than " + std::to_string(m_limits.md_files) + " Markdown files; the rest not read");
                return;
            }
            if (!visit(at, entry))
                return;
        }
    }

private:
    std::string relative(std::string_view path) const;
    static bool leads_to_folder(const std::string& folder, const std::string& name);
    // Whether the link `link` in `folder` may be entered (see the class);
    // `below_agents` when it lies below an agents folder.
    bool may_enter_link(const std::string& folder, const std::string& link, bool below_agents);
    // Whether the walk reaches the resolved folder `target` by its own path,
    // and there below an agents folder as well when `below_agents` asks.
    bool walked_by_its_own_path(const std::filesystem::path& target, bool below_agents) const;
    void note(std::string_view folder, std::string reason);
    void exhaust(std::string_view folder, std::string reason);
    // A folder read no further than what is left of the limits.
    BoundedListing list_folder(const std::string& folder) const;
    // Counts a folder's entries against its limit; false once it is passed.
    bool take_entries(std::string_view folder, const BoundedListing& listing);

    std::size_t m_root_length;
    CloneBudget& m_budget;
    std::vector<SkippedFile>& m_notes;
    bool m_names;
    const std::filesystem::path* m_inside;
    CloneLimits m_limits;
    std::set<std::string> m_linked; // resolved folders links led into
};

// Whether a top-level folder of a user's clone holds a file that its walk
// would take.
bool clone_folder_holds_md_file(const std::filesystem::path& root, const std::filesystem::path& folder);

} // namespace duzoza::corpus
