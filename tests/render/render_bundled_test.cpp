// Every agent of the bundled catalog renders, for every installable tool, to
// the bytes it rendered to before the renderer read frontmatter values
// through the catalog's parser. Files already installed are recognised only
// by comparing bytes with a fresh render, so any change here would turn
// every bundled install into a "modified" file.
#include "render/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tool_registry/registry.hpp"
#include "util/hash.hpp"

namespace duzoza::render {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// file -> (tool id or "source" -> SHA-256)
using Fixture = std::map<std::string, std::map<std::string, std::string>>;

Fixture read_fixture()
{
    Fixture fixture;
    std::istringstream lines(read_all(DUZOZA_BUNDLED_RENDERS));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream fields(line);
        std::string file, key, hash;
        fields >> file >> key >> hash;
        fixture[file][key] = hash;
    }
    return fixture;
}

TEST(RenderBundled, EveryBundledAgentRendersAsBefore)
{
    const Fixture fixture = read_fixture();
    const fs::path root = DUZOZA_SEED_CATALOG;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".md")
            continue;
        ++files;
        const std::string file = fs::relative(entry.path(), root).generic_string();
        SCOPED_TRACE(file);
        auto known = fixture.find(file);
        ASSERT_NE(known, fixture.end()) << "a bundled agent without recorded renders";
        const std::string source = read_all(entry.path());
        // A bundled agent that changed needs its lines made anew; this guard
        // is about the renderer, not about the catalog's texts.
        ASSERT_EQ(sha256_hex(source), known->second.at("source")) << "the bundled agent changed";
        for (const std::string& tool : registry::supported()) {
            auto rendered = render_source(source, tool);
            ASSERT_TRUE(rendered) << tool;
            EXPECT_EQ(rendered->hash, known->second.at(tool)) << tool;
            EXPECT_EQ(rendered->hash, sha256_hex(rendered->text)) << tool;
        }
    }
    EXPECT_EQ(files, fixture.size()) << "the fixture records agents the catalog no longer has";
    EXPECT_GT(files, 0u);
}

} // namespace
} // namespace duzoza::render
