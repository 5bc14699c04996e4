// Checks the seed catalog shipped with the program, when the source tree
// has one: every agent file parses, no slug is used twice, every category
// has agents, and the built-in team presets of the interface find theirs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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
    // A missing seed is a broken build, not a reason to pass.
    ASSERT_TRUE(std::filesystem::is_directory(seed)) << "no seed catalog at " << seed;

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

// The seed as the application's own copy sees it: a build over the
// compiled-in categories (the seed brings no divisions.json of its own).
Corpus seed_corpus(const std::filesystem::path& seed)
{
    return build_from_dir(seed, "baseline", bundled_division_slugs());
}

TEST(SeedCatalog, EveryCompiledInCategoryHasAtLeastTwoAgentsWithFullFrontmatter)
{
    std::filesystem::path seed = DUZOZA_SEED_CATALOG;
    // A missing seed is a broken build, not a reason to pass.
    ASSERT_TRUE(std::filesystem::is_directory(seed)) << "no seed catalog at " << seed;
    Corpus corpus = seed_corpus(seed);
    for (const auto& category : corpus.categories()) {
        SCOPED_TRACE(category.slug);
        EXPECT_GE(category.count, 2u);
    }
    for (const auto& agent : corpus.agents) {
        SCOPED_TRACE(agent.slug);
        EXPECT_FALSE(agent.description.empty());
        EXPECT_TRUE(agent.emoji && !agent.emoji->empty());
        EXPECT_TRUE(agent.color && !agent.color->empty());
        EXPECT_TRUE(agent.vibe && !agent.vibe->empty());
    }
}

// The agents the interface's five built-in team presets deploy; a preset
// whose member is missing would skip that member on a fresh install.
TEST(SeedCatalog, EveryTeamPresetAgentExists)
{
    std::filesystem::path seed = DUZOZA_SEED_CATALOG;
    // A missing seed is a broken build, not a reason to pass.
    ASSERT_TRUE(std::filesystem::is_directory(seed)) << "no seed catalog at " << seed;
    struct Preset {
        const char* slug;
        std::vector<const char*> agents;
    };
    const Preset presets[] = {
        {"mobile-launch",
         {"engineering-mobile-app-builder", "engineering-rapid-prototyper", "design-ui-designer",
          "design-ux-researcher", "marketing-app-store-optimizer"}},
        {"ship-web-app",
         {"engineering-frontend-developer", "engineering-backend-architect", "engineering-devops-automator",
          "engineering-sre", "testing-api-tester"}},
        {"growth-squad",
         {"marketing-growth-hacker", "marketing-content-creator", "marketing-seo-specialist",
          "marketing-tiktok-strategist", "marketing-instagram-curator"}},
        {"product-discovery",
         {"product-sprint-prioritizer", "product-trend-researcher", "product-feedback-synthesizer",
          "design-ux-researcher"}},
        {"ai-builders",
         {"engineering-ai-engineer", "engineering-prompt-engineer", "engineering-data-engineer",
          "engineering-backend-architect"}},
    };
    Corpus corpus = seed_corpus(seed);
    for (const auto& preset : presets) {
        for (const char* slug : preset.agents) {
            SCOPED_TRACE(std::string(preset.slug) + ": " + slug);
            const Agent* agent = corpus.agent(slug);
            ASSERT_NE(agent, nullptr);
            // The file lies directly in its category folder, so seeding (top
            // level only) copies it.
            EXPECT_TRUE(std::filesystem::is_regular_file(seed / agent->category / (std::string(slug) + ".md")));
            EXPECT_TRUE(corpus.entry(slug));
        }
    }
}

} // namespace
} // namespace duzoza::corpus
