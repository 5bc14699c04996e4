// Completing the commits a killed process left half done: the rows it
// saved whose files never reached their places.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "records/records.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::install {

// What completing the commits that a killed process left half done did.
struct CompletedCommits {
    // Staged files put in place.
    std::size_t placed = 0;
    // Staged files that a row claims but that could not be put in place
    // (the copy of the file they replace failed, or the rename did): a
    // sweep must keep them.
    std::vector<std::filesystem::path> kept;
};

// A process killed after it saved the ledger and before it put its staged
// files in place leaves rows whose files never arrived, the new content
// waiting beside them under temporary names of ours. For every file an
// install of `rows` puts in place (the recorded destination and the tool's
// other destinations for the same install) that does not hold the row's
// rendered hash, a temporary file of ours in its folder that does is put in
// place, after a copy of what stands there now, as the install would have.
// A file set aside by a removal that never saved its ledger comes back the
// same way. Call with the ledger lock held and `rows` as loaded under it:
// no live writer is then between its save and its commit.
CompletedCommits complete_interrupted_commits(const AppState& state, const std::vector<InstallRecord>& rows);

// The same in the folders the record of the commits in flight names
// (commit_record.hpp), then the record emptied: nothing at all while the
// record is empty, as it is but after a kill; in every row's folders when
// there is no record (a data folder an earlier version wrote) or it is
// damaged. Reconciliation, which reads every tool folder anyway, calls the
// whole complete_interrupted_commits.
CompletedCommits complete_recorded_commits(const AppState& state, const std::vector<InstallRecord>& rows);

// complete_recorded_commits once per data folder and process: before the
// first change of the tools' folders, whose writes clear stale temporary
// files.
void complete_interrupted_commits_once(const AppState& state, const std::vector<InstallRecord>& rows);

} // namespace duzoza::install
