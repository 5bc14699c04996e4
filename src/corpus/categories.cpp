/*
 * Turns JSON division documents into maps from slug to display row, and makes labels and icons for
 * divisions that have no row. A catalog's file passes through read_divisions_text,
 * parse_division_document and read_row; the compiled-in document enters at the second step. The
 * public readers share that path and differ in what they do when it fails: report a state, return
 * nothing, or fall back to the compiled-in rows. Naming from a slug or folder is separate and
 * needs no catalog on disk. What stays in memory between calls is a character locale and the
 * derived icons, both built on first use.
 */
#include "corpus/categories.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "corpus/files.hpp"
#include "error/app_error.hpp"
#include "util/fs.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace resources {
// Without extern, a const at namespace scope has internal linkage, and this would be a separate,
// empty view instead of the one defined elsewhere.
extern const std::string_view categories_json;
}

namespace {

// A row without a colour takes the default one.
constexpr json::Field<CategoryMetaRow> row_fields[] = {
    json::field<&CategoryMetaRow::label>("label"),
    json::field<&CategoryMetaRow::icon>("icon"),
    json::field<&CategoryMetaRow::color>("color", json::Optional),
};

json::ReadResult<CategoryMetaRow> read_row(const json::Node& node)
{
    CategoryMetaRow row;
    // Filled in before the reading because the colour is an optional field: a row that lacks it
    // keeps this value, while a missing label or icon is an error.
    row.color = std::string(default_division_color());
    return json::read_record(node, row_fields, "struct CategoryMetaRow", std::move(row));
}

// Reads the catalog's "divisions.json" as UTF-8 text; none when it is missing,
// unreadable, too large or not UTF-8, with the reason in `problem` when
// something is there.
std::optional<std::string> read_divisions_text(const std::filesystem::path& root, std::string* problem = nullptr)
{
    const std::filesystem::path path = root / divisions_file_name;
    auto bytes = read_capped(path, document_cap);
    if (!bytes) {
        struct stat info { };
        // lstat looks at the link itself, so a dangling link counts as something there and gets a
        // reason. errno is looked at only after lstat has failed: ENOENT and ENOTDIR mean no file,
        // while for instance EACCES means the file could not be checked, which is a problem and
        // not an absence.
        if (problem && (::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)))
            *problem = bytes.error().message();
        return std::nullopt;
    }
    if (!is_valid_utf8(*bytes)) {
        if (problem)
            *problem = "not UTF-8";
        return std::nullopt;
    }
    return std::move(*bytes);
}

// Upper-cases the first character of a word. Categories are ASCII slugs in
// practice; other letters get the C library's Unicode mapping plus the few
// full mappings that turn one letter into several. A word that does not
// begin with a well-formed character stays as it is.
std::string upper_first(std::string_view word)
{
    const std::optional<Utf8Char> first = utf8_char_at(word, 0);
    if (!first)
        return std::string(word);
    const std::string_view lead = word.substr(0, first->length);
    const std::string_view rest = word.substr(first->length);
    // ASCII is handled without the locale: 'd' is 0x64, and 0x64 - 0x61 + 0x41 gives 0x44, 'D'. A
    // digit or an upper-case letter passes through unchanged.
    if (first->code < 0x80) {
        std::string result(word);
        if (first->code >= 'a' && first->code <= 'z')
            result[0] = static_cast<char>(first->code - 'a' + 'A');
        return result;
    }

    static const std::pair<std::string_view, std::string_view> full_mappings[] = {
        {"\xC3\x9F", "SS"},     {"\xEF\xAC\x80", "FF"},  {"\xEF\xAC\x81", "FI"},
        {"\xEF\xAC\x82", "FL"}, {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"},
        {"\xEF\xAC\x85", "ST"}, {"\xEF\xAC\x86", "ST"},  {"\xC5\x89", "\xCA\xBCN"},
    };
    // Looked up before towupper_l, which maps one character to exactly one and so cannot give
    // these results. The whole first character is compared, not its first byte.
    for (const auto& [from, to] : full_mappings)
        if (lead == from)
            return std::string(to) + std::string(rest);

    // Made once and kept for the life of the process. Naming the locale here makes the result
    // independent of what setlocale has set; if it cannot be made, the character below keeps its
    // own code.
    static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const char32_t upper =
        utf8 ? static_cast<char32_t>(::towupper_l(static_cast<wint_t>(first->code), utf8)) : first->code;
    std::string encoded;
    append_utf8(encoded, upper);
    return encoded + std::string(rest);
}

} // namespace

