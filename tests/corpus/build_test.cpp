#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "corpus/catalog.hpp"
#include "corpus/corpus.hpp"
#include "corpus/files.hpp"
#include "corpus_support.hpp"
#include "support/temp_home.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {
namespace {

using test_support::agent_file;
using test_support::LogCapture;
using test_support::make_temp_dir;
using test_support::write_file;

class BuildTest : public test_support::CatalogFolderTest {
protected:
    BuildTest() : CatalogFolderTest("duzoza-build", "corpus") { }

    void agent(const std::string& relative, const std::string& name, const std::string& body = "Body\n")
    {
        write_file(m_root / relative, agent_file(name, body));
    }
    Corpus build(const std::vector<std::string>& categories)
    {
        return build_from_dir(m_root, "v1", categories);
    }

    std::vector<std::string> slugs(const Corpus& corpus)
    {
        std::vector<std::string> result;
        for (const auto& a : corpus.agents)
            result.push_back(a.slug);
        return result;
    }
};

TEST_F(BuildTest, AgentsFollowCategoryOrderThenComponentOrder)
{
    agent("design/x.md", "X");
    agent("design/sub/y.md", "Y");
    agent("academic/z.md", "Z");
    agent("engineering/a/b.md", "B");
    agent("engineering/a-b.md", "AB");
    Corpus corpus = build({"academic", "design", "engineering"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"z", "y", "x", "b", "a-b"}));
    EXPECT_EQ(corpus.agents[1].category, "design"); // sub-folder files keep their category
    EXPECT_EQ(corpus.category_slugs, (std::vector<std::string>{"academic", "design", "engineering"}));
    EXPECT_EQ(corpus.meta(), (CorpusMeta{"v1", std::nullopt, "", 5}));
}

TEST_F(BuildTest, OnlyMarkdownFilesOfListedFoldersAreTaken)
{
    LogCapture log;
    agent("design/a.md", "A");
    agent("design/b.MD", "B");
    agent("design/c.markdown", "C");
    write_file(m_root / "design/README.md", "# Read me\n");
    write_file(m_root / "design/notes.txt", "x");
    agent("unlisted/d.md", "D");
    Corpus corpus = build({"design", "missing"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"a"}));
    EXPECT_EQ(corpus.category_slugs, (std::vector<std::string>{"design", "missing"}));
    EXPECT_EQ(log.warnings(), 0u); // README and the missing folder cost no warning
}

TEST_F(BuildTest, LinksToFilesAreTakenLinksToFoldersAreNotEntered)
{
    agent("outside/linked.md", "Linked");
    agent("outside/deep/inner.md", "Inner");
    std::filesystem::create_directories(m_root / "design");
    std::filesystem::create_symlink(m_root / "outside/linked.md", m_root / "design/linked.md");
    std::filesystem::create_directory_symlink(m_root / "outside/deep", m_root / "design/deep");
    // A cycle of folder links must not make the walk run without end.
    std::filesystem::create_directory_symlink(m_root / "design", m_root / "design/loop");
    Corpus corpus = build({"design"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"linked"}));
}

