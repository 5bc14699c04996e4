#include "install/file_changes.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <set>
#include <string>

#include "install/commit_record.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

// Renames `from` to `to` unless something already stands at `to`; where the
// file system cannot tell (no RENAME_NOREPLACE), a plain rename.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool exists_no_follow(const std::filesystem::path& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace

Result<std::optional<std::filesystem::path>> set_file_aside(const std::filesystem::path& path)
{
    const auto refused = [&](int error_number) {
        return fail(AppError::io("remove agent file " + path_text(path) + ": " + errno_text(error_number)));
    };
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? Result<std::optional<std::filesystem::path>>(std::nullopt) : refused(errno);
    // A folder at a destination is never the agent's file.
    if (S_ISDIR(status.st_mode))
        return refused(EISDIR);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path aside = path.parent_path() / temp_name();
        const int error = rename_no_replace(path, aside);
        if (error == 0) {
            // Dated now: under its temporary name the file must not look
            // like a crash's leftover, which the sweep of stale temporary
            // files removes, while it waits for the ledger to be saved.
            ::utimensat(AT_FDCWD, aside.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
            return std::optional<std::filesystem::path>(aside);
        }
        if (error == ENOENT)
            return std::optional<std::filesystem::path>();
        if (error != EEXIST)
            return refused(error);
    }
    return refused(EEXIST);
}

FileChanges::FileChanges(FileChangeOptions options) : m_options(std::move(options)) { }

FileChanges::~FileChanges()
{
    roll_back();
    // Committed or rolled back, nothing of these changes is in flight now.
    if (m_options.record)
        remove_from_commit_record(*m_options.record, m_recorded);
}

Result<void> FileChanges::record_folders(std::vector<std::string> folders)
{
    if (!m_options.record)
        return {};
    std::set<std::string> known(m_recorded.begin(), m_recorded.end());
    std::erase_if(folders, [&](const std::string& folder) { return !known.insert(folder).second; });
    TRY(add_to_commit_record(*m_options.record, folders));
    m_recorded.insert(m_recorded.end(), std::make_move_iterator(folders.begin()),
                      std::make_move_iterator(folders.end()));
    return {};
}

Result<void> FileChanges::record_in_flight()
{
    std::vector<std::string> folders;
    for (const Step& step : m_steps) {
        if (step.kind != Step::Kind::Folder)
            folders.push_back(path_text(step.path.parent_path()));
    }
    return record_folders(std::move(folders));
}

Result<void> FileChanges::create_folders(const std::filesystem::path& folder)
{
    // The missing folders, outermost last.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat status { };
        if (::stat(at.c_str(), &status) == 0)
            break;
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) {
            m_steps.push_back({Step::Kind::Folder, *it, {}, {}});
        } else if (errno != EEXIST) {
            return fail(AppError::io("create " + path_text(folder) + ": " + errno_text(errno)));
        }
    }
    return {};
}

Result<void> FileChanges::stage_write(const std::filesystem::path& path, std::string_view bytes)
{
    auto temp = TRY(write_temp_beside(path, bytes));
    m_steps.push_back({Step::Kind::Write, path, std::move(temp), {}});
    return {};
}

Result<void> FileChanges::stage_removal(const std::filesystem::path& path)
{
    // In the record before the file leaves its place: a kill from here on
    // until the ledger is saved must find it to put it back.
    TRY(record_folders({path_text(path.parent_path())}));
    struct stat status { };
    const bool known = ::lstat(path.c_str(), &status) == 0;
    auto aside = TRY(m_options.set_aside(path));
    if (aside) {
        Step step{Step::Kind::Removal, path, std::move(*aside), {}};
        if (known)
            step.times = std::array<timespec, 2>{status.st_atim, status.st_mtim};
        m_steps.push_back(std::move(step));
    }
    return {};
}

void FileChanges::remove_folder_when_empty(const std::filesystem::path& folder)
{
    m_emptied_folders.push_back(folder);
}

bool FileChanges::writes(const std::filesystem::path& path) const
{
    return std::ranges::any_of(m_steps,
                               [&](const Step& step) { return step.kind == Step::Kind::Write && step.path == path; });
}

void FileChanges::roll_back_to(std::size_t mark)
{
    while (m_steps.size() > mark) {
        const Step step = std::move(m_steps.back());
        m_steps.pop_back();
        switch (step.kind) {
        case Step::Kind::Folder: ::rmdir(step.path.c_str()); break;
        case Step::Kind::Write: ::unlink(step.temp.c_str()); break;
        case Step::Kind::Removal:
            // Back where it was, with its own times, unless something new
            // took its place since: then the old file stays under its
            // temporary name, which the sweep of stale temporary files clears
            // later.
            if (rename_no_replace(step.temp, step.path) == 0 && step.times)
                ::utimensat(AT_FDCWD, step.path.c_str(), step.times->data(), AT_SYMLINK_NOFOLLOW);
            break;
        }
    }
    if (m_steps.empty())
        m_emptied_folders.clear();
}

void FileChanges::roll_back()
{
    roll_back_to(0);
}

Result<void> FileChanges::commit()
{
    // Each file put in place, with a second name for the content it
    // replaced, so that a later failure can bring that content back.
    struct Placed {
        std::filesystem::path path;
        std::optional<std::filesystem::path> previous;
        bool replaced = false;
    };
    std::vector<Placed> placed;
    const auto undo_placed = [&] {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->previous)
                ::rename(it->previous->c_str(), it->path.c_str());
            else if (!it->replaced)
                ::unlink(it->path.c_str());
        }
    };

    for (const Step& step : m_steps) {
        if (step.kind != Step::Kind::Write)
            continue;
        Placed entry{step.path, std::nullopt, exists_no_follow(step.path)};
        if (entry.replaced) {
            const std::filesystem::path keep = step.path.parent_path() / temp_name();
            if (::link(step.path.c_str(), keep.c_str()) == 0)
                entry.previous = keep;
        }
        if (::rename(step.temp.c_str(), step.path.c_str()) != 0) {
            const int cause = errno;
            if (entry.previous)
                ::unlink(entry.previous->c_str());
            undo_placed();
            roll_back();
            return fail(AppError::io("rename " + path_text(step.temp) + " -> " + path_text(step.path) + ": " +
                                     os_error_text(cause)));
        }
        placed.push_back(std::move(entry));
    }

    for (const Step& step : m_steps) {
        if (step.kind == Step::Kind::Removal)
            ::unlink(step.temp.c_str());
    }
    // rmdir removes only an empty folder: anything the user keeps in it
    // keeps it.
    for (const auto& folder : m_emptied_folders)
        ::rmdir(folder.c_str());
    for (const Placed& entry : placed) {
        if (entry.previous)
            ::unlink(entry.previous->c_str());
        sync_folder_of(entry.path);
    }
    m_steps.clear();
    m_emptied_folders.clear();
    return {};
}

} // namespace duzoza::install
