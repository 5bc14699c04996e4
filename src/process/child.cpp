#include "process/child.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/keeper.hpp"

extern char** environ;

namespace duzoza::process::detail {

void reset_signals()
{
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction default_action { };
    default_action.sa_handler = SIG_DFL;
    for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) {
        ::sigaction(signal_number, &default_action, nullptr);
    }
}

void close_others_on_exec()
{
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
}

ChildPlan make_plan(const std::vector<std::string>& argv, const RunOptions& options)
{
    ChildPlan plan;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        plan.environment_storage.emplace_back(*entry);
    for (const auto& [name, value] : options.environment) {
        const std::string prefix = name + "=";
        std::erase_if(plan.environment_storage, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (value.has_value())
            plan.environment_storage.push_back(prefix + *value);
    }
    for (auto& entry : plan.environment_storage)
        plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);

    // The PATH the child will have decides where the program is found, as
    // execvp would do it for an environment of our own.
    std::optional<std::string_view> path_value;
    for (const auto& entry : plan.environment_storage) {
        if (entry.starts_with("PATH="))
            path_value = std::string_view(entry).substr(5);
    }
    plan.candidate_storage = program_candidates(argv.front(), path_value);
    for (const auto& candidate : plan.candidate_storage)
        plan.candidates.push_back(candidate.c_str());

    for (const auto& argument : argv)
        plan.argv.push_back(const_cast<char*>(argument.c_str()));
    plan.argv.push_back(nullptr);

    if (options.working_dir.has_value()) {
        plan.working_dir = options.working_dir->string();
        plan.has_working_dir = true;
    }
    return plan;
}

[[noreturn]] void exec_child(const ChildPlan& plan, int stdin_fd, int stdout_fd, int stderr_fd, int report_fd,
                             Session session, pid_t parent)
{
    auto fail_with = [report_fd](int error_number) {
        [[maybe_unused]] auto written = ::write(report_fd, &error_number, sizeof error_number);
        ::_exit(127);
    };

    if (session == Session::New) {
        if (::setsid() < 0)
            fail_with(errno);
    } else {
        if (::setpgid(0, 0) != 0)
            fail_with(errno);
        // A child we wait for dies with the thread that waits for it, so a
        // program that ends (or is killed) while git still waits on a
        // stalled remote leaves no git behind. The signal survives the exec.
        // The parent may have ended before the request was made: then the
        // child ends now rather than run on under init.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail_with(errno);
        if (::getppid() != parent)
            ::_exit(127);
        // From here on, whatever the program starts in its group is ended
        // with the program too.
        tell_keeper(plan.keeper, '+', ::getpid());
    }

    reset_signals();

    if (::dup2(stdin_fd, STDIN_FILENO) < 0)
        fail_with(errno);
    if (::dup2(stdout_fd, STDOUT_FILENO) < 0)
        fail_with(errno);
    if (::dup2(stderr_fd, STDERR_FILENO) < 0)
        fail_with(errno);
    // The report pipe and the keeper's socket are close-on-exec already.
    close_others_on_exec();

    if (plan.has_working_dir && ::chdir(plan.working_dir.c_str()) != 0)
        fail_with(errno);

    // Like execvp: a permission problem is remembered, a missing file is not
    // an error while other folders remain.
    int remembered = ENOENT;
    for (const char* candidate : plan.candidates) {
        ::execve(candidate, plan.argv.data(), plan.envp.data());
        const int error_number = errno;
        if (error_number == EACCES) {
            remembered = EACCES;
        } else if (error_number != ENOENT && error_number != ENOTDIR) {
            remembered = error_number;
            break;
        }
    }
    fail_with(remembered);
    ::_exit(127);
}

std::optional<int> read_start_report(int report_fd)
{
    int error_number = 0;
    std::size_t received = 0;
    auto* bytes = reinterpret_cast<char*>(&error_number);
    while (received < sizeof error_number) {
        const ssize_t count = ::read(report_fd, bytes + received, sizeof error_number - received);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received += static_cast<std::size_t>(count);
    }
    if (received == sizeof error_number)
        return error_number;
    return std::nullopt;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace duzoza::process::detail
