#include "install/ledger.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include "install/backups.hpp"
#include "support/install_record.hpp"
#include "support/temp_home.hpp"
#include "util/time.hpp"

namespace duzoza::install {
namespace {

using test_support::read_file;
using test_support::write_file;

InstallRecord row(std::string slug, std::string tool, std::optional<std::string> project = std::nullopt,
                  std::string dest = "/home/u/.claude/agents/x.md")
{
    return test_support::install_record(std::move(slug), std::move(tool), std::move(project), std::move(dest),
                                        "2025-03-01T12:34:56.250+00:00");
}

std::vector<std::string> slugs_of(const std::vector<InstallRecord>& rows)
{
    std::vector<std::string> out;
    for (const auto& record : rows)
        out.push_back(record.slug + "/" + record.tool + (record.project_path ? "@" + *record.project_path : ""));
    return out;
}

class LedgerTest : public ::testing::Test {
protected:
    test_support::TempHome home;
    std::filesystem::path data = home.data_home() / "app";
};

TEST_F(LedgerTest, MissingFileIsAnEmptyLedgerAndAnEmptySaveWritesBrackets)
{
    auto rows = load_ledger(data);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_TRUE(rows->empty());
    ASSERT_TRUE(save_ledger(data, {}));
    EXPECT_EQ(read_file(data / "state" / "installs.json"), "[]");
}

TEST_F(LedgerTest, FileLayoutIsPrettyJsonInDeclarationOrder)
{
    InstallRecord project = row("b\xC3\xA9", "codex", "/srv/p", "/srv/p/.codex/agents/b.toml");
    project.source_path = "engineering/b.md";
    ASSERT_TRUE(save_ledger(data, {row("a", "claudeCode"), project}));
    EXPECT_EQ(read_file(ledger_path(data)), "[\n"
                                            "  {\n"
                                            "    \"slug\": \"a\",\n"
                                            "    \"tool\": \"claudeCode\",\n"
                                            "    \"scope\": \"user\",\n"
                                            "    \"projectPath\": null,\n"
                                            "    \"dest\": \"/home/u/.claude/agents/x.md\",\n"
                                            "    \"sourceHash\": \"s\",\n"
                                            "    \"bodyHash\": \"b\",\n"
                                            "    \"renderedHash\": \"r\",\n"
                                            "    \"installedAt\": \"2025-03-01T12:34:56.250+00:00\",\n"
                                            "    \"corpusVersion\": \"baseline\",\n"
                                            "    \"sourcePath\": null\n"
                                            "  },\n"
                                            "  {\n"
                                            "    \"slug\": \"b\xC3\xA9\",\n"
                                            "    \"tool\": \"codex\",\n"
                                            "    \"scope\": \"project\",\n"
                                            "    \"projectPath\": \"/srv/p\",\n"
                                            "    \"dest\": \"/srv/p/.codex/agents/b.toml\",\n"
                                            "    \"sourceHash\": \"s\",\n"
                                            "    \"bodyHash\": \"b\",\n"
                                            "    \"renderedHash\": \"r\",\n"
                                            "    \"installedAt\": \"2025-03-01T12:34:56.250+00:00\",\n"
                                            "    \"corpusVersion\": \"baseline\",\n"
                                            "    \"sourcePath\": \"engineering/b.md\"\n"
                                            "  }\n"
                                            "]");
    auto loaded = load_ledger(data);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (std::vector<InstallRecord>{row("a", "claudeCode"), project}));
}

TEST_F(LedgerTest, LenientFieldsReadAsWrittenAndUnknownKeysGoOnSave)
{
    write_file(ledger_path(data), R"([
  {"slug": "a", "tool": "t", "scope": "project", "dest": "/d", "sourceHash": "s",
   "renderedHash": "r", "installedAt": "i", "corpusVersion": "v", "extra": {"x": 1}}
])");
    auto rows = load_ledger(data);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].body_hash, "");
    EXPECT_FALSE((*rows)[0].project_path);
    EXPECT_EQ((*rows)[0].scope, Scope::Project); // not reconciled with projectPath
    ASSERT_TRUE(save_ledger(data, *rows));
    EXPECT_EQ(read_file(ledger_path(data)).find("extra"), std::string::npos);
}

