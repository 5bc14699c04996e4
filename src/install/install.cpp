#include "install/install.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>

#include "install/ledger.hpp"
#include "install/reconcile.hpp"
#include "install/tools.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/handles.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::filesystem::path(*text);
}

bool exists_following_links(const std::filesystem::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0;
}

bool has_parent_reference(const std::filesystem::path& path)
{
    for (const auto& component : path) {
        if (component == "..")
            return true;
    }
    return false;
}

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
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= pattern.size();) {
        const std::size_t end = std::min(pattern.find('/', start), pattern.size());
        if (end > start)
            parts.push_back(pattern.substr(start, end - start));
        start = end + 1;
    }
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

AppError not_in_catalog(std::string_view slug)
{
    return AppError::invalid_argument("not in this catalog: " + decode_utf8_lossy(slug));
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

Result<void> check_no_other_row_reaches(const std::vector<std::filesystem::path>& dests,
                                        const std::vector<InstallRecord>& ledger, const InstallKey& key)
{
    // Folders resolved once each: a long import checks many destinations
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
                return fail(AppError::io(path_text(dest) + " reaches, through a link, the file " + path_text(other) +
                                         " that another install records; refused"));
        }
    }
    return {};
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

Result<InstallRecord> track_agent_record(const Agent& agent, std::string_view source, std::string_view tool,
                                         const std::filesystem::path& base,
                                         const std::optional<std::string>& project_path, std::string source_hash,
                                         std::string body_hash, std::string corpus_version, std::string installed_at)
{
    auto rendered = TRY(render::render_with_hash(agent, source, tool));
    auto candidates = TRY(candidate_dests(agent, source, tool, base, project_path));
    const std::filesystem::path* chosen = &candidates.front();
    for (const auto& candidate : candidates) {
        if (exists_following_links(candidate)) {
            chosen = &candidate;
            break;
        }
    }
    return record_for(agent, *chosen, tool, project_path, std::move(rendered.hash), std::move(source_hash),
                      std::move(body_hash), std::move(corpus_version), std::move(installed_at));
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

Result<InstallRecord> write_agent_files_to(const WriteRequest& request, FileChanges& changes)
{
    // A file the tool refuses can break more than this agent (opencode then
    // rejects its whole configuration), so such an install writes nothing.
    TRY(render::check_installable(request.agent, request.source, request.tool));
    auto rendered = TRY(render::render_with_hash(request.agent, request.source, request.tool));
    const auto project = as_path(request.project_path);
    auto list = TRY(render::dests(request.tool, request.agent.slug, request.base, project));

    if (request.previous_dest) {
        const std::filesystem::path previous(*request.previous_dest);
        if (usable_previous_dest(previous, request.base, project)) {
            if (list.size() == 1) {
                list.front() = previous;
            } else {
                for (std::size_t at = 1; at < list.size(); ++at) {
                    if (same_path(list[at], previous)) {
                        std::swap(list[0], list[at]);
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
            switch (judge_recorded_file(previous, request.tool)) {
            case RecordedFile::Missing:
            case RecordedFile::NotOurs: break;
            case RecordedFile::Untouchable: return fail(untouchable_recorded_file(previous));
            case RecordedFile::Usable: {
                auto same_template = std::ranges::max_element(
                    list, {}, [&](const std::filesystem::path& path) { return common_tail(path, previous); });
                *same_template = previous;
                std::iter_swap(list.begin(), same_template);
                break;
            }
            }
        }
    }

    TRY(check_project_dests(request.tool, request.agent.slug, request.base, request.project_path, list));
    if (request.ledger)
        TRY(check_no_other_row_reaches(list, *request.ledger,
                                       {request.agent.slug, std::string(request.tool), request.project_path}));

    // Staged, all or nothing: a destination that cannot be written undoes
    // the ones staged before it, and the caller puts them in place only
    // once the ledger records them.
    const std::size_t mark = changes.mark();
    for (const auto& path : list) {
        auto staged = [&]() -> Result<void> {
            if (request.backups) {
                auto copy = TRY(backup_if_differs(path, rendered.text, *request.backups, request.installed_at));
                if (copy && request.backups_made)
                    request.backups_made->push_back(std::move(*copy));
            }
            const std::filesystem::path parent = path.parent_path();
            if (!parent.empty())
                TRY(changes.create_folders(parent));
            return changes.stage_write(path, rendered.text);
        }();
        if (!staged) {
            changes.roll_back_to(mark);
            return fail(staged.error());
        }
    }

    return record_for(request.agent, list.front(), request.tool, request.project_path, std::move(rendered.hash),
                      request.source_hash, request.body_hash, request.corpus_version, request.installed_at);
}

std::optional<std::string> agent_id_in_tool(std::string_view tool_id, std::string_view slug, std::string_view name)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->format)
        return std::nullopt;
    const std::string& format = *tool->format;
    if (format == "identity" || format == "codex-toml") {
        if (trim_white_space(name).empty())
            return std::nullopt;
        return std::string(name);
    }
    if (format == "gemini-md" || format == "qwen-md" || format == "skill-md") {
        std::string id = slugify(name);
        if (id.empty())
            id = std::string(slug);
        return id;
    }
    return std::nullopt;
}

namespace {

std::string where_installed(const std::optional<std::string>& project_path)
{
    return project_path ? "in " + decode_utf8_lossy(*project_path) : std::string("for the user");
}

} // namespace

Result<void> check_namesakes(const CatalogAgent& agent, std::string_view tool,
                             const std::optional<std::string>& project_path, const std::vector<InstallRecord>& ledger)
{
    const auto id = agent_id_in_tool(tool, agent.agent.slug, agent.agent.name);
    if (!id)
        return {};
    // An update of an installed file is not a second install: the clash, if
    // any, is there already.
    if (const InstallRecord* own = find_row(ledger, {agent.agent.slug, std::string(tool), project_path});
        own && exists_following_links(own->dest))
        return {};
    for (const Namesake& other : agent.namesakes) {
        if (other.slug == agent.agent.slug || agent_id_in_tool(tool, other.slug, other.name) != id)
            continue;
        // Installed as far as the tool can tell: the row's file is there.
        const InstallRecord* row = find_row(ledger, {other.slug, std::string(tool), project_path});
        if (!row || !exists_following_links(row->dest))
            continue;
        const std::string label = render::label(tool);
        return fail(AppError::invalid_argument("cannot install agent '" + decode_utf8_lossy(agent.agent.slug) +
                                               "' for " + label + ": '" + decode_utf8_lossy(other.slug) +
                                               "' is installed " + where_installed(project_path) +
                                               " under the same name (\"" + decode_utf8_lossy(*id) + "\"), and " +
                                               label + " keeps only one agent of a name"));
    }
    return {};
}

namespace {

// A file of another install where an install goes, and where it moves to:
// its own agent's destination of the same template.
struct Relocation {
    InstallRecord row; // the other install's row, with its new place
    std::vector<std::pair<std::filesystem::path, std::string>> files; // new place, bytes
};

// The other installs of the tool in the same folder whose files stand where
// `agent` goes: a row followed to another slug after a change of the
// catalog keeps the file named after its old one. Judged before anything
// is written; nothing is touched here.
Result<std::vector<Relocation>> plan_relocations(const CatalogAgent& agent, std::string_view tool,
                                                 const std::filesystem::path& base,
                                                 const std::optional<std::string>& project_path,
                                                 const std::vector<InstallRecord>& ledger, OtherInstalls others)
{
    const auto project = as_path(project_path);
    auto planned = render::dests(tool, agent.agent.slug, base, project);
    if (!planned)
        return std::vector<Relocation>{};
    std::optional<std::string> own_dest;
    if (const InstallRecord* own = find_row(ledger, {agent.agent.slug, std::string(tool), project_path}))
        own_dest = own->dest;
    // A tool of one destination writes an update where its row says, not
    // where the slug's name would put it.
    if (own_dest && planned->size() == 1)
        return std::vector<Relocation>{};
    const std::string label = render::label(tool);
    const std::string refused =
        "cannot install agent '" + decode_utf8_lossy(agent.agent.slug) + "' for " + label + ": ";

    std::vector<Relocation> moves;
    for (const InstallRecord& row : ledger) {
        if (row.tool != tool || row.project_path != project_path || row.slug == agent.agent.slug)
            continue;
        std::size_t at = 0;
        while (at < planned->size() && !same_path((*planned)[at], row.dest))
            ++at;
        // A file both rows record was shared before this install; it stays
        // as the previous destination rule has it.
        if (at == planned->size() || (own_dest && same_path(*own_dest, row.dest)))
            continue;
        const std::filesystem::path held(row.dest);
        const std::string other = "'" + decode_utf8_lossy(row.slug) + "'";
        if (others == OtherInstalls::Refuse)
            return fail(AppError::invalid_argument(
                "cannot update agent '" + decode_utf8_lossy(agent.agent.slug) + "' for " + label + ": " +
                path_text(held) + " holds the installed agent " + other + ", which an update does not replace"));
        if (!render::is_safe_slug(row.slug))
            return fail(AppError::invalid_argument(refused + path_text(held) + " holds the installed agent " + other +
                                                   ", which the catalog no longer has; remove it first"));
        auto theirs = TRY(render::dests(tool, row.slug, base, project));
        Relocation move{row, {}};
        if (at < theirs.size()) {
            const std::filesystem::path& target = theirs[at];
            move.row.dest = path_text(target);
            if (exists_following_links(held)) {
                if (exists_following_links(target))
                    return fail(AppError::invalid_argument(refused + path_text(held) + " holds the installed agent " +
                                                           other + ", whose own place " + path_text(target) +
                                                           " is taken"));
                auto bytes = read_whole_file(held);
                if (!bytes || !*bytes)
                    return fail(AppError::io("read " + path_text(held) + ": " +
                                             (bytes ? std::string("it is gone") : bytes.error())));
                move.files.emplace_back(target, std::move(**bytes));
            }
        }
        // The tool's other destinations that hold the same install go along
        // (Copilot's second folder).
        for (std::size_t other_at = 0; other_at < planned->size() && other_at < theirs.size(); ++other_at) {
            if (other_at == at || exists_following_links(theirs[other_at]))
                continue;
            auto bytes = read_whole_file((*planned)[other_at]);
            if (bytes && *bytes && sha256_hex(**bytes) == row.rendered_hash)
                move.files.emplace_back(theirs[other_at], std::move(**bytes));
        }
        moves.push_back(std::move(move));
    }
    return moves;
}

Result<void> stage_relocations(const std::vector<Relocation>& moves, FileChanges& changes)
{
    for (const Relocation& move : moves) {
        for (const auto& [target, bytes] : move.files) {
            const std::filesystem::path parent = target.parent_path();
            if (!parent.empty())
                TRY(changes.create_folders(parent));
            TRY(changes.stage_write(target, bytes));
        }
    }
    return {};
}

} // namespace

Result<InstallRecord> install_with_ledger(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path,
                                          std::vector<InstallRecord>& ledger, LedgerUndo& undo, FileChanges& changes,
                                          std::vector<std::filesystem::path>* backups_made, OtherInstalls others)
{
    TRY(check_project_path(project_path));
    complete_interrupted_commits_once(state, ledger);
    auto base = TRY(tool_home(state, tool));
    TRY(check_namesakes(agent, tool, project_path, ledger));
    auto relocations = TRY(plan_relocations(agent, tool, base, project_path, ledger, others));
    std::optional<std::string> previous;
    if (const InstallRecord* row = find_row(ledger, {agent.agent.slug, std::string(tool), project_path}))
        previous = row->dest;

    WriteRequest request{
        .agent = agent.agent,
        .source = agent.source,
        .tool = tool,
        .base = base,
        .project_path = project_path,
        .backups = backups_dir(state.data_dir),
        .previous_dest = std::move(previous),
        .source_hash = agent.entry.source_hash,
        .body_hash = agent.entry.body_hash,
        .corpus_version = agent.corpus_version,
        .installed_at = now_iso(),
        .backups_made = backups_made,
        .ledger = &ledger,
    };
    const std::size_t mark = changes.mark();
    auto row = TRY(write_agent_files_to(request, changes));
    if (auto staged = stage_relocations(relocations, changes); !staged) {
        changes.roll_back_to(mark);
        return fail(staged.error());
    }
    for (Relocation& move : relocations)
        undo.replace_row(ledger, std::move(move.row));
    if (!agent.source_file.empty())
        row.source_path = agent.source_file;
    undo.replace_row(ledger, row);
    return row;
}

Result<void> save_with_changes(const std::filesystem::path& data_dir, std::vector<InstallRecord> ledger,
                               LedgerUndo undo, FileChanges& changes)
{
    if (auto saved = save_ledger(data_dir, std::move(ledger)); !saved) {
        changes.roll_back();
        return saved;
    }
    if (auto committed = changes.commit(); !committed) {
        // The files are as they were, so the ledger must say so again: the
        // rows just saved (the lock is still held, so they are the file's),
        // with the replacements taken back.
        auto rows = load_ledger(data_dir);
        Result<void> restored = rows ? Result<void>{} : fail(rows.error());
        if (rows) {
            std::move(undo).undo(*rows);
            restored = save_ledger(data_dir, std::move(*rows));
        }
        if (!restored)
            return fail(AppError::io(committed.error().message() +
                                     "; and the install record could not be put back: " + restored.error().message()));
        return committed;
    }
    return {};
}

Result<InstallRecord> install_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                            const std::optional<std::string>& project_path,
                                            std::vector<std::filesystem::path>* backups_made,
                                            const LedgerPreparation& prepare, OtherInstalls others)
{
    // The refusals (a folder, a tool or a scope that cannot be installed to)
    // come before the lock, which would create the state folder.
    TRY(check_project_path(project_path));
    const auto base = TRY(tool_home(state, tool));
    auto planned = TRY(render::dests(tool, agent.agent.slug, base, as_path(project_path)));
    TRY(check_project_dests(tool, agent.agent.slug, base, project_path, planned));
    TRY(render::render_with_hash(agent.agent, agent.source, tool));
    // Held from the load to the save, so an overlapping install, adoption or
    // removal cannot save a ledger that lacks this row (or this one theirs).
    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    if (prepare)
        TRY(prepare(ledger));
    LedgerUndo undo;
    FileChanges changes;
    auto row = TRY(install_with_ledger(state, agent, tool, project_path, ledger, undo, changes, backups_made, others));
    TRY(save_with_changes(state.data_dir, std::move(ledger), std::move(undo), changes));
    return row;
}

Result<InstallRecord> track_catalog_agent(AppState& state, const CatalogAgent& agent, std::string_view tool,
                                          const std::optional<std::string>& project_path)
{
    TRY(check_project_path(project_path));
    auto base = TRY(tool_home(state, tool));
    auto row = TRY(track_agent_record(agent.agent, agent.source, tool, base, project_path, agent.entry.source_hash,
                                      agent.entry.body_hash, agent.corpus_version, now_iso()));
    TRY(check_project_dests(tool, agent.agent.slug, base, project_path, {std::filesystem::path(row.dest)}));
    if (!agent.source_file.empty())
        row.source_path = agent.source_file;

    auto guard = TRY(lock_ledger(state.data_dir));
    auto ledger = TRY(load_ledger(state.data_dir));
    TRY(check_no_other_row_reaches({std::filesystem::path(row.dest)}, ledger, key_of(row)));
    replace_row(ledger, row);
    TRY(save_ledger(state.data_dir, std::move(ledger)));
    return row;
}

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
// grouped by folder. `bases` keeps the tools' base folders they refer to.
std::map<std::string, std::vector<Claim>>
claimed_files(const AppState& state, const std::vector<InstallRecord>& rows,
              std::map<std::string, std::optional<std::filesystem::path>, std::less<>>& bases)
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
            if (file.is_absolute() && !file.filename().empty() && !has_parent_reference(file))
                by_folder[file.parent_path().native()].push_back({std::move(file), &row, recorded, &*base->second});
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

} // namespace

