// The project folders the ledger knows, the rows of one agent, forgetting a
// project, and showing a path in the desktop's own application.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "records/records.hpp"

namespace duzoza::install {

// The display label of a project path: its last component (trailing
// separators and "." ignored), else the whole text.
std::string project_label(std::string_view path);

// Which rows are project rows that record, inside their project folder, the
// very file a user row of the same agent and tool records: a project folder
// that holds the tool's user folder (the home folder, for tools whose
// folders have the same shape in both scopes) made one install look like
// two. True at such a row's index.
std::vector<bool> project_rows_duplicating_user_rows(const std::vector<InstallRecord>& rows);

// One row per project folder of the ledger and of `roots` (the folders the
// page registered, which may hold nothing yet), each in its normal form
// (normal_project_path), ordered by its bytes; project rows that only repeat a user install are not counted,
// so the home folder is not listed as a project for the user's own installs.
// Each row says whether its path is a folder on the disk now.
Result<std::vector<ProjectInfo>> list_projects(const std::filesystem::path& data_dir,
                                               const std::vector<std::string>& roots = {});

// Removes every row whose projectPath is that folder (same_project).
void prune_project_rows(std::vector<InstallRecord>& rows, std::string_view project_path);

// Drops the project's rows and saves the ledger (also when none went). The
// agent files stay where they are.
Result<void> forget_project(const std::filesystem::path& data_dir, std::string_view project_path);

// The ledger rows of one agent, every tool and scope, in ledger order, each
// project folder in its normal form.
Result<std::vector<InstallRecord>> rows_for_agent(const std::filesystem::path& data_dir, std::string_view slug);

// Shows an absolute path that exists in the desktop's file manager: a
// folder itself, a file by the folder holding it, handed to "xdg-open" as
// its only argument without a shell. Io "could not open {}: not an absolute
// path", "could not open {}: {}" (the system's text) for a path that cannot
// be examined or an opener that cannot be started.
Result<void> open_in_desktop(const std::string& path);

} // namespace duzoza::install