TEST_F(LedgerTest, DocumentsThatAreNoLedgerFailTheLoad)
{
    const std::string valid_tail = R"("dest": "/d", "sourceHash": "s", "renderedHash": "r", "corpusVersion": "v")";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"an object", "{}"},
        {"trailing text", "[] x"},
        {"bodyHash null",
         R"([{"slug": "a", "tool": "t", "scope": "user", "bodyHash": null, "installedAt": "i", )" + valid_tail + "}]"},
        {"unknown scope", R"([{"slug": "a", "tool": "t", "scope": "global", "installedAt": "i", )" + valid_tail + "}]"},
        {"no installedAt", R"([{"slug": "a", "tool": "t", "scope": "user", )" + valid_tail + "}]"},
        {"repeated key",
         R"([{"slug": "a", "slug": "b", "tool": "t", "scope": "user", "installedAt": "i", )" + valid_tail + "}]"},
    };
    for (const auto& [what, text] : cases) {
        write_file(ledger_path(data), text);
        auto rows = load_ledger(data);
        ASSERT_FALSE(rows) << what;
        EXPECT_EQ(rows.error().kind(), AppError::Kind::Io);
        EXPECT_TRUE(rows.error().message().starts_with("parse installs.json: "))
            << what << ": " << rows.error().message();
    }
    // Whitespace around the array is fine.
    write_file(ledger_path(data), " \n[]\n ");
    EXPECT_TRUE(load_ledger(data));
}

// Only a missing file is an empty ledger. A ledger that exists but cannot be
// read must not be taken for an empty one: the next save would then wipe
// every row.
TEST_F(LedgerTest, ReadFailuresOtherThanAMissingFileAreErrors)
{
    std::filesystem::create_directories(ledger_path(data));
    auto folder = load_ledger(data);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "read installs.json: Is a directory");

    std::filesystem::remove(ledger_path(data));
    std::filesystem::remove(data / "state");
    write_file(data / "state", "not a folder");
    auto not_a_folder = load_ledger(data);
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().message(), "read installs.json: Not a directory");

    auto save = save_ledger(data, {row("a", "t")});
    ASSERT_FALSE(save);
    EXPECT_TRUE(save.error().message().starts_with("create state dir ")) << save.error().message();
}

// The cap from both sides: a ledger of exactly the cap loads; one byte more
// is refused without being read, and a save that would pass the cap writes
// nothing, so the ledger on disk always loads again.
TEST_F(LedgerTest, TheLedgerIsCappedOnReadingAndOnSaving)
{
    std::filesystem::create_directories(data / "state");
    write_file(ledger_path(data), "[" + std::string(k_ledger_file_cap - 2, ' ') + "]");
    auto at_cap = load_ledger(data);
    ASSERT_TRUE(at_cap) << at_cap.error().message();
    EXPECT_TRUE(at_cap->empty());

    write_file(ledger_path(data), "[" + std::string(k_ledger_file_cap - 1, ' ') + "]");
    auto over = load_ledger(data);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "read installs.json: " + ledger_path(data).string() + " is 16777217 bytes, exceeds cap of 16777216");

    ASSERT_TRUE(save_ledger(data, {row("a", "t")}));
    const std::string saved = read_file(ledger_path(data));
    auto huge = row("b", "t", std::nullopt, "/home/u/" + std::string(k_ledger_file_cap, 'x'));
    auto refused = save_ledger(data, {row("a", "t"), huge});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("serialized installs.json is ")) << refused.error().message();
    EXPECT_TRUE(refused.error().message().ends_with(" bytes, exceeds cap of 16777216")) << refused.error().message();
    EXPECT_EQ(read_file(ledger_path(data)), saved);
}

// The lock is an advisory lock on a file beside the ledger, so another
// process (here: another descriptor, as another process would hold) waits.
TEST_F(LedgerTest, TheLedgerLockHoldsOffOtherProcesses)
{
    const auto other_can_lock = [&] {
        const int fd = ::open(ledger_lock_path(data).c_str(), O_RDWR | O_CLOEXEC);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return locked;
    };
    {
        auto guard = lock_ledger(data);
        ASSERT_TRUE(guard) << guard.error().message();
        EXPECT_TRUE(std::filesystem::exists(ledger_lock_path(data)));
        EXPECT_FALSE(other_can_lock());
    }
    EXPECT_TRUE(other_can_lock());
}

