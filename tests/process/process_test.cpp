#include "process/process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using duzoza::process::end_running_children;
using duzoza::process::run;
using duzoza::process::RunOptions;
using duzoza::process::spawn_detached;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = duzoza::test_support::make_temp_dir("duzoza-process");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // A stub program: an executable shell script in the temp folder.
    fs::path stub(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all)
    {
        const fs::path path = m_dir / name;
        duzoza::test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, perms);
        return path;
    }

    // Runs the stub program with a deadline.
    static auto run_with_deadline(const fs::path& script, std::chrono::milliseconds deadline)
    {
        RunOptions options;
        options.deadline = deadline;
        return run({script.string()}, options);
    }

    fs::path m_dir;
};

TEST_F(ProcessTest, ReportsExitStatusAndBothStreams)
{
    struct Case {
        const char* body;
        int exit_code;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"echo hello; exit 0", 0, "hello\n", ""},
        {"echo oops >&2; exit 1", 1, "", "oops\n"},
        {"printf 'a'; printf 'b' >&2; exit 42", 42, "a", "b"},
        {"exit 255", 255, "", ""},
    };
    for (const auto& item : cases) {
        const auto script = stub("s.sh", item.body);
        const auto result = run({script.string()});
        ASSERT_TRUE(result.has_value()) << item.body;
        EXPECT_EQ(result->exit_code, item.exit_code) << item.body;
        EXPECT_FALSE(result->signal.has_value());
        EXPECT_FALSE(result->timed_out);
        EXPECT_EQ(result->standard_output, item.out) << item.body;
        EXPECT_EQ(result->standard_error, item.err) << item.body;
        EXPECT_EQ(result->success(), item.exit_code == 0);
    }
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    const auto script = stub("args.sh", R"(for a in "$@"; do printf '[%s]' "$a"; done)");
    const auto result = run({script.string(), "two words", "$(touch pwned)", ";", "*", ""});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->standard_output, "[two words][$(touch pwned)][;][*][]");
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// A child that fills stderr while we would still wait on stdout deadlocks a
// runner that drains the pipes one after the other.
TEST_F(ProcessTest, DrainsLargeOutputOnBothPipes)
{
    const auto script = stub("big.sh", "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                                       "head -c 2500000 /dev/zero | tr '\\0' o\n"
                                       "head -c 1000000 /dev/zero | tr '\\0' e >&2\n");
    const auto result = run({script.string()});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->standard_output.size(), 2'500'000u);
    EXPECT_EQ(result->standard_error.size(), 4'000'000u);
    EXPECT_EQ(result->standard_output.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(result->standard_error.find_first_not_of('e'), std::string::npos);
}

TEST_F(ProcessTest, OutputCapKeepsTheStartAndStillDrains)
{
    const auto script = stub("cap.sh", "head -c 1000000 /dev/zero | tr '\\0' x; echo short >&2");
    RunOptions options;
    options.max_output_bytes = 10;
    const auto result = run({script.string()}, options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->standard_output, "xxxxxxxxxx");
    EXPECT_TRUE(result->stdout_truncated);
    EXPECT_EQ(result->standard_error, "short\n");
    EXPECT_FALSE(result->stderr_truncated);
}

