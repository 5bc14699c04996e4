// The headless runner, run as the built program on an empty home folder:
// it must answer through the real dispatcher from the real build tree's
// resource folder, as benchmarks and later tests rely on.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;

// Outcome of one run of the program. The -1 default is also what a failed pipe or a child killed
// by a signal gives, so it can't be mistaken for the runner's own exit statuses 0, 1 and 2.
struct Run {
    int status = -1;
    std::string out;
};

// Runs the runner with argv only (no shell) and collects its standard output.
Run run_invoke(const std::vector<std::string>& arguments)
{
    // Holds bare pointers into program and copies, so both must stay alive and unchanged until
    // execv has been called.
    std::vector<char*> argv;
    std::string program = DUZOZA_INVOKE;
    argv.push_back(program.data());
    // execv takes char*, while the caller's strings are const. All copies exist before the loop
    // takes an address, so no growth of the vector can move a string afterwards.
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {};
    // The child puts the pipe's write end in place of its standard output and turns into the
    // runner. If execv fails it leaves by _exit(127), which skips the test program's exit handlers
    // and doesn't flush its buffered output a second time.
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    Run run;
    char buffer[65536];
    // Reads until end of output. That end only comes because the parent has closed its own copy of
    // the write end just above; with it open, read would wait forever.
    for (;;) {
        ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        run.out.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    // The wait follows the reading. The other way round, a child printing more than the pipe holds
    // would block in its write while the parent waited for it.
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only for a process that exited by itself.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each test has its own temporary home. The runner is started with execv, which passes on the test
// process's environment, so variables changed here reach it too.
class InvokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The build tree's resource folder, not an override from outside.
        if (const char* saved = std::getenv("DUZOZA_AGENTS_RESOURCES")) {
            // Copied before unsetenv, because the pointer from getenv need not stay valid once the
            // environment changes.
            m_saved_resources = saved;
            ::unsetenv("DUZOZA_AGENTS_RESOURCES");
        }
    }
    void TearDown() override
    {
        // A variable that was absent at the start stays absent.
        if (m_saved_resources)
            ::setenv("DUZOZA_AGENTS_RESOURCES", m_saved_resources->c_str(), 1);
    }

    duzoza::test_support::TempHome m_home;
    std::optional<std::string> m_saved_resources;
};

TEST_F(InvokeTest, CorpusListOnAnEmptyHomeListsTheSeedCatalog)
{
    const fs::path seed = fs::path(DUZOZA_SHARE_DIR) / "resources/corpus-baseline";
    // Sets make the comparison independent of listing order. The category is part of the key, so
    // equal slugs in two categories stay two entries.
    std::set<std::pair<std::string, std::string>> expected; // (category, slug)
    for (const auto& category : fs::directory_iterator(seed)) {
        if (!category.is_directory())
            continue;
        // Looks exactly one level down: design/a.md would give the pair ("design", "a"), while a
        // file directly in the seed folder is passed over.
        for (const auto& file : fs::directory_iterator(category.path()))
            if (file.path().extension() == ".md")
                expected.emplace(category.path().filename().string(), file.path().stem().string());
    }
    // Without this, an empty seed folder and an empty reply would compare equal.
    ASSERT_FALSE(expected.empty()) << seed;

    auto run = run_invoke({"corpus_list", "{}"});
    ASSERT_EQ(run.status, 0) << run.out;
    auto reply = duzoza::parse_json_strict(run.out);
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(reply->is_array());
    std::set<std::pair<std::string, std::string>> listed;
    for (const auto& agent : *reply) {
        listed.emplace(agent["category"].get<std::string>(), agent["slug"].get<std::string>());
        // The list carries the key with an empty text rather than the agent's content.
        EXPECT_EQ(agent["body"], "");
    }
    EXPECT_EQ(listed, expected);
    // The set swallows repeats, so only the count shows an agent listed twice.
    EXPECT_EQ(reply->size(), expected.size());

    const fs::path state = m_home.data_home() / "com.zavuvuzed.duzoza-agents-app/state";
    EXPECT_TRUE(fs::is_regular_file(state / "corpus-index.json"));
    EXPECT_TRUE(fs::is_regular_file(state / "corpus-meta.json"));
}

// The list of the dispatcher's table that the interface's check reads: one
// name a line, in table order, and nothing made on disk.
TEST_F(InvokeTest, ListCommandsPrintsTheTableInOrder)
{
    auto run = run_invoke({"--list-commands"});
    ASSERT_EQ(run.status, 0) << run.out;
    std::string expected;
    for (const std::string_view name : duzoza::dispatch::command_names())
        expected.append(name).append("\n");
    EXPECT_EQ(run.out, expected);
    EXPECT_FALSE(fs::exists(m_home.data_home() / "com.zavuvuzed.duzoza-agents-app"));
}

