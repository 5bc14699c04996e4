// Where an install's files go and what guards them: the candidate
// destinations of an agent, the rule for a destination the ledger recorded,
// and the checks that keep a write or a removal out of what is not the
// install's own (a relative project folder, a link out of the project, the
// user's folder given as a project, a file another row records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "install/ledger.hpp"
#include "records/records.hpp"

namespace duzoza::install {

// Installed files are compared by hash and never read beyond this.
inline constexpr std::uint64_t k_installed_file_cap = 4194304;

// A project folder from outside input must be an absolute path without NUL:
// a relative one would land wherever the process happens to run. Io
// "project path must be absolute: {}".
Result<void> check_project_path(const std::optional<std::string>& project_path);

// A project folder that check_project_path accepted, or none (the user's
// scope). Only check() makes one, so what takes it need not check again.
class CheckedProject {
public:
    static Result<CheckedProject> check(const std::optional<std::string>& project_path);

    // The same folder in its normal form (normal_project_path), which is
    // as absolute and as free of NUL as the folder it is made from.
    CheckedProject normal() const
    {
        return CheckedProject(normal_project_path(m_path));
    }

    const std::optional<std::string>& path() const
    {
        return m_path;
    }

private:
    explicit CheckedProject(std::optional<std::string> path) : m_path(std::move(path)) { }
    std::optional<std::string> m_path;
};

// A previous destination read from the ledger is followed only when it lies
// inside the tool's base folder or the project folder (absolute, no ".."
// component); anything else could point a write anywhere on the disk.
bool usable_previous_dest(const std::filesystem::path& previous, const std::filesystem::path& base,
                          const std::optional<std::filesystem::path>& project);

// What a destination recorded in the ledger is to an operation that would
// write or remove it outside the tool's current folders (after the tool's
// folder setting changed, say):
// - Missing: nothing there; nothing to update or remove.
// - NotOurs: not a path this program could have written for the tool (not
//   absolute, a ".." component, or a name that fits none of the tool's
//   destination templates), so it is never touched.
// - Usable: a regular file with the tool's name pattern: the file to update
//   and to remove, wherever it lies.
// - Untouchable: something of the tool's name pattern that is a link or not
//   a regular file; it is neither followed nor replaced, and the operation
//   fails rather than report success with that file left in place.
enum class RecordedFile {
    Missing,
    NotOurs,
    Usable,
    Untouchable
};
RecordedFile judge_recorded_file(const std::filesystem::path& dest, std::string_view tool);

// Io "recorded file {} is a link or not a regular file; it was left in place"
AppError untouchable_recorded_file(const std::filesystem::path& dest);

// A path inside a project folder must stay inside it once links are
// resolved: a tool folder of a cloned repository may be a link to anywhere,
// and following it would write or remove files outside the project. Judged
// by the destination's folder (the file itself, when a link, is replaced or
// removed as a link, never followed). Paths that do not lie in the project
// folder as written are not judged here. Io "the folder {} in the project
// {} leads to {}, outside the project, through a link; refused", or "the
// folder {} in the project {} cannot be resolved: {}; refused".
Result<void> check_stays_in_project(const std::filesystem::path& dest, const std::optional<std::string>& project_path);

// Whether two paths written differently reach one file through links:
// the same file name in folders that resolve to the same place.
bool same_file_through_links(const std::filesystem::path& a, const std::filesystem::path& b);

// Io "{} reaches, through a link, the file {} that another install records;
// refused" when a destination is a file that a ledger row of another key
// records under another path: one file would have two rows, and removing
// one install would take the other's file.
Result<void> check_no_other_row_reaches(const std::vector<std::filesystem::path>& dests,
                                        const std::vector<InstallRecord>& ledger, const InstallKey& key);

// The same check for a run of installs into one ledger (an import), in time
// that does not grow with the rows already checked: the rows are grouped by
// file name once, each folder is resolved once in the run, and a
// destination meets only the rows whose file is in the folder it reaches.
// Made from the ledger as the run starts; every row the run puts in it
// afterwards (replace_row) must be given to `replaced`, so that the rows it
// knows stay the ledger's.
class ReachedFiles {
public:
    explicit ReachedFiles(const std::vector<InstallRecord>& ledger);

    // check_no_other_row_reaches against the rows it knows.
    Result<void> check(const std::vector<std::filesystem::path>& dests, const InstallKey& key);

    // After replace_row(ledger, row): the rows of the key are gone, the row
    // is there.
    void replaced(const InstallRecord& row);

private:
    struct Holder {
        InstallKey key;
        std::string dest;
        bool gone = false;
    };
    void add(InstallKey key, std::string dest);
    void file_under_folder(std::size_t holder);
    const std::optional<std::string>& resolved_folder(std::string_view folder);

    std::vector<Holder> m_holders;
    // The holders of each key, to drop them when the key's row is replaced.
    std::map<InstallKey, std::vector<std::size_t>> m_of_key;
    // By file name, before any destination of that name was checked.
    std::map<std::string, std::vector<std::size_t>, std::less<>> m_unplaced;
    std::set<std::string, std::less<>> m_names_checked;
    // By the folder they reach and the file name, for the names checked.
    std::map<std::string, std::vector<std::size_t>, std::less<>> m_by_file;
    // Each folder as written, resolved (comparable_path), or none.
    std::map<std::string, std::optional<std::string>, std::less<>> m_folders;
};

// The places an agent's file for a tool may be: the destinations for the
// catalog slug, then those for the tool's output slug not already listed.
Result<std::vector<std::filesystem::path>> candidate_dests(const Agent& agent, std::string_view source,
                                                           std::string_view tool, const std::filesystem::path& base,
                                                           const std::optional<std::string>& project_path);

// The destinations of an install (`dests`, for today's folders) with the
// file its row records put first, so that an update writes over the file
// the ledger knows rather than beside it: a recorded file inside today's
// folders (usable_previous_dest) takes the place of the destination it
// names (of the only one, for a tool of one destination); one outside them
// that judge_recorded_file finds Usable takes the place of the destination
// of the same template. An Untouchable one fails with
// untouchable_recorded_file.
Result<void> put_recorded_first(std::vector<std::filesystem::path>& dests, std::string_view recorded,
                                std::string_view tool, const std::filesystem::path& base,
                                const std::optional<std::filesystem::path>& project);

// Io "the project folder {} holds the user folder of {tool}; install for
// the user instead" when a project install's destination is one of the
// tool's user destinations (the home folder given as a project folder, for
// tools whose folders have the same shape in both, or a link to it): the one
// file would be recorded twice, and removing one install would take the
// other's file. Destinations that lead out of the project folder through a
// link are refused too (check_stays_in_project).
Result<void> check_project_dests(std::string_view tool, std::string_view slug, const std::filesystem::path& base,
                                 const std::optional<std::string>& project_path,
                                 const std::vector<std::filesystem::path>& dests);

} // namespace duzoza::install
