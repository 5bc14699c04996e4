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

// The folder, relative to the tool's base folder, that it reads user-level
// agents from: detect.agentsDir when the registry names one, else the folder
// of its first user destination (the components before the one holding
// "{slug}"). None for a tool that is not installable or takes no user-level
// agents.
std::optional<std::filesystem::path> user_agents_folder(std::string_view tool);

// Makes that folder under the tool's base folder (with the folders above it),
// so that the tool is detected and offered before it ever ran here; answers
// the folder. A folder that is there already is left as it is.
// InvalidArgument "unknown tool: {}" for a tool that is not installable,
// "{label} takes no user-level agents" for one without such a folder; Io
// "could not create {}: {}" when the disk refuses.
Result<std::filesystem::path> create_user_agents_folder(const AppState& state, std::string_view tool);

// The registry's version command of the tool: program and arguments.
std::optional<std::pair<std::string, std::vector<std::string>>> version_cmd(std::string_view tool);

// How long a version program may run before it counts as absent. Some
// tools take many seconds to answer (Gemini CLI up to about 13, Copilot's
// first run about 8), so the limit is well above that; the probes run in a
// command of their own, and nothing else waits for them.
inline constexpr std::chrono::milliseconds k_version_probe_limit{20000};

// The file, in the state folder, where each version answer is remembered.
inline constexpr std::string_view k_tool_versions_file = "tool-versions.json";

struct ProbeOptions {
    std::chrono::milliseconds limit = k_version_probe_limit;
    // Where answers are remembered (install/version_cache.hpp), keyed by
    // the tool and the program as found on disk: a program that has not
    // changed answers from there at once, a changed one is run again. None
    // remembers nothing.
    std::optional<std::filesystem::path> memory;
};

// Runs the tool's version program (found on PATH as the process runner
// finds it; argv only, stdin /dev/null, killed with its process group at the
// limit) and reads its first version line from standard output, else
// standard error. The registry's fallback command runs instead when the
// program is not there or cannot be started at all. Only a version that was
// read is remembered; a failure or a time-out is tried again next time. Two
// probes of the same program at once run it once. Never fails: every
// problem is a null version.
ToolVersion probe_version(std::string_view tool, const ProbeOptions& options = {});

// One row per installable tool, registry order, without the catalog's part
// (`refusals` and `namesakes` empty; tools_list adds them).
Result<std::vector<ToolInfo>> list_tools(const AppState& state);

// All probes run at once; rows in registry order.
std::vector<ToolVersion> probe_versions(const ProbeOptions& options = {});

} // namespace duzoza::install
