// What the window shell reads from the process's surroundings (its
// variables, its own file, the user's cache folder) and from the arguments
// of a page's call. Kept in one place so that every variable the shell
// obeys is found here. Internal to the shell library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/log.hpp"

namespace duzoza::shell::detail {

inline spdlog::logger& log()
{
    return log_for("shell");
}

// The argument `key` of a page's call when it is the boolean true; false for
// any other value or none.
bool bool_arg(const Json& args, const char* key);
// The argument `key` when it is a string, else empty.
std::string string_arg(const Json& args, const char* key);

// The user's cache folder, as GLib names it (XDG_CACHE_HOME, else
// ~/.cache). A relative XDG_CACHE_HOME is passed over, as the base-directory
// rules ask: it would put the cache wherever the program was started.
std::filesystem::path cache_dir();

// The running program's own file, for a restart into a replaced version;
// the name it was started by when /proc cannot tell.
std::string executable_path(const char* argv0);

// The desktop portal is reached only when a session bus is plainly there;
// otherwise GLib would try to autolaunch one, which leaves a stray bus
// daemon behind under a bare X server.
bool session_bus_present();

// Automation needs both: the test's own opt-in and the inspector address
// that WebKitWebDriver hands the program it starts. A variable left over in a
// developer's shell alone does not make an ordinary run drivable.
bool automation_requested();

// The web inspector, for developers only (DUZOZA_AGENTS_DEVTOOLS=1).
bool devtools_requested();

// The start-up benchmark's paint probe (DUZOZA_AGENTS_PAINT_PROBE=1).
bool paint_probe_requested();

// The desktop's languages as tags, most wanted first (shell/languages.hpp).
std::vector<std::string> desktop_languages();

} // namespace duzoza::shell::detail
