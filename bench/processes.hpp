// What /proc tells of the processes a benchmark started: which are below
// one, and the memory and CPU time each has used.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace duzoza::bench {

// The fields of a /proc/<pid>/stat file after the command name, the state
// (field 3) first; none when it cannot be read. The command name may hold
// blanks and parentheses; the fields after the last ")" are plain.
inline std::optional<std::istringstream> stat_fields(const std::filesystem::path& stat)
{
    std::ifstream in(stat);
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    return std::istringstream(text.substr(close + 1));
}

// Every process below `root` (children, their children, ...), from /proc.
inline std::vector<pid_t> descendants(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        auto fields = stat_fields(entry.path() / "stat");
        if (!fields)
            continue;
        char state = 0;
        pid_t parent = 0;
        *fields >> state >> parent;
        children.emplace(parent, static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        const pid_t pid = queue.back();
        queue.pop_back();
        auto [begin, end] = children.equal_range(pid);
        for (auto it = begin; it != end; ++it) {
            found.push_back(it->second);
            queue.push_back(it->second);
        }
    }
    return found;
}

// PSS of one process in KiB, all of it and its anonymous part (heaps, the
// script engine's memory), or 0 when it cannot be read. The anonymous part
// moves little with what else the machine runs: shared library pages count
// less the more processes of other programs share them.
struct Memory {
    long pss_kib = 0;
    long anonymous_kib = 0;
};

inline Memory memory_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory memory;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0)
            memory.pss_kib = std::stol(line.substr(4));
        else if (line.rfind("Pss_Anon:", 0) == 0)
            memory.anonymous_kib = std::stol(line.substr(9));
    }
    return memory;
}

// CPU time a process has used so far, all its threads (ended ones too), in
// milliseconds; 0 when it cannot be read.
inline double cpu_ms_of(pid_t pid)
{
    auto fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    if (!fields)
        return 0;
    std::string field;
    // After the command name: state is field 3, utime 14 and stime 15.
    double ticks = 0;
    for (int index = 3; index <= 15 && *fields >> field; ++index) {
        if (index >= 14)
            ticks += std::stod(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline std::string command_name(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace duzoza::bench
