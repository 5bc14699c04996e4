// The one child-process runner of the back end: git, the tools' version
// probes and the desktop opener all start through it.
//
// A program is started from an argument list, never through a shell, so no
// text that reaches an argument can change what is run. Standard input is
// /dev/null (a child that asks for a password or a confirmation sees end of
// input instead of hanging), both output pipes are drained together so a
// child that fills one pipe while we wait on the other cannot deadlock us, and
// an optional deadline kills the child's whole process group and reaps it.
//
// Nothing a child of `run` starts outlives the command: once the child has
// exited, what it wrote is read and whatever it left running in its process
// group is killed before `run` returns. Nor does any of it outlive the
// program: the kernel kills the child when the thread that started it ends
// (the program with it, by a crash or a kill included); a keeper process,
// started with the first run, kills the rest of each group that is still
// running when the program is gone; and `end_running_children` kills the
// process group of every child still running, for the program's own way out.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duzoza::process {

struct RunResult;

struct RunOptions {
    // Folder the child starts in; the caller's current folder when absent.
    std::optional<std::filesystem::path> working_dir;

    // Changes to the inherited environment, applied in order: a value sets
    // the variable, std::nullopt removes it. The program is looked up in the
    // PATH that results.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;

    // Wall-clock limit from the start. When it passes, the child's process
    // group is killed with SIGKILL, the child is reaped and the result says
    // `timed_out`. No limit when absent.
    std::optional<std::chrono::milliseconds> deadline;

    // Most bytes kept of each output stream; the rest is read and dropped
    // (the child is never blocked on a full pipe). Unlimited when absent.
    std::optional<std::size_t> max_output_bytes;

    // Once the child has exited, reading stops when what it wrote is read,
    // even if a program it left running holds the pipes open. A caller whose
    // answer may come from such a program names when it is in: reading then
    // goes on, as long as this says no to the output read so far, until the
    // pipes close or the deadline passes. Either way the rest of the group is
    // ended then.
    std::function<bool(const RunResult&)> enough_output;
};

// The program could not be started at all: not found, not executable, the
// working folder is missing, or the system refused a pipe or a fork.
struct StartError {
    int error_number = 0; // errno of the failing call
    std::string message; // strerror text, e.g. "No such file or directory"
};

struct RunResult {
    // Set when the child exited by itself (also after a deadline when it
    // exited before the kill landed; `timed_out` then still tells).
    std::optional<int> exit_code;
    // Set when the child was ended by a signal (SIGKILL after a deadline).
    std::optional<int> signal;
    bool timed_out = false;
    std::string standard_output;
    std::string standard_error;
    bool stdout_truncated = false;
    bool stderr_truncated = false;

    // Exited by itself with status 0, within the deadline.
    bool success() const
    {
        return !timed_out && exit_code.has_value() && *exit_code == 0;
    }
};

// Runs argv[0] (looked up in PATH unless it contains a "/") with the given
// arguments and waits for it. Blocking: call it from a worker thread. The
// child is always reaped before this returns. An empty argv is a StartError
// with EINVAL.
std::expected<RunResult, StartError> run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program that is left to run on its own (the desktop opener): it is
// detached from us (reparented to init, in a new session), so no zombie is
// left and its exit status is never looked at. Succeeds once the program has
// been executed; a program that cannot be started is a StartError. Only
// `working_dir` and `environment` of the options apply.
std::expected<void, StartError> spawn_detached(const std::vector<std::string>& argv, const RunOptions& options = {});

// Kills (SIGKILL) the process group of every child that `run` is waiting for
// at this moment; each of those runs then returns as ended by a signal. Call
// it on the way out of the program, before the process exits without
// waiting for its workers. Async-signal-safe: it takes no lock and
// allocates nothing. Children of `spawn_detached` are not affected.
void end_running_children();

// The files `program` may stand for, in the order they are tried: the name
// itself when it holds a '/', else the name in each folder of `path_value`
// (an empty entry is the current folder), as execvp searches. Without a
// `path_value` the search uses the default "/usr/local/bin:/usr/bin:/bin".
std::vector<std::string> program_candidates(const std::string& program, std::optional<std::string_view> path_value);

} // namespace duzoza::process
