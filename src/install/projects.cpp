#include "install/projects.hpp"

#include <cerrno>
#include <map>
#include <set>
#include <sys/stat.h>
#include <tuple>

#include "install/ledger.hpp"
#include "process/process.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::install {

std::string project_label(std::string_view text)
{
    const std::filesystem::path path{std::string(text)};
    std::string last;
    for (const auto& part : path) {
        const std::string component = part.string();
        if (component.empty() || component == "." || component == "/")
            continue;
        last = component;
    }
    if (last.empty() || last == "..")
        return decode_utf8_lossy(text);
    return decode_utf8_lossy(last);
}

std::vector<bool> project_rows_duplicating_user_rows(const std::vector<InstallRecord>& rows)
{
    std::set<std::tuple<std::string_view, std::string_view, std::string>> user_files;
    for (const InstallRecord& row : rows) {
        // A row without a file names no file another could repeat.
        if (!row.project_path && !row.dest.empty())
            user_files.emplace(row.slug, row.tool, comparable_path(std::filesystem::path(row.dest)));
    }
    std::vector<bool> duplicates(rows.size(), false);
    if (user_files.empty())
        return duplicates;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const InstallRecord& row = rows[at];
        // The file lies in the project folder: the folder holds the user's
        // own folder, rather than a row pointing elsewhere on purpose.
        if (row.project_path && path_is_within(row.dest, *row.project_path))
            duplicates[at] =
                user_files.contains({row.slug, row.tool, comparable_path(std::filesystem::path(row.dest))});
    }
    return duplicates;
}

Result<std::vector<ProjectInfo>> list_projects(const std::filesystem::path& data_dir,
                                               const std::vector<std::string>& roots)
{
    auto ledger = TRY(load_ledger(data_dir));
    const std::vector<bool> duplicates = project_rows_duplicating_user_rows(ledger);
    // One folder is one project however each row or root writes it.
    std::map<std::string, std::uint32_t> counts;
    for (const std::string& root : roots)
        counts.try_emplace(normal_project_path(root), 0);
    for (std::size_t at = 0; at < ledger.size(); ++at) {
        const InstallRecord& row = ledger[at];
        if (row.project_path && !duplicates[at])
            ++counts[normal_project_path(*row.project_path)];
    }
    std::vector<ProjectInfo> projects;
    for (const auto& [path, count] : counts) {
        // Only an absolute path names one folder whatever the working folder is.
        std::error_code error;
        const std::filesystem::path folder(path);
        const bool exists = folder.is_absolute() && std::filesystem::is_directory(folder, error);
        projects.push_back({path, project_label(path), count, exists});
    }
    return projects;
}

void prune_project_rows(std::vector<InstallRecord>& rows, std::string_view project_path)
{
    const std::optional<std::string> project(std::in_place, project_path);
    std::erase_if(
        rows, [&](const InstallRecord& row) { return row.project_path && same_project(row.project_path, project); });
}

Result<void> forget_project(const std::filesystem::path& data_dir, std::string_view project_path)
{
    auto guard = TRY(lock_ledger(data_dir));
    auto ledger = TRY(load_ledger(data_dir));
    prune_project_rows(ledger, project_path);
    return save_ledger(data_dir, std::move(ledger));
}

Result<std::vector<InstallRecord>> rows_for_agent(const std::filesystem::path& data_dir, std::string_view slug)
{
    auto ledger = TRY(load_ledger(data_dir));
    std::erase_if(ledger, [&](const InstallRecord& row) { return row.slug != slug; });
    for (InstallRecord& row : ledger)
        row.project_path = normal_project_path(row.project_path);
    return ledger;
}

Result<void> open_in_desktop(const std::string& path)
{
    const auto refused = [&](const std::string& reason) {
        return fail(AppError::io("could not open " + decode_utf8_lossy(path) + ": " + reason));
    };
    // The path comes from the page. A relative one would be resolved against
    // whatever folder the process runs in, and a NUL would cut it short.
    const std::filesystem::path given(path);
    if (path.find('\0') != std::string::npos || !given.is_absolute())
        return refused("not an absolute path");
    struct stat status { };
    if (::stat(given.c_str(), &status) != 0)
        return refused(errno_text(errno));
    // The opener launches a file with its default application, and for a
    // script or a .desktop file that runs code; the folder holding it is
    // what the user asked to see.
    const std::filesystem::path target = S_ISDIR(status.st_mode) ? given : given.parent_path();

    // The opener is started detached rather than waited for with a deadline:
    // it may run the file manager in its own foreground or hand it our output
    // pipes, so a bounded wait would end by killing the opener's process
    // group, file manager included. The wait here lasts until the program
    // has been executed; the double fork leaves it to init, which reaps it.
    // Its exit status would be ignored anyway.
    auto started = process::spawn_detached({"xdg-open", target.string()});
    if (!started)
        return refused(started.error().message);
    return {};
}

} // namespace duzoza::install
