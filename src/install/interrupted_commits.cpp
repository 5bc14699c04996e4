#include "install/interrupted_commits.hpp"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "install/backups.hpp"
#include "install/commit_record.hpp"
#include "install/destinations.hpp"
#include "install/ledger.hpp"
#include "install/paths.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "util/fs.hpp"
#include "util/handles.hpp"
#include "util/hash.hpp"
#include "util/time.hpp"

namespace duzoza::install {

namespace {

// A file a ledger row says is in place, with the hash it must hold.
struct Claim {
    std::filesystem::path dest;
    const InstallRecord* row;
    // The row's own destination, which is followed only where an update
    // would follow it; the others come from the tool's templates.
    bool recorded;
    const std::filesystem::path* base;
};

// The temporary files of ours directly in `folder` that are regular files
// (a link is never followed into), by name.
std::vector<std::string> staged_files_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    DirPtr listing(::opendir(folder.c_str()));
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (!is_temp_name(entry->d_name))
            continue;
        struct stat status { };
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode))
            names.emplace_back(entry->d_name);
    }
    return names;
}

// Every file the installs of `rows` put in place: the recorded destination
// and the tool's destinations for the same install (Copilot writes two),
// grouped by folder; only those in `only` (by comparable_path) when given.
// `bases` keeps the tools' base folders they refer to.
std::map<std::string, std::vector<Claim>>
claimed_files(const AppState& state, const std::vector<InstallRecord>& rows,
              std::map<std::string, std::optional<std::filesystem::path>, std::less<>>& bases,
              const std::set<std::string>* only)
{
    std::map<std::string, std::vector<Claim>> by_folder;
    for (const InstallRecord& row : rows) {
        if (!check_project_path(row.project_path))
            continue;
        auto [base, inserted] = bases.try_emplace(row.tool);
        if (inserted) {
            if (auto home = tool_home(state, row.tool))
                base->second = std::move(*home);
        }
        if (!base->second)
            continue;
        const auto add = [&](std::filesystem::path file, bool recorded) {
            if (!file.is_absolute() || file.filename().empty() || has_parent_reference(file))
                return;
            std::filesystem::path folder = file.parent_path();
            if (only && !only->contains(comparable_path(folder)))
                return;
            by_folder[folder.native()].push_back({std::move(file), &row, recorded, &*base->second});
        };
        add(std::filesystem::path(row.dest), true);
        if (auto more = render::dests(row.tool, row.slug, *base->second, as_path(row.project_path))) {
            for (auto& file : *more)
                add(std::move(file), false);
        }
    }
    return by_folder;
}

// Whether a claim may be written to: the recorded file only where an update
// would follow it, and nothing inside a project through a link out of it.
bool may_complete(const Claim& claim)
{
    const auto& project_path = claim.row->project_path;
    if (claim.recorded && !usable_previous_dest(claim.dest, *claim.base, as_path(project_path))) {
        const RecordedFile judged = judge_recorded_file(claim.dest, claim.row->tool);
        if (judged != RecordedFile::Missing && judged != RecordedFile::Usable)
            return false;
    }
    return bool(check_stays_in_project(claim.dest, project_path));
}

// complete_interrupted_commits in every folder a row claims a file in, or
// only in those of `only`.
CompletedCommits complete_in(const AppState& state, const std::vector<InstallRecord>& rows,
                             const std::set<std::string>* only)
{
    CompletedCommits done;
    const std::string stamp = rfc3339_utc_now();
    std::map<std::string, std::optional<std::filesystem::path>, std::less<>> bases;
    // Most folders hold no staged file: a listing each, and the claims are
    // judged only where one waits.
    for (const auto& [folder, claims] : claimed_files(state, rows, bases, only)) {
        const std::vector<std::string> names = staged_files_in(folder);
        if (names.empty())
            continue;
        // Each staged file read once, when first needed, with its hash;
        // none when it cannot be read.
        struct Staged {
            std::string bytes;
            std::string hash;
        };
        std::map<std::string, std::optional<Staged>> contents;
        std::set<std::string> taken;
        for (const Claim& claim : claims) {
            const std::string& hash = claim.row->rendered_hash;
            const auto current = read_whole_file(claim.dest, {.cap = k_installed_file_cap});
            if (current && *current && sha256_hex(**current) == hash)
                continue;
            for (const std::string& name : names) {
                if (taken.contains(name))
                    continue;
                const std::filesystem::path staged = std::filesystem::path(folder) / name;
                auto [content, inserted] = contents.try_emplace(name);
                if (inserted) {
                    auto bytes = read_whole_file(staged, {.cap = k_installed_file_cap});
                    if (bytes && *bytes) {
                        std::string digest = sha256_hex(**bytes);
                        content->second = Staged{std::move(**bytes), std::move(digest)};
                    }
                }
                if (!content->second || content->second->hash != hash)
                    continue;
                if (!may_complete(claim))
                    break;
                taken.insert(name);
                // What stands at the place now may be an edit made since
                // the kill: kept, as the install keeps what it replaces. The
                // copy is of the bytes read above; where that read failed
                // (a file over the cap), it reads the file itself.
                const std::string& bytes = content->second->bytes;
                const BackupOrigin origin = backup_origin(key_of(*claim.row), claim.dest);
                const std::filesystem::path backups = backups_dir(state.data_dir);
                auto copy = current ? backup_if_differs(claim.dest, *current, bytes, backups, stamp, &origin)
                                    : backup_if_differs(claim.dest, bytes, backups, stamp, &origin);
                if (!copy || ::rename(staged.c_str(), claim.dest.c_str()) != 0) {
                    done.kept.push_back(staged);
                } else {
                    sync_folder_of(claim.dest);
                    ++done.placed;
                }
                break;
            }
        }
    }
    return done;
}

} // namespace

CompletedCommits complete_interrupted_commits(const AppState& state, const std::vector<InstallRecord>& rows)
{
    return complete_in(state, rows, nullptr);
}

CompletedCommits complete_recorded_commits(const AppState& state, const std::vector<InstallRecord>& rows)
{
    const std::filesystem::path record = commit_record_path(state.data_dir);
    const RecordedCommits recorded = read_commit_record(record);
    CompletedCommits done;
    if (recorded.unknown) {
        done = complete_in(state, rows, nullptr);
    } else if (!recorded.folders.empty()) {
        std::set<std::string> folders;
        for (const std::string& folder : recorded.folders)
            folders.insert(comparable_path(std::filesystem::path(folder)));
        done = complete_in(state, rows, &folders);
    } else {
        return done;
    }
    // What the record named is completed (or is a staged file no row
    // claims, which the sweep of stale files clears); a file that could not
    // be put in place is still looked for by every reconciliation.
    clear_commit_record(record);
    return done;
}

void complete_interrupted_commits_once(const AppState& state, const std::vector<InstallRecord>& rows)
{
    static std::mutex mutex;
    static std::set<std::string> completed;
    {
        std::lock_guard lock(mutex);
        if (!completed.insert(state.data_dir.native()).second)
            return;
    }
    complete_recorded_commits(state, rows);
}

} // namespace duzoza::install