CompletedCommits complete_interrupted_commits(const AppState& state, const std::vector<InstallRecord>& rows)
{
    CompletedCommits done;
    const std::string stamp = now_iso();
    std::map<std::string, std::optional<std::filesystem::path>, std::less<>> bases;
    // Most folders hold no staged file: a listing each, and the claims are
    // judged only where one waits.
    for (const auto& [folder, claims] : claimed_files(state, rows, bases)) {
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
            const auto current = read_whole_file(claim.dest, k_installed_file_cap);
            if (current && *current && sha256_hex(**current) == hash)
                continue;
            for (const std::string& name : names) {
                if (taken.contains(name))
                    continue;
                const std::filesystem::path staged = std::filesystem::path(folder) / name;
                auto [content, inserted] = contents.try_emplace(name);
                if (inserted) {
                    auto bytes = read_whole_file(staged, k_installed_file_cap);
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
                // the kill: kept, as the install keeps what it replaces.
                auto copy = backup_if_differs(claim.dest, content->second->bytes, backups_dir(state.data_dir), stamp);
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

void complete_interrupted_commits_once(const AppState& state, const std::vector<InstallRecord>& rows)
{
    static std::mutex mutex;
    static std::set<std::string> completed;
    {
        std::lock_guard lock(mutex);
        if (!completed.insert(state.data_dir.native()).second)
            return;
    }
    complete_interrupted_commits(state, rows);
}

} // namespace duzoza::install
