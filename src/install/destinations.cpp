#include "install/destinations.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <sys/stat.h>

#include "install/paths.hpp"
#include "render/render.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

std::vector<std::string> significant_parts(const std::filesystem::path& path)
{
    std::vector<std::string> parts;
    for (const auto& part : path) {
        if (!part.empty() && part != "." && part != "/")
            parts.push_back(part.native());
    }
    return parts;
}

// How many last components two paths share.
std::size_t common_tail(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto left = significant_parts(a);
    const auto right = significant_parts(b);
    std::size_t count = 0;
    while (count < left.size() && count < right.size() &&
           left[left.size() - 1 - count] == right[right.size() - 1 - count])
        ++count;
    return count;
}

// True when the last components of `dest` are those of the template with
// "{slug}" standing for any safe name: the shape of every path that an
// install for the tool writes, under any base or project folder.
bool fits_template(const std::vector<std::string>& dest, std::string_view pattern)
{
    const std::vector<std::string_view> parts = path_parts(pattern);
    if (parts.empty() || parts.size() > dest.size())
        return false;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        const std::string_view part = parts[parts.size() - 1 - at];
        const std::string& name = dest[dest.size() - 1 - at];
        const std::size_t hole = part.find("{slug}");
        if (hole == std::string_view::npos) {
            if (name != part)
                return false;
            continue;
        }
        const std::string_view before = part.substr(0, hole);
        const std::string_view after = part.substr(hole + 6);
        if (name.size() <= before.size() + after.size() || !name.starts_with(before) || !name.ends_with(after))
            return false;
        if (!render::is_safe_slug(
                std::string_view(name).substr(before.size(), name.size() - before.size() - after.size())))
            return false;
    }
    return true;
}

} // namespace

RecordedFile judge_recorded_file(const std::filesystem::path& dest, std::string_view tool_id)
{
    if (!dest.is_absolute() || has_parent_reference(dest) || has_control_character(dest.native()))
        return RecordedFile::NotOurs;
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->dest)
        return RecordedFile::NotOurs;
    const std::vector<std::string> components = significant_parts(dest);
    const auto fits = [&](const std::vector<std::string>& templates) {
        return std::ranges::any_of(templates,
                                   [&](const std::string& pattern) { return fits_template(components, pattern); });
    };
    if (!fits(tool->dest->user) && !fits(tool->dest->project))
        return RecordedFile::NotOurs;
    struct stat status { };
    if (::lstat(dest.c_str(), &status) != 0)
        return errno == ENOENT ? RecordedFile::Missing : RecordedFile::Untouchable;
    return S_ISREG(status.st_mode) ? RecordedFile::Usable : RecordedFile::Untouchable;
}

AppError untouchable_recorded_file(const std::filesystem::path& dest)
{
    return AppError::io("recorded file " + path_text(dest) + " is a link or not a regular file; it was left in place");
}

Result<void> check_stays_in_project(const std::filesystem::path& dest, const std::optional<std::string>& project_path)
{
    if (!project_path)
        return {};
    const std::filesystem::path project(*project_path);
    if (!path_is_within(dest, project))
        return {};
    const std::filesystem::path folder = dest.parent_path();
    const std::string where = " in the project " + decode_utf8_lossy(*project_path);
    const auto real_project = resolved_path(project);
    const auto real_folder = resolved_path(folder);
    if (!real_project || !real_folder)
        return fail(AppError::io("the folder " + path_text(folder) + where +
                                 " cannot be resolved (a broken link, or a folder that cannot be searched); refused"));
    if (!path_is_within(*real_folder, *real_project))
        return fail(AppError::io("the folder " + path_text(folder) + where + " leads to " + path_text(*real_folder) +
                                 ", outside the project, through a link; refused"));
    return {};
}

bool same_file_through_links(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (a.filename() != b.filename() || a.filename().empty())
        return false;
    const auto left = resolved_path(a.parent_path());
    if (!left)
        return false;
    const auto right = resolved_path(b.parent_path());
    return right && same_path(*left, *right);
}

namespace {

AppError reaches_recorded_file(const std::filesystem::path& dest, const std::filesystem::path& other)
{
    return AppError::io(path_text(dest) + " reaches, through a link, the file " + path_text(other) +
                        " that another install records; refused");
}

// A recorded destination's folder and file name as written: the text before
// and after its last "/" (the root for a file directly in it); none without
// a "/" or a name.
std::optional<std::pair<std::string_view, std::string_view>> folder_and_name(std::string_view dest)
{
    const std::size_t slash = dest.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == dest.size())
        return std::nullopt;
    const std::string_view folder = slash == 0 ? dest.substr(0, 1) : dest.substr(0, slash);
    return std::pair{folder, dest.substr(slash + 1)};
}

} // namespace