TEST_F(ProcessTest, StandardInputIsEmpty)
{
    const auto result = run({"cat"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->standard_output, "");
}

// The sleeper forks a background sleeper too: the kill must reach the group,
// or the grandchild keeps the pipes open and the run never returns.
TEST_F(ProcessTest, DeadlineKillsTheProcessGroupAndReaps)
{
    const auto pid_file = m_dir / "background.pid";
    const auto script =
        stub("sleeper.sh", "echo started\nsleep 60 &\necho $! > '" + pid_file.string() + "'\nsleep 60\n");
    // Long enough for the script to start its sleepers on a busy machine.
    const auto result = run_with_deadline(script, std::chrono::seconds(3));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->success());
    EXPECT_EQ(result->signal, SIGKILL);
    EXPECT_FALSE(result->exit_code.has_value());

    std::ifstream in(pid_file);
    pid_t background = 0;
    in >> background;
    ASSERT_GT(background, 0);
    // The background sleeper was killed with the group (it may linger as a
    // zombie until its new parent reaps it, but it no longer runs).
    bool gone = false;
    for (int attempt = 0; attempt < 200 && !gone; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
        std::string pid_text, name, state;
        gone = !(stat >> pid_text >> name >> state) || state == "Z" || state == "X";
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

// Reads the pid a stub wrote, waiting for it to appear.
pid_t wait_for_pid(const fs::path& pid_file)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream in(pid_file);
        pid_t pid = 0;
        if (in >> pid && pid > 0)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Whether the process ends (or is only a zombie left to reap) in time.
bool ends(pid_t pid)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_text, name, state;
        if (!(stat >> pid_text >> name >> state) || state == "Z" || state == "X")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs `script` in a forked program that waits for it, reads the pid the
// script writes to `pid_file`, kills the program and checks that the
// process of that pid ends with it. The pid, 0 if none appeared.
pid_t expect_ends_with_the_program(const fs::path& script, const fs::path& pid_file)
{
    const pid_t program = ::fork();
    EXPECT_GE(program, 0);
    if (program < 0)
        return 0;
    if (program == 0) {
        (void)run({script.string()});
        ::_exit(0);
    }
    const pid_t pid = wait_for_pid(pid_file);
    ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    EXPECT_GT(pid, 0);
    if (pid > 0) {
        EXPECT_TRUE(ends(pid));
    }
    return pid;
}

// A program killed while it waits for a child (no deadline, nothing to end
// the child on its way out) takes the child with it.
TEST_F(ProcessTest, AChildDoesNotOutliveTheProgramThatWaitsForIt)
{
    const auto pid_file = m_dir / "child.pid";
    expect_ends_with_the_program(stub("waiter.sh", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60"), pid_file);
}

// Nor does anything the child started: the keeper ends the rest of the
// group once the program is gone, where the kernel's death signal reaches
// only the child itself.
TEST_F(ProcessTest, NothingTheChildStartedOutlivesTheProgramThatWaitsForIt)
{
    const auto pid_file = m_dir / "grandchild.pid";
    const pid_t grandchild = expect_ends_with_the_program(
        stub("parent.sh", "sleep 60 &\necho $! > '" + pid_file.string() + "'\nwait"), pid_file);
    if (grandchild > 0)
        ::kill(grandchild, SIGKILL);
}

// What the child leaves running does not outlive the run either, whether it
// holds the child's pipes or not, and a child that exits while a program it
// started keeps the pipes open is not waited for: the run ends with the
// child. The deadline is far off, so a run that waited would time out.
TEST_F(ProcessTest, WhatTheChildLeavesRunningEndsWithTheRun)
{
    // How the child leaves a program running, and the shell line for it.
    const std::pair<const char*, const char*> cases[] = {
        {"holding the pipes", "sleep 60 &"},
        {"on its own", "sleep 60 >/dev/null 2>&1 &"},
    };
    for (const auto& [what, background] : cases) {
        SCOPED_TRACE(what);
        const auto pid_file = m_dir / "left.pid";
        fs::remove(pid_file);
        const auto script =
            stub("leaver.sh", std::string(background) + "\necho $! > '" + pid_file.string() + "'\necho done");
        const auto result = run_with_deadline(script, std::chrono::seconds(60));
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->timed_out);
        EXPECT_TRUE(result->success());
        EXPECT_EQ(result->standard_output, "done\n");
        const pid_t left = wait_for_pid(pid_file);
        ASSERT_GT(left, 0);
        EXPECT_TRUE(ends(left));
        ::kill(left, SIGKILL);
    }
}

// A caller whose answer may come from what the child left behind says when
// it is in; reading goes on until then, and the rest still ends.
TEST_F(ProcessTest, EnoughOutputKeepsReadingAfterTheChildExited)
{
    const auto script = stub("launcher.sh", "(sleep 2; echo from-the-child; exec sleep 60) &\necho -n");
    RunOptions options;
    options.deadline = std::chrono::seconds(60);
    options.enough_output = [](const duzoza::process::RunResult& so_far) {
        return so_far.standard_output.find('\n') != std::string::npos;
    };
    const auto waited = run({script.string()}, options);
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(waited->success());
    EXPECT_EQ(waited->standard_output, "from-the-child\n");

    options.enough_output = nullptr;
    const auto not_waited = run({script.string()}, options);
    ASSERT_TRUE(not_waited.has_value());
    EXPECT_TRUE(not_waited->success());
    EXPECT_EQ(not_waited->standard_output, "");
    EXPECT_TRUE(duzoza::test_support::none_left_mentioning(script.string()));
}

// The program's way out ends every child still running, each with its whole
// group, and the waits for them return.
TEST_F(ProcessTest, EndingRunningChildrenEndsEachGroup)
{
    const auto pid_file = m_dir / "background.pid";
    const auto script = stub("group.sh", "sleep 60 &\necho $! > '" + pid_file.string() + "'\nsleep 60\n");
    std::optional<duzoza::process::RunResult> result;
    std::thread waiter([&] {
        auto ran = run({script.string()});
        if (ran)
            result = std::move(*ran);
    });
    const pid_t background = wait_for_pid(pid_file);
    end_running_children();
    waiter.join();
    ASSERT_GT(background, 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->signal, SIGKILL);
    EXPECT_FALSE(result->timed_out);
    EXPECT_TRUE(ends(background));
}

TEST_F(ProcessTest, DeadlineHoldsWhenTheChildClosesItsPipes)
{
    const auto script = stub("quiet.sh", "exec >/dev/null 2>&1\nsleep 60");
    const auto result = run_with_deadline(script, std::chrono::milliseconds(300));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->signal, SIGKILL);
}

TEST_F(ProcessTest, FastChildWithinDeadlineIsNotTimedOut)
{
    RunOptions options;
    options.deadline = std::chrono::seconds(30);
    const auto result = run({"sh", "-c", "echo fine"}, options);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->standard_output, "fine\n");
    EXPECT_TRUE(result->success());
}

TEST_F(ProcessTest, CouldNotStartIsDistinctFromAFailedRun)
{
    const auto not_executable = stub("plain.sh", "exit 0", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::vector<std::string> argv;
        RunOptions options;
        int error_number;
    };
    RunOptions missing_folder;
    missing_folder.working_dir = m_dir / "no-such-folder";
    const Case cases[] = {
        {{"duzoza-no-such-program-xyz"}, {}, ENOENT},
        {{(m_dir / "missing.sh").string()}, {}, ENOENT},
        {{not_executable.string()}, {}, EACCES},
        {{"true"}, missing_folder, ENOENT},
        {{}, {}, EINVAL},
    };
    for (const auto& item : cases) {
        const auto result = run(item.argv, item.options);
        ASSERT_FALSE(result.has_value()) << (item.argv.empty() ? "(empty)" : item.argv.front());
        EXPECT_EQ(result.error().error_number, item.error_number);
        EXPECT_FALSE(result.error().message.empty());
    }
    // A program that starts and exits 127 itself is a run, not a start error.
    const auto result = run({"sh", "-c", "exit 127"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 127);
}

TEST_F(ProcessTest, WorkingFolderAndEnvironmentOverrides)
{
    ::setenv("DUZOZA_PROCESS_TEST_REMOVE", "present", 1);
    RunOptions options;
    options.working_dir = m_dir;
    options.environment = {{"DUZOZA_PROCESS_TEST_SET", "one two"},
                           {"DUZOZA_PROCESS_TEST_REMOVE", std::nullopt},
                           {"DUZOZA_PROCESS_TEST_SET", "final"}};
    const auto result =
        run({"sh", "-c", "pwd; echo \"${DUZOZA_PROCESS_TEST_SET}\"; echo \"${DUZOZA_PROCESS_TEST_REMOVE-unset}\""},
            options);
    ::unsetenv("DUZOZA_PROCESS_TEST_REMOVE");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->standard_output, fs::canonical(m_dir).string() + "\nfinal\nunset\n");
}

TEST_F(ProcessTest, ProgramIsFoundInTheOverriddenPath)
{
    stub("only-here", "echo found-it");
    RunOptions options;
    options.environment = {{"PATH", m_dir.string()}};
    const auto found = run({"only-here"}, options);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->standard_output, "found-it\n");

    const auto not_found = run({"only-here"});
    ASSERT_FALSE(not_found.has_value());
    EXPECT_EQ(not_found.error().error_number, ENOENT);
}

TEST_F(ProcessTest, DetachedStartRunsTheProgramAndReportsAMissingOne)
{
    const auto marker = m_dir / "opened";
    const auto script = stub("opener.sh", "echo \"$1\" > '" + marker.string() + "'");
    ASSERT_TRUE(spawn_detached({script.string(), "/some/path"}).has_value());
    for (int attempt = 0; attempt < 500 && !fs::exists(marker); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string content;
    for (int attempt = 0; attempt < 500 && content.empty(); ++attempt) {
        content = duzoza::test_support::read_file(marker);
        if (content.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(content, "/some/path\n");

    const auto missing = spawn_detached({"duzoza-no-such-opener-xyz", "/x"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().error_number, ENOENT);
}

} // namespace
