/*
 * Gathers small readers for call arguments, environment variables and the process's own paths.
 * Each reads its source anew when called and answers a missing or unusable value with a fallback,
 * so callers need no error handling of their own.
 */
#include "shell/environment.hpp"

#include <glib.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "shell/languages.hpp"
#include "util/fs.hpp"

namespace duzoza::shell::detail {
namespace {

// Only the exact value "1" switches a flag on; "true", "yes" and an empty value count as off.
bool variable_is_one(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

} // namespace

// Nothing is converted: the string "true" and the number 1 both give false.
bool bool_arg(const Json& args, const char* key)
{
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string string_arg(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::filesystem::path cache_dir()
{
    std::filesystem::path cache = g_get_user_cache_dir();
    if (cache.is_absolute())
        return cache;
    return home_dir() / ".cache";
}

std::string executable_path(const char* argv0)
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return path.string();
    return argv0 != nullptr ? argv0 : "duzoza-agents";
}

bool session_bus_present()
{
    // A non-empty address is enough by itself; whether a bus answers there is not tried. Otherwise
    // the usual socket is looked for, for example /run/user/1000/bus.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    std::error_code error;
    // The error_code form does not throw on a file system error, such as an unreadable folder; the
    // bus then counts as absent.
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

bool automation_requested()
{
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    const bool started_by_driver = inspector != nullptr && *inspector != '\0';
    return variable_is_one("DUZOZA_AGENTS_AUTOMATION") && started_by_driver;
}

bool devtools_requested()
{
    return variable_is_one("DUZOZA_AGENTS_DEVTOOLS");
}

bool paint_probe_requested()
{
    return variable_is_one("DUZOZA_AGENTS_PAINT_PROBE");
}

std::vector<std::string> desktop_languages()
{
    return desktop_language_tags([](const char* name) { return std::getenv(name); });
}

} // namespace duzoza::shell::detail
