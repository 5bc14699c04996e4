#include "install/projects.hpp"

#include <map>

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

Result<std::vector<ProjectInfo>> list_projects(const std::filesystem::path& data_dir)
{
    auto ledger = load_ledger(data_dir);
    if (!ledger)
        return fail(ledger.error());
    std::map<std::string, std::uint32_t> counts;
    for (const InstallRecord& row : *ledger) {
        if (row.project_path)
            ++counts[*row.project_path];
    }
    std::vector<ProjectInfo> projects;
    for (const auto& [path, count] : counts)
        projects.push_back({path, project_label(path), count});
    return projects;
}

void prune_project_rows(std::vector<InstallRecord>& rows, std::string_view project_path)
{
    std::erase_if(rows, [&](const InstallRecord& row) { return row.project_path && *row.project_path == project_path; });
}

Result<void> forget_project(const std::filesystem::path& data_dir, std::string_view project_path)
{
    auto guard = lock_ledger();
    auto ledger = load_ledger(data_dir);
    if (!ledger)
        return fail(ledger.error());
    prune_project_rows(*ledger, project_path);
    return save_ledger(data_dir, *ledger);
}

Result<std::vector<InstallRecord>> rows_for_agent(const std::filesystem::path& data_dir, std::string_view slug)
{
    auto ledger = load_ledger(data_dir);
    if (!ledger)
        return fail(ledger.error());
    std::erase_if(*ledger, [&](const InstallRecord& row) { return row.slug != slug; });
    return std::move(*ledger);
}

Result<void> open_in_desktop(const std::string& path)
{
    // The opener is started detached rather than waited for: it may hand our
    // output pipes to the application it launches, which would keep a
    // waiting command from ever answering. Its exit status would be ignored
    // anyway; only a failure to start it is reported.
    auto started = process::spawn_detached({"xdg-open", path});
    if (!started)
        return fail(AppError::io("could not open " + decode_utf8_lossy(path) + ": " + started.error().message));
    return {};
}

} // namespace duzoza::install