Result<void> check_no_other_row_reaches(const std::vector<std::filesystem::path>& dests,
                                        const std::vector<InstallRecord>& ledger, const InstallKey& key)
{
    // Folders resolved once each: one install checks several destinations
    // against the same rows.
    std::map<std::string, std::optional<std::filesystem::path>> resolved;
    const auto resolve = [&](const std::filesystem::path& folder) -> const std::optional<std::filesystem::path>& {
        auto [slot, inserted] = resolved.try_emplace(folder.native());
        if (inserted)
            slot->second = resolved_path(folder);
        return slot->second;
    };
    for (const auto& dest : dests) {
        const std::string tail = "/" + dest.filename().native();
        if (tail.size() < 2)
            continue;
        for (const InstallRecord& row : ledger) {
            // Only a file of the same name can be the same file; rows
            // written alike are judged by the rules for those.
            if (!std::string_view(row.dest).ends_with(tail) || has_key(row, key))
                continue;
            const std::filesystem::path other(row.dest);
            if (same_path(other, dest))
                continue;
            const auto& mine = resolve(dest.parent_path());
            const auto& theirs = resolve(other.parent_path());
            if (mine && theirs && same_path(*mine, *theirs))
                return fail(reaches_recorded_file(dest, other));
        }
    }
    return {};
}

ReachedFiles::ReachedFiles(const std::vector<InstallRecord>& ledger)
{
    m_holders.reserve(ledger.size());
    for (const InstallRecord& row : ledger)
        add(key_of(row), row.dest);
}

void ReachedFiles::add(InstallKey key, std::string dest)
{
    const std::size_t at = m_holders.size();
    m_holders.push_back({std::move(key), std::move(dest)});
    m_of_key[m_holders.back().key].push_back(at);
    const auto parts = folder_and_name(m_holders.back().dest);
    if (!parts)
        return;
    if (m_names_checked.contains(parts->second))
        file_under_folder(at);
    else
        m_unplaced[std::string(parts->second)].push_back(at);
}

void ReachedFiles::file_under_folder(std::size_t holder)
{
    const auto parts = folder_and_name(m_holders[holder].dest);
    const std::optional<std::string>& real = resolved_folder(parts->first);
    if (real)
        m_by_file[*real + std::string(parts->second)].push_back(holder);
}

const std::optional<std::string>& ReachedFiles::resolved_folder(std::string_view folder)
{
    auto found = m_folders.find(folder);
    if (found == m_folders.end()) {
        const auto real = resolved_path(std::filesystem::path(std::string(folder)));
        found =
            m_folders.emplace(std::string(folder), real ? std::optional(comparable_path(*real)) : std::nullopt).first;
    }
    return found->second;
}

Result<void> ReachedFiles::check(const std::vector<std::filesystem::path>& dests, const InstallKey& key)
{
    for (const auto& dest : dests) {
        const std::string name = dest.filename().native();
        if (name.empty())
            continue;
        // The rows of a name are placed under the folders they reach only
        // once a destination of that name is checked.
        if (m_names_checked.insert(name).second) {
            if (auto unplaced = m_unplaced.find(name); unplaced != m_unplaced.end()) {
                for (std::size_t holder : unplaced->second) {
                    if (!m_holders[holder].gone)
                        file_under_folder(holder);
                }
                m_unplaced.erase(unplaced);
            }
        }
        const std::optional<std::string>& mine = resolved_folder(dest.parent_path().native());
        if (!mine)
            continue;
        const auto same_file = m_by_file.find(*mine + name);
        if (same_file == m_by_file.end())
            continue;
        for (std::size_t at : same_file->second) {
            const Holder& holder = m_holders[at];
            if (holder.gone || holder.key == key)
                continue;
            const std::filesystem::path other(holder.dest);
            if (!same_path(other, dest))
                return fail(reaches_recorded_file(dest, other));
        }
    }
    return {};
}

void ReachedFiles::replaced(const InstallRecord& row)
{
    InstallKey key = key_of(row);
    if (auto held = m_of_key.find(key); held != m_of_key.end()) {
        for (std::size_t at : held->second)
            m_holders[at].gone = true;
        held->second.clear();
    }
    add(std::move(key), row.dest);
}