// A cloned repository can carry a link to any file of the user's; only links
// that stay inside the catalog are read, by the build and by the installer's
// reader alike.
TEST_F(BuildTest, AgentFileLinksOutOfTheCatalogAreSkippedWithAWarning)
{
    const std::filesystem::path outside = m_base / "outside";
    write_file(outside / "notes.md", agent_file("Private Notes"));
    agent("engineering/real.md", "Real");
    std::filesystem::create_symlink(outside / "notes.md", m_root / "engineering/linked.md");
    std::filesystem::create_symlink("../../outside/notes.md", m_root / "engineering/relative.md");
    std::filesystem::create_symlink("real.md", m_root / "engineering/inside.md");
    std::filesystem::create_symlink(m_root / "engineering/missing.md", m_root / "engineering/dangling.md");

    LogCapture log;
    Corpus corpus = build({"engineering"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"inside", "real"}));
    const std::string target = "\"" + std::filesystem::canonical(outside / "notes.md").string() + "\"";
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "engineering/linked.md\" (a link that leads outside the catalog, to " + target + ")"),
              1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "engineering/relative.md\" (a link that leads outside the catalog"), 1u);
    std::vector<std::string> listed;
    for (const SkippedFile& file : corpus.skipped)
        listed.push_back(file.path + ": " + file.reason.substr(0, file.reason.find(',')));
    EXPECT_EQ(listed, (std::vector<std::string>{"engineering/dangling.md: a link that leads nowhere: No such file or "
                                                "directory",
                                                "engineering/linked.md: a link that leads outside the catalog",
                                                "engineering/relative.md: a link that leads outside the catalog"}));

    // The installer's reader refuses the same link, also one that took an
    // agent's place after the build.
    auto source = read_source(m_base, "engineering", "linked");
    ASSERT_FALSE(source);
    EXPECT_NE(source.error().message().find("a link that leads outside the catalog"), std::string::npos)
        << source.error().message();
    EXPECT_EQ(*read_source(m_base, corpus, "inside"), agent_file("Real"));
    std::filesystem::remove(m_root / "engineering/real.md");
    std::filesystem::create_symlink(outside / "notes.md", m_root / "engineering/real.md");
    EXPECT_FALSE(read_source(m_base, corpus, "real"));
    EXPECT_FALSE(read_source(m_base, "engineering", "real"));
}

// A file name holding an escape sequence or a line break would become a file
// of that name in a tool's folder and a line of its own in the log.
TEST_F(BuildTest, FileNamesWithControlCharactersAreRefusedAndLogLinesQuoteThem)
{
    agent("design/good.md", "Good");
    const std::string names[] = {
        "esc\x1b]0;TITLE\x07",   "line\nfeed",           "carriage\rreturn", "del\x7f", "c1\xc2\x9b",
        "separator\xe2\x80\xa8", "paragraph\xe2\x80\xa9"};
    for (const std::string& name : names)
        agent("design/" + name + ".md", "Named " + std::to_string(name.size()));
    // A folder's name reaches a log line through the reader's own message.
    write_file(m_root / "design/sub\x1b[31m\n/big.md", agent_file("Big", std::string(agent_file_cap, 'x')));

    LogCapture log;
    Corpus corpus = build({"design"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"good"}));
    EXPECT_EQ(log.count(spdlog::level::warn, "sub\\x1b[31m\\x0a/big.md exceeds 1048576 byte cap)"), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "(the file name holds a control character)"), std::size(names));
    for (const auto& line : log.lines()) {
        SCOPED_TRACE(line.text);
        // Nothing in a line could drive a terminal or start another line.
        for (const char forbidden : {'\x1b', '\n', '\r', '\x07', '\x7f'})
            EXPECT_EQ(line.text.find(forbidden), std::string::npos);
        EXPECT_EQ(line.text.find("\xe2\x80\xa8"), std::string::npos);
        EXPECT_EQ(line.text.find("\xc2\x9b"), std::string::npos);
    }
    EXPECT_EQ(log.count(spdlog::level::warn, "design/esc\\x1b]0;TITLE\\x07.md\" (the file name"), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "design/line\\x0afeed.md\" (the file name"), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "design/separator\\u2028.md\" (the file name"), 1u);
    EXPECT_EQ(corpus.skipped.size(), std::size(names) + 1);
}

// Top-level folders that are no category are named once in the list, the
// catalog's own folders and folders without agent files not at all.
TEST_F(BuildTest, TopLevelFoldersThatAreNoCategoryAreListed)
{
    agent("design/a.md", "A");
    agent("operations/runbook-agent.md", "Ops");
    agent("extras/deep/inside/tool.md", "Deep");
    write_file(m_root / "docs/README.md", "# Docs\n");
    write_file(m_root / "assets/logo.svg", "<svg/>");
    write_file(m_root / "scripts/convert.sh", "");
    write_file(m_root / "strategy/playbook.md", "# Playbook\n");
    write_file(m_root / ".github/PULL_REQUEST_TEMPLATE.md", "# PR\n");
    write_file(m_root / "README.md", "# Catalog\n");
    std::filesystem::create_directories(m_root / "testing"); // a category without agents

    Corpus corpus = build({"design", "testing"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"a"}));
    EXPECT_EQ(corpus.skipped, (std::vector<SkippedFile>{
                                  {"extras/", "folder is not a category (add it to divisions.json)"},
                                  {"operations/", "folder is not a category (add it to divisions.json)"},
                              }));
}

