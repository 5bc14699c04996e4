#include "process/process.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace duzoza::process {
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

// A file descriptor closed on scope exit.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) { }
    ~Fd()
    {
        reset();
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const
    {
        return m_fd;
    }
    int release()
    {
        return std::exchange(m_fd, -1);
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
    return true;
}

int wait_for(pid_t pid);

// Signals the parent blocks or ignores must not leak into a program it
// starts. Async-signal-safe.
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

// Marks every descriptor from 3 up close-on-exec, so that descriptors another
// thread opened without the flag never reach a program. Async-signal-safe.
void close_others_on_exec()
{
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
}

// The group keeper. The kernel's death signal reaches only the child that
// `run` started: what that child starts in turn (git's transport helpers,
// the fetch a partial clone starts for an object it lacks, a tool's
// launcher) would run on under init when the program is killed. So the
// first run starts a keeper, a small shell detached from the program, that
// learns the process group of every child over a socket and, once the
// socket reaches its end (the program is gone, however it ended, or has
// replaced itself by exec), kills each group still listed. A child says
// "+GROUP" before it executes its program; the runner says "-GROUP" after it
// has ended the group and before it reaps the leader, whose zombie keeps the
// group's number from being handed out again until then.
constexpr char k_keeper_script[] = R"(groups=' '
while read -r line; do
  case $line in
    +*) groups="$groups${line#+} " ;;
    -*) group=${line#-}
        case $groups in *" $group "*) groups="${groups%%" $group "*} ${groups#*" $group "}" ;; esac ;;
  esac
done
for group in $groups; do kill -s KILL -- "-$group" 2>/dev/null; done
)";

// The program's end of the socket, or -1 when no keeper could be started.
int start_keeper()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    Fd ours(pair[0]);
    const Fd theirs(pair[1]);
    const Fd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_device.get() < 0)
        return -1;
    char shell[] = "sh";
    char command_flag[] = "-c";
    char* argv[] = {shell, command_flag, const_cast<char*>(k_keeper_script), nullptr};
    char* envp[] = {nullptr};

    // Twice forked, so that init adopts the keeper: nobody in the program
    // waits for it, and it must outlive the program. Only async-signal-safe
    // calls between fork and exec.
    const pid_t middle = ::fork();
    if (middle < 0)
        return -1;
    if (middle == 0) {
        if (::fork() != 0)
            ::_exit(0);
        // A session of its own: a terminal's Ctrl+C that ends the program
        // must not end the keeper before it has done its work.
        ::setsid();
        reset_signals();
        if (::dup2(theirs.get(), STDIN_FILENO) < 0 || ::dup2(null_device.get(), STDOUT_FILENO) < 0 ||
            ::dup2(null_device.get(), STDERR_FILENO) < 0)
            ::_exit(127);
        close_others_on_exec();
        ::execve("/bin/sh", argv, envp);
        ::_exit(127);
    }
    wait_for(middle);
    return ours.release();
}

std::mutex g_keeper_mutex;
pid_t g_keeper_process = 0; // the process the keeper watches
int g_keeper_fd = -1;

// The socket to the keeper of this process, started at the first call; -1
// when there is none.
int keeper_socket()
{
    std::lock_guard lock(g_keeper_mutex);
    const pid_t self = ::getpid();
    if (g_keeper_process != self) {
        // A process forked from one that had a keeper dies on its own: it
        // needs a keeper of its own, and must not keep its parent's socket
        // open past the parent's end.
        if (g_keeper_fd >= 0)
            ::close(g_keeper_fd);
        g_keeper_process = self;
        g_keeper_fd = start_keeper();
    }
    return g_keeper_fd;
}