std::string_view default_division_color()
{
    return "#94A3B8";
}

// All or nothing: the first row that does not read fails the whole document, so a caller never
// gets part of a map. An empty object under the key is a success with no rows, which callers must
// tell apart from an error.
std::expected<DivisionMeta, std::string> parse_division_document(std::string_view text, std::string_view map_key)
{
    auto document = json::parse_node(text);
    if (!document)
        return std::unexpected(document.error().text());
    // Rejected before the key is looked up, since the search below would otherwise quietly take
    // the last of several members with the same name.
    if (auto repeated = json::first_repeated_key(*document))
        return std::unexpected(repeated->text());
    if (!document->is_object())
        return std::unexpected(json::invalid_type(*document, "struct DivisionsFile").text());

    const json::Node* map = nullptr;
    for (const auto& member : document->members)
        if (member.key == map_key)
            map = &member.value;
    if (!map)
        return std::unexpected(json::missing_field(map_key, *document).text());
    if (!map->is_object())
        return std::unexpected(json::invalid_type(*map, "a map").text());

    DivisionMeta metadata;
    for (const auto& member : map->members) {
        auto row = read_row(member.value);
        if (!row)
            return std::unexpected(row.error().text());
        metadata.insert_or_assign(member.key, std::move(*row));
    }
    return metadata;
}

// Parses the compiled-in text anew on every call, so the caller owns the map and may overlay it
// freely. If that text did not parse, the result would be an empty map, not an error.
DivisionMeta bundled_division_meta()
{
    auto metadata = parse_division_document(resources::categories_json, "categories");
    if (!metadata)
        return {};
    return std::move(*metadata);
}

std::vector<std::string> bundled_division_slugs()
{
    std::vector<std::string> slugs;
    for (const auto& [slug, row] : bundled_division_meta())
        slugs.push_back(slug);
    return slugs;
}

// An empty problem after a failed read is what tells a missing file from an unreadable one, so
// read_divisions_text must give a reason whenever something is at the path.
DivisionsFile read_divisions_file(const std::filesystem::path& root)
{
    DivisionsFile file;
    std::string problem;
    auto text = read_divisions_text(root, &problem);
    if (!text) {
        if (!problem.empty()) {
            file.state = DivisionsFile::State::Unreadable;
            file.problem = std::move(problem);
        }
        return file;
    }
    auto metadata = parse_division_document(*text, "divisions");
    if (!metadata) {
        file.state = DivisionsFile::State::Unreadable;
        file.problem = std::move(metadata).error();
        return file;
    }
    file.state = DivisionsFile::State::Read;
    file.divisions = std::move(*metadata);
    return file;
}

std::optional<std::vector<std::string>> own_categories(const std::filesystem::path& root)
{
    auto text = read_divisions_text(root);
    if (!text)
        return std::nullopt;
    auto metadata = parse_division_document(*text, "divisions");
    if (!metadata)
        return std::nullopt;
    std::vector<std::string> slugs;
    // Keys that cannot name a folder are left out here, although load_division_meta keeps their
    // rows. A file with no usable key therefore gives an empty list, not nullopt.
    for (const auto& [slug, row] : *metadata)
        if (is_valid_category_key(slug))
            slugs.push_back(slug);
    return slugs; // the map keeps them in ascending byte order
}

std::vector<std::string> discover_categories(const std::filesystem::path& root)
{
    // Tests whether there is a list, not whether it has entries: a readable file that names no
    // usable division yields no categories, and the compiled-in slugs do not step in.
    if (auto slugs = own_categories(root))
        return std::move(*slugs);
    return bundled_division_slugs();
}

DivisionMeta load_division_meta(const std::filesystem::path& root)
{
    DivisionMeta metadata = bundled_division_meta();
    auto text = read_divisions_text(root);
    if (!text) {
        log_for("corpus").debug("corpus: no {} at catalog root; using bundled division metadata", divisions_file_name);
        return metadata;
    }
    std::filesystem::path path = root / divisions_file_name;
    auto overlay = parse_division_document(*text, "divisions");
    if (!overlay) {
        log_for("corpus").warn("corpus: {} present but unparseable ({}); using bundled division metadata",
                               log_quoted(path_text(path)), log_escaped(overlay.error()));
        return metadata;
    }
    // Replaces whole rows, not single fields: a catalog row that omits its colour gets the default
    // colour, not the one of the compiled-in row with the same slug.
    for (auto& [slug, row] : *overlay)
        metadata.insert_or_assign(slug, std::move(row));
    log_for("corpus").debug("corpus: division metadata sourced from {}", log_quoted(path_text(path)));
    return metadata;
}