// The rows kept in memory stand only for the very file they came from:
// every way another process (or a hand) can change the file is seen by the
// next load.
TEST_F(LedgerTest, ChangesMadeOutsideThisProcessAreSeenByTheNextLoad)
{
    const auto path = ledger_path(data);
    ASSERT_TRUE(save_ledger(data, {row("a", "claudeCode"), row("b", "claudeCode")}));
    ASSERT_EQ(slugs_of(*load_ledger(data)), (std::vector<std::string>{"a/claudeCode", "b/claudeCode"}));

    // Replaced through a rename, as another instance saves it.
    write_file(data / "state" / "other.json", ledger_text({row("c", "cursor")}));
    std::filesystem::rename(data / "state" / "other.json", path);
    EXPECT_EQ(slugs_of(*load_ledger(data)), (std::vector<std::string>{"c/cursor"}));

    // Rewritten in place with the same size and the same inode; only the
    // times tell. They are set apart explicitly, as a clock tick would.
    std::string text = read_file(path);
    text.replace(text.find("\"c\""), 3, "\"d\"");
    struct stat before { };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    write_file(path, text);
    const struct timespec later[2] = {{before.st_atim.tv_sec + 2, 0}, {before.st_mtim.tv_sec + 2, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_EQ(slugs_of(*load_ledger(data)), (std::vector<std::string>{"d/cursor"}));

    // Damaged: the load fails rather than answering the rows it knew.
    write_file(path, "[{");
    auto damaged = load_ledger(data);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().message().starts_with("parse installs.json: "));

    // Removed: an empty ledger again.
    std::filesystem::remove(path);
    EXPECT_TRUE(load_ledger(data)->empty());
}

// Saves that reuse the text of unchanged rows write exactly what the whole
// ledger written afresh would be, through replacements, removals, edits in
// place, reordering and a save that changes every row.
TEST_F(LedgerTest, SavesThatReuseUnchangedRowsWriteTheWholeLedgerExactly)
{
    std::vector<InstallRecord> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back(row("agent-" + std::to_string(i), i % 2 ? "cursor" : "claudeCode",
                           i % 3 ? std::optional<std::string>("/p/" + std::to_string(i % 5)) : std::nullopt));
    const std::vector<std::function<void(std::vector<InstallRecord>&)>> steps = {
        [](auto&) {},
        [](auto& r) { replace_row(r, row("agent-3", "claudeCode", std::nullopt, "/elsewhere.md")); },
        [](auto& r) { remove_key(r, key_of(r[10])); },
        [](auto& r) { r[5].rendered_hash = "changed in place"; },
        // Shorter in place, and a row added ahead of the others.
        [](auto& r) { r[7].dest = "/d.md"; },
        [](auto& r) { r.insert(r.begin(), row("first", "codex")); },
        [](auto& r) { std::swap(r.front(), r.back()); },
        [](auto& r) { std::reverse(r.begin(), r.end()); },
        [](auto& r) {
            for (auto& each : r)
                each.corpus_version = "every row changed";
        },
        [](auto& r) { r.erase(r.begin() + 1, r.begin() + 20); },
        [](auto& r) { r.clear(); },
        [](auto& r) { r.push_back(row("again", "codex")); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        auto loaded = load_ledger(data);
        ASSERT_TRUE(loaded);
        if (i > 0) {
            EXPECT_EQ(*loaded, rows);
        }
        steps[i](rows);
        ASSERT_TRUE(save_ledger(data, rows));
        EXPECT_EQ(read_file(ledger_path(data)), dump_pretty(to_json(rows)));
    }
}

// A ledger read from a file laid out by someone else (a hand edit, an older
// writer) is saved exactly as the whole ledger written afresh, whatever of
// its text could be taken over: the first save after each load, unchanged
// or with one row replaced, edited in place or removed.
TEST_F(LedgerTest, TheFirstSaveAfterAReadWritesTheWholeLedgerExactly)
{
    std::vector<InstallRecord> rows = {row("a", "claudeCode"), row("b", "cursor", "/p/zo\xC3\xAB"),
                                       row("c", "codex", "/p/q", "/p/q/.codex/agents/c.md")};
    const std::string written = ledger_text(rows);
    std::string escaped_slash = written;
    escaped_slash.replace(escaped_slash.find("/p/q\""), 5, "\\/p\\/q\"");
    std::string reordered = written;
    reordered.replace(reordered.find("\"slug\": \"a\",\n    \"tool\": \"claudeCode\""), 37,
                      "\"tool\": \"claudeCode\",\n    \"slug\": \"a\"");
    std::string unknown_key = written;
    unknown_key.replace(unknown_key.find("\"slug\": \"b\","), 12, "\"slug\": \"b\", \"extra\": 1,");
    std::string tabs = written;
    std::replace(tabs.begin(), tabs.end(), ' ', '\t');
    const std::string texts[] = {
        written,
        written + "\n",
        dump_compact(to_json(rows)),
        escaped_slash,
        reordered,
        unknown_key,
        tabs,
        "[\n" + written.substr(1),
        "[ \n  " + written.substr(4),
    };
    const std::vector<std::function<void(std::vector<InstallRecord>&)>> changes = {
        [](auto&) {},
        [](auto& r) { replace_row(r, row("b", "cursor", "/p/zo\xC3\xAB", "/elsewhere.md")); },
        [](auto& r) { r[0].rendered_hash = "changed in place"; },
        [](auto& r) { r.erase(r.begin() + 1); },
    };
    int folder = 0;
    for (const auto& text : texts) {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            SCOPED_TRACE(text + " / change " + std::to_string(i));
            const auto place = home.data_home() / ("read-" + std::to_string(folder++));
            write_file(ledger_path(place), text);
            auto loaded = load_ledger(place);
            ASSERT_TRUE(loaded) << loaded.error().message();
            ASSERT_EQ(*loaded, rows);
            changes[i](*loaded);
            ASSERT_TRUE(save_ledger(place, *loaded));
            EXPECT_EQ(read_file(ledger_path(place)), dump_pretty(to_json(*loaded)));
            EXPECT_EQ(*load_ledger(place), *loaded);
        }
    }
}

// Rows read from a file laid out as the program writes it are kept only in
// its text: a load after that answers them from there, every field as the
// file has it, and a save that fails leaves the next load the file's rows.
TEST_F(LedgerTest, RowsKeptInTheTextOfTheFileOutliveAFailedSave)
{
    InstallRecord project = row("b", "cursor", "/p/zo\xC3\xAB", "/p/.cursor/agents/b.md");
    project.body_hash = "";
    const std::vector<InstallRecord> rows = {row("a", "claudeCode"), project, row("c", "codex")};
    const std::string text = ledger_text(rows);
    write_file(ledger_path(data), text);
    auto first = load_ledger(data);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(*first, rows);
    (*first)[1].project_path.reset();
    (*first)[1].scope = Scope::User;
    auto second = load_ledger(data);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, rows);

    // The longer ledger cannot be written: no file may grow beyond the
    // size of the one there now.
    second->push_back(row("d", "codex"));
    struct rlimit before { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit capped = before;
    capped.rlim_cur = text.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    auto saved = save_ledger(data, *second);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(saved);
    EXPECT_EQ(read_file(ledger_path(data)), text);
    auto after = load_ledger(data);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(*after, rows);
}

// Commands change the rows a load hands them and save those. The process
// reuses the memory of rows it held before, which must never let one
// command's rows show in another's: every load answers what was last saved,
// whatever was done since to rows handed out earlier.
TEST_F(LedgerTest, RowsHandedOutAreTheCallersOwn)
{
    const std::string long_text(200, 'x');
    std::vector<InstallRecord> saved;
    for (int i = 0; i < 6; ++i) {
        saved.push_back(row("agent-" + std::to_string(i), "claudeCode", "/p/" + long_text));
        saved.back().rendered_hash = long_text + std::to_string(i);
    }
    ASSERT_TRUE(save_ledger(data, saved));
    const std::vector<std::function<void(std::vector<InstallRecord>&)>> steps = {
        [](auto& r) { replace_row(r, row("agent-2", "claudeCode", std::nullopt, "/short.md")); },
        [](auto& r) { r.resize(2); },
        [&](auto& r) {
            for (int i = 0; i < 9; ++i)
                r.push_back(row("more-" + std::to_string(i), "cursor", "/q/" + long_text + long_text));
        },
        [](auto& r) {
            for (auto& each : r) {
                each.project_path.reset();
                each.rendered_hash = "r";
            }
        },
        [](auto& r) { r.clear(); },
        [&](auto& r) { r.push_back(row("last", "codex", "/" + long_text)); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        auto writer = load_ledger(data);
        ASSERT_TRUE(writer);
        EXPECT_EQ(*writer, saved);
        // A reader meanwhile, that changes its copy and saves nothing.
        auto reader = load_ledger(data);
        ASSERT_TRUE(reader);
        EXPECT_EQ(*reader, saved);
        for (auto& each : *reader)
            each.slug = "changed by a reader " + long_text;
        reader->push_back(row("extra", "cursor"));

        steps[i](*writer);
        saved = *writer;
        ASSERT_TRUE(save_ledger(data, std::move(*writer)));
        EXPECT_EQ(read_file(ledger_path(data)), dump_pretty(to_json(saved)));
    }
    EXPECT_EQ(*load_ledger(data), saved);
}

TEST(LedgerRows, ReplacementRemovesEveryRowOfTheKeyAndAppends)
{
    std::vector<InstallRecord> rows = {row("a", "t"), row("b", "t"), row("c", "t")};
    InstallRecord newer = row("a", "t");
    newer.installed_at = "later";
    replace_row(rows, newer);
    EXPECT_EQ(slugs_of(rows), (std::vector<std::string>{"b/t", "c/t", "a/t"}));
    EXPECT_EQ(rows.back().installed_at, "later");

    // A user row and a project row of the same agent and tool differ; two
    // spellings of one folder are one key, and so are taken out together.
    rows = {row("a", "t"), row("a", "t", "/p"), row("a", "t", "/p/"), row("a", "t", "/q"), row("a", "u")};
    replace_row(rows, row("a", "t", "/p"));
    EXPECT_EQ(slugs_of(rows), (std::vector<std::string>{"a/t", "a/t@/q", "a/u", "a/t@/p"}));
    EXPECT_EQ(remove_key(rows, {"a", "t", "/p"}), 1u);
    EXPECT_EQ(slugs_of(rows), (std::vector<std::string>{"a/t", "a/t@/q", "a/u"}));

    // Rows that already share a key all go.
    rows = {row("a", "t"), row("x", "t"), row("a", "t")};
    replace_row(rows, row("a", "t"));
    EXPECT_EQ(slugs_of(rows), (std::vector<std::string>{"x/t", "a/t"}));
    EXPECT_EQ(remove_key(rows, {"a", "t", std::nullopt}), 1u);
    EXPECT_EQ(slugs_of(rows), (std::vector<std::string>{"x/t"}));
}

// One folder is one text however it is written; ".." is kept, since
// through a link it names another folder than dropping a component would.
TEST(LedgerRows, ProjectFoldersAreComparedInTheirNormalForm)
{
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"/srv/p", "/srv/p"},
        {"/srv/p/", "/srv/p"},
        {"/srv/p/.", "/srv/p"},
        {"//srv/p", "/srv/p"},
        {"/srv/./p", "/srv/p"},
        {"/srv//p//./", "/srv/p"},
        {"/", "/"},
        {"//", "/"},
        {"/./", "/"},
        {"/srv/../p", "/srv/../p"},
        {"/srv/p/..", "/srv/p/.."},
        {"srv/./p/", "srv/p"},
        {"./", "."},
        {"", ""},
    };
    for (const auto& [written, normal] : forms) {
        EXPECT_EQ(normal_project_path(written), normal) << written;
        EXPECT_TRUE(same_project(written, normal)) << written;
        EXPECT_EQ(key_of(row("a", "t", written)), (InstallKey{"a", "t", normal})) << written;
        EXPECT_TRUE(has_key(row("a", "t", written), {"a", "t", normal})) << written;
    }
    EXPECT_FALSE(same_project("/srv/p", "/srv/q"));
    EXPECT_FALSE(same_project("/srv/p", "/srv/p/q"));
    EXPECT_FALSE(same_project("/srv/p", "/srv/x/../p"));
    EXPECT_FALSE(same_project("/srv/p", std::nullopt));
    EXPECT_TRUE(same_project(std::nullopt, std::nullopt));
    EXPECT_EQ(normal_project_path(std::optional<std::string>()), std::nullopt);
}

