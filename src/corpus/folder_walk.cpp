// The catalog build's folder walks (see folder_walk.hpp): the rules of which
// folders hold agents, the clone walk's limits and links, and the public
// searches for Markdown files below a folder.
#include "corpus/folder_walk.hpp"

#include <algorithm>
#include <system_error>

#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"

namespace duzoza::corpus {

// Files arrive in walk order, so the result needs no sorting afterwards. Only the name is tested:
// README.md files and links ending in ".md" are collected too.
std::vector<std::filesystem::path> collect_md_files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    walk_sorted(folder, [&](std::string_view in, const FolderName& entry) {
        if (has_md_extension(entry.name))
            files.emplace_back(join_path_text(in, entry.name));
        return true;
    });
    return files;
}

// The first match in walk order wins and ends the walk. A folder of that name is entered rather
// than compared, so it can never be the result.
std::optional<std::filesystem::path> find_md_under(const std::filesystem::path& folder, std::string_view file_name)
{
    std::optional<std::filesystem::path> found;
    walk_sorted(folder, [&](std::string_view in, const FolderName& entry) {
        if (entry.name != file_name)
            return true;
        found.emplace(join_path_text(in, entry.name));
        return false;
    });
    return found;
}

bool component_order(std::string_view a, std::string_view b)
{
    // Adding 1 leaves 0 free for "/", so "a/b" sorts before "a-b" (0 against 46), where plain byte
    // order would put "-" first. The unsigned cast keeps bytes above 127 after ASCII.
    const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return key(x) < key(y); });
}

bool is_catalog_folder(std::string_view name)
{
    return name.starts_with('.') || name == "scripts" || name == "strategy";
}

bool is_never_agent_folder(std::string_view name)
{
    return name.starts_with('.') || name == "node_modules" || name == "commands" || name == "skills" || name == "hooks";
}

const std::vector<std::string>& tool_agents_folders()
{
    // Built on the first call and kept for the life of the program, so callers may hold the
    // reference.
    static const std::vector<std::string> folders = [] {
        constexpr std::string_view file = "/{slug}.md";
        std::vector<std::string> found;
        for (const registry::ToolMeta& tool : registry::registry()) {
            if (!tool.dest)
                continue;
            for (const std::string& destination : tool.dest->project) {
                // ".claude/agents/{slug}.md" passes and yields ".claude/agents"; a destination
                // outside a hidden folder is dropped.
                if (!destination.ends_with(file) || !destination.starts_with('.'))
                    continue;
                std::string folder = destination.substr(0, destination.size() - file.size());
                // Several destinations can share one folder; it is listed once, at its first place
                // in registry order.
                if (std::find(found.begin(), found.end(), folder) == found.end())
                    found.push_back(std::move(folder));
            }
        }
        return found;
    }();
    return folders;
}

ToolFolderStep tool_folder_step(std::string_view path)
{
    ToolFolderStep step = ToolFolderStep::Off;
    for (const std::string& folder : tool_agents_folders()) {
        if (folder == path)
            return ToolFolderStep::Reached;
        // The "/" test keeps ".git" from counting as the start of ".github/agents", since an "h"
        // follows there, while ".github" does. The size test comes first so that the index stays
        // inside the text.
        if (folder.size() > path.size() && folder.starts_with(path) && folder[path.size()] == '/')
            step = ToolFolderStep::OnTheWay;
    }
    return step;
}

bool holds_md_file(const std::filesystem::path& folder)
{
    bool found = false;
    walk_sorted(folder, [&](std::string_view, const FolderName& entry) {
        // Plain assignment is enough because the walk stops at the first true value.
        found = !entry.is_link && has_md_extension(entry.name) && entry.name != k_readme;
        return !found;
    });
    return found;
}

std::filesystem::path resolved_catalog_root(const std::filesystem::path& root)
{
    std::error_code error;
    std::filesystem::path inside = std::filesystem::canonical(root, error);
    return error ? root : inside;
}

std::size_t root_prefix_length(const std::filesystem::path& root)
{
    return join_path_text(root.native(), "").size();
}

std::string CloneWalk::relative(std::string_view path) const
{
    // The root itself is one character shorter than the prefix when its text lacks the final
    // separator, so it fails the test and is named ".".
    return path.size() > m_root_length ? decode_utf8_lossy(path.substr(m_root_length)) : std::string(".");
}

bool CloneWalk::leads_to_folder(const std::string& folder, const std::string& name)
{
    std::error_code error;
    // Unlike the listing's own type, this follows the link; a broken link gives an error and
    // counts as no folder.
    return std::filesystem::is_directory(join_path_text(folder, name), error);
}