TEST_F(BuildTest, FileCapIsInclusiveAndOversizedFilesAreSkippedWithAWarning)
{
    std::string head = agent_file("Big");
    std::string exact = head + std::string(agent_file_cap - head.size(), 'x');
    ASSERT_EQ(exact.size(), agent_file_cap);
    write_file(m_root / "design/exact.md", exact);
    write_file(m_root / "design/over.md", exact + "x");

    LogCapture log;
    Corpus corpus = build({"design"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"exact"}));
    std::string over = (m_root / "design/over.md").string();
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "corpus: skip \"" + over + "\" (I/O error: " + over + " exceeds 1048576 byte cap)"),
              1u);
    EXPECT_EQ(corpus.skipped, (std::vector<SkippedFile>{{"design/over.md", over + " exceeds 1048576 byte cap"}}));
}

TEST_F(BuildTest, UnusableFilesAreSkippedWithTheirWarnings)
{
    agent("design/good.md", "Good");
    write_file(m_root / "design/latin1.md", "---\nname: Caf\xe9\n---\n");
    write_file(m_root / "design/broken.md", "---\nname: [a\n---\n");
    std::filesystem::create_directories(m_root / "design/folder.md"); // a folder is not entered as a file
    ASSERT_EQ(::mkfifo((m_root / "design/fifo.md").c_str(), 0600), 0);
    write_file(m_root / "design/...md", agent_file("Dots")); // its slug would be ".."

    write_file(m_root / "design/README.md", "# Design\n"); // a folder's note: passed over without a word
    write_file(m_root / "design/notes.md", "# Notes\n");
    write_file(m_root / "design/nameless.md", "---\ndescription: No name\n---\n");
    write_file(m_root / "design/latin1-name-\xe9.md", agent_file("Latin"));

    LogCapture log;
    Corpus corpus = build({"design"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"good"}));
    EXPECT_EQ(log.count(spdlog::level::warn, "latin1.md\" (non-utf8)"), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "corpus: broken: frontmatter YAML parse error: "), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "fifo.md\" (I/O error: read "), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "...md\" (unusable slug)"), 1u);
    EXPECT_EQ(log.warnings(), 4u);

    // Every file but the read-me reaches the list, in path order.
    std::vector<std::string> listed;
    const std::string yaml_error = "frontmatter YAML parse error: "; // then the reader's own words
    for (const SkippedFile& file : corpus.skipped)
        listed.push_back(file.path + ": " + (file.reason.starts_with(yaml_error) ? yaml_error + "..." : file.reason));
    const std::string fifo = (m_root / "design/fifo.md").string();
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "design/...md: unusable slug",
                          "design/broken.md: frontmatter YAML parse error: ...",
                          "design/fifo.md: read " + fifo + ": not a regular file",
                          "design/latin1-name-\xef\xbf\xbd.md: the file name is not UTF-8",
                          "design/latin1.md: not UTF-8",
                          "design/nameless.md: no name in its frontmatter",
                          "design/notes.md: no frontmatter",
                      }));
}

