#include "corpus/corpus.hpp"

#include <sys/stat.h>

#include "corpus/catalog.hpp"
#include "corpus/files.hpp"
#include "corpus/parse.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

bool has_md_extension(const std::filesystem::path& path)
{
    return path.extension() == ".md";
}

// Walks a folder tree in the order of a component-wise sort of the paths:
// entries of each folder sorted by name, and a folder's content at the place
// of its name. Links to folders are not entered, so a cycle of links cannot
// make the walk run without end. `visit` returns false to stop.
template <class Visit> void walk_sorted(const std::filesystem::path& folder, Visit&& visit)
{
    struct Level {
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({list_sorted(folder), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        FolderEntry entry = std::move(level.entries[level.next++]);
        if (entry.is_folder) {
            stack.push_back({list_sorted(entry.path), 0});
            continue;
        }
        if (!visit(entry))
            return;
    }
}

std::vector<std::filesystem::path> find_all_named(const std::filesystem::path& folder, std::string_view file_name)
{
    std::vector<std::filesystem::path> found;
    walk_sorted(folder, [&](const FolderEntry& entry) {
        if (entry.name == file_name)
            found.push_back(entry.path);
        return true;
    });
    return found;
}

// Where the first ill-formed sequence starts, for the error message.
std::size_t first_invalid_utf8_offset(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > bytes.size() || !is_valid_utf8(bytes.substr(i, length)))
            return i;
        i += length;
    }
    return bytes.size();
}

bool is_agent_text(std::string_view slug, std::string_view category, std::string_view text)
{
    return std::holds_alternative<ParsedAgent>(parse_agent(slug, category, text));
}

} // namespace

const Agent* Corpus::agent(std::string_view slug) const
{
    auto found = m_agent_by_slug.find(slug);
    return found == m_agent_by_slug.end() ? nullptr : &agents[found->second];
}

std::optional<CorpusEntry> Corpus::entry(std::string_view slug) const
{
    auto found = index.find(slug);
    if (found == index.end())
        return std::nullopt;
    return found->second;
}

std::optional<Agent> Corpus::get_by_conversion_slug(std::string_view text) const
{
    auto found = m_agent_by_conversion_slug.find(text);
    if (found == m_agent_by_conversion_slug.end())
        return std::nullopt;
    return agents[found->second];
}

Result<std::string> Corpus::index_json() const
{
    // Written as text straight from the rows: an ordered JSON object looks
    // keys up linearly on insertion, which would make the document quadratic
    // in the number of agents, and the text is all that is needed.
    try {
        std::string text;
        // About what a row takes, so the text grows in one allocation.
        text.reserve(index.size() * 640 + 2);
        JsonWriter writer(text, JsonWriter::Layout::Pretty);
        writer.begin_object();
        for (const auto& [slug, row] : index) {
            writer.key(slug);
            write_json(writer, row);
        }
        writer.end_object();
        return text;
    } catch (const std::exception& error) {
        return fail(AppError::internal(std::string("serialize corpus-index.json: ") + error.what()));
    }
}

std::vector<Category> Corpus::categories() const
{
    std::map<std::string_view, std::uint32_t> counts;
    for (const auto& [slug, row] : index)
        ++counts[row.category];
    std::vector<Category> result;
    result.reserve(category_slugs.size());
    for (const auto& slug : category_slugs) {
        CategoryMetaRow meta = category_meta_from(division_meta, slug);
        auto count = counts.find(slug);
        result.push_back({slug, std::move(meta.label), std::move(meta.icon), std::move(meta.color),
                          count == counts.end() ? 0u : count->second});
    }
    return result;
}

namespace {

std::string write_list(const std::vector<Agent>& agents, const std::string_view* category)
{
    std::string text;
    // About what an agent without its body takes.
    text.reserve(agents.size() * 256 + 2);
    JsonWriter writer(text, JsonWriter::Layout::Compact);
    writer.begin_array();
    for (const auto& agent : agents)
        if (!category || agent.category == *category)
            write_json(writer, agent, AgentBody::Empty);
    writer.end_array();
    return text;
}

} // namespace

std::string Corpus::list_json(std::string_view category) const
{
    return write_list(agents, &category);
}

void Corpus::build_lookups()
{
    m_list_json = std::make_shared<const std::string>(write_list(agents, nullptr));
    m_agent_by_slug.clear();
    m_agent_by_conversion_slug.clear();
    for (std::size_t i = 0; i < agents.size(); ++i) {
        m_agent_by_slug.emplace(agents[i].slug, i);
        m_agent_by_conversion_slug.emplace(slugify(agents[i].name), i);
    }
}

std::vector<std::filesystem::path> collect_md_files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    walk_sorted(folder, [&](const FolderEntry& entry) {
        if (has_md_extension(entry.path))
            files.push_back(entry.path);
        return true;
    });
    return files;
}

