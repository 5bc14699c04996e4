// Where each tool's files live (the tool base folder), whether the tool is
// present, and which version of its program is installed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "records/records.hpp"
#include "settings/settings.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::install {

// The tool's base folder: its toolPaths entry when that is an absolute path,
// else the home folder. Io "cannot resolve home directory" without a home.
Result<std::filesystem::path> tool_home(const AppState& state, std::string_view tool);

// The toolPaths entry of `tool` when present, not empty and absolute, else
// `home`. A relative entry would resolve against whatever folder the process
// happens to run in, so it is ignored rather than followed.
std::filesystem::path resolve_tool_base(const Settings& settings, std::string_view tool,
                                        const std::filesystem::path& home);

struct Detection {
    bool detected = false;
    std::optional<std::string> user_dest;
};

// Present when any detect.dirs entry under `base` has a readable status
// (following links); user_dest is base/agentsDir whether present or not.
Detection detect(std::string_view tool, const std::filesystem::path& base);

// The registry's version command of the tool: program and arguments.
std::optional<std::pair<std::string, std::vector<std::string>>> version_cmd(std::string_view tool);

// The first non-blank line, trimmed, cut to 48 characters.
std::optional<std::string> first_version_line(std::string_view text);

// How long a version program may run before it counts as absent.
inline constexpr std::chrono::milliseconds k_version_probe_limit{3000};

// Runs the tool's version program (argv only, stdin /dev/null, killed with
// its process group at the limit) and reads its first version line from
// standard output, else standard error. The registry's fallback command runs
// instead when the program cannot be started at all. Never fails: every
// problem is a null version.
ToolVersion probe_version(std::string_view tool);

// One row per installable tool, registry order.
Result<std::vector<ToolInfo>> list_tools(const AppState& state);

// All probes run at once; rows in registry order.
std::vector<ToolVersion> probe_versions();

} // namespace duzoza::install
