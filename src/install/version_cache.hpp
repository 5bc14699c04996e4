// The version memory: each tool's last version answer, kept in a file of
// the state folder ("tool-versions.json") with the program that gave it, so
// that a program that has not changed answers at once and a changed one is
// run again. One cache per file and process, shared by every probe.
//
// The file is one object, {"versions": [row, …]}, rows in the order of their
// keys (the tool's name, then the program's path and stamp), each row's keys
// in this order: "tool", "path", "size", "modifiedNs", "device", "inode",
// "changedNs", "version". It is written pretty with two spaces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace duzoza::install {

// The first non-blank line, trimmed, cut to 48 characters.
std::optional<std::string> first_version_line(std::string_view text);

// A version program as found on disk: what its answer is remembered by.
// Size and modification time alone do not tell a replaced program: an
// installer may keep both (a copy that preserves times, a rebuild of the
// same length). A replacement is a new file (another inode), and writing a
// file in place moves its change time, which nobody can set back.
struct ProgramOnDisk {
    std::string path; // resolved, links followed
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t changed_ns = 0;
    auto operator<=>(const ProgramOnDisk&) const = default;
};

// Where the process runner would find `bin`: itself when it holds a "/",
// else the first executable regular file of that name in PATH's folders
// (an empty entry is the working folder), with the runner's default PATH
// when none is set.
std::optional<ProgramOnDisk> find_program(const std::string& bin);

// What one answer is remembered by. Its order is the file's row order.
struct VersionKey {
    std::string tool;
    ProgramOnDisk program;
    auto operator<=>(const VersionKey&) const = default;
};

// What asking a version program gave.
struct ProbeAnswer {
    // False when the program could not be started: another command of the
    // tool may be tried.
    bool started = false;
    // The first version line it printed; none when it failed, ran out of
    // time or printed none.
    std::optional<std::string> version;
};

class VersionCache {
public:
    explicit VersionCache(std::filesystem::path file);

    // The answer for `key`: the remembered one, else the one a probe running
    // now for the same key gives, else that of `probe`, run here while later
    // callers with the key wait for it. A caller that waited takes the
    // version as given and counts as started, even when the program could
    // not be started. Only a version is remembered and written to the file,
    // as the tool's one answer: an older program's goes. An exception from
    // `probe` passes on; the callers waiting get no version.
    ProbeAnswer answer(const VersionKey& key, const std::function<ProbeAnswer()>& probe);

private:
    // A probe running for a key: its promise, and the answer handed to the
    // callers waiting for it.
    struct RunningProbe {
        std::promise<std::optional<std::string>> promise;
        std::shared_future<std::optional<std::string>> answer = promise.get_future().share();
    };

    // Remembers a version (and saves), then hands it to the callers waiting
    // for the key's probe.
    void settle(const VersionKey& key, const std::optional<std::string>& version);
    // Reads the file at the first question; a missing, unreadable or foreign
    // file remembers nothing, and the next answer writes it anew.
    void load();
    // Writes every remembered answer; a folder that cannot be written only
    // means the next start probes again.
    void save() const;

    std::filesystem::path m_file;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::map<VersionKey, std::string> m_known;
    std::map<VersionKey, RunningProbe> m_running;
};

// The cache of `file`, made at its first use and kept for the process.
VersionCache& version_cache(const std::filesystem::path& file);

} // namespace duzoza::install
