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
#pragma once

#include <sys/types.h>

namespace duzoza::process::detail {

// The socket to the keeper of this process, started at the first call; -1
// when there is none.
int keeper_socket();

// Sends "+GROUP" or "-GROUP" to the keeper. Async-signal-safe: the child
// sends its own group between fork and exec. A keeper that is gone is no
// error (and, through MSG_NOSIGNAL, no SIGPIPE).
void tell_keeper(int socket, char sign, pid_t group);

} // namespace duzoza::process::detail
