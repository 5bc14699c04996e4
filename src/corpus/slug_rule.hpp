// The slug rule of a catalog build: an agent's slug is its file's stem (the
// file name without ".md") for the first agent of that stem in build order,
// so ledgers and Agentfiles written before stay valid; every later agent of
// a stem already taken gets a slug of its own, made from its category and
// the folders between the category and its file. The slugs depend on the
// catalog's files alone (see build_from_dir). Only the build's own files
// include this.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corpus/build_order.hpp"
#include "corpus/corpus.hpp"
#include "records/records.hpp"

namespace duzoza::corpus {

// Gives each agent of a repeated stem the first free slug of its own:
// "<category>-<stem>"; when that is taken, the folders between the category
// and the file joined in ("<category>-<folder>-<stem>"); when that is taken
// too, the first "<category>-<stem>-<n>" free from n = 2 up. Free means
// free of every stem and every slug given before. `category_folders` are
// the folders the listing's categories name, below which those folders lie.
void give_repeated_stems_slugs(Corpus& corpus, BuildOrder& order, const std::vector<std::string>& category_folders);

} // namespace duzoza::corpus