std::optional<std::filesystem::path> find_md_under(const std::filesystem::path& folder, std::string_view file_name)
{
    std::optional<std::filesystem::path> found;
    walk_sorted(folder, [&](const FolderEntry& entry) {
        if (entry.name != file_name)
            return true;
        found = entry.path;
        return false;
    });
    return found;
}

Corpus build_from_dir(const std::filesystem::path& root, std::string version,
                      const std::vector<std::string>& category_slugs)
{
    auto& log = log_for("corpus");
    Corpus corpus;
    corpus.category_slugs = category_slugs;
    // Path texts only: a path object keeps a parsed copy of every component.
    std::map<std::string, std::string, std::less<>> first_file_of_slug;
    // One buffer for every file read; what is kept of a file is copied out.
    std::string bytes;

    for (const auto& category : category_slugs) {
        if (!is_safe_component(category))
            continue;
        auto usable = category_folder(root, category);
        if (!usable) {
            log.warn("corpus: skip category folder {} ({})", path_text(root / category), usable.error());
            continue;
        }
        const std::filesystem::path& folder = *usable;
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            continue;

        for (const auto& path : collect_md_files(folder)) {
            std::string name = path.filename().string();
            std::string slug = name.substr(0, name.size() - 3);
            if (!is_valid_utf8(slug))
                continue;
            if (!is_safe_component(slug)) {
                log.warn("corpus: skip {} (unusable slug)", path_text(path));
                continue;
            }
            if (auto read = read_capped_into(path, agent_file_cap, bytes); !read) {
                log.warn("corpus: skip {} ({})", path_text(path), read.error().display());
                continue;
            }
            if (!is_utf8(bytes)) {
                log.warn("corpus: skip {} (non-utf8)", path_text(path));
                continue;
            }
            auto outcome = parse_agent(slug, category, bytes);
            if (auto* error_outcome = std::get_if<FrontmatterError>(&outcome)) {
                log.warn("corpus: {}", error_outcome->message);
                continue;
            }
            auto* parsed = std::get_if<ParsedAgent>(&outcome);
            if (!parsed)
                continue;

            auto [first, inserted] = first_file_of_slug.try_emplace(slug, path.native());
            if (inserted)
                corpus.index.emplace(slug, std::move(parsed->entry));
            else
                log.warn("corpus: duplicate slug {} in {}; keeping {}", slug, path_text(path),
                         path_text(first->second));
            corpus.agents.push_back(std::move(parsed->agent));
        }
    }

    corpus.division_meta = bundled_division_meta();
    corpus.corpus_meta.version = std::move(version);
    corpus.corpus_meta.commit = std::nullopt;
    corpus.corpus_meta.fetched_at.clear();
    corpus.corpus_meta.count = static_cast<std::uint32_t>(corpus.index.size());
    corpus.build_lookups();
    return corpus;
}

Result<std::string> read_source(const AppState& state, std::string_view category, std::string_view slug)
{
    auto app_data = TRY(app_data_dir(state));
    return read_source(app_data, category, slug);
}

Result<std::string> read_source(const std::filesystem::path& app_data, std::string_view category, std::string_view slug)
{
    // Both texts come from callers that may pass outside input; joined
    // unchecked, ".." or a "/" would read files outside the category folder.
    if (!is_safe_component(category))
        return fail(AppError::io("invalid agent path component: " + decode_utf8_lossy(category)));
    if (!is_safe_component(slug))
        return fail(AppError::io("invalid agent path component: " + decode_utf8_lossy(slug)));

    std::filesystem::path root = catalog_root(app_data, load_catalog_source(app_data));
    auto usable = category_folder(root, category);
    if (!usable)
        return fail(AppError::io("read " + path_text(root / std::string(category)) + ": " + usable.error()));
    const std::filesystem::path folder = std::move(*usable);
    std::string file_name = std::string(slug) + ".md";
    std::filesystem::path direct = folder / file_name;

    // The file the build takes for this slug: the first in build order that
    // reads and parses as an agent.
    std::vector<std::filesystem::path> candidates = find_all_named(folder, file_name);
    for (const auto& candidate : candidates) {
        auto bytes = read_capped(candidate, agent_file_cap);
        if (bytes && is_utf8(*bytes) && is_agent_text(slug, category, *bytes))
            return std::move(*bytes);
    }

    // No file makes an agent: read the direct path, else the first match, so
    // the error names the file that was meant.
    struct stat info { };
    std::filesystem::path chosen = direct;
    if (::lstat(direct.c_str(), &info) != 0 && !candidates.empty())
        chosen = candidates.front();
    auto bytes = TRY(read_capped(chosen, agent_file_cap));
    if (!is_utf8(bytes))
        return fail(AppError::io("agent source " + decode_utf8_lossy(slug) +
                                 ".md not UTF-8: invalid utf-8 sequence from index " +
                                 std::to_string(first_invalid_utf8_offset(bytes))));
    return bytes;
}

} // namespace duzoza::corpus
