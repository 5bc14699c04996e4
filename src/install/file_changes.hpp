// The changes an install, update or removal makes to the tools' folders,
// held back until the ledger that records them is saved, so that a command
// never answers an error while the tool already runs the new agent file, or
// has lost the old one.
//
// New file content is written beside its place under a temporary name of
// ours and put in place only once the ledger is saved (commit). A file to
// remove is renamed aside first, so that it is gone from its place but comes
// back should the save fail, and it is removed only at commit. Folders made
// for the new files go again when the changes are rolled back. Whatever is
// neither committed nor rolled back by the end of the object's life is
// rolled back.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza::install {

// Takes a file from its place for the time until the ledger is saved:
// renamed to a temporary name of ours in its folder, which is answered; none
// when there was no file. The file itself is never followed (a link is moved
// as a link) and a folder is refused. Io "remove agent file {}: {}".
Result<std::optional<std::filesystem::path>> set_file_aside(const std::filesystem::path& path);

// How the changes are made. `set_aside` takes a file from its place for a
// removal: set_file_aside, except in tests that need a removal to fail at a
// chosen file (as root, no permission makes it fail).
//
// `record`, for changes a ledger will record, is the record of the commits
// in flight (commit_record.hpp): the folders of the changes go into it
// before the first file is set aside and when record_in_flight is called
// (before the ledger is saved), and come out when the object goes, after
// the commit or the roll-back. A process killed in between leaves them
// there for the next start to look in.
struct FileChangeOptions {
    std::function<Result<std::optional<std::filesystem::path>>(const std::filesystem::path&)> set_aside =
        set_file_aside;
    std::optional<std::filesystem::path> record = std::nullopt;
};

class FileChanges {
public:
    explicit FileChanges(FileChangeOptions options = {});
    ~FileChanges();
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;

    // Creates `folder` with its missing parents, remembering the ones it
    // made. Io "create {}: {}".
    Result<void> create_folders(const std::filesystem::path& folder);

    // `bytes` written and flushed beside `path`, which keeps its content
    // until commit. The folder must exist. atomic_write's errors.
    Result<void> stage_write(const std::filesystem::path& path, std::string_view bytes);

    // The file at `path` taken from its place by the options' `set_aside`;
    // nothing when it is already gone. Its error, or the record's.
    Result<void> stage_removal(const std::filesystem::path& path);

    // Every folder where a change is staged, in the options' record: called
    // before the ledger that records the changes is saved. Nothing without
    // a record. add_to_commit_record's errors.
    Result<void> record_in_flight();

    // A folder to remove at commit once it is empty (an agent's own folder
    // whose file goes).
    void remove_folder_when_empty(const std::filesystem::path& folder);

    // Whether new content for `path` is staged: the file will be there once
    // the changes are committed.
    bool writes(const std::filesystem::path& path) const;

    // A point to roll back to: every change staged after it can be undone
    // alone, the earlier ones kept (one entry of a bulk run).
    std::size_t mark() const
    {
        return m_steps.size();
    }
    void roll_back_to(std::size_t mark);

    // Puts every staged file in place and removes every file set aside.
    // A file that cannot be put in place undoes what the commit had done, so
    // the folders are as they were before it, and fails with Io "rename {}
    // -> {}: {}"; the staged changes are then rolled back too.
    Result<void> commit();

    // Undoes every staged change, latest first. Best effort: a step that
    // cannot be undone is left as it stands.
    void roll_back();

private:
    struct Step {
        enum class Kind {
            // A folder this object made.
            Folder,
            // `temp` holds the new content of `path`.
            Write,
            // `path` was moved to `temp`.
            Removal,
        };
        Kind kind;
        std::filesystem::path path;
        std::filesystem::path temp;
        // Removal: the file's access and modification times, given back
        // with it.
        std::optional<std::array<timespec, 2>> times;
    };

    // Adds the folders not yet in the record.
    Result<void> record_folders(std::vector<std::string> folders);

    FileChangeOptions m_options;
    std::vector<Step> m_steps;
    std::vector<std::filesystem::path> m_emptied_folders;
    // The folders these changes put in the record, each once.
    std::vector<std::string> m_recorded;
};

} // namespace duzoza::install