TEST_F(BuildTest, ARepeatedStemKeepsItsSlugForTheFirstFileAndGivesTheOthersTheirOwn)
{
    // The same file name in three folders, three different agents.
    agent("academic/backend-architect.md", "Academic Architect", "first body\n");
    agent("design/backend-architect.md", "Design Architect", "second body\n");
    agent("testing/backend-architect.md", "Testing Architect", "third body\n");
    agent("design/other.md", "Other");

    LogCapture log;
    Corpus corpus = build({"academic", "design", "testing"});
    EXPECT_EQ(slugs(corpus), (std::vector<std::string>{"backend-architect", "design-backend-architect", "other",
                                                       "testing-backend-architect"}));
    EXPECT_EQ(log.warnings(), 0u);
    EXPECT_TRUE(corpus.skipped.empty());

    // Each slug means one file wherever one agent is meant: the record, the
    // index row and its hashes, the body and the file the installer reads.
    const std::pair<const char*, const char*> files[] = {
        {"backend-architect", "first body\n"},
        {"design-backend-architect", "second body\n"},
        {"testing-backend-architect", "third body\n"},
    };
    for (const auto& [slug, body] : files) {
        SCOPED_TRACE(slug);
        ASSERT_NE(corpus.agent(slug), nullptr);
        EXPECT_EQ(corpus.agent_with_body(slug)->body, body);
        auto entry = corpus.entry(slug);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->slug, slug);
        EXPECT_EQ(entry->name, corpus.agent(slug)->name);
        EXPECT_EQ(entry->body_hash, sha256_hex(body));
        auto source = read_source(m_base, corpus, slug);
        ASSERT_TRUE(source) << source.error().display();
        EXPECT_EQ(sha256_hex(*source), entry->source_hash);
    }
    EXPECT_EQ(corpus.meta().count, 4u);
    auto categories = corpus.categories();
    ASSERT_EQ(categories.size(), 3u);
    EXPECT_EQ(categories[0].count, 1u);
    EXPECT_EQ(categories[1].count, 2u);
    EXPECT_EQ(categories[2].count, 1u);
    // Installed files named after an agent's name are still recognised.
    EXPECT_EQ(corpus.get_by_conversion_slug("testing-architect")->slug, "testing-backend-architect");
    EXPECT_EQ(corpus.get_by_conversion_slug("testing-architect")->body, "third body\n");
    EXPECT_FALSE(read_source(m_base, corpus, "nope"));
}

TEST_F(BuildTest, SlugsOfRepeatedStemsAvoidEveryStemAndStayTheSameAcrossBuilds)
{
    struct Row {
        const char* file;
        const char* slug;
    };
    const Row rows[] = {
        {"design/dup.md", "dup"},
        // A stem of its own wins over what a repeated stem would be given.
        {"design/sub/design-dup.md", "design-dup"},
        {"design/sub/dup.md", "design-sub-dup"},
        {"design/sub/sub/dup.md", "design-sub-sub-dup"},
        // "design-x-dup" is another file's stem: numbered.
        {"design/x/dup.md", "design-dup-2"},
        {"design/x-dup.md", "x-dup"},
        {"design/zz/design-x-dup.md", "design-x-dup"},
        {"testing/dup.md", "testing-dup"},
        {"testing/design-dup.md", "testing-design-dup"},
    };
    for (const Row& row : rows)
        agent(row.file, std::string("Agent for ") + row.file);
    Corpus first = build({"design", "testing"});
    std::map<std::string, std::string> slug_of_file;
    for (std::size_t i = 0; i < first.agents.size(); ++i)
        slug_of_file[std::string(first.source_file(i))] = first.agents[i].slug;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(slug_of_file[row.file], row.slug);
        ASSERT_NE(first.agent(row.slug), nullptr);
        EXPECT_EQ(first.agent(row.slug)->name, std::string("Agent for ") + row.file);
    }
    EXPECT_EQ(first.index.size(), std::size(rows));

    // Another build of the same files, by one thread, gives the same.
    Corpus again = build_from_dir(m_root, "v1", {"design", "testing"}, 1);
    EXPECT_EQ(slugs(again), slugs(first));
    EXPECT_EQ(*again.index_json(), *first.index_json());
}

TEST_F(BuildTest, DuplicateSlugInsideOneCategoryAgreesWithTheSourceReader)
{
    // Component order puts a/dup.md before dup.md; a/x is not an agent, so
    // the build takes b/dup.md, and so must the source reader.
    write_file(m_root / "design/a/dup.md", "# not an agent\n");
    agent("design/b/dup.md", "From B");
    agent("design/dup.md", "Direct");
    Corpus corpus = build({"design"});
    ASSERT_NE(corpus.agent("dup"), nullptr);
    EXPECT_EQ(corpus.agent("dup")->name, "From B");
    auto source = read_source(m_base, "design", "dup");
    ASSERT_TRUE(source);
    EXPECT_EQ(sha256_hex(*source), corpus.entry("dup")->source_hash);
    EXPECT_EQ(*read_source(m_base, corpus, "dup"), *source);
    // The later file has a slug of its own, and its own source.
    EXPECT_EQ(corpus.agent("design-dup")->name, "Direct");
    EXPECT_EQ(*read_source(m_base, corpus, "design-dup"), agent_file("Direct"));
}