// Each run of replacements leaves the rows replace_row leaves, and taking it
// back gives the ledger before it, order and every field included.
TEST(LedgerRows, ReplacementsThatAreTakenBackLeaveTheRowsAsTheyWere)
{
    InstallRecord changed = row("b", "t");
    changed.installed_at = "later";
    struct Case {
        const char* name;
        std::vector<InstallRecord> rows;
        std::vector<InstallRecord> replacements;
    };
    const std::vector<Case> cases = {
        {"into an empty ledger", {}, {row("a", "t")}},
        {"a new key", {row("a", "t"), row("b", "t")}, {row("c", "t")}},
        {"a key in the middle", {row("a", "t"), row("b", "t"), row("c", "t")}, {changed}},
        {"a key held by several rows",
         {row("b", "t"), row("a", "t"), row("b", "t"), row("c", "t"), row("b", "t")},
         {changed}},
        {"several keys, one of them twice",
         {row("a", "t"), row("b", "t"), row("c", "t", "/p"), row("d", "t")},
         {row("c", "t", "/p"), changed, row("e", "t"), row("a", "t"), row("e", "t"), row("c", "t", "/p")}},
        {"the first and the last row", {row("a", "t"), row("b", "t"), row("c", "t")}, {row("c", "t"), row("a", "t")}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<InstallRecord> plain = test.rows;
        std::vector<InstallRecord> rows = test.rows;
        LedgerUndo undo;
        for (const InstallRecord& replacement : test.replacements) {
            replace_row(plain, replacement);
            undo.replace_row(rows, replacement);
        }
        EXPECT_EQ(rows, plain);
        std::move(undo).undo(rows);
        EXPECT_EQ(rows, test.rows);
    }
}

TEST(LedgerTime, StampsAndFileNameForm)
{
    EXPECT_EQ(fs_stamp("2025-03-01T12:34:56.500+00:00"), "2025-03-01T12-34-56.500+00-00");
    EXPECT_EQ(fs_stamp("a/b:c.d+e"), "a-b-c.d+e");
    // "YYYY-MM-DDTHH:MM:SS", an optional fraction of 3, 6 or 9 digits, "+00:00".
    const std::string now = rfc3339_utc_now();
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    ASSERT_GE(now.size(), shape.size() + 6) << now;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(now[i])) != 0 : now[i] == shape[i])
            << now;
    EXPECT_TRUE(now.ends_with("+00:00")) << now;
    const std::string fraction = now.substr(shape.size(), now.size() - shape.size() - 6);
    const auto all_digits = [](std::string_view text) {
        return std::ranges::all_of(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    };
    EXPECT_TRUE(fraction.empty() || ((fraction.size() == 4 || fraction.size() == 7 || fraction.size() == 10) &&
                                     fraction[0] == '.' && all_digits(std::string_view(fraction).substr(1))))
        << now;
}

