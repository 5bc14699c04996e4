/*
 * Forks and executes a program with its standard output on a pipe, then turns the bytes read from
 * that pipe into whole lines. Reading and reaping are independent: killing or waiting leaves the
 * read end open, so lines written before death can still be collected afterwards. The first reap
 * stores the status, and later calls return it without signalling a pid the system may have
 * reused.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace duzoza::test_support {

Child::Child(const std::vector<std::string>& arguments)
{
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int ends[2];
    // dup2 clears close-on-exec on the new standard output, so the executed program keeps just
    // that copy. The parent must close its own write end too, or the read would never see the end.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    m_out = ends[0];
}

Child::~Child()
{
    if (!m_reaped)
        kill();
    if (m_out >= 0)
        ::close(m_out);
}

std::optional<std::string> Child::next_line(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Looked at before m_eof, so lines already buffered still come out after the pipe has
        // ended.
        if (auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (m_eof)
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast truncates toward zero: a deadline passed by 0.4 ms gives 0, which still polls
        // once without blocking.
        if (left.count() < 0)
            return std::nullopt;
        pollfd entry{m_out, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(m_out, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            m_eof = true;
        else
            m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

std::vector<std::string> Child::rest()
{
    std::vector<std::string> lines;
    while (auto line = next_line(std::chrono::minutes(5)))
        lines.push_back(std::move(*line));
    // What a killed child wrote last may lack its line end: not a line.
    return lines;
}

void Child::kill()
{
    if (m_reaped)
        return;
    ::kill(m_pid, SIGKILL);
    wait();
}

void Child::terminate()
{
    if (m_reaped)
        return;
    ::kill(m_pid, SIGTERM);
    wait();
}

int Child::wait()
{
    if (m_reaped)
        return m_status;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_reaped = true;
    // An exit with 3 gives 3; death by SIGKILL gives -1.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

std::vector<std::string> words(const std::string& line, std::size_t limit)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // With limit 2, "fail a b" gives "fail" and "a b". Two blanks in a row yield an empty word,
    // and an empty line yields one empty word, so the result has a first element.
    while (out.size() + 1 < limit) {
        const std::size_t blank = line.find(' ', start);
        if (blank == std::string::npos)
            break;
        out.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

} // namespace duzoza::test_support
