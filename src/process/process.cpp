#include "process/process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <span>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/child.hpp"
#include "process/keeper.hpp"
#include "util/handles.hpp"
#include "util/text.hpp"

namespace duzoza::process {

using detail::ChildPlan;
using detail::exec_child;
using detail::keeper_socket;
using detail::make_plan;
using detail::read_start_report;
using detail::Session;
using detail::tell_keeper;
using detail::wait_for;

namespace {

// The process groups of the children `run` is waiting for, so that the way
// out of the program can end them. Fixed slots of atomics rather than a
// container under a mutex: end_running_children may run at any moment,
// even while another thread is registering, and must neither block nor
// allocate. A child that finds every slot taken is still ended by the
// kernel when its starting thread ends; it just cannot be ended earlier.
constexpr std::size_t k_group_slots = 256;
std::atomic<pid_t> g_running_groups[k_group_slots];

class RunningGroup {
public:
    explicit RunningGroup(pid_t group)
    {
        for (auto& slot : g_running_groups) {
            pid_t empty = 0;
            if (slot.compare_exchange_strong(empty, group)) {
                m_slot = &slot;
                return;
            }
        }
    }
    ~RunningGroup()
    {
        if (m_slot)
            m_slot->store(0);
    }
    RunningGroup(const RunningGroup&) = delete;
    RunningGroup& operator=(const RunningGroup&) = delete;

private:
    std::atomic<pid_t>* m_slot = nullptr;
};

StartError start_error(int error_number)
{
    return StartError{error_number, errno_text(error_number)};
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
    return true;
}

void append_capped(std::string& target, bool& truncated, const char* bytes, std::size_t count,
                   const std::optional<std::size_t>& cap)
{
    if (!cap.has_value()) {
        target.append(bytes, count);
        return;
    }
    const std::size_t room = *cap > target.size() ? *cap - target.size() : 0;
    target.append(bytes, std::min(room, count));
    if (count > room)
        truncated = true;
}

// The child's standard input (/dev/null) and the three pipes: its output,
// its errors and the start report.
struct ChildPipes {
    UniqueFd null_input;
    UniqueFd out_read, out_write, err_read, err_write, report_read, report_write;

    // The errno of the first that could not be opened, or 0.
    int open()
    {
        null_input = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (null_input.get() < 0)
            return errno;
        if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write) || !make_pipe(report_read, report_write))
            return errno;
        return 0;
    }

    // Once the child holds them, this side keeps only the read ends.
    void close_child_ends()
    {
        out_write.reset();
        err_write.reset();
        report_write.reset();
        null_input.reset();
    }
};

void record_status(RunResult& result, int status)
{
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

// A descriptor that turns readable once the child has exited (it is not
// reaped by that), or none where the system has no such descriptor.
UniqueFd watch_exit(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Close-on-exec from the start.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return UniqueFd(static_cast<int>(fd));
#endif
    (void)pid;
    return UniqueFd();
}

// Whether the child has exited, without reaping it. A child that can no
// longer be waited for (reaped elsewhere, SIGCHLD ignored) counts as exited.
bool has_exited(pid_t pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return true;
    }
    return info.si_pid == pid;
}