TEST_F(BuildTest, LookupsBySlugAndConversionSlug)
{
    agent("design/code-reviewer.md", "Code Reviewer");
    agent("design/cr2.md", "Code  Reviewer!"); // slugifies the same; the first wins
    Corpus corpus = build({"design"});
    EXPECT_EQ(corpus.agent("missing"), nullptr);
    EXPECT_FALSE(corpus.entry("missing"));
    auto found = corpus.get_by_conversion_slug("code-reviewer");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->slug, "code-reviewer");
    EXPECT_EQ(found->body, "Body\n");
    EXPECT_FALSE(corpus.get_by_conversion_slug("Code-Reviewer"));
}

TEST_F(BuildTest, EveryAgentComesBackWithItsOwnBody)
{
    // Enough text to fill several of the blocks bodies are kept in, with an
    // empty body and one larger than the first block among them.
    std::vector<std::string> bodies;
    for (int i = 0; i < 300; ++i) {
        std::string body = "body " + std::to_string(i) + "\n";
        body.append(static_cast<std::size_t>(i == 11 ? 100000 : (i * 37) % 2000), static_cast<char>('a' + i % 26));
        if (i == 7)
            body.clear();
        bodies.push_back(body);
        write_file(m_root / "design" / ("agent-" + std::to_string(1000 + i) + ".md"),
                   i == 7 ? "---\nname: Agent " + std::to_string(i) + "\n---"
                          : agent_file("Agent " + std::to_string(i), body));
    }
    Corpus corpus = build({"design"});
    ASSERT_EQ(corpus.agents.size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string slug = "agent-" + std::to_string(1000 + i);
        EXPECT_EQ(corpus.body(i), bodies[i]);
        auto agent = corpus.agent_with_body(slug);
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->body, bodies[i]);
        EXPECT_EQ(agent->name, corpus.agent(slug)->name);
        EXPECT_EQ(corpus.get_by_conversion_slug("agent-" + std::to_string(i))->body, bodies[i]);
        EXPECT_EQ(corpus.entry(slug)->body_hash, sha256_hex(bodies[i]));
    }
    EXPECT_FALSE(corpus.agent_with_body("missing"));

    // A copy keeps the bodies; a corpus put together by hand keeps its own.
    Corpus copy = corpus;
    corpus = Corpus{};
    EXPECT_EQ(copy.agent_with_body("agent-1011")->body, bodies[11]);
    Corpus by_hand;
    Agent own;
    own.slug = "x";
    own.name = "X";
    own.body = "own body\n";
    by_hand.agents.push_back(own);
    by_hand.build_lookups();
    EXPECT_EQ(by_hand.body(0), "own body\n");
    EXPECT_EQ(by_hand.agent_with_body("x")->body, "own body\n");
}

TEST_F(BuildTest, OfManyAgentsWithOneKeyTheFirstIsFound)
{
    // Enough of them that the lookups cannot get the order right by chance.
    for (int i = 0; i < 40; ++i) {
        char folder[8];
        std::snprintf(folder, sizeof folder, "s%02d", i);
        agent(std::string("design/") + folder + "/dup.md", "Dup " + std::to_string(i));
        agent(std::string("design/") + folder + "/other-" + std::to_string(i) + ".md", "Same  Name!");
        agent(std::string("design/") + folder + "/zz-" + std::to_string(i) + ".md", "Z " + std::to_string(i));
    }
    Corpus corpus = build({"design"});
    ASSERT_EQ(corpus.agents.size(), 120u);
    EXPECT_EQ(corpus.agent("dup")->name, "Dup 0");
    EXPECT_EQ(corpus.agent_with_body("dup")->name, "Dup 0");
    EXPECT_EQ(corpus.get_by_conversion_slug("same-name")->slug, "other-0");
    EXPECT_EQ(corpus.get_by_conversion_slug("dup-39")->slug, "design-s39-dup");
    EXPECT_EQ(corpus.get_by_conversion_slug("dup-39")->name, "Dup 39");
    EXPECT_EQ(corpus.agent("design-dup")->name, "Dup 1");
    EXPECT_EQ(corpus.agent("design-s02-dup")->name, "Dup 2");
    EXPECT_EQ(corpus.agent("zz-17")->name, "Z 17");
}

