// The installer's reader of one agent's source file (read_source, declared
// in corpus/corpus.hpp): read afresh from the catalog on disk, never from
// the shared corpus, and always the file the build takes for the slug, so
// the record, its hashes and the text rendered come from one file.
#include "corpus/corpus.hpp"

#include <sys/stat.h>

#include <variant>

#include "corpus/catalog.hpp"
#include "corpus/files.hpp"
#include "corpus/folder_walk.hpp"
#include "corpus/parse.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

std::vector<std::filesystem::path> find_all_named(const std::filesystem::path& folder, std::string_view file_name)
{
    std::vector<std::filesystem::path> found;
    walk_sorted(folder, [&](std::string_view in, const FolderName& entry) {
        if (entry.name == file_name)
            found.emplace_back(join_path_text(in, entry.name));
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

Result<std::string> utf8_source(std::string bytes, std::string_view slug)
{
    if (!is_valid_utf8(bytes))
        return fail(AppError::io("agent source " + decode_utf8_lossy(slug) +
                                 ".md not UTF-8: invalid utf-8 sequence from index " +
                                 std::to_string(first_invalid_utf8_offset(bytes))));
    return bytes;
}

} // namespace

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
    const std::filesystem::path inside = resolved_catalog_root(root);
    std::string file_name = std::string(slug) + ".md";
    std::filesystem::path direct = folder / file_name;

    // The file the build takes for this slug: the first in build order that
    // reads and parses as an agent.
    std::vector<std::filesystem::path> candidates = find_all_named(folder, file_name);
    for (const auto& candidate : candidates) {
        auto bytes = read_capped_inside(candidate, inside, agent_file_cap);
        if (bytes && is_valid_utf8(*bytes) && is_agent_text(slug, category, *bytes))
            return std::move(*bytes);
    }

    // No file makes an agent: read the direct path, else the first match, so
    // the error names the file that was meant.
    struct stat info { };
    std::filesystem::path chosen = direct;
    if (::lstat(direct.c_str(), &info) != 0 && !candidates.empty())
        chosen = candidates.front();
    return utf8_source(TRY(read_capped_inside(chosen, inside, agent_file_cap)), slug);
}

Result<std::string> read_source(const AppState& state, const Corpus& corpus, std::string_view slug)
{
    auto app_data = TRY(app_data_dir(state));
    return read_source(app_data, corpus, slug);
}

Result<std::string> read_source(const std::filesystem::path& app_data, const Corpus& corpus, std::string_view slug)
{
    const Agent* agent = corpus.agent(slug);
    if (!agent)
        return fail(AppError::io("unknown agent: " + decode_utf8_lossy(slug)));
    const std::string_view file = corpus.source_file(static_cast<std::size_t>(agent - corpus.agents.data()));
    if (file.empty())
        return read_source(app_data, agent->category, agent->slug);
    // The build's own path, below the root of the catalog as the source file
    // names it now. It holds no ".." (a walk never yields one), and its
    // category folder passed the build's link rule.
    std::filesystem::path root = catalog_root(app_data, load_catalog_source(app_data));
    return utf8_source(TRY(read_capped_inside(root / std::string(file), resolved_catalog_root(root), agent_file_cap)),
                       agent->slug);
}

} // namespace duzoza::corpus
