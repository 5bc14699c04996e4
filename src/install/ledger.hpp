// The install ledger ("state/installs.json" in the data folder): the file,
// its lock and its rows.
//
// A command loads the whole ledger, changes its own copy and saves the whole
// list again. Commands that change it take lock_ledger() before the load and
// keep it until the save, so two overlapping changes, in this process or
// another one on the same profile, cannot drop each other's rows. The
// process keeps the rows it last read or wrote and takes them instead of
// parsing the file again while the file on disk is still that one
// (ledger_cache.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "records/records.hpp"
#include "util/fs.hpp"

namespace duzoza::install {

// The ledger is refused beyond this size, on reading and on saving: a file
// of a few hundred megabytes would otherwise be read whole into memory, and
// a save beyond it would write a ledger that no later load accepts. Tens of
// thousands of rows fit.
inline constexpr std::uint64_t k_ledger_file_cap = 16 * 1024 * 1024;

// The ledger lock: a mutex of the process, so its threads queue without a
// descriptor each, and an advisory lock on "installs.json.lock" beside the
// ledger, so other processes on the same profile (a second start of the
// program, the headless runner) wait too. Hold it from load_ledger to
// save_ledger in every operation that changes the ledger; readers that
// only load need not, since every save replaces the file in one rename.
class LedgerLock {
public:
    LedgerLock(std::unique_lock<std::mutex> thread_lock, FileLock file_lock)
        : m_thread_lock(std::move(thread_lock)), m_file_lock(std::move(file_lock))
    {
    }

private:
    std::unique_lock<std::mutex> m_thread_lock;
    FileLock m_file_lock;
};

// Creates the "state" folder when needed ("create state dir {}: {}"), then
// waits for the lock; Io "lock {}: {}" when the lock file cannot be opened.
[[nodiscard]] Result<LedgerLock> lock_ledger(const std::filesystem::path& data_dir);

// data_dir/"state"/"installs.json.lock".
std::filesystem::path ledger_lock_path(const std::filesystem::path& data_dir);

// data_dir/"state"/"installs.json".
std::filesystem::path ledger_path(const std::filesystem::path& data_dir);

// The rows in file order. A missing file is an empty ledger; any other read
// failure is Io "read installs.json: {}" (a file over k_ledger_file_cap
// among them: "read installs.json: {path} is {size} bytes, exceeds cap of
// {cap}") and a file that does not parse is Io "parse installs.json: {}",
// so a damaged ledger is never taken for an empty one and then overwritten.
Result<std::vector<InstallRecord>> load_ledger(const std::filesystem::path& data_dir);

// The file text: pretty JSON, two-space indent, "[]" when empty, no final
// line break.
std::string ledger_text(const std::vector<InstallRecord>& rows);

// Creates the "state" folder when needed ("create state dir {}: {}") and
// replaces the file through atomic_write. A text over k_ledger_file_cap is
// refused before anything is written: Io "serialized installs.json is {}
// bytes, exceeds cap of {}".
Result<void> save_ledger(const std::filesystem::path& data_dir, const std::vector<InstallRecord>& rows);
// The same, keeping the rows without a copy for the next load.
Result<void> save_ledger(const std::filesystem::path& data_dir, std::vector<InstallRecord>&& rows);

// A project folder as one text however it was written: repeated
// separators, "." components and trailing separators dropped ("//srv/./p/"
// is "/srv/p"); ".." kept, since through a link it leads elsewhere than
// dropping the component before it would; the root stays "/". Every way a
// project folder comes in (a command's argument, an Agentfile, the page's
// project roots) takes this form, so one folder is one project; rows an
// earlier version wrote keep their text in the file and are compared in
// this form.
std::string normal_project_path(std::string_view path);
inline std::string normal_project_path(const std::string& path)
{
    return normal_project_path(std::string_view(path));
}
std::optional<std::string> normal_project_path(const std::optional<std::string>& path);

// Whether two project folders are one by that rule, or both absent.
bool same_project(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The install key (slug, tool, projectPath): slug and tool compared byte
// for byte, project folders by same_project (two absent ones are equal).
// A key made here holds its project folder in the normal form, so keys
// compare as values; key_of gives a row's that way.
struct InstallKey {
    std::string slug;
    std::string tool;
    std::optional<std::string> project_path;
    bool operator==(const InstallKey&) const = default;
    auto operator<=>(const InstallKey&) const = default;
};

InstallKey key_of(const InstallRecord& row);
bool has_key(const InstallRecord& row, const InstallKey& key);

// The first row with the key, or nullptr.
const InstallRecord* find_row(const std::vector<InstallRecord>& rows, const InstallKey& key);

// Removes every row with the key (the others keep their order); answers how
// many went.
std::size_t remove_key(std::vector<InstallRecord>& rows, const InstallKey& key);

// Removes every row with the new row's key, then appends the row.
void replace_row(std::vector<InstallRecord>& rows, InstallRecord row);

// A run of replace_row calls that can be taken back: each keeps the rows it
// removed and where they stood, so the ledger before the run is had again
// without a copy of every row being made up front.
class LedgerUndo {
public:
    void replace_row(std::vector<InstallRecord>& rows, InstallRecord row);

    // `rows`, as the replacements left them, back as they were before the
    // first one.
    void undo(std::vector<InstallRecord>& rows) &&;

private:
    // One replace_row: the rows it removed with their places then, in
    // order; the row it appended is the last one.
    using Step = std::vector<std::pair<std::size_t, InstallRecord>>;
    std::vector<Step> m_steps;
};

// Builds one ledger row; `scope` follows from `project_path`.
InstallRecord record_for(const Agent& agent, const std::filesystem::path& dest, std::string_view tool,
                         const std::optional<std::string>& project_path, std::string rendered_hash,
                         std::string source_hash, std::string body_hash, std::string corpus_version,
                         std::string installed_at);

} // namespace duzoza::install