TEST(LedgerRecord, RecordForFillsScopeFromTheProjectFolder)
{
    Agent agent;
    agent.slug = "rev";
    auto user = record_for(agent, "/h/.claude/agents/rev.md", "claudeCode", std::nullopt, "r", "s", "b", "v", "t");
    EXPECT_EQ(user.scope, Scope::User);
    EXPECT_EQ(user.dest, "/h/.claude/agents/rev.md");
    auto project = record_for(agent, std::string("/p/\xFF.md"), "claudeCode", "/p", "r", "s", "b", "v", "t");
    EXPECT_EQ(project.scope, Scope::Project);
    EXPECT_EQ(project.project_path, "/p");
    EXPECT_EQ(project.dest, "/p/\xEF\xBF\xBD.md"); // invalid UTF-8 replaced
}

class BackupTest : public ::testing::Test {
protected:
    std::filesystem::path root = test_support::make_temp_dir();
    std::filesystem::path backups = root / "data" / "backups";
    const std::string stamp = "2025-03-01T12:34:56.500+00:00";
    void TearDown() override
    {
        std::filesystem::remove_all(root);
    }
};

TEST_F(BackupTest, NothingIsCopiedForAMissingOrEqualFile)
{
    auto missing = backup_if_differs(root / "none.md", "new", backups, stamp);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    write_file(root / "same.md", "new");
    auto same = backup_if_differs(root / "same.md", "new", backups, stamp);
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    EXPECT_FALSE(std::filesystem::exists(backups));
}