TEST_F(BuildTest, IndexJsonIsPrettyAndSortedBySlug)
{
    EXPECT_EQ(*build({"design"}).index_json(), "{}");
    agent("design/b.md", "B");
    agent("design/a.md", "A \"quoted\"");
    Corpus corpus = build({"design"});
    std::string text = *corpus.index_json();
    Json expected = Json::object();
    expected["a"] = to_json(*corpus.entry("a"));
    expected["b"] = to_json(*corpus.entry("b"));
    EXPECT_EQ(text, dump_pretty(expected));
}

TEST_F(BuildTest, CategoriesListEveryGivenSlugWithMetadataAndCounts)
{
    agent("design/a.md", "A");
    agent("design/b.md", "B");
    std::filesystem::create_directories(m_root / "testing");
    Corpus corpus = build({"design", "quantum-lab", "testing"});
    auto categories = corpus.categories();
    ASSERT_EQ(categories.size(), 3u);
    EXPECT_EQ(categories[0], (Category{"design", "Design", "PenTool", "#EC4899", 2}));
    EXPECT_EQ(categories[1], (Category{"quantum-lab", "Quantum Lab", "Folder", "#94A3B8", 0}));
    EXPECT_EQ(categories[2].count, 0u);
}

TEST_F(BuildTest, ReadSourceFindsFilesAndReportsWhatFails)
{
    agent("design/direct.md", "Direct");
    agent("design/deep/er/nested.md", "Nested");
    write_file(m_root / "design/latin1.md", "---\nname: Caf\xe9\n---\n");

    EXPECT_EQ(*read_source(m_base, "design", "direct"), agent_file("Direct"));
    EXPECT_EQ(*read_source(m_base, "design", "nested"), agent_file("Nested"));

    auto missing = read_source(m_base, "design", "ghost");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(missing.error().message().starts_with("read " + (m_root / "design/ghost.md").string() + ": "))
        << missing.error().message();

    auto latin1 = read_source(m_base, "design", "latin1");
    ASSERT_FALSE(latin1);
    EXPECT_TRUE(latin1.error().message().starts_with("agent source latin1.md not UTF-8: ")) << latin1.error().message();
}

TEST_F(BuildTest, ReadSourceRefusesNamesThatAreNotOneComponent)
{
    write_file(m_base / "secret.md", agent_file("Secret"));
    agent("design/ok.md", "Ok");
    const std::string bad[] = {"", ".", "..", "../..", "a/b", std::string("a\0b", 3)};
    for (const auto& name : bad) {
        SCOPED_TRACE(name);
        auto as_slug = read_source(m_base, "design", name);
        ASSERT_FALSE(as_slug);
        EXPECT_TRUE(as_slug.error().message().starts_with("invalid agent path component: "));
        auto as_category = read_source(m_base, name, "ok");
        ASSERT_FALSE(as_category);
        EXPECT_TRUE(as_category.error().message().starts_with("invalid agent path component: "));
    }
    ASSERT_FALSE(read_source(m_base, "..", "secret"));
}

TEST_F(BuildTest, ReadSourceFollowsTheCatalogSource)
{
    std::filesystem::path other = m_base / "elsewhere";
    write_file(other / "design/a.md", agent_file("Elsewhere"));
    agent("design/a.md", "Own copy");
    EXPECT_EQ(*read_source(m_base, "design", "a"), agent_file("Own copy"));
    ASSERT_TRUE(
        save_catalog_source(m_base, CatalogSource::user_clone(other.string(), CatalogSource::CloneAccess::ReadOnly)));
    EXPECT_EQ(*read_source(m_base, "design", "a"), agent_file("Elsewhere"));
}

