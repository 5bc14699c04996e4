// What other agents and installs mean to an install: a namesake, which
// the tool would take for the agent (one agent of a name per tool and
// place), and a file of another install that stands where the install
// writes (moved to its own agent's place, or refusing the install).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "install/file_changes.hpp"
#include "records/records.hpp"
#include "render/render.hpp"

namespace duzoza::install {

struct CatalogAgent;
struct InstallPlan;

// Another agent of the catalog with a name a tool may take for this one's.
struct Namesake {
    std::string slug;
    std::string name;
    bool operator==(const Namesake&) const = default;
};

// The id under which the tool keeps an agent, for the tools that take the
// agent's name as its id: the name as written for Claude Code, GitHub
// Copilot, Codex and opencode (which takes the `name:` its file carries as
// the agent's id, whatever the file is called); the name's slug (the
// agent's slug when it has none) for Gemini CLI, Qwen Code and the skill
// tools, whose files carry that. None for Cursor, which knows an agent by
// its file, and for a name that gives no id. Of two agents with one id, such
// a tool loads one and drops the other.
std::optional<std::string> agent_id_in_tool(std::string_view tool, std::string_view slug, std::string_view name);

// The names tools take from installed files (render::name_in_file), each
// file read once for a run of installs: an import checks every entry
// against the same rows.
class InstalledNames {
public:
    // The name in the file at `dest` for `tool`; none when the file is not
    // there, cannot be read within the installed-file cap, or names nothing.
    const std::optional<std::string>& in_file(std::string_view tool, const std::string& dest);

private:
    std::map<std::pair<std::string, std::string>, std::optional<std::string>, std::less<>> m_names;
};

// Whether an install of `agent` for the tool and project folder would give
// the tool a second agent of one id: InvalidArgument "cannot install agent
// '{}' for {}: '{}' is installed there under the same name (\"{}\"), and
// {} keeps only one agent of a name" when a namesake's row of that key has
// its file in place, or staged in `staged` (the changes of a run of
// installs, an import, that are committed together: an earlier entry's
// install counts as made). The rows of agents that have left the agent's
// catalog are seen too: the tool still has their files, and goes by the
// name each file carries (read through `names`, when given) and compare it
// with the one in the agent's own file (`rendered`, when the caller has
// rendered it already).
Result<void> check_namesakes(const CatalogAgent& agent, std::string_view tool,
                             const std::optional<std::string>& project_path, const std::vector<InstallRecord>& ledger,
                             const FileChanges* staged = nullptr, InstalledNames* names = nullptr,
                             const render::Rendered* rendered = nullptr);

// What an install asks of the files other installs of the tool in the same
// folder hold where it goes (after a change of the catalog gave their
// agents other slugs, an agent's file may bear the slug of another).
enum class OtherInstalls {
    // Each such file goes to its own agent's destination, with its row.
    MakeRoom,
    // Any such file refuses the install: an update never puts one agent in
    // the place of another.
    Refuse,
};

// A file of another install where an install goes, and where it moves to:
// its own agent's destination of the same template.
struct Relocation {
    InstallRecord row; // the other install's row, with its new place
    std::vector<std::pair<std::filesystem::path, std::string>> files; // new place, bytes
};

// The other installs of the tool in the same folder whose files stand where
// the planned install goes (its destinations for today's folders): a row
// followed to another slug after a change of the catalog keeps the file
// named after its old one. Judged before anything is written; nothing is
// touched here.
Result<std::vector<Relocation>> plan_relocations(const InstallPlan& plan, const std::vector<InstallRecord>& ledger,
                                                 OtherInstalls others);

// Each relocated file staged at its new place in `changes`.
Result<void> stage_relocations(const std::vector<Relocation>& moves, FileChanges& changes);

} // namespace duzoza::install
