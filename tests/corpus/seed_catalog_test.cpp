// Checks the seed catalog shipped with the program, when the source tree
// has one: every agent file parses and no slug is used twice.
#include <gtest/gtest.h>

#include <map>

#include "corpus/categories.hpp"
#include "corpus/corpus.hpp"
#include "corpus/files.hpp"
#include "corpus/parse.hpp"
#include "util/text.hpp"

#ifndef DUZOZA_SEED_CATALOG
#error "DUZOZA_SEED_CATALOG must name the seed catalog folder"
#endif

namespace duzoza::corpus {
namespace {

TEST(SeedCatalog, EveryAgentFileParsesAndSlugsAreUnique)
{
    std::filesystem::path seed = DUZOZA_SEED_CATALOG;
    if (!std::filesystem::is_directory(seed))
        GTEST_SKIP() << "no seed catalog at " << seed;

    std::map<std::string, std::filesystem::path> seen;
    std::size_t agents = 0;
    for (const auto& category : discover_categories(seed)) {
        // Seeding copies only the top level of each category folder.
        for (const auto& entry : list_sorted(seed / category)) {
            if (entry.path.extension() != ".md")
                continue;
            SCOPED_TRACE(entry.path.string());
            auto bytes = read_capped(entry.path, agent_file_cap);
            ASSERT_TRUE(bytes) << bytes.error().display();
            ASSERT_TRUE(is_valid_utf8(*bytes));
            std::string slug = entry.path.stem().string();
            auto outcome = parse_agent(slug, category, *bytes);
            if (auto* error = std::get_if<FrontmatterError>(&outcome))
                ADD_FAILURE() << error->message;
            if (!std::holds_alternative<ParsedAgent>(outcome)) {
                EXPECT_EQ(entry.name, "README.md") << "not an agent";
                continue;
            }
            ++agents;
            auto [first, inserted] = seen.emplace(slug, entry.path);
            EXPECT_TRUE(inserted) << "slug " << slug << " also in " << first->second;
        }
    }
    EXPECT_GT(agents, 0u);
}

} // namespace
} // namespace duzoza::corpus