// Reads the file once, so that the categories and the rows come from the same content even if the
// file changes meanwhile. A missing file leaves error empty; one that is there but does not read
// sets error and unreadable; one over the limit sets error alone, as its rows are still used.
CatalogDivisions catalog_divisions(const std::filesystem::path& root)
{
    CatalogDivisions divisions;
    divisions.meta = bundled_division_meta();
    const std::filesystem::path path = root / divisions_file_name;
    std::string problem;
    auto text = read_divisions_text(root, &problem);
    if (!text) {
        log_for("corpus").debug("corpus: no {} at catalog root; using bundled division metadata", divisions_file_name);
        divisions.categories = bundled_division_slugs();
        if (!problem.empty()) {
            divisions.error = std::move(problem);
            divisions.unreadable = true;
        }
        return divisions;
    }
    auto overlay = parse_division_document(*text, "divisions");
    if (!overlay) {
        log_for("corpus").warn("corpus: {} present but unparseable ({}); using bundled division metadata",
                               log_quoted(path_text(path)), log_escaped(overlay.error()));
        divisions.categories = bundled_division_slugs();
        divisions.error = std::move(overlay).error();
        divisions.unreadable = true;
        return divisions;
    }
    for (const auto& [slug, row] : *overlay)
        if (is_valid_category_key(slug))
            divisions.categories.push_back(slug);
    if (divisions.categories.size() > max_divisions) {
        // Names without a folder are passed over before any work on them.
        const std::size_t named = divisions.categories.size();
        const auto folders = folder_names(root);
        // If the folders cannot be listed, nothing is erased and the limit below is applied to the
        // names alone.
        std::erase_if(divisions.categories,
                      [&](const std::string& slug) { return folders && !folders->contains(slug); });
        const std::size_t with_folder = divisions.categories.size();
        if (with_folder > max_divisions) {
            // Copied out before the resize, which destroys these entries. Both parts stay
            // ascending because the list was filled in map order.
            divisions.not_read.assign(divisions.categories.begin() + max_divisions, divisions.categories.end());
            divisions.categories.resize(max_divisions);
        }
        divisions.error = std::string(divisions_file_name) + " names " + std::to_string(named) +
                          " divisions, more than " + std::to_string(max_divisions) + ": only the " +
                          (with_folder > max_divisions ? "first " + std::to_string(max_divisions)
                                                       : std::to_string(divisions.categories.size())) +
                          " with a folder are read";
        for (const std::string& slug : divisions.categories)
            divisions.meta.insert_or_assign(slug, std::move(overlay->at(slug)));
    } else {
        for (auto& [slug, row] : *overlay)
            divisions.meta.insert_or_assign(slug, std::move(row));
    }
    log_for("corpus").debug("corpus: division metadata sourced from {}", log_quoted(path_text(path)));
    return divisions;
}

// The fallback splits at hyphens only and knows no acronyms: "ai-tools" becomes "Ai Tools" here,
// where division_label gives "AI Tools".
CategoryMetaRow category_meta_from(const DivisionMeta& metadata, std::string_view slug)
{
    if (auto row = metadata.find(slug); row != metadata.end())
        return row->second;

    std::string label;
    std::size_t start = 0;
    for (;;) {
        std::size_t hyphen = slug.find('-', start);
        std::string_view piece =
            slug.substr(start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start);
        // Depends on the position, not on the label, so each hyphen yields one blank: "a--b" has
        // an empty middle piece and becomes "A", two blanks, "B". An empty slug runs the loop once
        // and gives an empty label.
        if (start > 0)
            label += ' ';
        label += upper_first(piece);
        if (hyphen == std::string_view::npos)
            break;
        start = hyphen + 1;
    }
    return {std::move(label), "Folder", std::string(default_division_color())};
}