Result<void> check_project_path(const std::optional<std::string>& project_path)
{
    if (!project_path)
        return {};
    // std::filesystem hands paths to the system as C strings, so a NUL would
    // silently cut the path short: refused like a relative one.
    if (project_path->find('\0') != std::string::npos || !std::filesystem::path(*project_path).is_absolute())
        return fail(AppError::io("project path must be absolute: " + decode_utf8_lossy(*project_path)));
    return {};
}

Result<CheckedProject> CheckedProject::check(const std::optional<std::string>& project_path)
{
    TRY(check_project_path(project_path));
    return CheckedProject(project_path);
}

bool usable_previous_dest(const std::filesystem::path& previous, const std::filesystem::path& base,
                          const std::optional<std::filesystem::path>& project)
{
    if (!previous.is_absolute() || has_parent_reference(previous))
        return false;
    if (path_is_within(previous, base))
        return true;
    return project && path_is_within(previous, *project);
}

Result<std::vector<std::filesystem::path>> candidate_dests(const Agent& agent, std::string_view source,
                                                           std::string_view tool, const std::filesystem::path& base,
                                                           const std::optional<std::string>& project_path)
{
    const auto project = as_path(project_path);
    auto list = TRY(render::dests(tool, agent.slug, base, project));
    // A name without ASCII letters or digits gives an empty output slug. It
    // names no file a tool's converter could have written, so its paths are
    // left out; refusing the whole list would make the agent impossible to
    // adopt, compare or remove although its catalog-slug files are fine.
    const std::string output = render::output_slug(agent.slug, source, tool);
    if (output != agent.slug && render::is_safe_slug(output)) {
        auto more = TRY(render::dests(tool, output, base, project));
        for (auto& path : more) {
            const bool listed =
                std::ranges::any_of(list, [&](const std::filesystem::path& known) { return same_path(known, path); });
            if (!listed)
                list.push_back(std::move(path));
        }
    }
    return list;
}

Result<void> check_project_dests(std::string_view tool, std::string_view slug, const std::filesystem::path& base,
                                 const std::optional<std::string>& project_path,
                                 const std::vector<std::filesystem::path>& dests)
{
    if (!project_path)
        return {};
    for (const auto& dest : dests)
        TRY(check_stays_in_project(dest, project_path));
    // A tool without user installs has no user folder to meet.
    auto user = render::dests(tool, slug, base, std::nullopt);
    if (!user)
        return {};
    for (const auto& dest : dests) {
        for (const auto& user_dest : *user) {
            // A project folder that is a link to the home folder names the
            // user's files as surely as the home folder itself.
            if (!same_path(dest, user_dest) && !same_file_through_links(dest, user_dest))
                continue;
            const registry::ToolMeta* meta = registry::get(tool);
            return fail(AppError::io("the project folder " + decode_utf8_lossy(*project_path) + " is where " +
                                     (meta ? meta->label : std::string(tool)) +
                                     " keeps its user installs; install for the user instead"));
        }
    }
    return {};
}

Result<void> put_recorded_first(std::vector<std::filesystem::path>& dests, std::string_view recorded,
                                std::string_view tool, const std::filesystem::path& base,
                                const std::optional<std::filesystem::path>& project)
{
    const std::filesystem::path previous(recorded);
    if (usable_previous_dest(previous, base, project)) {
        if (dests.size() == 1) {
            dests.front() = previous;
        } else {
            for (std::size_t at = 1; at < dests.size(); ++at) {
                if (same_path(dests[at], previous)) {
                    std::swap(dests[0], dests[at]);
                    break;
                }
            }
        }
    } else {
        // Recorded outside today's folders (the tool's folder setting
        // changed since): that file is the one to update, not a second
        // copy under the new folder. It takes the place of the
        // destination of the same template (the one its path ends like
        // most) and goes first.
        switch (judge_recorded_file(previous, tool)) {
        case RecordedFile::Missing:
        case RecordedFile::NotOurs: break;
        case RecordedFile::Untouchable: return fail(untouchable_recorded_file(previous));
        case RecordedFile::Usable: {
            auto same_template = std::ranges::max_element(
                dests, {}, [&](const std::filesystem::path& path) { return common_tail(path, previous); });
            *same_template = previous;
            std::iter_swap(dests.begin(), same_template);
            break;
        }
        }
    }
    return {};
}

} // namespace duzoza::install
