/*
 * Runs the catalog's first-use and rebuild paths against real temporary folders. A seed under
 * m_resources is copied into the own copy m_own, the own copy is read into a Corpus, the shared
 * state caches that Corpus, and an index and a metadata file are written to the state folder.
 * ensure_corpus answers from the cache once it is filled, so a test that changes the disk
 * afterwards calls rebuild_corpus or makes a new state to see the change. The later tests run both
 * calls from several threads at once, and the last ones check the small folder helpers on their
 * own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "corpus/catalog.hpp"
#include "corpus/commands.hpp"
#include "corpus/files.hpp"
#include "corpus/resolve.hpp"
#include "corpus_support.hpp"
#include "support/corpus_list.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace duzoza::corpus {
namespace {

using test_support::agent_file;
using test_support::corpus_list;
using test_support::LogCapture;
using test_support::read_file;
using test_support::write_file;

// Adds the seed folder and shortcuts to the state files on top of the folders and shared state
// that the base fixture provides.
class ResolveTest : public test_support::AppFoldersTest {
protected:
    void seed_agent(const std::string& relative, const std::string& name)
    {
        write_file(m_seed / relative, agent_file(name));
    }
    // Uses EXPECT and returns null on failure, because gtest's ASSERT macros return without a
    // value and so do not compile in a function that returns one. A test that goes on to
    // dereference the result after a possible failure has to check it first.
    std::shared_ptr<const Corpus> ensure()
    {
        auto corpus = ensure_corpus(*m_state, m_resources);
        EXPECT_TRUE(corpus) << corpus.error().display();
        return corpus ? *corpus : nullptr;
    }
    // Falls back to a default StoredMeta when the file does not parse, so the calling test goes on
    // and its own comparisons report the difference too.
    StoredMeta stored_meta()
    {
        auto meta = parse_stored_meta(read_file(meta_path(m_data)));
        EXPECT_TRUE(meta) << meta.error();
        return meta ? *meta : StoredMeta{};
    }
    // Creates the state folder itself, so a test can plant metadata before anything was resolved.
    // The own copy is not touched and still counts as empty, so the first resolution seeds as
    // usual.
    void store_meta(const StoredMeta& meta)
    {
        std::filesystem::create_directories(state_dir(m_data));
        write_file(meta_path(m_data), dump_pretty(to_json(meta)));
    }

    // Initialised right after the base class, so m_resources must already be set by the base
    // constructor; a value assigned in SetUp would come too late for this path.
    std::filesystem::path m_seed = m_resources / "resources/corpus-baseline";
};

// Of the files laid out here, the two .md files directly inside a known category and the convert
// script reach the own copy. Text files, subfolders and unknown categories stay behind.
TEST_F(ResolveTest, FirstUseSeedsTopLevelAgentFilesAndWritesBothStateFiles)
{
    seed_agent("engineering/a.md", "A");
    write_file(m_seed / "engineering/README.md", "# Engineering\n");
    write_file(m_seed / "engineering/notes.txt", "notes");
    seed_agent("engineering/sub/b.md", "B");
    write_file(m_seed / "scripts/convert.sh", "#!/bin/sh\nAGENT_DIRS=(engineering)\n");
    write_file(m_seed / "unknown-category/c.md", agent_file("C"));
    ASSERT_FALSE(std::filesystem::exists(state_dir(m_data)));

    LogCapture log;
    auto corpus = ensure();
    ASSERT_TRUE(corpus);

    EXPECT_TRUE(std::filesystem::exists(m_own / "engineering/a.md"));
    EXPECT_TRUE(std::filesystem::exists(m_own / "engineering/README.md"));
    EXPECT_FALSE(std::filesystem::exists(m_own / "engineering/notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_own / "engineering/sub"));
    EXPECT_FALSE(std::filesystem::exists(m_own / "unknown-category"));
    EXPECT_EQ(read_file(m_own / "scripts/convert.sh"), read_file(m_seed / "scripts/convert.sh"));
    // The number counts copied .md files, not parsed agents: a.md and README.md make 2, while the
    // corpus below holds 1 because the README is no agent. The script is not counted either.
    EXPECT_EQ(log.count(spdlog::level::info, "corpus: seeded 2 agents from baseline"), 1u);

    ASSERT_EQ(corpus->agents.size(), 1u);
    EXPECT_EQ(read_file(index_path(m_data)), *corpus->index_json());
    StoredMeta meta = stored_meta();
    EXPECT_EQ(meta.version, "baseline");
    EXPECT_FALSE(meta.commit);
    EXPECT_FALSE(meta.fetched_at.empty());
    EXPECT_EQ(meta.count, 1u);
    // The corpus's own metadata leaves the fetch time empty, although the stored file has just
    // been checked to hold one.
    EXPECT_EQ(corpus->meta(), (CorpusMeta{"baseline", std::nullopt, "", 1}));
}

TEST_F(ResolveTest, OwnCopyIsSeededOnlyWhileEmptyAndNeverAgain)
{
    seed_agent("design/a.md", "A");
    {
        // Anything at all in the own copy, even a hidden file, stops seeding.
        write_file(m_own / ".hidden", "");
        LogCapture log;
        // This call caches the empty corpus. The next steps therefore use rebuild_corpus; another
        // ensure would return the cached one without looking at the folder again.
        EXPECT_TRUE(ensure()->agents.empty());
        EXPECT_EQ(log.count(spdlog::level::info, "seeded"), 0u);
        std::filesystem::remove(m_own / ".hidden");
    }
    {
        LogCapture log;
        ASSERT_TRUE(rebuild_corpus(*m_state, m_resources));
        EXPECT_EQ(log.count(spdlog::level::info, "corpus: seeded 1 agents from baseline"), 1u);
    }
    // The seed grows, the copy does not follow: it is not empty any more.
    seed_agent("design/b.md", "B");
    // Removes the file but leaves the folder design behind. That empty subfolder is enough for the
    // own copy to count as not empty, so the count is 0 and b.md is still not copied.
    std::filesystem::remove(m_own / "design/a.md");
    LogCapture log;
    auto meta = rebuild_corpus(*m_state, m_resources);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->count, 0u);
    EXPECT_EQ(log.count(spdlog::level::info, "seeded"), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_own / "design/b.md"));
}

TEST_F(ResolveTest, SeedCopiesOnlyTheCategoriesOfItsOwnDivisionsFile)
{
    // Names design alone. The category engineering is among the ones copied when a seed has no
    // such file, so its absence below is due to this file.
    write_file(m_seed / "divisions.json", R"({"divisions": {"design": {"label": "D", "icon": "I"}}})");
    seed_agent("design/a.md", "A");
    seed_agent("engineering/b.md", "B");
    auto corpus = ensure();
    EXPECT_TRUE(std::filesystem::exists(m_own / "design/a.md"));
    EXPECT_FALSE(std::filesystem::exists(m_own / "engineering"));
    // The seed's divisions.json is not copied: the own copy uses the
    // compiled-in categories, among them design.
    EXPECT_FALSE(std::filesystem::exists(m_own / "divisions.json"));
    EXPECT_EQ(corpus->category_slugs, bundled_division_slugs());
    EXPECT_EQ(corpus->agents.size(), 1u);
}

// A seeding that stops halfway leaves no partial copy that later starts
// would take for the catalog: the copy is made beside its place and moved
// there only once complete, so the next resolution seeds again.
TEST_F(ResolveTest, OversizedSeedFileLeavesNoPartialCopyAndIsTriedAgain)
{
    seed_agent("academic/a.md", "A");
    // One byte over the cap: 1048577 bytes against 1048576. The good files sit in categories that
    // sort before and after this one, so a walk in alphabetical order has already copied one file
    // when it meets the big one.
    write_file(m_seed / "design/big.md", std::string(agent_file_cap + 1, 'x'));
    seed_agent("engineering/c.md", "C");

    LogCapture log;
    auto corpus = ensure();
    // A seed that cannot be read is a warning and an empty corpus, not an error to the caller. A
    // copy that cannot be written is treated differently, as the next test shows.
    EXPECT_EQ(log.count(spdlog::level::warn, "corpus: seed from baseline failed: I/O error: "), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "exceeds 1048576 byte cap"), 1u);
    EXPECT_FALSE(std::filesystem::exists(m_own));
    EXPECT_TRUE(corpus->agents.empty());
    std::vector<std::string> left;
    // Lists the whole data folder, so a forgotten staging folder under whatever name would show
    // up. The names are sorted because directory_iterator gives them in no particular order.
    for (const auto& entry : std::filesystem::directory_iterator(m_data))
        left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"corpus.lock", "state"}));

    std::filesystem::remove(m_seed / "design/big.md");
    LogCapture again;
    // Needs rebuild_corpus, since the failed seeding above still left an empty corpus in the
    // cache.
    auto meta = rebuild_corpus(*m_state, m_resources);
    ASSERT_TRUE(meta);
    EXPECT_EQ(again.count(spdlog::level::info, "corpus: seeded 2 agents from baseline"), 1u);
    EXPECT_EQ(meta->count, 2u);
}

// A seeding that the disk refuses is no empty catalog: every caller hears
// why there are no agents, nothing is cached, and the next call seeds anew.
// Here the kernel refuses any file of more than 1 KiB, for root too.
TEST_F(ResolveTest, ASeedingTheDiskRefusesIsReportedAndTriedAgain)
{
    seed_agent("academic/a.md", "A");
    write_file(m_seed / "design/long.md", agent_file("Long", std::string(4096, 'x') + "\n"));
    // The limit holds for the whole process, so the old one is kept and put back before the
    // results are checked. A failing check in between could leave the test early, with the small
    // limit still in force for the tests after it.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default the signal for exceeding the file size limit ends the process. While it is
    // ignored, the write fails with an ordinary error instead, which is the path under test.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Lowers the soft limit and leaves the hard one as it was. A lowered hard limit could not be
    // raised again without privileges. The body of long.md alone is 4096 characters, well past
    // these 1024 bytes.
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto first = ensure_corpus(*m_state, m_resources);
    auto listed = corpus_list(*m_state, m_resources, std::nullopt);
    auto rebuilt = rebuild_corpus(*m_state, m_resources);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);

    // Each call tried again, and each says why it failed.
    for (const AppError* error :
         {first ? nullptr : &first.error(), listed ? nullptr : &listed.error(), rebuilt ? nullptr : &rebuilt.error()}) {
        // A call that wrongly succeeded puts a null into the list, so it is caught here before the
        // pointer is used.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), AppError::Kind::Io);
        EXPECT_TRUE(error->message().starts_with("the catalog could not be prepared: write ")) << error->message();
        EXPECT_TRUE(error->message().ends_with(": File too large (os error 27)")) << error->message();
    }
    EXPECT_FALSE(std::filesystem::exists(m_own));
    EXPECT_EQ(m_state->lock_corpus_cache().corpus(), nullptr);

    // Plain ensure is enough to try again here, because the failed calls cached nothing.
    auto corpus = ensure();
    ASSERT_TRUE(corpus);
    EXPECT_EQ(corpus->agents.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(m_own / "design/long.md"));
}

// The same on a full disk: the data folder on a small tmpfs with a few KiB
// left, then room again for the next start.
TEST_F(ResolveTest, ASeedingOnAFullDiskIsReportedAndTheNextStartSeeds)
{
    // Twenty bodies of 16 KiB make 320 KiB. That cannot fit into the 64 KiB left free below, but
    // fits easily on the 2 MiB disk once the filler is gone.
    for (int at = 0; at < 20; ++at)
        write_file(m_seed / "design" / ("agent-" + std::to_string(at) + ".md"),
                   agent_file("Agent " + std::to_string(at), std::string(16 * 1024, 'x') + "\n"));
    // The lambda reports through its return value and stderr rather than through gtest checks; the
    // test judges the resulting status and shows the errors afterwards.
    auto ran = test_support::in_private_mounts([&] {
        // The data folder is the small disk itself.
        const std::filesystem::path data = m_home.root() / "disk";
        if (!test_support::mount_small_tmpfs(data, 2 * 1024 * 1024))
            return 1;
        if (!test_support::fill_leaving(data, 64 * 1024))
            return 1;
        auto state = test_support::make_state(data);
        auto first = ensure_corpus(*state, m_resources);
        if (first || first.error().message().find("No space left on device") == std::string::npos ||
            !first.error().message().starts_with("the catalog could not be prepared: ")) {
            std::fprintf(stderr, "first start: %s\n", first ? "succeeded" : first.error().display().c_str());
            return 1;
        }
        // The name must be the one fill_leaving gives its file. Removing a missing file is no
        // error for std::filesystem, so with another name the disk would stay full and the next
        // start would fail.
        std::filesystem::remove(data / "filler");
        // A new state has an empty cache and so stands for a restarted program on the same data
        // folder.
        auto next = test_support::make_state(data);
        auto corpus = ensure_corpus(*next, m_resources);
        if (!corpus || (*corpus)->agents.size() != 20) {
            std::fprintf(stderr, "next start: %s\n",
                         corpus ? std::to_string((*corpus)->agents.size()).c_str() : corpus.error().display().c_str());
            return 1;
        }
        return 0;
    });
    // No result means the private mounts could not be set up, which says nothing about seeding, so
    // the test is skipped rather than failed.
    if (!ran)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(ran->status, 0) << ran->errors;
}

// What a start killed while seeding leaves: a staging folder of ours beside
// the empty copy. The next seeding clears it, whatever its age.
TEST_F(ResolveTest, AKilledSeedingsStagingFolderIsClearedAndSeedingRedone)
{
    seed_agent("design/a.md", "A");
    // Follows the naming pattern by which the staging folder is recognised as ours; with another
    // name it might well be left alone. It has just been made, so clearing cannot depend on it
    // being old.
    const std::filesystem::path staging = m_data / ".duzoza-aaaaaaaaaaaa.tmp";
    write_file(staging / "design/half.md", "half");
    // The own copy exists but is empty, unlike in the tests where it is missing. Seeding has to
    // handle both.
    std::filesystem::create_directories(m_own);
    auto corpus = ensure();
    EXPECT_EQ(corpus->agents.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_TRUE(std::filesystem::exists(m_own / "design/a.md"));
}

TEST_F(ResolveTest, MissingSeedGivesAnEmptyCorpusAndIsTriedAgain)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        LogCapture log;
        // Rebuilds on both rounds, because ensure would answer the second one from the cache and
        // log nothing.
        auto meta = rebuild_corpus(*m_state, m_resources);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->count, 0u);
        EXPECT_EQ(
            log.count(spdlog::level::warn,
                      "corpus: seed from baseline failed: I/O error: baseline corpus not found at " + m_seed.string()),
            1u);
        // The state files are written for an empty catalog as well; its index is an empty object,
        // not an empty file.
        EXPECT_EQ(read_file(index_path(m_data)), "{}");
        EXPECT_EQ(stored_meta().count, 0u);
    }
}

// With another folder chosen as the source, a missing one gives an empty corpus. It is neither
// created nor seeded, the own copy is not used in its place, and the saved choice stays byte for
// byte the same.
TEST_F(ResolveTest, ManagedOrUserCloneFoldersAreNeverSeeded)
{
    seed_agent("design/a.md", "A");
    std::filesystem::path gone = m_home.root() / "gone";
    ASSERT_TRUE(save_catalog_source(m_data, CatalogSource::managed(gone.string())));
    std::string source_before = read_file(catalog_source_path(m_data));

    auto corpus = ensure();
    EXPECT_TRUE(corpus->agents.empty());
    EXPECT_EQ(corpus->category_slugs, bundled_division_slugs());
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_FALSE(std::filesystem::exists(m_own));
    EXPECT_EQ(read_file(index_path(m_data)), "{}");
    EXPECT_EQ(read_file(catalog_source_path(m_data)), source_before);
}

TEST_F(ResolveTest, StoredVersionFetchTimeAndCommitSurviveRebuilds)
{
    seed_agent("design/a.md", "A");
    // The count of 7 is wrong on purpose. The rebuild replaces it with the 1 agent it finds and
    // keeps the other three values.
    store_meta({"github:main@2026-12-14", "abc123", "2026-12-14T13:45:12.250+00:00", 7});
    auto meta = rebuild_corpus(*m_state, m_resources);
    ASSERT_TRUE(meta);
    // The returned meta never carries the stored commit or time.
    EXPECT_EQ(*meta, (CorpusMeta{"github:main@2026-12-14", std::nullopt, "", 1}));
    EXPECT_EQ(stored_meta(), (StoredMeta{"github:main@2026-12-14", "abc123", "2026-12-14T13:45:12.250+00:00", 1}));

    // An empty fetch time gets a fresh one; a file without fetchedAt does not
    // read, so the version falls back too.
    store_meta({"v2", std::nullopt, "", 0});
    ASSERT_TRUE(rebuild_corpus(*m_state, m_resources));
    EXPECT_EQ(stored_meta().version, "v2");
    EXPECT_FALSE(stored_meta().fetched_at.empty());

    write_file(meta_path(m_data), R"({"version": "v3", "count": 1})");
    ASSERT_EQ(rebuild_corpus(*m_state, m_resources)->version, "baseline");
}

// What tells a file replaced by atomic_write from one left alone: a new
// inode, and a new modification time.
struct FileStamp {
    // The inode alone would not do: a file system may give the number of a deleted file to the
    // next new one. The modification time then still tells the two apart.
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& path)
{
    struct stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Joins seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005. The LL suffix
    // makes the multiplication 64 bits wide whatever the width of the time type.
    return {status.st_ino, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

TEST_F(ResolveTest, LoadingAnUnchangedCatalogRewritesNeitherStateFile)
{
    seed_agent("design/a.md", "A");
    seed_agent("design/b.md", "B");
    ASSERT_TRUE(ensure());
    const FileStamp index = stamp_of(index_path(m_data));
    const FileStamp meta = stamp_of(meta_path(m_data));
    const std::string index_text = read_file(index_path(m_data));

    // A new process loading the same catalog, and a rebuild in this one.
    auto next_start = test_support::make_state(m_data);
    // The new state has nothing cached, so this call reads the catalog again and has to find by
    // itself that both files are up to date.
    ASSERT_TRUE(ensure_corpus(*next_start, m_resources));
    ASSERT_TRUE(rebuild_corpus(*m_state, m_resources));
    EXPECT_EQ(stamp_of(index_path(m_data)), index);
    EXPECT_EQ(stamp_of(meta_path(m_data)), meta);

    // A changed agent rewrites the index; the metadata, whose count and
    // fetch time stay, is left alone.
    write_file(m_own / "design/b.md", agent_file("B", "a new body\n"));
    ASSERT_TRUE(rebuild_corpus(*m_state, m_resources));
    EXPECT_NE(stamp_of(index_path(m_data)), index);
    EXPECT_NE(read_file(index_path(m_data)), index_text);
    EXPECT_EQ(stamp_of(meta_path(m_data)), meta);

    // A new agent changes the count, so both are written.
    write_file(m_own / "design/c.md", agent_file("C"));
    ASSERT_TRUE(rebuild_corpus(*m_state, m_resources));
    EXPECT_NE(stamp_of(meta_path(m_data)), meta);
    EXPECT_EQ(stored_meta().count, 3u);
}

TEST_F(ResolveTest, FailedIndexWritesAreOnlyLogged)
{
    seed_agent("design/a.md", "A");
    std::filesystem::create_directories(m_data);
    // A regular file at this path makes creating the state folder fail. The corpus is still
    // returned, as it is built from the own copy and does not depend on the state files.
    write_file(state_dir(m_data), "a file where the state folder belongs");
    LogCapture log;
    auto corpus = ensure();
    ASSERT_TRUE(corpus);
    EXPECT_EQ(corpus->agents.size(), 1u);
    EXPECT_EQ(log.count(spdlog::level::warn, "corpus: persist index/meta failed: I/O error: create state dir "), 1u);
}

// The commit may be null or absent and extra keys are ignored, while version, fetchedAt and count
// are required with the right types. The count must fit 32 unsigned bits: 4294967295 reads,
// 4294967296 and -1 do not. A repeated key, text after the object and empty input are refused.
TEST(StoredMetaReader, Rules)
{
    struct Case {
        const char* text;
        bool reads;
    };
    const Case cases[] = {
        {R"({"version": "v", "commit": null, "fetchedAt": "t", "count": 1})", true},
        {R"({"version": "v", "fetchedAt": "t", "count": 1, "extra": [1]})", true},
        {R"({"version": "v", "commit": "c", "fetchedAt": "t", "count": 4294967295})", true},
        {R"({"version": "v", "fetchedAt": "t"})", false},
        {R"({"version": "v", "fetchedAt": "t", "count": -1})", false},
        {R"({"version": "v", "fetchedAt": "t", "count": 4294967296})", false},
        {R"({"version": 1, "fetchedAt": "t", "count": 1})", false},
        {R"({"version": "v", "version": "w", "fetchedAt": "t", "count": 1})", false},
        {R"({"version": "v", "fetchedAt": "t", "count": 1} x)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_stored_meta(c.text).has_value(), c.reads);
    }
    StoredMeta meta{"v", std::nullopt, "t", 3};
    // Pins the exact text, including the key order and the null written for a missing commit,
    // since unchanged files are recognised by what they contain.
    EXPECT_EQ(dump_pretty(to_json(meta)),
              "{\n  \"version\": \"v\",\n  \"commit\": null,\n  \"fetchedAt\": \"t\",\n  \"count\": 3\n}");
    EXPECT_EQ(*parse_stored_meta(dump_pretty(to_json(meta))), meta);
}

TEST_F(ResolveTest, ConcurrentFirstCallersShareOneBuild)
{
    for (int i = 0; i < 20; ++i)
        seed_agent("design/agent-" + std::to_string(i) + ".md", "Agent " + std::to_string(i));

    LogCapture log;
    constexpr int callers = 8;
    std::vector<std::shared_ptr<const Corpus>> results(callers);
    // Holds every thread until all have arrived, so the calls really overlap instead of running
    // one after another as the threads start.
    std::barrier start(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        // Takes i by value, because the loop changes it while the threads run. Each thread writes
        // its own slot of a vector that was sized beforehand, so the slots need no lock, and they
        // are read after the joins.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto corpus = ensure_corpus(*m_state, m_resources);
            if (corpus)
                results[i] = *corpus;
        });
    }
    for (auto& thread : threads)
        thread.join();

    ASSERT_TRUE(results[0]);
    // Compares addresses, not contents: equal corpora from separate builds would fail here. So
    // would a caller that got an error, as its slot stays null.
    for (const auto& result : results)
        EXPECT_EQ(result.get(), results[0].get());
    EXPECT_EQ(results[0]->agents.size(), 20u);
    EXPECT_EQ(log.count(spdlog::level::info, "seeded"), 1u);
}

TEST_F(ResolveTest, OverlappingBuildsNeitherTearFilesNorLoseTheStoredVersion)
{
    for (int i = 0; i < 30; ++i)
        seed_agent("design/agent-" + std::to_string(i) + ".md", "Agent " + std::to_string(i));
    // Stored with a count of 0, so the final 30 shows that the builds did write, while the version
    // and time they had to carry over are unchanged.
    store_meta({"github:main@2026-12-14", std::nullopt, "2026-12-14T00:00:00+00:00", 0});

    LogCapture log;
    constexpr int builders = 8;
    std::barrier start(builders);
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int i = 0; i < builders; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Even threads rebuild and odd ones ensure, four of each, so forced builds overlap
            // with callers that may be served from the cache.
            bool ok = i % 2 == 0 ? rebuild_corpus(*m_state, m_resources).has_value()
                                 : ensure_corpus(*m_state, m_resources).has_value();
            if (!ok)
                ++failures;
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(log.count(spdlog::level::info, "seeded"), 1u);
    EXPECT_EQ(log.warnings(), 0u);
    EXPECT_EQ(stored_meta(), (StoredMeta{"github:main@2026-12-14", std::nullopt, "2026-12-14T00:00:00+00:00", 30}));
    auto index = parse_json_strict(read_file(index_path(m_data)));
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(index->size(), 30u);
    // A temporary file left by an interrupted or colliding write would show up here by its
    // extension.
    for (const auto& entry : std::filesystem::directory_iterator(state_dir(m_data)))
        EXPECT_TRUE(entry.path().extension() == ".json") << entry.path();
    for (const auto& entry : std::filesystem::directory_iterator(m_own / "design"))
        EXPECT_EQ(entry.path().extension(), ".md") << entry.path();
}

// A rebuild reads the stored version and later writes it back. If a refresh could store a new
// version between those two steps, the rebuild would bring the old one back, so both have to
// happen under one lock.
TEST_F(ResolveTest, ResolutionsNeverWriteBackAVersionStoredWhileTheyRan)
{
    for (int i = 0; i < 30; ++i)
        seed_agent("design/agent-" + std::to_string(i) + ".md", "Agent " + std::to_string(i));
    // Seeds and builds once beforehand, so that the threads compete over the state files and not
    // over the first seeding.
    ASSERT_TRUE(ensure());

    // A stand-in for the archive refresh: it stores new versions the way the
    // refresh does, under the catalog files lock.
    constexpr int versions = 25;
    std::atomic<bool> done = false;
    std::thread refresher([&] {
        Corpus empty;
        for (int k = 1; k <= versions; ++k) {
            auto lock = lock_catalog_files();
            ASSERT_TRUE(write_index_and_meta(m_data, empty, {"refresh-" + std::to_string(k), std::nullopt, "t", 0}));
            lock.unlock();
            std::this_thread::yield();
        }
        done = true;
    });
    std::vector<std::thread> rebuilders;
    for (int i = 0; i < 3; ++i)
        rebuilders.emplace_back([&] {
            // The flag is looked at between rebuilds, so one may still be running when the last
            // version is stored and finish after it. That one too must leave refresh-25 in place,
            // which the final check relies on.
            while (!done)
                ASSERT_TRUE(rebuild_corpus(*m_state, m_resources));
        });
    refresher.join();
    for (auto& thread : rebuilders)
        thread.join();
    EXPECT_EQ(stored_meta().version, "refresh-" + std::to_string(versions));
}

TEST_F(ResolveTest, RebuildSwapsWhileHoldersKeepTheirCorpus)
{
    seed_agent("design/a.md", "A");
    auto first = ensure();
    write_file(m_own / "design/b.md", agent_file("B"));
    EXPECT_EQ(ensure().get(), first.get()); // the cache is never compared with the disk

    auto meta = rebuild_corpus(*m_state, m_resources);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->count, 2u);
    auto second = ensure();
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->agents.size(), 2u);
    // The first corpus still has its single agent: a rebuild puts a new object into the cache and
    // does not alter the one that callers hold.
    EXPECT_EQ(first->agents.size(), 1u);
}

// An empty path stands for a folder that could not be resolved. The error names which of the two
// is missing, and the failure is not cached as an empty catalog.
TEST_F(ResolveTest, UnresolvableFoldersFailWithoutCaching)
{
    auto no_resources = ensure_corpus(*m_state, "");
    ASSERT_FALSE(no_resources);
    EXPECT_EQ(no_resources.error().kind(), AppError::Kind::Internal);
    EXPECT_TRUE(no_resources.error().message().starts_with("resolve resource_dir: "));
    EXPECT_FALSE(m_state->lock_corpus_cache().corpus());
    EXPECT_FALSE(rebuild_corpus(*m_state, ""));

    auto stateless = AppState::create("", SettingsLoadState::missing());
    auto no_data = corpus_list(*stateless, m_resources, std::nullopt);
    ASSERT_FALSE(no_data);
    EXPECT_TRUE(no_data.error().message().starts_with("resolve app_data_dir: "));
    EXPECT_FALSE(runbooks_list(*stateless));
}

// A missing path and a regular file both count as empty. A folder stops being empty with its first
// entry, even if that is just an empty subfolder.
TEST(IsEmptyDir, Cases)
{
    std::filesystem::path folder = test_support::make_temp_dir("duzoza-empty");
    EXPECT_TRUE(is_empty_dir(folder));
    EXPECT_TRUE(is_empty_dir(folder / "missing"));
    write_file(folder / "file", "x");
    EXPECT_TRUE(is_empty_dir(folder / "file"));
    EXPECT_FALSE(is_empty_dir(folder));
    std::filesystem::remove(folder / "file");
    std::filesystem::create_directory(folder / "sub");
    EXPECT_FALSE(is_empty_dir(folder));
    std::filesystem::remove_all(folder);
}

TEST(HasGitDir, FolderFileOrLinkThatResolves)
{
    std::filesystem::path root = test_support::make_temp_dir("duzoza-git");
    EXPECT_FALSE(has_git_dir(root));
    // Git itself uses a file of this form in linked worktrees and submodules, so a check for
    // folders alone would miss those clones.
    write_file(root / ".git", "gitdir: /elsewhere\n");
    EXPECT_TRUE(has_git_dir(root));
    std::filesystem::remove(root / ".git");
    // The target does not exist, so the link is there but resolves to nothing, and that does not
    // count. The remove further down deletes the link itself, not what it points to.
    std::filesystem::create_symlink(root / "nowhere", root / ".git");
    EXPECT_FALSE(has_git_dir(root));
    std::filesystem::remove(root / ".git");
    std::filesystem::create_directory(root / ".git");
    EXPECT_TRUE(has_git_dir(root));
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace duzoza::corpus