// How long a wait may last before the deadline: -1 without a deadline, 0
// once it has passed.
int milliseconds_left(const RunOptions& options, std::chrono::steady_clock::time_point started_at)
{
    if (!options.deadline.has_value())
        return -1;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at);
    if (elapsed >= *options.deadline)
        return 0;
    return static_cast<int>(std::min<std::int64_t>((*options.deadline - elapsed).count() + 1, 60'000));
}

// Without an exit descriptor, an exit is noticed by looking this often.
constexpr int k_exit_check_ms = 20;

// One of the child's two output streams as it is read: the pipe's read
// end, what is kept of it, and whether some was dropped.
struct OutputStream {
    UniqueFd* fd;
    std::string* target;
    bool* truncated;
};

// One read of at most `most` bytes (and at most the buffer's size): how many
// it read. The end of the stream closes it.
std::size_t read_some(OutputStream& stream, std::size_t most, std::span<char> buffer,
                      const std::optional<std::size_t>& cap)
{
    const ssize_t got = ::read(stream.fd->get(), buffer.data(), std::min(most, buffer.size()));
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    if (got <= 0) {
        stream.fd->reset();
        return 0;
    }
    append_capped(*stream.target, *stream.truncated, buffer.data(), static_cast<std::size_t>(got), cap);
    return static_cast<std::size_t>(got);
}

// Reads exactly what is in the pipes now: once the child has exited, that is
// everything it wrote, and nothing a program it left running writes from
// here on.
void read_pending(std::span<OutputStream> streams, std::span<char> buffer, const std::optional<std::size_t>& cap)
{
    for (auto& stream : streams) {
        int pending = 0;
        if (stream.fd->get() < 0 || ::ioctl(stream.fd->get(), FIONREAD, &pending) != 0)
            continue;
        for (std::size_t left = static_cast<std::size_t>(std::max(pending, 0)); left > 0;) {
            const std::size_t got = read_some(stream, left, buffer, cap);
            if (got == 0)
                break;
            left -= std::min(left, got);
        }
    }
}

// What one wait polls: each stream still open, then the exit watch while
// the exit has not been seen and there is one.
struct PollSet {
    pollfd fds[3];
    OutputStream* polled[2];
    nfds_t stream_count = 0;
    nfds_t count = 0;

    PollSet(std::span<OutputStream> streams, const UniqueFd& exit_watch, bool exited)
    {
        for (auto& stream : streams) {
            if (stream.fd->get() < 0)
                continue;
            fds[count] = pollfd{stream.fd->get(), POLLIN, 0};
            polled[count] = &stream;
            ++count;
        }
        stream_count = count;
        if (!exited && exit_watch.get() >= 0)
            fds[count++] = pollfd{exit_watch.get(), POLLIN, 0};
    }

    // Whether the exit watch turned readable in the last poll.
    bool exit_ready() const
    {
        return count > stream_count && fds[stream_count].revents != 0;
    }
};

// Reads the child's output and errors until both pipes close, the deadline
// passes (then `timed_out`), or the child has exited and what it wrote is
// read: its writes are all in the pipes once it has exited, and output of
// whatever it left running is not waited for, unless `enough_output` asks
// for more. Each stream keeps at most max_output_bytes.
void drain_output(ChildPipes& pipes, pid_t pid, const UniqueFd& exit_watch, const RunOptions& options,
                  std::chrono::steady_clock::time_point started_at, RunResult& result)
{
    char buffer[65536];
    OutputStream streams[2] = {{&pipes.out_read, &result.standard_output, &result.stdout_truncated},
                               {&pipes.err_read, &result.standard_error, &result.stderr_truncated}};
    bool exited = false;
    while (pipes.out_read.get() >= 0 || pipes.err_read.get() >= 0) {
        int wait_ms = milliseconds_left(options, started_at);
        if (wait_ms == 0) {
            result.timed_out = true;
            return;
        }
        if (!exited && exit_watch.get() < 0)
            wait_ms = wait_ms < 0 ? k_exit_check_ms : std::min(wait_ms, k_exit_check_ms);
        PollSet set(streams, exit_watch, exited);
        const int ready = ::poll(set.fds, set.count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // poll itself failing leaves us no way to drain: end the child
            // rather than leave it blocked on a full pipe.
            result.timed_out = options.deadline.has_value();
            ::kill(-pid, SIGKILL);
            return;
        }
        for (nfds_t index = 0; index < set.stream_count; ++index) {
            if (set.fds[index].revents != 0)
                read_some(*set.polled[index], sizeof buffer, buffer, options.max_output_bytes);
        }
        const bool exit_seen = exit_watch.get() >= 0 ? set.exit_ready() : has_exited(pid);
        if (!exited && exit_seen) {
            exited = true;
            read_pending(streams, buffer, options.max_output_bytes);
        }
        if (exited && (!options.enough_output || options.enough_output(result)))
            return;
    }
}

// Waits, within the deadline, until the child has exited; it is not reaped,
// so its process group keeps its number. False when the deadline passed
// first.
bool await_exit(pid_t pid, const UniqueFd& exit_watch, const RunOptions& options,
                std::chrono::steady_clock::time_point started_at)
{
    while (!has_exited(pid)) {
        const int wait_ms = milliseconds_left(options, started_at);
        if (wait_ms == 0)
            return false;
        if (exit_watch.get() >= 0) {
            pollfd watch{exit_watch.get(), POLLIN, 0};
            (void)::poll(&watch, 1, wait_ms);
        } else if (wait_ms < 0) {
            siginfo_t info{};
            (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        } else {
            const timespec interval{0, static_cast<long>(std::min(wait_ms, k_exit_check_ms)) * 1'000'000L};
            ::nanosleep(&interval, nullptr);
        }
    }
    return true;
}

} // namespace

std::expected<RunResult, StartError> run(const std::vector<std::string>& argv, const RunOptions& options)
{
    if (argv.empty())
        return std::unexpected(start_error(EINVAL));
    ChildPlan plan = make_plan(argv, options);
    plan.keeper = keeper_socket();
    const auto started_at = std::chrono::steady_clock::now();

    ChildPipes pipes;
    if (const int failure = pipes.open())
        return std::unexpected(start_error(failure));

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::unexpected(start_error(errno));
    if (pid == 0)
        exec_child(plan, pipes.null_input.get(), pipes.out_write.get(), pipes.err_write.get(), pipes.report_write.get(),
                   Session::Group, parent);

    // Also set the group from this side, so a kill at the deadline reaches
    // the group even if it comes before the child ran its own setpgid.
    ::setpgid(pid, pid);
    const RunningGroup running(pid);
    pipes.close_child_ends();

    if (const auto failure = read_start_report(pipes.report_read.get())) {
        tell_keeper(plan.keeper, '-', pid);
        wait_for(pid);
        return std::unexpected(start_error(*failure));
    }
    pipes.report_read.reset();

    RunResult result;
    const UniqueFd exit_watch = watch_exit(pid);
    drain_output(pipes, pid, exit_watch, options, started_at, result);
    // A program left running by the child may still write; it is ended
    // below, and a write before that finds the pipe closed.
    pipes.out_read.reset();
    pipes.err_read.reset();
    if (!result.timed_out && !await_exit(pid, exit_watch, options, started_at))
        result.timed_out = true;

    // The whole group, also after the child exited by itself: a shell
    // script's own children, or whatever the program left running, end with
    // the command. The child is not reaped yet, so the group's number is
    // still its own.
    ::kill(-pid, SIGKILL);
    if (result.timed_out)
        ::kill(pid, SIGKILL);
    tell_keeper(plan.keeper, '-', pid);

    const int status = wait_for(pid);
    if (status >= 0)
        record_status(result, status);
    return result;
}

std::expected<void, StartError> spawn_detached(const std::vector<std::string>& argv, const RunOptions& options)
{
    if (argv.empty())
        return std::unexpected(start_error(EINVAL));
    const ChildPlan plan = make_plan(argv, options);

    UniqueFd null_input(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_input.get() < 0)
        return std::unexpected(start_error(errno));
    UniqueFd report_read, report_write;
    if (!make_pipe(report_read, report_write))
        return std::unexpected(start_error(errno));

    // Double fork: the middle child exits at once, so the program is
    // reparented to init and never becomes our zombie.
    const pid_t middle = ::fork();
    if (middle < 0)
        return std::unexpected(start_error(errno));
    if (middle == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int error_number = errno;
            [[maybe_unused]] auto written = ::write(report_write.get(), &error_number, sizeof error_number);
            ::_exit(127);
        }
        if (grandchild == 0) {
            exec_child(plan, null_input.get(), null_input.get(), null_input.get(), report_write.get(), Session::New, 0);
        }
        ::_exit(0);
    }
    report_write.reset();
    null_input.reset();
    wait_for(middle);
    if (const auto failure = read_start_report(report_read.get()))
        return std::unexpected(start_error(*failure));
    return {};
}

void end_running_children()
{
    for (auto& slot : g_running_groups) {
        const pid_t group = slot.load();
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
}

std::vector<std::string> program_candidates(const std::string& program, std::optional<std::string_view> path_value)
{
    if (program.find('/') != std::string::npos)
        return {program};
    std::vector<std::string> candidates;
    for (const std::string_view folder : split_at(path_value.value_or("/usr/local/bin:/usr/bin:/bin"), ':'))
        candidates.push_back(std::string(folder.empty() ? "." : folder) + "/" + program);
    return candidates;
}

} // namespace duzoza::process
