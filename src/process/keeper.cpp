#include "process/keeper.hpp"

#include <cerrno>
#include <cstddef>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "process/child.hpp"
#include "util/handles.hpp"

namespace duzoza::process::detail {
namespace {

// The keeper's script: it lists the group of each "+" line, takes the group
// of each "-" line off the list, and at the end of its input kills every
// group still listed.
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
    UniqueFd ours(pair[0]);
    const UniqueFd theirs(pair[1]);
    const UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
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

} // namespace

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

} // namespace duzoza::process::detail
