// Naming the divisions of a clone read by its folders (see
// division_names.hpp).
#include "corpus/division_names.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "corpus/files.hpp"
#include "corpus/folder_walk.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

// The slug of the division of the agents right below the root's own
// folders: the same wherever and under whatever name the clone lies.
constexpr std::string_view k_root_division = "root";

// A folder that holds an agent, with its folders' names from the root down.
struct Division {
    std::size_t category;
    std::vector<std::string> folders;
    std::size_t joined = 1; // how many of the last folders the slug joins
};

// The names of the folders on a division folder's path, but "agents" and the
// hidden folders of a tool's agents folder (the only hidden ones the walk
// enters): those are never a division, nor part of a division's name.
std::vector<std::string> division_folders(std::string_view path)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part != "agents" && !part.starts_with('.'))
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

// The name the root's own division is labelled after: the root folder's.
std::string root_division_name(const std::filesystem::path& root)
{
    std::filesystem::path normal = root.lexically_normal();
    if (!normal.has_filename())
        normal = normal.parent_path();
    std::string name = decode_utf8_lossy(normal.filename().native());
    return is_valid_category_key(name) ? name : std::string("catalog");
}

// Only folders that hold an agent are divisions: those, in path order, the
// root first, so that the numbering of slugs depends on the tree alone.
std::vector<Division> divisions_of(const BuildOrder& order, const ListedFiles& listed)
{
    const std::set<std::size_t> used(order.categories.begin(), order.categories.end());
    std::vector<Division> divisions;
    for (std::size_t category : used) {
        const std::string& path = listed.categories[category];
        divisions.push_back(
            {category, path.empty() ? std::vector<std::string>{std::string(k_root_division)} : division_folders(path),
             1});
    }
    std::sort(divisions.begin(), divisions.end(), [&](const Division& a, const Division& b) {
        return component_order(listed.categories[a.category], listed.categories[b.category]);
    });
    return divisions;
}

std::string slug_of(const Division& division)
{
    std::string slug;
    for (std::size_t i = division.folders.size() - division.joined; i < division.folders.size(); ++i)
        slug += (slug.empty() ? "" : "-") + division.folders[i];
    return slug;
}

// Folders of one name take their parents' names in, one level at a time,
// until the slugs differ or there is no parent left to take.
void join_parents_while_shared(std::vector<Division>& divisions)
{
    for (bool grew = true; grew;) {
        grew = false;
        std::map<std::string, std::vector<Division*>> by_slug;
        for (Division& division : divisions)
            by_slug[slug_of(division)].push_back(&division);
        for (auto& [slug, sharing] : by_slug) {
            if (sharing.size() < 2)
                continue;
            for (Division* division : sharing) {
                if (division->joined < division->folders.size()) {
                    ++division->joined;
                    grew = true;
                }
            }
        }
    }
}

// The row of a division: a compiled-in category's for a folder named like
// one, else its folder's label with the icon its name calls for and the
// default colour; the parents its slug took in, and its number past the
// first, in brackets.
CategoryMetaRow division_row(const Division& division, const std::string& name, std::size_t number,
                             const DivisionMeta& compiled)
{
    auto known = compiled.find(name);
    CategoryMetaRow row = known != compiled.end() ? known->second
                                                  : CategoryMetaRow{division_label(name), derived_division_icon(name),
                                                                    std::string(default_division_color())};
    if (division.joined > 1) {
        std::string parents;
        for (std::size_t i = division.folders.size() - division.joined; i + 1 < division.folders.size(); ++i)
            parents += (parents.empty() ? "" : " / ") + division_label(division.folders[i]);
        row.label += " (" + parents + ")";
    }
    if (number > 1)
        row.label += " (" + std::to_string(number) + ")";
    return row;
}

// Gives every agent and index row the division `division_of(agent index)`.
template <class DivisionOf> void rename_categories(Corpus& corpus, BuildOrder& order, DivisionOf&& division_of)
{
    std::set<std::string_view> indexed;
    for (std::size_t at = 0; at < corpus.agents.size(); ++at) {
        Agent& agent = corpus.agents[at];
        agent.category = division_of(at);
        // The index row of a stem is its first agent's; a later one's waits
        // among the repeated ones.
        if (indexed.insert(agent.slug).second)
            if (auto row = corpus.index.find(agent.slug); row != corpus.index.end())
                row->second.category = agent.category;
    }
    for (auto& [at, row] : order.repeated)
        row.mapped().category = corpus.agents[at].category;
}

// One folder gives every agent its division, yet each file names its
// category: those are the divisions, as their authors meant them. None when
// a file names none, or none that makes a slug.
std::optional<NamedDivisions> divisions_by_declared_category(Corpus& corpus, BuildOrder& order,
                                                             const DivisionMeta& compiled)
{
    const std::set<std::size_t> folders(order.categories.begin(), order.categories.end());
    if (folders.size() != 1)
        return std::nullopt;
    std::vector<std::string> slugs;
    NamedDivisions named;
    for (const std::optional<std::string>& declared : order.declared_categories) {
        if (!declared)
            return std::nullopt;
        std::string slug = slugify(*declared);
        if (slug.empty())
            return std::nullopt;
        if (!named.rows.contains(slug)) {
            // A category written as a slug is labelled as a folder would be;
            // one written out ("Data & AI") as it stands.
            const std::string_view written = trim_white_space(*declared);
            auto known = compiled.find(slug);
            named.rows.emplace(
                slug, known != compiled.end()
                          ? known->second
                          : CategoryMetaRow{written == slug ? division_label(slug) : std::string(written),
                                            derived_division_icon(slug), std::string(default_division_color())});
            named.slugs.push_back(slug);
        }
        slugs.push_back(std::move(slug));
    }
    std::sort(named.slugs.begin(), named.slugs.end());
    rename_categories(corpus, order, [&](std::size_t at) { return slugs[at]; });
    return named;
}

} // namespace

NamedDivisions name_divisions(Corpus& corpus, BuildOrder& order, const ListedFiles& listed,
                              const std::filesystem::path& root)
{
    const DivisionMeta compiled = bundled_division_meta();
    if (auto declared = divisions_by_declared_category(corpus, order, compiled))
        return std::move(*declared);
    std::vector<Division> divisions = divisions_of(order, listed);
    join_parents_while_shared(divisions);
    NamedDivisions named;
    std::set<std::string> taken;
    std::map<std::string, std::string, std::less<>> slug_of_folder;
    for (const Division& division : divisions) {
        const std::string plain = slug_of(division);
        std::string slug = plain;
        std::size_t number = 1;
        while (!taken.insert(slug).second)
            slug = plain + "-" + std::to_string(++number);

        const bool at_root = listed.categories[division.category].empty();
        const std::string name = at_root ? root_division_name(root) : division.folders.back();
        slug_of_folder.emplace(listed.categories[division.category], slug);
        named.rows.insert_or_assign(slug, division_row(division, name, number, compiled));
        named.slugs.push_back(std::move(slug));
    }
    std::sort(named.slugs.begin(), named.slugs.end());

    rename_categories(corpus, order, [&](std::size_t at) {
        return slug_of_folder.find(listed.categories[order.categories[at]])->second;
    });
    return named;
}

} // namespace duzoza::corpus
