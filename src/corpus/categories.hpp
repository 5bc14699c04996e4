// Categories of a catalog and their display metadata ("divisions" in the
// catalog's own files): the compiled-in rows, the overlay of a catalog's
// "divisions.json", which folders a catalog has, and the fallback for a
// category without a row. Nothing here fails or writes.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace duzoza::corpus {

struct CategoryMetaRow {
    std::string label;
    std::string icon; // a Lucide icon name in PascalCase
    std::string color; // "#94A3B8" when the row gives none
    bool operator==(const CategoryMetaRow&) const = default;
};

// Category slug to row, ascending by bytes.
using DivisionMeta = std::map<std::string, CategoryMetaRow, std::less<>>;

inline constexpr std::string_view divisions_file_name = "divisions.json";

std::string_view default_division_color(); // "#94A3B8"

// The 17 compiled-in rows.
DivisionMeta bundled_division_meta();
std::vector<std::string> bundled_division_slugs();

// Reads a document whose key `map_key` holds division metadata ("categories"
// in the compiled-in document, "divisions" in a catalog's file). The error is
// the JSON reader's text, with the position where it stopped.
std::expected<DivisionMeta, std::string> parse_division_document(std::string_view text, std::string_view map_key);

// What a catalog's "divisions.json" comes to: no file at all, a file that
// cannot be read (with the reason: the reader's error, "not UTF-8", or the
// JSON reader's text with the position where it stopped), or its rows.
struct DivisionsFile {
    enum class State {
        Missing,
        Unreadable,
        Read,
    };
    State state = State::Missing;
    DivisionMeta divisions; // Read
    std::string problem; // Unreadable
};
DivisionsFile read_divisions_file(const std::filesystem::path& root);

// The keys of a catalog's "divisions.json" that can name a folder,
// ascending; none when the file is missing or does not read.
std::optional<std::vector<std::string>> own_categories(const std::filesystem::path& root);

// The category slugs of a catalog, ascending: the keys of its readable
// "divisions.json" that can name a folder, else the compiled-in slugs.
std::vector<std::string> discover_categories(const std::filesystem::path& root);

// The compiled-in rows, overlaid row by row with those of the catalog's
// "divisions.json" when it reads.
DivisionMeta load_division_meta(const std::filesystem::path& root);

// A catalog's "divisions.json" names at most this many divisions that are
// read: each costs a folder's walk and a row in every answer.
inline constexpr std::size_t max_divisions = 1000;

// What a catalog read by its category folders is divided into, from one
// reading of its "divisions.json": the categories (discover_categories),
// the rows (load_division_meta, with its log lines) and why the file was
// not read as it stands (its reader's reason when it does not read). A
// file that names more than max_divisions divisions is read for the first
// max_divisions of them that have a folder at the root (ascending), and
// only their rows are taken; `error` says so, and `not_read` names the
// folders of the divisions past them.
struct CatalogDivisions {
    std::vector<std::string> categories;
    DivisionMeta meta;
    std::optional<std::string> error;
    bool unreadable = false;
    std::vector<std::string> not_read;
};
CatalogDivisions catalog_divisions(const std::filesystem::path& root);

// The row of the slug, else a label made from the slug, the icon "Folder"
// and the default colour.
CategoryMetaRow category_meta_from(const DivisionMeta& metadata, std::string_view slug);

// A label made from a folder's name: a leading number with its hyphen or
// underscore dropped ("01-core-development"), the rest split at hyphens,
// underscores and blanks into words, each with its first letter in upper
// case ("Core Development"), but a common acronym or brand written as it
// is written ("ai" is "AI", "cicd" "CI/CD", "ios" "iOS"). The name itself
// when nothing else is left.
std::string division_label(std::string_view folder_name);

// The icon of a division made from a folder's name, one the interface
// draws: the first of its words (as division_label splits them) that the
// compiled-in document gives an icon ("security" ShieldCheck, "data"
// Database, ...), else its neutral one.
std::string derived_division_icon(std::string_view folder_name);

} // namespace duzoza::corpus