// Sends "+GROUP" or "-GROUP" to the keeper. Async-signal-safe: the child
// sends its own group between fork and exec. A keeper that is gone is no
// error (and, through MSG_NOSIGNAL, no SIGPIPE).
void tell_keeper(int socket, char sign, pid_t group)
{
    if (socket < 0 || group <= 0)
        return;
    char text[24];
    std::size_t at = sizeof text;
    text[--at] = '\n';
    auto value = static_cast<unsigned long>(group);
    do {
        text[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    text[--at] = sign;
    const char* next = text + at;
    std::size_t left = sizeof text - at;
    while (left > 0) {
        const ssize_t sent = ::send(socket, next, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
}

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

    const std::string& program = argv.front();
    if (program.find('/') != std::string::npos) {
        plan.candidate_storage.push_back(program);
    } else {
        // The PATH the child will have decides where the program is found,
        // as execvp would do it for an environment of our own.
        std::string path_value = "/usr/local/bin:/usr/bin:/bin";
        for (const auto& entry : plan.environment_storage) {
            if (entry.starts_with("PATH="))
                path_value = entry.substr(5);
        }
        std::string_view rest = path_value;
        while (true) {
            const auto colon = rest.find(':');
            std::string_view folder = rest.substr(0, colon);
            if (folder.empty())
                folder = ".";
            plan.candidate_storage.push_back(std::string(folder) + "/" + program);
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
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

// Child side, after fork: async-signal-safe calls only. Reports the errno of
// a failed step on `report_fd` and exits with 127.
// Whether the child leads a session of its own (detached from ours) or only
// its own process group.
enum class Session {
    Group,
    New,
};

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

// Reads the child's report: nothing (EOF) means the exec succeeded.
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

} // namespace

namespace {

// The child's standard input (/dev/null) and the three pipes: its output,
// its errors and the start report.
struct ChildPipes {
    Fd null_input;
    Fd out_read, out_write, err_read, err_write, report_read, report_write;

    // The errno of the first that could not be opened, or 0.
    int open()
    {
        null_input = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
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
Fd watch_exit(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Close-on-exec from the start.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return Fd(static_cast<int>(fd));
#endif
    (void)pid;
    return Fd();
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

// Reads the child's output and errors until both pipes close, the deadline
// passes (then `timed_out`), or the child has exited and what it wrote is
// read: its writes are all in the pipes once it has exited, and output of
// whatever it left running is not waited for, unless `enough_output` asks
// for more. Each stream keeps at most max_output_bytes.
void drain_output(ChildPipes& pipes, pid_t pid, const Fd& exit_watch, const RunOptions& options,
                  std::chrono::steady_clock::time_point started_at, RunResult& result)
{
    char buffer[65536];
    struct Stream {
        Fd* fd;
        std::string* target;
        bool* truncated;
    };
    Stream streams[2] = {{&pipes.out_read, &result.standard_output, &result.stdout_truncated},
                         {&pipes.err_read, &result.standard_error, &result.stderr_truncated}};
    // One read of at most `most` bytes: how many it read. The end of the
    // stream closes it.
    const auto read_from = [&](Stream& stream, std::size_t most) -> std::size_t {
        const ssize_t got = ::read(stream.fd->get(), buffer, std::min(most, sizeof buffer));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return 0;
        if (got <= 0) {
            stream.fd->reset();
            return 0;
        }
        append_capped(*stream.target, *stream.truncated, buffer, static_cast<std::size_t>(got),
                      options.max_output_bytes);
        return static_cast<std::size_t>(got);
    };

    bool exited = false;
    while (pipes.out_read.get() >= 0 || pipes.err_read.get() >= 0) {
        int wait_ms = milliseconds_left(options, started_at);
        if (wait_ms == 0) {
            result.timed_out = true;
            return;
        }
        if (!exited && exit_watch.get() < 0)
            wait_ms = wait_ms < 0 ? k_exit_check_ms : std::min(wait_ms, k_exit_check_ms);
        pollfd fds[3];
        nfds_t count = 0;
        Stream* polled[2];
        for (auto& stream : streams) {
            if (stream.fd->get() < 0)
                continue;
            fds[count] = pollfd{stream.fd->get(), POLLIN, 0};
            polled[count] = &stream;
            ++count;
        }
        const nfds_t stream_count = count;
        if (!exited && exit_watch.get() >= 0)
            fds[count++] = pollfd{exit_watch.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // poll itself failing leaves us no way to drain: end the child
            // rather than leave it blocked on a full pipe.
            result.timed_out = options.deadline.has_value();
            ::kill(-pid, SIGKILL);
            return;
        }
        for (nfds_t index = 0; index < stream_count; ++index) {
            if (fds[index].revents != 0)
                read_from(*polled[index], sizeof buffer);
        }
        const bool exit_seen =
            exit_watch.get() >= 0 ? count > stream_count && fds[stream_count].revents != 0 : has_exited(pid);
        if (!exited && exit_seen) {
            exited = true;
            // Exactly what is in the pipes now: everything the child wrote,
            // and nothing a program it left running writes from here on.
            for (auto& stream : streams) {
                int pending = 0;
                if (stream.fd->get() < 0 || ::ioctl(stream.fd->get(), FIONREAD, &pending) != 0)
                    continue;
                for (std::size_t left = static_cast<std::size_t>(std::max(pending, 0)); left > 0;) {
                    const std::size_t got = read_from(stream, left);
                    if (got == 0)
                        break;
                    left -= std::min(left, got);
                }
            }
        }
        if (exited && (!options.enough_output || options.enough_output(result)))
            return;
    }
}

// Waits, within the deadline, until the child has exited; it is not reaped,
// so its process group keeps its number. False when the deadline passed
// first.
bool await_exit(pid_t pid, const Fd& exit_watch, const RunOptions& options,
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
    const Fd exit_watch = watch_exit(pid);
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

    Fd null_input(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_input.get() < 0)
        return std::unexpected(start_error(errno));
    Fd report_read, report_write;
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

} // namespace duzoza::process