TEST_F(BackupTest, ADifferentFileIsCopiedUnderItsNameAndStamp)
{
    write_file(root / "reviewer.md", "new\n");
    auto copy = backup_if_differs(root / "reviewer.md", "new", backups, stamp);
    ASSERT_TRUE(copy) << copy.error().message();
    ASSERT_TRUE(*copy);
    EXPECT_EQ(**copy, backups / "reviewer.md.2025-03-01T12-34-56.500+00-00.bak");
    EXPECT_EQ(read_file(**copy), "new\n");
    EXPECT_EQ(read_file(root / "reviewer.md"), "new\n"); // the file itself is left alone
}

// Given the bytes a caller read, the copy holds those, whatever the file
// holds by now; none or the new bytes themselves need no copy.
TEST_F(BackupTest, BytesAlreadyReadAreCopiedAsGiven)
{
    write_file(root / "reviewer.md", "changed since it was read\n");
    auto copy = backup_if_differs(root / "reviewer.md", std::string("as read\n"), "new", backups, stamp);
    ASSERT_TRUE(copy) << copy.error().message();
    ASSERT_TRUE(*copy);
    EXPECT_EQ(**copy, backups / "reviewer.md.2025-03-01T12-34-56.500+00-00.bak");
    EXPECT_EQ(read_file(**copy), "as read\n");
    for (const std::optional<std::string>& existing :
         {std::optional<std::string>(), std::optional<std::string>("new")}) {
        auto none = backup_if_differs(root / "reviewer.md", existing, "new", backups, stamp);
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_FALSE(*none);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(backups), {}), 1);
}

