// The record of the commits in flight ("state/commits-in-flight.json" in the
// data folder): the folders in which a change of the tools' folders has
// staged files while the ledger that records it is being saved.
//
// A process killed between its ledger save and the renames of its staged
// files leaves rows whose files never arrived, the content waiting beside
// them under temporary names of ours; one killed after it set a file aside
// for a removal whose save never came leaves the file under such a name.
// The next process puts them in place (interrupted_commits.hpp), and looks
// for them only in the folders this record names, as a journal tells what a
// recovery must redo: every change adds its folders, durably, before its
// first file is set aside and before its ledger is saved, and takes them out
// once it is over. The record is emptied then, not removed: a data folder
// without one was last written by an earlier version, which kept none, and
// there every row's folders are looked at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza::install {

// data_dir/"state"/"commits-in-flight.json".
std::filesystem::path commit_record_path(const std::filesystem::path& data_dir);

struct RecordedCommits {
    // No record could be read: none was ever written (an earlier version's
    // data folder), or it is damaged. Nothing then tells where a commit was
    // cut short.
    bool unknown = false;
    // The folders of the changes in flight, as path_text gives them; one
    // change's folder may stand beside another's.
    std::vector<std::string> folders;
};

// The record at `record`: a JSON list of folder texts, or an empty file
// when nothing is in flight.
RecordedCommits read_commit_record(const std::filesystem::path& record);

// Adds `folders` to the record, durably (atomic_write): before the changes
// they hold can matter to a ledger. Nothing while the record is unknown:
// the next start looks at every folder then. Its errors: atomic_write's.
Result<void> add_to_commit_record(const std::filesystem::path& record, const std::vector<std::string>& folders);

// Takes each of `folders` out of the record once (another change's entry of
// the same folder stays). Best effort, and not flushed: a record that keeps
// a folder only makes the next start look there in vain.
void remove_from_commit_record(const std::filesystem::path& record, const std::vector<std::string>& folders);

// The record emptied (made, when there is none): nothing is in flight.
// Best effort.
void clear_commit_record(const std::filesystem::path& record);

} // namespace duzoza::install