// Replays the decisions of run() on each component without touching the disk, so a change to the
// rules there must be made here too. It needs m_inside, which run() checks before it considers a
// link. For "x/.gemini/agents", ".gemini" is on the way, ".gemini/agents" is reached, and the
// answer is true.
bool CloneWalk::walked_by_its_own_path(const std::filesystem::path& target, bool below_agents) const
{
    // The rules of run() for each folder on the way down from the root.
    std::string tool_path;
    bool below = false;
    std::size_t depth = 0;
    for (const std::filesystem::path& part : target.lexically_relative(*m_inside)) {
        const std::string& name = part.native();
        if (name == ".")
            continue;
        if (++depth > m_limits.depth)
            return false;
        if (m_names && (!is_valid_utf8(name) || !is_valid_slug(name)))
            return false;
        if (!tool_path.empty() || is_never_agent_folder(name)) {
            tool_path = tool_path.empty() ? name : tool_path + "/" + name;
            const ToolFolderStep step = tool_folder_step(tool_path);
            if (step == ToolFolderStep::Off)
                return false;
            if (step == ToolFolderStep::Reached) {
                tool_path.clear();
                below = true;
            }
        } else if (name == "agents") {
            below = true;
        }
    }
    // On the way into a tool's folder the walk reads no file.
    return tool_path.empty() && (below || !below_agents);
}

bool CloneWalk::may_enter_link(const std::string& folder, const std::string& link, bool below_agents)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(link, error);
    // A link that does not resolve, such as a broken one, is passed over without a note.
    if (error)
        return false;
    if (!path_is_within(target, *m_inside)) {
        std::string reason = "a link that leads outside the catalog, to " + log_quoted(path_text(target));
        log_for("corpus").warn("corpus: skip category folder {} ({})", log_quoted(link), log_escaped(reason));
        m_notes.push_back({relative(link) + "/", std::move(reason)});
        return false;
    }
    // The folder is resolved as well, because the walk may have come to it through a link. A
    // target equal to it or above it would make the walk go round in a circle.
    const std::filesystem::path here = std::filesystem::canonical(folder, error);
    if (error || path_is_within(here, target) || walked_by_its_own_path(target, below_agents))
        return false;
    // Recorded last, so a link refused above does not use up the target for a later one.
    return m_linked.insert(target.native()).second;
}

void CloneWalk::note(std::string_view folder, std::string reason)
{
    log_for("corpus").warn("corpus: skip {} ({})", log_quoted(folder), log_escaped(reason));
    m_notes.push_back({relative(folder) + "/", std::move(reason)});
}

void CloneWalk::exhaust(std::string_view folder, std::string reason)
{
    // The budget belongs to the caller, so this also stops later walks that share it.
    m_budget.exhausted = true;
    note(folder, std::move(reason));
}

BoundedListing list_bounded(const char* folder, std::size_t limit, std::size_t other_limit)
{
    BoundedListing listing;
    for_each_name(folder, [&](std::string_view name, bool is_folder, bool is_link) {
        ++listing.entries;
        const bool md = !is_folder && has_md_extension(name);
        listing.holds_md = listing.holds_md || (md && name != k_readme && name != k_skill);
        // With limits of 100 and 1000, a folder of images is read up to entry 1001, but a Markdown
        // file at entry 101 ends the read there. The count ends past the limit that applies, so
        // take_entries() turns down every cut listing from list_folder().
        if (listing.entries > limit && (listing.holds_md || listing.entries > other_limit)) {
            listing.cut = true;
            return false;
        }
        // Plain files are only counted: a folder of a million assets costs
        // no memory.
        if (is_folder || is_link || md)
            listing.kept.push_back({std::string(name), is_folder, is_link});
        return true;
    });
    // The system lists in no fixed order; sorting makes the walk repeatable.
    std::sort(listing.kept.begin(), listing.kept.end(),
              [](const FolderName& a, const FolderName& b) { return a.name < b.name; });
    return listing;
}

BoundedListing CloneWalk::list_folder(const std::string& folder) const
{
    // Use can already be past the limit after an exhausted walk, and an unsigned subtraction would
    // then wrap to a huge allowance.
    const auto left = [](std::size_t limit, std::size_t used) { return used < limit ? limit - used : 0; };
    return list_bounded(folder.c_str(), left(m_limits.entries, m_budget.entries),
                        left(m_limits.other_entries, m_budget.other_entries));
}

bool CloneWalk::take_entries(std::string_view folder, const BoundedListing& listing)
{
    // The limit was noted when it was passed, so no second note is made.
    if (m_budget.exhausted)
        return false;
    if (listing.holds_md) {
        m_budget.entries += listing.entries;
        // Reaching the limit exactly is still accepted.
        if (m_budget.entries <= m_limits.entries)
            return true;
        exhaust(folder, "more than " + std::to_string(m_limits.entries) + " entries; the rest not read");
        return false;
    }
    m_budget.other_entries += listing.entries;
    if (m_budget.other_entries <= m_limits.other_entries)
        return true;
    exhaust(folder, "more than " + std::to_string(m_limits.other_entries) +
                        " entries in folders without Markdown files; the rest not read");
    return false;
}

bool clone_folder_holds_md_file(const std::filesystem::path& root, const std::filesystem::path& folder)
{
    CloneBudget budget;
    std::vector<SkippedFile> ignored;
    // Without a resolved root, links to folders are not entered, and folder names are not checked.
    // The fresh budget leaves the caller's real walk uncharged, and the notes are dropped.
    CloneWalk walk(root_prefix_length(root), budget, ignored, false);
    bool found = false;
    walk.run(folder.native(), 1, [&](std::size_t, const FolderName& entry) {
        // run() has already passed over SKILL.md and other file types, so only links and README.md
        // remain to be ruled out.
        found = !entry.is_link && entry.name != k_readme;
        return !found;
    });
    return found;
}

} // namespace duzoza::corpus
