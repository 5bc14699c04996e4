// A partial clone (--filter=blob:none) whose remote answers a fetch and then
// stalls: for the tests of git steps that, in such a clone, fetch the objects
// they lack on their own. The remote is a bare repository on disk reached
// through a stand-in for git-upload-pack. Once armed, the stand-in serves one
// more request (the fetch) and then holds every later one (the fetch of a
// missing object) without an answer, writing its process id to a file first.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/git.hpp"

namespace duzoza::test_support {

class StallingPartialClone {
public:
    // A stalled stand-in sleeps this many seconds: its command line names
    // the number, and no other process's does.
    static constexpr const char* k_stall_seconds = "3141592";

    explicit StallingPartialClone(const std::filesystem::path& base)
        : m_base(base), m_origin(base / "origin.git"), m_work(base / "work"), m_clone(base / "partial"),
          m_marks(base / "marks")
    {
        std::filesystem::create_directories(m_marks);
        git(base, {"init", "-q", "--bare", "-b", "main", m_origin.string()});
        git(m_origin, {"config", "uploadpack.allowFilter", "true"});
        git(m_origin, {"config", "uploadpack.allowAnySHA1InWant", "true"});
        git(base, {"clone", "-q", m_origin.string(), m_work.string()});
        git(m_work, {"symbolic-ref", "HEAD", "refs/heads/main"});
        const std::filesystem::path stand_in = base / "upload-pack.sh";
        {
            std::ofstream script(stand_in);
            script << "#!/bin/sh\n"
                   << "marks='" << m_marks.string() << "'\n"
                   << "echo $$ >> \"$marks/requests\"\n"
                   << "if [ -e \"$marks/armed\" ]; then\n"
                   << "  if [ -e \"$marks/served\" ]; then echo $$ >> \"$marks/stalled\"; exec sleep "
                   << k_stall_seconds << "; fi\n"
                   << "  : > \"$marks/served\"\n"
                   << "fi\n"
                   << "exec git-upload-pack \"$@\"\n";
        }
        std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
        m_stand_in = stand_in.string();
    }

    ~StallingPartialClone()
    {
        // A stalled stand-in that the code under test failed to end.
        for (pid_t pid : stalled())
            ::kill(pid, SIGKILL);
    }

    StallingPartialClone(const StallingPartialClone&) = delete;
    StallingPartialClone& operator=(const StallingPartialClone&) = delete;

    // A commit of `relative` pushed to the origin.
    void push(const std::string& relative, const std::string& content, const std::string& message)
    {
        const std::filesystem::path file = m_work / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        git(m_work, {"add", "-A"});
        git(m_work, {"commit", "-q", "-m", message});
        git(m_work, {"push", "-q", "origin", "main"});
    }

    // The partial clone of what was pushed so far; its later fetches go
    // through the stand-in.
    const std::filesystem::path& clone()
    {
        git(m_base, {"clone", "-q", "--filter=blob:none", "--no-local", "--upload-pack=" + m_stand_in,
                     "file://" + m_origin.string(), m_clone.string()});
        git(m_clone, {"config", "remote.origin.uploadpack", m_stand_in});
        return m_clone;
    }

    // The stand-in for git-upload-pack: the command line of the shell git
    // runs it through names it.
    const std::string& stand_in() const
    {
        return m_stand_in;
    }

    // From now on the stand-in serves one request, then stalls. Arming it
    // again starts over.
    void arm()
    {
        for (pid_t pid : stalled())
            ::kill(pid, SIGKILL);
        std::filesystem::remove(m_marks / "served");
        std::filesystem::remove(m_marks / "stalled");
        std::ofstream(m_marks / "armed");
    }

    // The requests the stand-in got, the one it served once armed, and
    // those it holds.
    std::size_t requests() const
    {
        return pids_in(m_marks / "requests").size();
    }
    bool served() const
    {
        return std::filesystem::exists(m_marks / "served");
    }
    std::vector<pid_t> stalled() const
    {
        return pids_in(m_marks / "stalled");
    }

private:
    static std::vector<pid_t> pids_in(const std::filesystem::path& file)
    {
        std::vector<pid_t> pids;
        std::ifstream in(file);
        for (pid_t pid = 0; in >> pid;)
            pids.push_back(pid);
        return pids;
    }

    std::filesystem::path m_base;
    std::filesystem::path m_origin;
    std::filesystem::path m_work;
    std::filesystem::path m_clone;
    std::filesystem::path m_marks;
    std::string m_stand_in;
};

} // namespace duzoza::test_support