TEST_F(BuildTest, TwoThreadsBuildWhatOneBuilds)
{
    // Enough files for the second thread to take a share, with every kind of
    // outcome on both sides of where the shares meet: duplicates whose first
    // file lies in either share, skipped files, a category folder skipped
    // among the second share's files, bodies of every size.
    std::filesystem::path outside = make_temp_dir("duzoza-outside");
    std::filesystem::create_symlink(outside, m_root / "linked");
    for (int i = 0; i < 320; ++i) {
        const std::string folder = i < 200 ? "design/" : "testing/";
        const std::string slug = i % 9 == 0 ? "dup-" + std::to_string(i % 4) : "agent-" + std::to_string(i);
        const std::string sub = i % 5 == 0 ? "sub/" : "";
        std::string body =
            "Body " + std::to_string(i) + "\n" + std::string(static_cast<std::size_t>(i * 53 % 3000), 'b');
        switch (i % 23) {
        case 3: write_file(m_root / (folder + sub + slug + ".md"), "---\nname: Caf\xe9\n---\n"); break;
        case 7: write_file(m_root / (folder + sub + slug + ".md"), "---\nname: [a\n---\n"); break;
        case 11: write_file(m_root / (folder + sub + slug + ".md"), "no frontmatter\n"); break;
        case 13: write_file(m_root / (folder + "..." + std::to_string(i) + ".md"), agent_file("Dots")); break;
        case 17: write_file(m_root / (folder + sub + slug + ".md"), "---\nname: Empty\n---"); break;
        default:
            write_file(m_root / (folder + sub + slug + ".md"),
                       agent_file(i % 7 == 0 ? "Same Name" : "Agent " + std::to_string(i), body, "emoji: x\n"));
        }
    }
    write_file(m_root / "testing/big.md", agent_file("Big", std::string(agent_file_cap, 'x')));
    ASSERT_EQ(::mkfifo((m_root / "testing/fifo.md").c_str(), 0600), 0);

    struct Built {
        std::string agents; // with bodies
        std::string index;
        std::string list;
        std::vector<std::string> warnings;
        std::vector<std::string> lookups;
        std::vector<SkippedFile> skipped;
        std::vector<std::string> files;
    };
    auto built_by = [&](unsigned threads) {
        LogCapture log;
        const std::vector<std::string> categories{"design", "linked", "testing"};
        Corpus corpus = build_from_dir(m_root, "v1", categories, threads);
        Built result;
        for (std::size_t i = 0; i < corpus.agents.size(); ++i) {
            Agent agent = corpus.agents[i];
            agent.body = std::string(corpus.body(i));
            result.agents += dump_pretty(to_json(agent));
        }
        result.index = *corpus.index_json();
        result.list = *corpus.list_json();
        result.skipped = corpus.skipped;
        result.files = corpus.source_files;
        for (const auto& line : log.lines())
            result.warnings.push_back(line.text);
        for (const Agent& agent : corpus.agents) {
            result.lookups.push_back(corpus.agent_with_body(agent.slug)->body);
            result.lookups.push_back(corpus.get_by_conversion_slug(slugify(agent.name))->slug);
        }
        return result;
    };
    const Built one = built_by(1);
    const Built two = built_by(2);
    EXPECT_GT(one.agents.size(), 250u * 40);
    EXPECT_GE(one.warnings.size(), 30u);
    EXPECT_EQ(two.agents, one.agents);
    EXPECT_EQ(two.index, one.index);
    EXPECT_EQ(two.list, one.list);
    EXPECT_EQ(two.warnings, one.warnings);
    EXPECT_EQ(two.lookups, one.lookups);
    EXPECT_GE(one.skipped.size(), 30u);
    EXPECT_EQ(two.skipped, one.skipped);
    EXPECT_EQ(two.files, one.files);
    std::filesystem::remove_all(outside);
}

} // namespace
} // namespace duzoza::corpus
