// Reading one listed file of a catalog build into what it comes to on its
// own: an agent with its index row and body, a reason it is none, or
// nothing at all (a clone's documents). Kept apart from the build because
// it is what each of the build's threads runs, and it never depends on the
// files before it. Only the build's own files include this.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corpus/build_order.hpp"
#include "corpus/corpus.hpp"
#include "corpus/file_listing.hpp"
#include "records/records.hpp"

namespace duzoza::corpus {

// What one agent file comes to on its own: everything but what depends on
// the files before it (whether its slug is taken already).
struct FileOutcome {
    std::string warning; // logged as it is when not empty
    // Why the file gave no agent, for the catalog's list of skipped files;
    // empty for an agent and for a file passed over without a word.
    std::string skipped;
    // A document of a clone without a frontmatter: named as such only when
    // its folder holds an agent, which the build knows once every file is
    // read.
    bool without_frontmatter = false;
    std::optional<Agent> agent;
    // The agent's index row, allocated by the thread that read the file and
    // linked into the index by the one that fills it.
    IndexRow row;
    std::string_view body; // kept in the store the file was read into
    bool lenient = false;
    std::optional<std::string> declared_category; // the frontmatter's "category"
};

// Reads file `i` of `files`, whose category (or division folder) is
// `category`, into `store`, telling an agent by the file's test; links are
// followed only to files inside `inside`, the resolved catalog root.
FileOutcome read_agent_file(const FileList& files, std::size_t i, const std::string& category,
                            const std::filesystem::path& inside, TextStore& store);

} // namespace duzoza::corpus
