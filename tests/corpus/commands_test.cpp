/*
 * Exercises the catalog commands end to end: each test writes agent files or a runbooks document
 * into the application's own catalog folder, calls a command on the fixture's state, and compares
 * the returned JSON or error. Files have to be in place before the first catalog call, since the
 * state carries a corpus cache. The resources folder stays empty, so the expected counts come from
 * the files a test writes. Runbooks are read by a separate path, which the last test shows leaves
 * that cache unfilled.
 */
#include <gtest/gtest.h>

#include "corpus/catalog.hpp"
#include "corpus/commands.hpp"
#include "corpus/runbooks.hpp"
#include "corpus_support.hpp"
#include "support/corpus_list.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace duzoza::corpus {
namespace {

using test_support::agent_file;
using test_support::corpus_list;
using test_support::read_file;
using test_support::write_file;

class CommandsTest : public test_support::AppFoldersTest {
protected:
    // The first folder of `relative` becomes the agent's category and the file stem its slug, so
    // "design/b.md" gives slug "b" in "design".
    void own_agent(const std::string& relative, const std::string& text)
    {
        write_file(m_own / relative, text);
    }
    // Replaces the document on each call, which lets one test step through many texts with the
    // same state.
    void runbooks_file(std::string_view text)
    {
        write_file(m_own / "strategy/runbooks.json", text);
    }
};

TEST_F(CommandsTest, CorpusListAndGet)
{
    own_agent("design/b.md", agent_file("Bee", "bee body\n", "emoji: 🐝\n"));
    own_agent("academic/a.md", agent_file("Ay"));
    // Two files share the stem "dup". The one in "design" comes first and keeps the plain slug;
    // the one in "testing" gets its category as a prefix.
    own_agent("design/dup.md", agent_file("First dup"));
    own_agent("testing/dup.md", agent_file("Second dup"));

    auto all = corpus_list(*m_state, m_resources, std::nullopt);
    ASSERT_TRUE(all) << all.error().display();
    std::vector<std::string> slugs;
    for (const auto& agent : *all) {
        slugs.push_back(agent["slug"]);
        // A listing leaves bodies empty; the text is only handed out by `corpus_get` further down.
        EXPECT_EQ(agent["body"], "");
    }
    // The later file of a repeated stem has a slug of its own.
    EXPECT_EQ(slugs, (std::vector<std::string>{"a", "b", "dup", "testing-dup"}));
    EXPECT_EQ(
        dump_compact((*all)[1]),
        R"({"slug":"b","name":"Bee","description":"About Bee","category":"design","emoji":"🐝","color":null,"vibe":null,"body":""})");

    auto design = corpus_list(*m_state, m_resources, std::string("design"));
    ASSERT_TRUE(design);
    EXPECT_EQ(design->size(), 2u);
    // The category filter is case-sensitive, and a category that matches nothing gives an empty
    // list, not an error.
    EXPECT_EQ(corpus_list(*m_state, m_resources, std::string("Design"))->size(), 0u);
    EXPECT_EQ(corpus_list(*m_state, m_resources, std::string("nothing"))->size(), 0u);

    auto bee = corpus_get(*m_state, m_resources, "b");
    ASSERT_TRUE(bee);
    EXPECT_EQ((*bee)["body"], "bee body\n");
    // Filling the body into the listed row must give exactly what `corpus_get` returned, so the
    // two commands may differ in no other field.
    Json listed = (*all)[1];
    listed["body"] = "bee body\n";
    EXPECT_EQ(*bee, listed);

    EXPECT_EQ((*corpus_get(*m_state, m_resources, "dup"))["name"], "First dup");
    EXPECT_EQ((*corpus_get(*m_state, m_resources, "testing-dup"))["name"], "Second dup");

    auto unknown = corpus_get(*m_state, m_resources, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), AppError::invalid_argument("unknown agent slug: nope"));
}

