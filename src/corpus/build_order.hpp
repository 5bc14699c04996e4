// What a catalog build collects in file order besides the corpus itself:
// the steps after the reading (the slugs of repeated stems, the naming of a
// clone's divisions) work on it. Only the build's own files include this.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/records.hpp"

namespace duzoza::corpus {

// One row of a corpus's index, outside any index: made where its file is
// read and linked into the index later without being copied.
using IndexRow = std::map<std::string, CorpusEntry, std::less<>>::node_type;

struct BuildOrder {
    std::vector<std::string_view> bodies;
    // Parallel to the corpus's agents: each one's category, as an index into
    // the listing's categories.
    std::vector<std::size_t> categories;
    // Agents whose stem an earlier agent has, with their index rows: they
    // get a slug of their own once every stem is known, so that none of them
    // takes a slug that a later file's stem gives.
    std::vector<std::pair<std::size_t, IndexRow>> repeated;
    // Documents without a frontmatter, by their paths below the root.
    std::vector<std::string> without_frontmatter;
    // Parallel to the corpus's agents: the category each one's frontmatter
    // names under "category", if any.
    std::vector<std::optional<std::string>> declared_categories;
};

} // namespace duzoza::corpus
