// The child's side of a start, for the runner (process/process.cpp) and the
// keeper (process/keeper.cpp): what a forked child does before it executes
// its program, the plan it follows, prepared before the fork, and the
// parent's reading of how the start went. Between fork and exec in a
// threaded program only async-signal-safe calls are allowed, so everything
// the child needs is allocated in the plan beforehand.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "process/process.hpp"

namespace duzoza::process::detail {

// Everything the child needs, prepared before fork: between fork and exec in
// a threaded program only async-signal-safe calls are allowed, so no
// allocation happens there.
struct ChildPlan {
    std::vector<std::string> environment_storage;
    std::vector<char*> envp;
    std::vector<std::string> candidate_storage;
    std::vector<const char*> candidates;
    std::vector<char*> argv;
    std::string working_dir;
    bool has_working_dir = false;
    // The keeper's socket, for a child `run` waits for; -1 for none.
    int keeper = -1;
};

ChildPlan make_plan(const std::vector<std::string>& argv, const RunOptions& options);

// Whether the child leads a session of its own (detached from ours) or only
// its own process group.
enum class Session {
    Group,
    New,
};

// After fork: async-signal-safe calls only. Reports the errno of a failed
// step on `report_fd` and exits with 127. `parent` is the process that
// forked the child, for a child that leads only its own group (Session::Group).
[[noreturn]] void exec_child(const ChildPlan& plan, int stdin_fd, int stdout_fd, int stderr_fd, int report_fd,
                             Session session, pid_t parent);

// Reads the child's report: nothing (EOF) means the exec succeeded.
std::optional<int> read_start_report(int report_fd);

// Signals the parent blocks or ignores must not leak into a program it
// starts. Async-signal-safe.
void reset_signals();

// Marks every descriptor from 3 up close-on-exec, so that descriptors another
// thread opened without the flag never reach a program. Async-signal-safe.
void close_others_on_exec();

// Reaps `pid`, retrying when a signal interrupts the wait: its wait status,
// or -1 when it cannot be waited for.
int wait_for(pid_t pid);

} // namespace duzoza::process::detail
