// The walks of the catalog build over a catalog's folders: the sorted walk
// of category folders, and the bounded walk over a user's own clone with the
// rules of what in one is never an agent (hidden folders, installed
// packages, a plugin's commands, skills and hooks), its limits and its links.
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
// (".git", ".github", a tool's own ".claude"), installed packages, and the
// commands, skills and hooks that plugins keep beside their agents, which
// carry a name and a description too.
bool is_never_agent_folder(std::string_view name);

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
    std::size_t entries = 0;
    std::size_t md_files = 0;
    bool exhausted = false;
};

// A folder of a user's clone the walk entered.
struct CloneFolder {
    std::string path; // as text, the catalog root's path first
    std::size_t depth; // folders below the catalog root
    bool below_agents; // it, or a folder above it, is named "agents"
    std::size_t division; // the nearest folder (this one or above) not named "agents"; 0 is the top
};

// The walk over (a folder of) a user's clone, in the order of walk_sorted:
// never into a folder that holds no agent (is_never_agent_folder), past
// every SKILL.md, no deeper than clone_max_depth and no further than the
// limits of entries and Markdown files, each limit noted where it cut the
// walk. Links to folders are not entered, except with `inside` (the
// resolved catalog root) one that resolves inside it, neither to the folder
// it lies in nor above, and not to a folder a link led to before; one that
// leads out of the catalog is noted. With `names` set, a folder whose name
// cannot be part of a division's slug is passed over and noted too.
// `visit(folder, entry)` gets each Markdown file with the index of its
// folder in `folders` (0 is the top) and returns false to stop.
class CloneWalk {
public:
    CloneWalk(std::size_t root_length, CloneBudget& budget, std::vector<SkippedFile>& notes, bool names,
              const std::filesystem::path* inside = nullptr)
        : m_root_length(root_length), m_budget(budget), m_notes(notes), m_names(names), m_inside(inside)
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
        std::vector<FolderName> first = list_sorted_names(top.c_str());
        if (!take_entries(top, first.size()))
            return;
        folders.push_back({std::move(top), top_depth, false, 0});
        stack.push_back({0, std::move(first), 0});
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.entries.size()) {
                stack.pop_back();
                continue;
            }
            const std::size_t at = level.folder;
            const FolderName& entry = level.entries[level.next++];
            if (entry.is_folder || (entry.is_link && m_inside && leads_to_folder(folders[at].path, entry.name))) {
                if (is_never_agent_folder(entry.name))
                    continue;
                std::string inner = join_path_text(folders[at].path, entry.name);
                if (entry.is_link && !may_enter_link(folders[at].path, inner))
                    continue;
                if (m_names && !is_valid_utf8(entry.name)) {
                    note(inner, "the folder name is not UTF-8");
                    continue;
                }
                if (m_names && !is_valid_slug(entry.name)) {
                    note(inner, "the folder name holds a control character");
                    continue;
                }
                if (folders[at].depth + 1 > clone_max_depth) {
                    note(inner,
                         "more than " + std::to_string(clone_max_depth) + " folders below the catalog; not read");
                    continue;
                }
                std::vector<FolderName> entries = list_sorted_names(inner.c_str());
                if (!take_entries(inner, entries.size()))
                    return;
                const bool agents = entry.name == "agents";
                const std::size_t depth = folders[at].depth + 1;
                const bool below_agents = folders[at].below_agents || agents;
                const std::size_t division = agents ? folders[at].division : folders.size();
                folders.push_back({std::move(inner), depth, below_agents, division});
                stack.push_back({folders.size() - 1, std::move(entries), 0});
                continue;
            }
            if (!has_md_extension(entry.name) || entry.name == k_skill)
                continue;
            if (++m_budget.md_files > clone_max_md_files) {
                exhaust(folders[at].path,
                        "more than " + std::to_string(clone_max_md_files) + " Markdown files; the rest not read");
                return;
            }
            if (!visit(at, entry))
                return;
        }
    }

private:
    std::string relative(std::string_view path) const;
    static bool leads_to_folder(const std::string& folder, const std::string& name);
    // Whether the link `link` in `folder` may be entered (see the class).
    bool may_enter_link(const std::string& folder, const std::string& link);
    void note(std::string_view folder, std::string reason);
    void exhaust(std::string_view folder, std::string reason);
    // Counts a folder's entries against the limit; false once it is passed.
    bool take_entries(std::string_view folder, std::size_t count);

    std::size_t m_root_length;
    CloneBudget& m_budget;
    std::vector<SkippedFile>& m_notes;
    bool m_names;
    const std::filesystem::path* m_inside;
    std::set<std::string> m_linked; // resolved folders links led into
};

// Whether a top-level folder of a user's clone holds a file that its walk
// would take.
bool clone_folder_holds_md_file(const std::filesystem::path& root, const std::filesystem::path& folder);

} // namespace duzoza::corpus