namespace {

// The words of a folder's name: a leading number with its hyphen or
// underscore dropped, the rest split at hyphens, underscores and blanks.
std::vector<std::string_view> name_words(std::string_view folder_name)
{
    // The words returned are views into the caller's text, which must outlive them.
    std::string_view rest = folder_name;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    // The number goes only if a separator and at least one more character follow it.
    // "01-core-development" has two digits and loses three characters; "2024", "01-" and "3d-art"
    // keep theirs.
    if (digits > 0 && digits + 1 < rest.size() && (rest[digits] == '-' || rest[digits] == '_'))
        rest.remove_prefix(digits + 1);

    std::vector<std::string_view> words;
    const auto is_separator = [](char c) { return c == '-' || c == '_' || c == ' '; };
    for (std::size_t at = 0; at < rest.size();) {
        if (is_separator(rest[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        words.push_back(rest.substr(at, end - at));
        at = end;
    }
    return words;
}

// Words that a label writes as they are written, not capitalised: folder
// names are lower case, and "Data Ai" or "Cicd Automation" read wrong.
constexpr std::pair<std::string_view, std::string_view> k_written_as[] = {
    {"ai", "AI"},           {"api", "API"},   {"apis", "APIs"}, {"aws", "AWS"},     {"ci", "CI"},   {"cd", "CD"},
    {"cicd", "CI/CD"},      {"cli", "CLI"},   {"cms", "CMS"},   {"crm", "CRM"},     {"css", "CSS"}, {"db", "DB"},
    {"devops", "DevOps"},   {"dx", "DX"},     {"etl", "ETL"},   {"gcp", "GCP"},     {"gis", "GIS"}, {"gpu", "GPU"},
    {"graphql", "GraphQL"}, {"html", "HTML"}, {"http", "HTTP"}, {"ios", "iOS"},     {"iot", "IoT"}, {"js", "JS"},
    {"json", "JSON"},       {"llm", "LLM"},   {"llms", "LLMs"}, {"macos", "macOS"}, {"ml", "ML"},   {"mcp", "MCP"},
    {"nlp", "NLP"},         {"pr", "PR"},     {"prs", "PRs"},   {"qa", "QA"},       {"rag", "RAG"}, {"saas", "SaaS"},
    {"sdk", "SDK"},         {"seo", "SEO"},   {"sql", "SQL"},   {"sre", "SRE"},     {"ts", "TS"},   {"ui", "UI"},
    {"ux", "UX"},           {"xr", "XR"},
};

// The compiled-in document's icons for divisions made from folders.
struct DerivedIcons {
    std::string neutral = "FolderOpen";
    std::map<std::string, std::string, std::less<>> by_word;
};

// Each part falls back on its own: a document that does not parse leaves the preset neutral icon
// and no words, and a "byWord" that is not a map of strings is passed over without affecting
// "neutral".
DerivedIcons read_derived_icons()
{
    DerivedIcons icons;
    auto document = json::parse_node(resources::categories_json);
    if (!document || !document->is_object())
        return icons;
    for (const auto& member : document->members) {
        if (member.key != "derivedDivisionIcons" || !member.value.is_object())
            continue;
        for (const auto& part : member.value.members) {
            if (part.key == "neutral" && part.value.is_string())
                icons.neutral = part.value.text;
            if (part.key == "byWord") {
                if (auto words = json::read_string_map(part.value))
                    icons.by_word.insert(words->begin(), words->end());
            }
        }
    }
    return icons;
}

} // namespace

std::string division_label(std::string_view folder_name)
{
    std::string label;
    for (std::string_view word : name_words(folder_name)) {
        if (!label.empty())
            label += ' ';
        // Lower-cased for the table lookup alone. A word not in the table goes to upper_first as
        // written, so "02-data_ai" becomes "Data AI" and "myTeam" becomes "MyTeam", its inner
        // capital kept.
        const std::string lower = to_lower_ascii(word);
        auto written = std::find_if(std::begin(k_written_as), std::end(k_written_as),
                                    [&](const auto& entry) { return entry.first == lower; });
        label += written != std::end(k_written_as) ? std::string(written->second) : upper_first(word);
    }
    // A name such as "01--" loses its number and has just a separator left, so it yields no words
    // and is shown as it is.
    return label.empty() ? std::string(folder_name) : label;
}

std::string derived_division_icon(std::string_view folder_name)
{
    // Read on the first call and shared by later ones; the initialisation of a local static is
    // thread-safe, and the icons are const afterwards.
    static const DerivedIcons icons = read_derived_icons();
    for (std::string_view word : name_words(folder_name)) {
        // Folder words are lower-cased but the document's keys are not, so a key with a capital
        // would never match. The order of the words in the name decides, not that of the map.
        if (auto icon = icons.by_word.find(to_lower_ascii(word)); icon != icons.by_word.end())
            return icon->second;
    }
    return icons.neutral;
}

} // namespace duzoza::corpus
