// One run of the state child (state_child.cpp) as the tests see it: started
// with argv only, its standard output read line by line, ended by SIGKILL at
// a moment the test picks or waited for.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace duzoza::test_support {

class Child {
public:
    explicit Child(const std::vector<std::string>& arguments);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next whole line, waiting at most `wait`; none at the end of the
    // output or when the wait ran out.
    std::optional<std::string> next_line(std::chrono::milliseconds wait);
    // Every line until the child closes its output.
    std::vector<std::string> rest();

    // SIGKILL, then reap.
    void kill();
    // SIGTERM, then reap.
    void terminate();
    // Reaps; the exit status, or -1 after a signal.
    int wait();

    bool ended() const
    {
        return m_eof;
    }

private:
    int m_pid = -1;
    int m_out = -1;
    bool m_eof = false;
    bool m_reaped = false;
    int m_status = -1;
    std::string m_buffer;
};

// A line's words split at single blanks, at most `limit` of them (the last
// one keeps the rest of the line).
std::vector<std::string> words(const std::string& line, std::size_t limit);

} // namespace duzoza::test_support
