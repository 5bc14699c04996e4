/*
 * Runs a tool's version program only when its file on disk is not the one that gave the last
 * remembered answer. `find_program` turns a program name into the identity that goes into a
 * `VersionKey`, and `VersionCache::answer` looks that key up, joins a probe already running for
 * it, or runs the caller's probe and hands the result to `settle`. The maps of known answers and
 * running probes are shared between threads under `m_mutex`, which is released while a probe runs.
 * The file is read once, on the first `answer`, and rewritten whole after each version that was
 * read.
 */
#include "install/version_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "process/process.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

// A version line is cut to this many characters.
constexpr std::size_t k_version_line_chars = 48;

// The first `count` Unicode scalar values of well-formed UTF-8.
std::string first_chars(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Bytes of the form 10xxxxxx continue a character, so only the others count. The cut falls
        // just before the lead byte of the character after the last one kept: with a count of 2,
        // "aéb" (4 bytes) gives "aé" (3 bytes).
        if ((byte & 0xC0) != 0x80) {
            if (seen == count)
                return std::string(text.substr(0, at));
            ++seen;
        }
    }
    return std::string(text);
}

} // namespace

std::optional<std::string> first_version_line(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string_view trimmed = trim_white_space(line);
        if (!trimmed.empty())
            return first_chars(trimmed, k_version_line_chars);
        if (end == std::string_view::npos)
            break;
        // `end` is a valid index here, so `end + 1` is at most the size; text that ends in a
        // newline becomes empty and ends the loop.
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

namespace {

std::uint64_t nanoseconds(const timespec& time)
{
    // A time before 1970 would wrap to a huge number in the unsigned arithmetic below, so it
    // counts as 0.
    if (time.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(time.tv_nsec);
}

// One remembered answer, as the file keeps it.
// A file written before the program's inode and change time were kept
// lacks them: it does not read, and the next answer writes it anew.
struct RememberedVersion {
    std::string tool;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t changed_ns = 0;
    std::string version;
};

// These strings are the file's keys for both writing and reading, so a renamed one no longer
// matches the files already on disk.
constexpr json::Field<RememberedVersion> remembered_fields[] = {
    json::field<&RememberedVersion::tool>("tool"),
    json::field<&RememberedVersion::path>("path"),
    json::field<&RememberedVersion::size>("size"),
    json::field<&RememberedVersion::modified_ns>("modifiedNs"),
    json::field<&RememberedVersion::device>("device"),
    json::field<&RememberedVersion::inode>("inode"),
    json::field<&RememberedVersion::changed_ns>("changedNs"),
    json::field<&RememberedVersion::version>("version"),
};
static_assert(json::writes_every_field(remembered_fields));

Json to_json(const RememberedVersion& row)
{
    return json::to_object(remembered_fields, row);
}

json::ReadResult<std::vector<RememberedVersion>> read_remembered_list(const json::Node& node)
{
    return json::read_list(node, [](const json::Node& item) {
        return json::read_record(item, remembered_fields, "struct RememberedVersion");
    });
}

struct RememberedFile {
    std::vector<RememberedVersion> versions;
};

constexpr json::Field<RememberedFile> remembered_file_fields[] = {
    json::field<&RememberedFile::versions, read_remembered_list>("versions"),
};
static_assert(json::writes_every_field(remembered_file_fields));

} // namespace

std::optional<ProgramOnDisk> find_program(const std::string& bin)
{
    const char* variable = std::getenv("PATH");
    const std::vector<std::string> candidates =
        process::program_candidates(bin, variable ? std::optional<std::string_view>(variable) : std::nullopt);
    for (const std::string& candidate : candidates) {
        struct stat status { };
        // `stat` follows links, so the size, times and inode below are those of the program
        // itself, not of a link to it. The regular-file test matters because a folder can pass
        // X_OK too.
        if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            ::access(candidate.c_str(), X_OK) != 0)
            continue;
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
        ProgramOnDisk program;
        // With links resolved, two names for one program give the same key; when resolving fails,
        // the candidate stands as found.
        program.path = error ? candidate : resolved.native();
        program.size = static_cast<std::uint64_t>(status.st_size);
        program.modified_ns = nanoseconds(status.st_mtim);
        program.device = static_cast<std::uint64_t>(status.st_dev);
        program.inode = static_cast<std::uint64_t>(status.st_ino);
        // The change time moves even when a replaced program keeps its size and has its
        // modification time set back, so such a program still gets a new key.
        program.changed_ns = nanoseconds(status.st_ctim);
        return program;
    }
    return std::nullopt;
}

VersionCache::VersionCache(std::filesystem::path file) : m_file(std::move(file)) { }

ProbeAnswer VersionCache::answer(const VersionKey& key, const std::function<ProbeAnswer()>& probe)
{
    {
        // Loading, both lookups and the entry in `m_running` happen under one lock; with a gap
        // between them, two callers could both miss and both run the program.
        std::unique_lock lock(m_mutex);
        load();
        if (auto known = m_known.find(key); known != m_known.end())
            return ProbeAnswer{true, known->second};
        if (auto running = m_running.find(key); running != m_running.end()) {
            // The future is copied because `settle` erases the entry, and the lock is dropped
            // before waiting because `settle` needs it to deliver the answer.
            std::shared_future<std::optional<std::string>> answer = running->second.answer;
            lock.unlock();
            return ProbeAnswer{true, answer.get()};
        }
        m_running.try_emplace(key);
    }
    ProbeAnswer given;
    try {
        given = probe();
    } catch (...) {
        // Without this, callers waiting on the key would never wake, and later ones would join
        // them.
        settle(key, std::nullopt);
        throw;
    }
    settle(key, given.started ? given.version : std::nullopt);
    return given;
}

void VersionCache::settle(const VersionKey& key, const std::optional<std::string>& version)
{
    std::lock_guard lock(m_mutex);
    // A missing version only wakes the waiters: nothing is stored, so the next call probes again.
    if (version) {
        // One answer per tool: an older program's goes.
        std::erase_if(m_known, [&](const auto& known) { return known.first.tool == key.tool; });
        m_known.emplace(key, *version);
        // Saving under the lock keeps an older snapshot of `m_known` from overwriting a newer one.
        save();
    }
    if (auto running = m_running.find(key); running != m_running.end()) {
        // The value is set before the entry goes, since a promise destroyed without one makes its
        // waiters throw.
        running->second.promise.set_value(version);
        m_running.erase(running);
    }
}

// Call with `m_mutex` held.
void VersionCache::load()
{
    if (m_loaded)
        return;
    // Set before reading, so a missing or unusable file is tried once and the cache then simply
    // starts empty.
    m_loaded = true;
    auto bytes = read_capped(m_file, 1024 * 1024);
    if (!bytes)
        return;
    auto node = json::parse_node(*bytes);
    if (!node || !node->is_object() || json::first_repeated_key(*node))
        return;
    auto file = json::read_record(*node, remembered_file_fields, "struct RememberedFile");
    if (!file)
        return;
    for (RememberedVersion& row : file->versions) {
        // A remembered answer is held to the rules of a fresh one: a
        // hand-edited or foreign file may hold any text.
        std::optional<std::string> version = first_version_line(row.version);
        if (!version)
            continue;
        ProgramOnDisk program{row.path, row.size, row.modified_ns, row.device, row.inode, row.changed_ns};
        // Of two rows with the same key, the later one wins.
        m_known.insert_or_assign(VersionKey{row.tool, std::move(program)}, std::move(*version));
    }
}

void VersionCache::save() const
{
    RememberedFile file;
    file.versions.reserve(m_known.size());
    for (const auto& [key, version] : m_known) {
        file.versions.push_back({
            .tool = key.tool,
            .path = key.program.path,
            .size = key.program.size,
            .modified_ns = key.program.modified_ns,
            .device = key.program.device,
            .inode = key.program.inode,
            .changed_ns = key.program.changed_ns,
            .version = version,
        });
    }
    // Failures here and in the write are dropped: the answers still hold in memory, and only a
    // later process has to probe again.
    std::error_code ignored;
    std::filesystem::create_directories(m_file.parent_path(), ignored);
    (void)atomic_write(m_file, dump_pretty(json::to_object(remembered_file_fields, file)));
}

// Callers naming the same file must share one object, since the lock and the running probes live
// in it. Entries are never removed, so the reference stays valid after the lock is released.
VersionCache& version_cache(const std::filesystem::path& file)
{
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::unique_ptr<VersionCache>> caches;
    std::lock_guard lock(mutex);
    auto& cache = caches[file];
    if (!cache)
        cache = std::make_unique<VersionCache>(file);
    return *cache;
}

} // namespace duzoza::install