TEST_F(CommandsTest, CorpusCategoriesAndStatus)
{
    own_agent("design/a.md", agent_file("A"));
    own_agent("design/dup.md", agent_file("Dup"));
    own_agent("testing/dup.md", agent_file("Dup again"));

    auto categories = corpus_categories(*m_state, m_resources);
    ASSERT_TRUE(categories);
    // Categories without agents are listed too: files exist in two of them here, yet 17 come back,
    // and the first has count 0.
    ASSERT_EQ(categories->size(), 17u);
    EXPECT_EQ(dump_compact((*categories)[1]),
              R"({"slug":"design","label":"Design","icon":"PenTool","color":"#EC4899","count":2})");
    EXPECT_EQ((*categories)[16]["slug"], "testing");
    EXPECT_EQ((*categories)[16]["count"], 1); // the repeated stem is an agent of its own
    EXPECT_EQ((*categories)[0]["count"], 0);

    auto status = corpus_status(*m_state, m_resources);
    ASSERT_TRUE(status);
    // The count is of agents, not of distinct stems: two in "design" plus one in "testing" make 3.
    EXPECT_EQ(dump_compact(*status), R"({"version":"baseline","commit":null,"fetchedAt":"","count":3})");
}

TEST_F(CommandsTest, RunbooksAreReturnedAsWritten)
{
    // No runbooks file has been written yet, and that is an empty list, not a failure.
    EXPECT_EQ(*runbooks_list(*m_state), Json::array());

    // Keys outside the known set ("extra", "x" and the outer "title") are dropped from the result.
    // Repeated slugs and agents the catalog lacks are kept, because nothing is checked against it
    // or merged.
    runbooks_file(R"({"title": "ignored", "runbooks": [
        {"slug": "launch", "title": "Launch", "mode": "sequential", "duration": "1w", "summary": "S",
         "doc": "D", "extra": true,
         "roster": [{"group": "Core", "activation": "always", "agents": ["ghost-agent", "ghost-agent"], "x": 1}]},
        {"slug": "launch", "title": "Again", "mode": "m", "duration": "d", "summary": "s", "doc": "d", "roster": []}]})");
    auto runbooks = runbooks_list(*m_state);
    ASSERT_TRUE(runbooks) << runbooks.error().display();
    ASSERT_EQ(runbooks->size(), 2u);
    EXPECT_EQ(dump_compact((*runbooks)[0]),
              R"({"slug":"launch","title":"Launch","mode":"sequential","duration":"1w","summary":"S","doc":"D",)"
              R"("roster":[{"group":"Core","activation":"always","agents":["ghost-agent","ghost-agent"]}]})");
}

TEST_F(CommandsTest, RunbooksDocumentRules)
{
    struct Case {
        const char* label;
        std::string text;
        bool empty_list; // true: an empty list; false: the parse error
    };
    const std::string good =
        R"({"slug": "s", "title": "t", "mode": "m", "duration": "d", "summary": "u", "doc": "o", "roster": []})";
    // Text that is too large or not UTF-8 counts as no runbooks, while readable text that fails to
    // parse is an error. The oversized case is 8388609 blanks, one byte over the limit; a few
    // blanks alone are a parse error, so the size is tested before parsing.
    const Case cases[] = {
        {"empty object", "{}", true},
        {"empty list", R"({"runbooks": []})", true},
        {"not UTF-8", "{\"runbooks\": [\"\xff\"]}", true},
        {"over 8 MiB", std::string(8 * 1024 * 1024 + 1, ' '), true},
        {"empty file", "", false},
        {"only blanks", "   \n", false},
        {"runbook without doc",
         R"({"runbooks": [{"slug": "s", "title": "t", "mode": "m", "duration": "d", "summary": "u", "roster": []}]})",
         false},
        {"mode null",
         R"({"runbooks": [{"slug": "s", "title": "t", "mode": null, "duration": "d", "summary": "u", "doc": "o", "roster": []}]})",
         false},
        {"group without agents",
         R"({"runbooks": [{"slug": "s", "title": "t", "mode": "m", "duration": "d", "summary": "u", "doc": "o", "roster": [{"group": "g", "activation": "a"}]}]})",
         false},
        {"repeated key", R"({"runbooks": [], "runbooks": []})", false},
        {"runbooks not a list", R"({"runbooks": {}})", false},
        {"trailing text", "{} x", false},
        {"one good runbook", "{\"runbooks\": [" + good + "]}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        runbooks_file(c.text);
        auto result = runbooks_list(*m_state);
        // This case is picked by its label, since its `empty_list` is false as for the errors.
        // Changing the label alone would send it to the error branch.
        if (std::string_view(c.label) == "one good runbook") {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->size(), 1u);
        } else if (c.empty_list) {
            ASSERT_TRUE(result) << result.error().display();
            EXPECT_EQ(*result, Json::array());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
            EXPECT_TRUE(result.error().message().starts_with("parse strategy/runbooks.json: "))
                << result.error().message();
        }
    }
    // The failure names the problem and where the reader stopped.
    runbooks_file(R"({"runbooks": [{"slug": "s"}]})");
    auto missing = runbooks_list(*m_state);
    ASSERT_FALSE(missing);
    // Several fields are absent, and the first one, `title`, is reported. The search text ends
    // before the column number, so the exact column is not fixed here.
    EXPECT_NE(missing.error().message().find("missing field `title` at line 1 column"), std::string::npos)
        << missing.error().message();
}

TEST_F(CommandsTest, RunbooksFollowTheCatalogSourceAndNeverBuildTheCorpus)
{
    std::filesystem::path clone = m_home.root() / "clone";
    write_file(
        clone / "strategy/runbooks.json",
        R"({"runbooks": [{"slug": "c", "title": "t", "mode": "m", "duration": "d", "summary": "u", "doc": "o", "roster": []}]})");
    EXPECT_EQ(runbooks_list(*m_state)->size(), 0u);
    ASSERT_TRUE(
        save_catalog_source(m_data, CatalogSource::user_clone(clone.string(), CatalogSource::CloneAccess::ReadOnly)));
    // The same state answered 0 before the source was saved and 1 after, so the source must be
    // looked up on each call, not remembered from the first.
    EXPECT_EQ(runbooks_list(*m_state)->size(), 1u);
    EXPECT_FALSE(m_state->lock_corpus_cache().corpus());
}

} // namespace
} // namespace duzoza::corpus
