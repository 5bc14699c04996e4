// The divisions of a user's clone read by its folders: each folder that
// holds an agent is one, named from the tree alone (its folder's name, its
// parents' taken in where folders share a name, a number where that is not
// enough), so that every build of one clone, wherever it lies, names them
// alike. See build_from_folders for the rule. Only the build's own files
// include this.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "corpus/build_order.hpp"
#include "corpus/categories.hpp"
#include "corpus/corpus.hpp"
#include "corpus/file_listing.hpp"

namespace duzoza::corpus {

// The divisions of a clone read by its folders, named once its agents are
// known.
struct NamedDivisions {
    std::vector<std::string> slugs; // ascending
    DivisionMeta rows;
};

// Gives every division that holds an agent its slug, label and icon, and
// each agent and index row its division's slug.
NamedDivisions name_divisions(Corpus& corpus, BuildOrder& order, const ListedFiles& listed,
                              const std::filesystem::path& root);

} // namespace duzoza::corpus
