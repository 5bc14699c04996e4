/*
 * These tests drive catalog detection, source selection and provisioning against real folders,
 * links, git repositories and tar archives built under a temporary home. The detection tests call
 * looks_like_catalog, candidate_for and detect_catalogs on hand-made trees and check which folders
 * are offered and with what agent count. The selection tests pass sources to catalog_source_set
 * and then look at the saved source file, the index and the status, since a refused source must
 * leave all of them as they were. The provisioning tests build on the same fixture and use a local
 * git origin plus a scripted HTTP server. The server's request count, along with differently named
 * agent files, shows whether the catalog came from a clone or from the archive.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "acquire/commands.hpp"
#include "acquire/detect.hpp"
#include "acquire_support.hpp"
#include "corpus/catalog.hpp"
#include "corpus/corpus_support.hpp"
#include "corpus/resolve.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace duzoza::acquire {
namespace {

using test_support::git;

// Keeps the order and any repeats of the candidates, so one comparison with an expected list
// checks order, duplicates and completeness together.
std::vector<std::string> paths_of(const CatalogDetection& detection)
{
    std::vector<std::string> paths;
    for (const auto& candidate : detection.candidates)
        paths.push_back(candidate.path);
    return paths;
}

// ---------------------------------------------------------------------------
// What counts as a catalog, and how its agents are counted

TEST(LooksLikeCatalog, MarkerOrACompiledInCategoryFolder)
{
    TempHome home;
    std::filesystem::path base = home.root() / "c";
    // The make callback gets a path that does not exist yet and must create it itself; a callback
    // that does nothing therefore stands for a missing folder.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool expected;
    };
    const Case cases[] = {
        {"empty folder", [](const auto& p) { std::filesystem::create_directories(p); }, false},
        {"missing folder", [](const auto&) {}, false},
        {"marker file", [](const auto& p) { write_file(p / "scripts/convert.sh", ""); }, true},
        {"marker is a folder", [](const auto& p) { std::filesystem::create_directories(p / "scripts/convert.sh"); },
         true},
        {"category folder", [](const auto& p) { std::filesystem::create_directories(p / "testing"); }, true},
        {"category is a file", [](const auto& p) { write_file(p / "testing", ""); }, false},
        {"unknown folder only", [](const auto& p) { std::filesystem::create_directories(p / "recipes"); }, false},
        {"link to a category folder",
         [&](const auto& p) {
             // The link's target lies beside the base folder, not inside it, so clearing base
             // between cases removes the link but not what it points to. The expected true shows
             // that a category folder is recognised through a link.
             std::filesystem::create_directories(base.parent_path() / "real-design");
             std::filesystem::create_directories(p);
             std::filesystem::create_directory_symlink(base.parent_path() / "real-design", p / "design");
         },
         true},
        {"dangling marker link",
         [](const auto& p) {
             std::filesystem::create_directories(p / "scripts");
             // The link itself exists but its target does not. The answer is false, so the marker
             // has to be reachable, not just present as a directory entry.
             std::filesystem::create_symlink(p / "nowhere", p / "scripts/convert.sh");
         },
         false},
        // A catalog of its own categories, named in its divisions file.
        {"divisions file naming an existing folder",
         [](const auto& p) {
             // The case above shows that a recipes folder alone is not enough, so the true here
             // can come from nothing but the divisions file.
             write_file(p / "divisions.json", R"({"divisions": {"recipes": {"label": "Recipes", "icon": "Soup"}}})");
             std::filesystem::create_directories(p / "recipes");
         },
         true},
        {"divisions file naming only missing folders",
         [](const auto& p) {
             write_file(p / "divisions.json", R"({"divisions": {"recipes": {"label": "Recipes", "icon": "Soup"}}})");
             std::filesystem::create_directories(p / "other");
         },
         false},
        {"divisions file that does not parse",
         [](const auto& p) {
             // This is well-formed JSON, but the entry lacks the icon that the accepted case has.
             // The recipes folder exists, so the false answer comes from the file being rejected
             // as a whole.
             write_file(p / "divisions.json", R"({"divisions": {"recipes": {"label": "Recipes"}}})");
             std::filesystem::create_directories(p / "recipes");
         },
         false},
        {"divisions file naming a file",
         [](const auto& p) {
             write_file(p / "divisions.json", R"({"divisions": {"recipes": {"label": "R", "icon": "Soup"}}})");
             write_file(p / "recipes", "");
         },
         false},
    };
    for (const auto& c : cases) {
        // Every case starts from nothing. remove_all does not fail on a path that is already gone,
        // which matters for the first case and for the one after the missing folder.
        std::filesystem::remove_all(base);
        c.make(base);
        EXPECT_EQ(looks_like_catalog(base), c.expected) << c.name;
    }
}

TEST(CandidateFor, CountsTopLevelMarkdownEntriesButTheReadme)
{
    TempHome home;
    std::filesystem::path root = home.root() / "catalog";
    // The files under engineering each probe one rule of the count. README.md and readme.md must
    // be two separate files, so this needs a file system that tells upper from lower case.
    write_file(root / "engineering/a.md", "");
    write_file(root / "engineering/README.md", ""); // skipped
    write_file(root / "engineering/readme.md", ""); // counts: case differs
    write_file(root / "engineering/LOUD.MD", ""); // extension in capitals
    write_file(root / "engineering/notes.txt", "");
    write_file(root / "engineering/sub/deep.md", ""); // not descended into
    std::filesystem::create_directories(root / "engineering/folder.md"); // counts: type plays no part
    write_file(root / "design/b.md", "");
    write_file(root / "recipes/c.md", ""); // not a category

    auto candidate = candidate_for(root, "userClone");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->path, root.string());
    EXPECT_EQ(candidate->kind, "userClone");
    EXPECT_FALSE(candidate->has_git);
    // The four are a.md, readme.md and folder.md in engineering plus b.md in design. README.md,
    // LOUD.MD, notes.txt, sub/deep.md and recipes/c.md stay out.
    EXPECT_EQ(candidate->agent_count, 4u);
}

TEST(CandidateFor, OwnDivisionsDecideWhatIsCounted)
{
    TempHome home;
    std::filesystem::path root = home.root() / "catalog";
    write_file(root / "engineering/a.md", "");
    write_file(root / "recipes/c.md", "");
    write_file(root / "recipes/d.md", "");
    // The divisions file replaces the compiled-in categories and does not add to them:
    // engineering/a.md drops out, and the two files in recipes make the count of 2. A merge of
    // both lists would give 3.
    write_file(root / "divisions.json", R"({"divisions": {"recipes": {"label": "Recipes", "icon": "Soup"}}})");
    // Git writes .git as a plain file holding a gitdir line in linked worktrees and submodules, so
    // has_git must not insist on a folder.
    write_file(root / ".git", "gitdir: elsewhere");
    auto candidate = candidate_for(root, "managed");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->agent_count, 2u);
    EXPECT_TRUE(candidate->has_git);
}

TEST(CandidateFor, MarkerOnlyIsACatalogWithoutAgents)
{
    TempHome home;
    std::filesystem::path root = home.root() / "catalog";
    // Being a catalog and holding agents are separate questions: the marker alone, here even as a
    // folder, yields a candidate with a count of zero, while a path that does not exist yields no
    // candidate.
    std::filesystem::create_directories(root / "scripts/convert.sh");
    auto candidate = candidate_for(root, "userClone");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->agent_count, 0u);
    EXPECT_FALSE(candidate_for(home.root() / "nothing", "userClone"));
}

// ---------------------------------------------------------------------------
// Detection

TEST(DetectCatalogs, ManagedFirstThenScanParentsOnePerPath)
{
    // detect_catalogs is given no folder, so the paths expected below also show that it works from
    // the temporary home.
    TempHome home;
    std::filesystem::path h = home.home();
    write_file(h / ".duzoza-agents/scripts/convert.sh", "");
    write_file(h / "Software/duzoza-agents/engineering/a.md", ""); // fixed child, then met again
    write_file(h / "Projects/my-duzoza-fork/design/a.md", ""); // fragment anywhere
    write_file(h / "Projects/Duzoza-Upper/design/a.md", ""); // capital letter: not tried
    write_file(h / "Projects/duzoza-file", ""); // a file: not tried
    write_file(h / "Projects/duzoza-not-catalog/readme.txt", ""); // a folder, but no catalog
    write_file(h / "elsewhere/real/scripts/convert.sh", "");
    std::filesystem::create_directories(h / "code");
    // The candidate is reported under the link's own path, code/duzoza-linked, and not under the
    // elsewhere/real folder it leads to.
    std::filesystem::create_directory_symlink(h / "elsewhere/real", h / "code/duzoza-linked");
    write_file(h / "Desktop/duzoza-agents/scripts/convert.sh", ""); // not a scan parent

    // The other catalogs are already in place at this point, so a single result proves that this
    // mode does not look at them, and scanned tells the caller so.
    CatalogDetection without = detect_catalogs(CatalogScan::ManagedOnly);
    EXPECT_FALSE(without.scanned);
    EXPECT_EQ(paths_of(without), std::vector<std::string>{(h / ".duzoza-agents").string()});
    EXPECT_EQ(without.candidates[0].kind, "managed");
    EXPECT_TRUE(without.git_available);

    CatalogDetection with = detect_catalogs(CatalogScan::HomeFolders);
    EXPECT_TRUE(with.scanned);
    // The order is part of the check: the managed folder, then Software, Projects and code. Each
    // of these parents holds just one match, so the order in which the system lists a directory
    // cannot change the result.
    EXPECT_EQ(paths_of(with), (std::vector<std::string>{
                                  (h / ".duzoza-agents").string(),
                                  (h / "Software/duzoza-agents").string(),
                                  (h / "Projects/my-duzoza-fork").string(),
                                  (h / "code/duzoza-linked").string(),
                              }));
    // Starts at 1 because index 0 is the managed folder, which has a kind of its own.
    for (std::size_t i = 1; i < with.candidates.size(); ++i)
        EXPECT_EQ(with.candidates[i].kind, "userClone");
    EXPECT_EQ(with.candidates[1].agent_count, 1u);
}

TEST(DetectCatalogs, GitAvailabilityIsReported)
{
    TempHome home;
    // Held in a named variable so that it lives through the call below, which has to run without
    // git on the path.
    auto path = test_support::without_git_on_path(home.root() / "empty-bin");
    auto answer = catalog_detect(*test_support::make_state(home.data_home() / "app"), home.root(), false);
    ASSERT_TRUE(answer);
    // A missing git is not an error: the call succeeds and reports it as a value beside the empty
    // candidate list.
    EXPECT_EQ(*answer, Json::parse(R"({"gitAvailable":false,"scanned":false,"candidates":[]})"));
}

// ---------------------------------------------------------------------------
// Source selection

class SourceSetTest : public test_support::AppFoldersTest { };

TEST_F(SourceSetTest, CatalogSourceGetAndConfigured)
{
    // With no source file yet, the two getters differ on purpose: one falls back to the bundled
    // source, the other tells whether a choice has been stored at all.
    EXPECT_EQ(dump_compact(*catalog_source_get(*m_state)), R"({"kind":"bundled"})");
    EXPECT_EQ(*catalog_configured(*m_state), false);

    std::filesystem::path file = corpus::catalog_source_path(m_data);
    // In turn: a managed source without its path, extra content after a complete object, an empty
    // file, and a kind in the wrong case. None may be taken for a stored choice or make the getter
    // fail.
    const char* unreadable[] = {
        R"({"kind": "managed"})",
        R"({"kind": "bundled"} {})",
        "",
        R"({"kind": "Bundled"})",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        write_file(file, text);
        EXPECT_EQ(dump_compact(*catalog_source_get(*m_state)), R"({"kind":"bundled"})");
        // The file's presence decides here, not its content, so a damaged file still counts as
        // configured even though the source falls back to bundled.
        EXPECT_EQ(*catalog_configured(*m_state), true);
    }
    std::filesystem::remove(file);
    // A folder in the file's place cannot be read as a source, yet the path exists, so it gives
    // the same pair of answers as a damaged file. It has to go again before the saves below can
    // write there.
    std::filesystem::create_directories(file);
    EXPECT_EQ(dump_compact(*catalog_source_get(*m_state)), R"({"kind":"bundled"})");
    EXPECT_EQ(*catalog_configured(*m_state), true);
    std::filesystem::remove(file);

    ASSERT_TRUE(corpus::save_catalog_source(m_data, CatalogSource::bundled()));
    // Pins the exact bytes on disk: two-space indent and no newline at the end.
    EXPECT_EQ(read_file(file), "{\n  \"kind\": \"bundled\"\n}");
    ASSERT_TRUE(corpus::save_catalog_source(
        m_data, CatalogSource::user_clone("/srv/catalog", CatalogSource::CloneAccess::ReadOnly)));
    // Saving does not check that the folder exists. ReadOnly access is stored as manage set to
    // false.
    EXPECT_EQ(dump_compact(*catalog_source_get(*m_state)),
              R"({"kind":"userClone","path":"/srv/catalog","manage":false})");
    EXPECT_EQ(corpus::catalog_root(m_data, corpus::load_catalog_source(m_data)), "/srv/catalog");
    // catalog_root hands a relative path back as it stands. The demand for an absolute path is
    // made in catalog_source_set, as the refused cases in the next fixture test show.
    EXPECT_EQ(corpus::catalog_root(m_data, CatalogSource::user_clone("rel/dir", CatalogSource::CloneAccess::Manage)),
              "rel/dir");
}

// Without a data folder neither getter answers.
TEST(CatalogSourceGetters, FailWithoutADataFolder)
{
    // The bundled fallback covers a missing or unreadable source file, but not a state whose data
    // folder is empty: there both getters return an error.
    auto stateless = AppState::create("", SettingsLoadState::missing());
    EXPECT_FALSE(catalog_configured(*stateless));
    EXPECT_FALSE(catalog_source_get(*stateless));
}

TEST_F(SourceSetTest, RefusedPathsChangeNothing)
{
    std::filesystem::path file = m_home.root() / "a-file";
    write_file(file, "");
    std::filesystem::path empty = m_home.root() / "empty";
    std::filesystem::create_directories(empty);
    std::filesystem::path missing = m_home.root() / "missing";

    // The cases follow the checks from the outside in: absolute path, existing directory, catalog
    // shape. A missing path and a plain file share one message, and an empty path already fails
    // the first check, leaving nothing after the colon.
    const std::pair<CatalogSource, std::string> cases[] = {
        {CatalogSource::user_clone("relative/catalog", CatalogSource::CloneAccess::Manage),
         "catalog path is not absolute: relative/catalog"},
        {CatalogSource::managed(""), "catalog path is not absolute: "},
        {CatalogSource::managed(missing.string()), "catalog path is not a directory: " + missing.string()},
        {CatalogSource::user_clone(file.string(), CatalogSource::CloneAccess::ReadOnly),
         "catalog path is not a directory: " + file.string()},
        {CatalogSource::managed(empty.string()),
         empty.string() + " doesn't look like an duzoza-agents catalog (no scripts/convert.sh or category dirs)"},
    };
    for (const auto& [source, message] : cases) {
        auto answer = catalog_source_set(*m_state, m_resources, source);
        ASSERT_FALSE(answer) << message;
        EXPECT_EQ(answer.error().kind(), AppError::Kind::InvalidArgument);
        EXPECT_EQ(answer.error().message(), message);
    }
    // No source file and no cached corpus after all the refusals, so the checks run before
    // anything is saved or built.
    EXPECT_FALSE(corpus::catalog_source_exists(m_data));
    EXPECT_FALSE(m_state->lock_corpus_cache().corpus());
}

TEST_F(SourceSetTest, ValidSourceIsSavedThenBuilt)
{
    std::filesystem::path clone = m_home.root() / "clone";
    write_file(clone / "engineering/alpha.md", agent_file("Alpha"));
    auto answer = catalog_source_set(*m_state, m_resources,
                                     CatalogSource::user_clone(clone.string(), CatalogSource::CloneAccess::ReadOnly));
    ASSERT_TRUE(answer) << answer.error().display();
    // The answer of a successful selection carries the number of agents built, here the single
    // alpha.md.
    EXPECT_EQ((*answer)["count"], 1);
    EXPECT_EQ(corpus::load_catalog_source(m_data),
              CatalogSource::user_clone(clone.string(), CatalogSource::CloneAccess::ReadOnly));

    auto bundled = catalog_source_set(*m_state, m_resources, CatalogSource::bundled());
    ASSERT_TRUE(bundled) << bundled.error().display();
    // The second selection overwrites the stored clone, so the source file holds the latest choice
    // alone.
    EXPECT_EQ(corpus::load_catalog_source(m_data), CatalogSource::bundled());
}

// A user's clone needs no marker: any folder that holds an agent file is a
// catalog, and detection offers such a folder with the agents its build
// finds.
TEST(CandidateFor, AUserCloneWithoutMarkersIsACandidateWhenItHoldsAnAgent)
{
    TempHome home;
    std::filesystem::path plugins = home.root() / "plugins-collection";
    write_file(plugins / "plugins/kit/agents/a.md", agent_file("A"));
    write_file(plugins / "plugins/kit/agents/b.md", agent_file("B"));
    // Has the same content as the two agent files but lies in a commands folder. The count of 2
    // below shows that the location matters as well as the frontmatter.
    write_file(plugins / "plugins/kit/commands/c.md", agent_file("C"));
    std::filesystem::path flat = home.root() / "flat-collection";
    write_file(flat / "reviewer.md", agent_file("Reviewer"));
    write_file(flat / "README.md", "# Read me\n");
    std::filesystem::path documents = home.root() / "documents";
    write_file(documents / "guide.md", "# Guide\n");

    auto candidate = candidate_for(plugins, "userClone");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->agent_count, 2u);
    EXPECT_EQ(candidate->kind, "userClone");
    candidate = candidate_for(flat, "userClone");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->agent_count, 1u);
    // The folder holds a Markdown file without frontmatter, so it gives no agent; without markers
    // that leaves nothing to offer.
    EXPECT_FALSE(candidate_for(documents, "userClone"));
    // The managed folder is the program's own catalog or nothing.
    EXPECT_FALSE(candidate_for(plugins, "managed"));
    // A divisions file marks a catalog read by its category folders: one
    // that names no folder there is none.
    write_file(flat / "divisions.json", R"({"divisions": {"ops": {"label": "Ops", "icon": "Cog"}}})");
    // reviewer.md is still there and made this folder a candidate a moment ago. The divisions file
    // names ops, which does not exist, and that overrides the search for loose agent files, so it
    // must be written after the first check.
    EXPECT_FALSE(candidate_for(flat, "userClone"));
}

TEST_F(SourceSetTest, AFolderWithOnlyItsDivisionsFileAndAgentFoldersIsChosen)
{
    std::filesystem::path clone = m_home.root() / "collection";
    write_file(clone / "divisions.json", R"({"divisions": {"ops": {"label": "Operations", "icon": "Cog"}}})");
    write_file(clone / "ops/release-manager.md", agent_file("Release Manager"));
    // Lies in the category folder but has no frontmatter. Detection and build treat it
    // differently: detection counts 2 by file name, the build reads the content and counts 1.
    write_file(clone / "ops/checklist.md", "# A checklist, no agent\n");
    auto answer = catalog_source_set(*m_state, m_resources,
                                     CatalogSource::user_clone(clone.string(), CatalogSource::CloneAccess::ReadOnly));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["count"], 1);
    auto candidate = candidate_for(clone, "userClone");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->agent_count, 2u); // detection counts names only

    // The status lists what was skipped, after every key it had before.
    auto status = catalog_status(*m_state, m_resources);
    ASSERT_TRUE(status) << status.error().display();
    std::vector<std::string> keys;
    for (const auto& item : status->items())
        keys.push_back(item.key());
    // Compared as a vector, so the order of the keys is fixed along with their names; a new key
    // has to go after these or the list here must change.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "root", "isGit", "branch", "commit", "lastCommitSubject",
                                              "lastCommitDate", "dirtyCount", "remoteUrl", "repoSlug", "version",
                                              "fetchedAt", "agentCount", "skipped"}));
    EXPECT_EQ((*status)["agentCount"], 1);
    // Skipped paths are given relative to the catalog root, with the reason in words.
    EXPECT_EQ(dump_compact((*status)["skipped"]), R"([{"path":"ops/checklist.md","reason":"no frontmatter"}])");
}

// A folder that looks like a catalog but gives no agent is refused with what
// was skipped; the catalog in use, its source file and its index stay.
TEST_F(SourceSetTest, AFolderThatGivesNoAgentIsRefusedAndNothingIsLost)
{
    // A working catalog is selected first, so that the refusals below have something to lose.
    std::filesystem::path good = m_home.root() / "good";
    write_file(good / "engineering/alpha.md", agent_file("Alpha"));
    const CatalogSource chosen = CatalogSource::user_clone(good.string(), CatalogSource::CloneAccess::ReadOnly);
    ASSERT_TRUE(catalog_source_set(*m_state, m_resources, chosen));
    // The raw text of both files is kept, so that even a rewrite with an equal meaning but other
    // bytes would show up at the end.
    const std::string source_file = read_file(corpus::catalog_source_path(m_data));
    const std::string index_file = read_file(corpus::index_path(m_data));

    std::filesystem::path none = m_home.root() / "none";
    write_file(none / "engineering/README.md", "# Engineering\n");
    write_file(none / "engineering/notes.md", "# Notes, no frontmatter\n");
    // The bracket is never closed, which makes the frontmatter invalid YAML; nameless.md below
    // parses well but lacks the name. The two must be reported with different reasons.
    write_file(none / "engineering/broken.md", "---\nname: [a\n---\n");
    write_file(none / "engineering/nameless.md", "---\ndescription: x\n---\n");
    write_file(none / "extras/tool.md", agent_file("Not In A Category"));
    // Managed: read by its category folders, whatever else it holds (a
    // user's clone would take extras/tool.md for an agent).
    auto refused = catalog_source_set(*m_state, m_resources, CatalogSource::managed(none.string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::InvalidArgument);
    const std::string& message = refused.error().message();
    // Checked in two parts because the parser's own error text stands between them and is not
    // pinned. Four files lie in engineering: three are named with their reasons, and the message
    // folds the rest into "and 1 more".
    EXPECT_TRUE(message.starts_with(none.string() + " holds no agent this program can read: 4 files skipped (" +
                                    "engineering/broken.md: frontmatter YAML parse error: "))
        << message;
    EXPECT_NE(message.find("; engineering/nameless.md: no name in its frontmatter; engineering/notes.md: no "
                           "frontmatter; and 1 more)"),
              std::string::npos)
        << message;

    std::filesystem::path empty = m_home.root() / "empty-catalog";
    // An existing category folder is enough to pass the catalog check, so the refusal comes from
    // the build. Nothing was skipped, hence the other wording in the brackets.
    std::filesystem::create_directories(empty / "engineering");
    auto nothing = catalog_source_set(*m_state, m_resources, CatalogSource::managed(empty.string()));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(),
              empty.string() + " holds no agent this program can read (no agent files in its category folders)");

    EXPECT_EQ(read_file(corpus::catalog_source_path(m_data)), source_file);
    EXPECT_EQ(read_file(corpus::index_path(m_data)), index_file);
    EXPECT_EQ(corpus::load_catalog_source(m_data), chosen);
    auto status = catalog_status(*m_state, m_resources);
    ASSERT_TRUE(status);
    // The status still describes the first catalog with its one agent, so neither refusal replaced
    // the one in use.
    EXPECT_EQ((*status)["agentCount"], 1);
}

// ---------------------------------------------------------------------------
// Provisioning the managed catalog

class ProvisionTest : public SourceSetTest {
protected:
    // The folder that provisioning fills in the temporary home; the fixture does not create it, so
    // each test decides what is there beforehand.
    std::filesystem::path managed() const
    {
        return m_home.home() / ".duzoza-agents";
    }
    std::string archive()
    {
        return make_tar({
            TarEntry::file("top/scripts/convert.sh", "AGENT_DIRS=(engineering)\n"),
            TarEntry::file("top/engineering/from-archive.md", agent_file("From Archive")),
        });
    }
};

TEST_F(ProvisionTest, ClonesIntoAMissingFolder)
{
    GitCatalog repo = GitCatalog::create(m_home.root() / "repos", agent_file("Alpha"));
    // The server could deliver a complete archive, so success alone would not prove a clone; the
    // request count of zero at the end does.
    ScriptedServer server(test_support::serve_archive(archive()));
    auto answer =
        catalog_provision_managed(*m_state, m_resources, test_support::remotes_for(server, repo.origin.string()));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["count"], 1);
    EXPECT_TRUE(std::filesystem::exists(managed() / ".git"));
    EXPECT_TRUE(std::filesystem::exists(managed() / "engineering/a.md"));
    EXPECT_EQ(corpus::load_catalog_source(m_data), CatalogSource::managed(managed().string()));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ProvisionTest, ClonesIntoAnEmptyFolder)
{
    GitCatalog repo = GitCatalog::create(m_home.root() / "repos", agent_file("Alpha"));
    std::filesystem::create_directories(managed());
    auto answer = catalog_provision_managed(
        *m_state, m_resources,
        test_support::remotes_for(ScriptedServer(ScriptedServer::routes({})), repo.origin.string()));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_TRUE(std::filesystem::exists(managed() / ".git"));
}

// A clone an earlier version made straight into the folder and that was
// killed leaves nothing but a repository without commits: provisioning
// clones over it. A repository with a commit is left alone, as any folder
// that is not empty is, and gets the archive beside it.
TEST_F(ProvisionTest, ARepositoryWithoutCommitsIsClonedOverAndOneWithACommitIsKept)
{
    GitCatalog repo = GitCatalog::create(m_home.root() / "repos", agent_file("Alpha"));
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "with a commit" : "without commits");
        std::filesystem::remove_all(managed());
        std::filesystem::create_directories(managed());
        git(managed(), {"init", "-q", "-b", "main"});
        if (committed) {
            write_file(managed() / "mine.txt", "mine");
            test_support::commit_all(managed(), "mine");
            // Deleting the file after the commit leaves .git as the sole entry of the folder in
            // both rounds, so the commit is the one difference that can change the outcome.
            std::filesystem::remove(managed() / "mine.txt");
        }
        ScriptedServer server(test_support::serve_archive(archive()));
        auto answer =
            catalog_provision_managed(*m_state, m_resources, test_support::remotes_for(server, repo.origin.string()));
        ASSERT_TRUE(answer) << answer.error().display();
        // The subject of the last commit names the repository now in place: "first" comes from the
        // cloned origin, "mine" from the one made above.
        const std::string head = test_support::trim_copy(git(managed(), {"log", "-1", "--format=%s"}));
        if (committed) {
            EXPECT_EQ(head, "mine");
            EXPECT_TRUE(std::filesystem::exists(managed() / "engineering/from-archive.md"));
            EXPECT_EQ(server.request_count(), 1u);
        } else {
            EXPECT_EQ(head, "first");
            EXPECT_TRUE(std::filesystem::exists(managed() / "engineering/a.md"));
            EXPECT_FALSE(std::filesystem::exists(managed() / "engineering/from-archive.md"));
            EXPECT_EQ(server.request_count(), 0u);
        }
    }
}

// The clone is made beside the folder and moved into place: whatever way it
// ends, nothing of it is left in the home folder but the catalog.
TEST_F(ProvisionTest, TheCloneLeavesNothingButTheCatalogInTheHomeFolder)
{
    GitCatalog repo = GitCatalog::create(m_home.root() / "repos", agent_file("Alpha"));
    // Collects top-level names into a set, since directory_iterator lists entries in no fixed
    // order. The origin repository lies outside the home folder and does not show up here.
    const auto home_entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_home.home()))
            names.insert(entry.path().filename().string());
        return names;
    };
    std::set<std::string> before = home_entries();
    ScriptedServer server(ScriptedServer::routes({}));
    // The failing clone has to come first: the home folder must then look exactly as before,
    // without even an empty managed folder. The later success adds that one name.
    auto failed = catalog_provision_managed(
        *m_state, m_resources, test_support::remotes_for(server, (m_home.root() / "no-such-repo").string()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(home_entries(), before);

    auto answer =
        catalog_provision_managed(*m_state, m_resources, test_support::remotes_for(server, repo.origin.string()));
    ASSERT_TRUE(answer) << answer.error().display();
    before.insert(std::string(managed_folder_name));
    EXPECT_EQ(home_entries(), before);
}

TEST_F(ProvisionTest, FailedCloneSavesNoSource)
{
    ScriptedServer server(test_support::serve_archive(archive()));
    auto answer = catalog_provision_managed(
        *m_state, m_resources, test_support::remotes_for(server, (m_home.root() / "no-such-repo").string()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(answer.error().message().starts_with("git [\"clone\", ")) << answer.error().message();
    EXPECT_FALSE(corpus::catalog_source_exists(m_data));
    // The archive was on offer but not fetched: with git present and the folder free, a failed
    // clone is reported as an I/O error and not covered up by a download.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ProvisionTest, NonEmptyFolderThatIsNoCatalogGetsTheArchive)
{
    // Git refuses to clone into a folder that is not empty, so the archive is unpacked around the
    // user's file, which must survive unchanged.
    write_file(managed() / "notes.txt", "mine");
    ScriptedServer server(test_support::serve_archive(archive()));
    auto answer = catalog_provision_managed(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["count"], 1);
    EXPECT_EQ(read_file(managed() / "notes.txt"), "mine");
    EXPECT_TRUE(std::filesystem::exists(managed() / "engineering/from-archive.md"));
    EXPECT_EQ(corpus::load_catalog_source(m_data), CatalogSource::managed(managed().string()));
}

TEST_F(ProvisionTest, WithoutGitTheArchiveIsUsed)
{
    // The managed folder does not exist here, a case that would otherwise be cloned, so the lack
    // of git is what leads to the single archive request.
    auto path = test_support::without_git_on_path(m_home.root() / "empty-bin");
    ScriptedServer server(test_support::serve_archive(archive()));
    auto answer = catalog_provision_managed(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_TRUE(std::filesystem::exists(managed() / "engineering/from-archive.md"));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ProvisionTest, ArchiveWithoutAgentsFails)
{
    // Makes the folder non-empty and so steers provisioning to the archive. The archive's one file
    // has no frontmatter and lies in a folder named other, so no agent comes out of it.
    write_file(managed() / "notes.txt", "mine");
    ScriptedServer server(test_support::serve_archive(make_tar({TarEntry::file("top/other/a.md", "a")})));
    auto answer = catalog_provision_managed(*m_state, m_resources, test_support::remotes_for(server));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Internal);
    EXPECT_EQ(answer.error().message(), "provision: snapshot tarball contained no agent files");
    // The source is stored after agents have been found, so a useless archive does not leave a
    // choice pointing at it.
    EXPECT_FALSE(corpus::catalog_source_exists(m_data));
}

TEST_F(ProvisionTest, ExistingCatalogIsOnlySelected)
{
    write_file(managed() / "engineering/kept.md", agent_file("Kept"));
    ScriptedServer server(test_support::serve_archive(archive()));
    // The clone address leads nowhere, so an attempt to clone would fail the call. Together with
    // the untouched server and the absent .git, this shows that the folder is used as it is.
    auto answer = catalog_provision_managed(*m_state, m_resources, test_support::remotes_for(server, "/nonexistent"));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["count"], 1);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(managed() / ".git"));
}

} // namespace
} // namespace duzoza::acquire
