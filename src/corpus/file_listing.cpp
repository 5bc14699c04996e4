// Listing the files of a catalog build (see file_listing.hpp).
#include "corpus/file_listing.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "corpus/folder_walk.hpp"

namespace duzoza::corpus {

ListedFiles list_agent_files(const std::filesystem::path& root, const std::vector<std::string>& category_slugs,
                             const CategoryRules& rules)
{
    ListedFiles listed;
    listed.categories = category_slugs;
    CloneBudget budget;
    CloneWalk clone_walk(root_prefix_length(root), budget, listed.notes, false);
    // A category without a folder costs nothing more than this one listing.
    const auto folders = folder_names(root);
    for (std::size_t c = 0; c < category_slugs.size(); ++c) {
        const std::string& category = category_slugs[c];
        if ((folders && !folders->contains(category)) || !is_safe_component(category))
            continue;
        if (rules.user_clone && is_never_agent_folder(category))
            continue;
        auto usable = category_folder(root, category);
        if (!usable) {
            listed.skipped_folders.push_back({listed.files.size(), category, usable.error()});
            continue;
        }
        const std::filesystem::path& folder = *usable;
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            continue;
        if (rules.user_clone) {
            clone_walk.run(folder.native(), 1, [&](std::size_t at, const FolderName& entry) {
                listed.files.add(clone_walk.folders[at].path, entry, c);
                return true;
            });
            continue;
        }
        walk_sorted(folder, [&](std::string_view in, const FolderName& entry) {
            if (has_md_extension(entry.name))
                listed.files.add(in, entry, c);
            return true;
        });
    }
    return listed;
}

ListedFiles list_clone_files(const std::filesystem::path& root, const CloneLimits& limits)
{
    // The program's own catalog layout, forked or copied without its
    // divisions file: in the folder of a compiled-in category a name makes
    // an agent, as it does in the catalog itself (an absent description is
    // the empty text).
    const DivisionMeta compiled = bundled_division_meta();
    const auto in_compiled_in_category = [&](std::string_view below_root) {
        return !below_root.empty() && compiled.contains(below_root.substr(0, below_root.find('/')));
    };
    ListedFiles listed;
    const std::size_t root_length = root_prefix_length(root);
    CloneBudget budget;
    const std::filesystem::path inside = resolved_catalog_root(root);
    CloneWalk walk(root_length, budget, listed.notes, true, &inside, limits);
    std::vector<std::pair<std::size_t, FolderName>> found;
    // A tool's agents folder holds agents whatever the rest of the clone is:
    // its files do not make the others documents.
    bool below_agents = false;
    walk.run(root.native(), 0, [&](std::size_t at, const FolderName& entry) {
        const CloneFolder& folder = walk.folders[at];
        below_agents = below_agents || (folder.below_agents && !folder.in_tool_folder && entry.name != k_readme);
        found.emplace_back(at, entry);
        return true;
    });
    std::map<std::size_t, std::size_t> category_of_division;
    for (const auto& [at, entry] : found) {
        const CloneFolder& folder = walk.folders[at];
        if (below_agents && !folder.below_agents)
            continue;
        const AgentTest test =
            folder.below_agents || in_compiled_in_category(
                                       std::string_view(folder.path).substr(std::min(root_length, folder.path.size())))
                ? AgentTest::Parses
                : AgentTest::NamedAndDescribed;
        auto [division, added] = category_of_division.try_emplace(folder.division, listed.categories.size());
        if (added) {
            const std::string& path = walk.folders[folder.division].path;
            listed.categories.push_back(folder.division == 0 ? std::string() : path.substr(root_length));
        }
        listed.files.add(folder.path, entry, division->second, test);
    }
    return listed;
}

} // namespace duzoza::corpus