// Copilot's two user files share a file name and an install shares one
// stamp; the second copy must not replace the first.
TEST_F(BackupTest, ACopyNeverReplacesAnEarlierOne)
{
    const std::string base_name = "reviewer.md.2025-03-01T12-34-56.500+00-00";
    for (int round = 0; round < 3; ++round) {
        write_file(root / ("dir" + std::to_string(round)) / "reviewer.md", "old " + std::to_string(round));
        auto copy = backup_if_differs(root / ("dir" + std::to_string(round)) / "reviewer.md", "new", backups, stamp);
        ASSERT_TRUE(copy) << copy.error().message();
    }
    EXPECT_EQ(read_file(backups / (base_name + ".bak")), "old 0");
    EXPECT_EQ(read_file(backups / (base_name + ".1.bak")), "old 1");
    EXPECT_EQ(read_file(backups / (base_name + ".2.bak")), "old 2");
}

TEST_F(BackupTest, SimultaneousCopiesOfOneNameAllSurvive)
{
    constexpr int count = 8;
    for (int i = 0; i < count; ++i)
        write_file(root / ("d" + std::to_string(i)) / "a.md", "content " + std::to_string(i));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(
            [&, i] { EXPECT_TRUE(backup_if_differs(root / ("d" + std::to_string(i)) / "a.md", "x", backups, stamp)); });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(backups))
        contents.insert(read_file(entry.path()));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(count));
}

// A folder or a FIFO in place of the file fails, and at once: opening a
// FIFO for reading would wait for a writer for ever.
TEST_F(BackupTest, AFolderOrAFifoInPlaceOfTheFileFails)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"folder.md", [](const std::filesystem::path& path) { std::filesystem::create_directories(path); },
         "Is a directory"},
        {"pipe.md", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const std::filesystem::path path = root / item.name;
        item.make(path);
        auto copy = backup_if_differs(path, "new", backups, stamp);
        ASSERT_FALSE(copy);
        EXPECT_EQ(copy.error().message(), "read existing file " + path.string() + " before backup: " + item.reason);
        EXPECT_FALSE(std::filesystem::exists(backups));
    }
}

TEST_F(BackupTest, BackupsFolderThatCannotBeCreatedFails)
{
    write_file(root / "a.md", "old");
    write_file(root / "blocker", "file");
    auto copy = backup_if_differs(root / "a.md", "new", root / "blocker" / "backups", stamp);
    ASSERT_FALSE(copy);
    EXPECT_TRUE(copy.error().message().starts_with("create backups dir ")) << copy.error().message();
}

} // namespace
} // namespace duzoza::install