// The error vocabulary that the interface's AppErrorCode is checked against:
// each kind's code and its fields' keys, in declaration order.
TEST_F(InvokeTest, ListErrorsPrintsEachKindWithItsKeys)
{
    auto run = run_invoke({"--list-errors"});
    ASSERT_EQ(run.status, 0) << run.out;
    // auth_required has no fields, so its line is the bare code without a trailing space.
    EXPECT_EQ(run.out, "json_parse command message rawExcerpt\n"
                       "io message\n"
                       "network url message\n"
                       "http_status url status\n"
                       "invalid_argument message\n"
                       "internal message\n"
                       "paranoid_mode_blocked feature\n"
                       "github_rate_limited resetAt\n"
                       "keychain_unavailable message\n"
                       "auth_required\n"
                       "scope_required scope\n"
                       "hash_mismatch expected actual\n"
                       "signature_verification_failed message\n"
                       "downgrade_rejected current target\n");
    EXPECT_FALSE(fs::exists(m_home.data_home() / "com.zavuvuzed.duzoza-agents-app"));
}

// The runner prints what the page would receive and exits 1 on failure.
TEST_F(InvokeTest, FailuresArePrintedAsThePageReceivesThem)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* printed;
    };
    // The first case fails inside a known command, the second at the name lookup: one capital
    // letter is enough to miss the table.
    const Case cases[] = {
        {{"catalog_detect", "{}"},
         R"("invalid args `scan` for command `catalog_detect`: command catalog_detect missing required key scan")"},
        {{"Corpus_list", "{}"}, R"("Command Corpus_list not found")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        auto run = run_invoke(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, std::string(c.printed) + "\n");
    }
    // With no second argument the runner passes "{}" to the command.
    auto version = run_invoke({"app_version"});
    EXPECT_EQ(version.status, 0);
    // The reply is JSON, so the quotes belong to the output. The literal has to change along with
    // the build's version.
    EXPECT_EQ(version.out, "\"0.3.0\"\n");
}

// A backup made by an update goes back in place through the runner, and the
// install then reads as edited; a path outside the backups folder is refused.
TEST_F(InvokeTest, BackupRestorePutsAnUpdatesBackupBack)
{
    const std::string install = R"({"slug":"engineering-backend-architect","tool":"claudeCode"})";
    // Each call is a new process, so the steps of this test share nothing but the files under the
    // temporary home.
    ASSERT_EQ(run_invoke({"install_agent", install}).status, 0);
    const fs::path dest = m_home.home() / ".claude/agents/engineering-backend-architect.md";
    // Edits the installed file by hand, so that the update has something to back up.
    duzoza::test_support::write_file(dest, "my own version\n");
    auto updated = run_invoke({"update_agent", install});
    ASSERT_EQ(updated.status, 0) << updated.out;
    auto update = duzoza::parse_json_strict(updated.out);
    ASSERT_TRUE(update) << update.error();
    ASSERT_EQ((*update)["backups"].size(), 1u) << updated.out;
    const std::string backup = (*update)["backups"][0].get<std::string>();

    duzoza::Json args = {{"backupPath", backup}, {"slug", "engineering-backend-architect"}, {"tool", "claudeCode"}};
    auto restored = run_invoke({"backup_restore", args.dump()});
    ASSERT_EQ(restored.status, 0) << restored.out;
    auto reply = duzoza::parse_json_strict(restored.out);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["restored"], true);
    EXPECT_EQ((*reply)["dest"], dest.string());
    EXPECT_EQ(duzoza::test_support::read_file(dest), "my own version\n");

    auto listed = run_invoke({"installs_reconcile", R"({"projectRoots":[]})"});
    ASSERT_EQ(listed.status, 0) << listed.out;
    auto rows = duzoza::parse_json_strict(listed.out);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["state"], "modified");

    // This file exists, but it lies outside the backups folder.
    args["backupPath"] = dest.string();
    auto refused = run_invoke({"backup_restore", args.dump()});
    EXPECT_EQ(refused.status, 1);
    auto error = duzoza::parse_json_strict(refused.out);
    ASSERT_TRUE(error) << refused.out;
    EXPECT_EQ((*error)["code"], "invalid_argument");
    EXPECT_EQ(duzoza::test_support::read_file(dest), "my own version\n");
}

} // namespace
