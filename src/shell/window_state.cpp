/*
 * Moves window geometry between its JSON file and memory, and corrects it for the screens at hand.
 * Loading goes through a size-capped read and a parser that drops bad entries one by one; saving
 * renders the whole map and replaces the file. The clamping, fitting and reachability functions
 * work on values passed in and touch no disk. GeometryTracker follows the live window, and its
 * snapshot has the same type as a saved entry.
 */
#include "shell/window_state.hpp"

#include <algorithm>
#include <system_error>

#include "build_config.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace duzoza::shell {
namespace {

// The file holds a few hundred bytes; anything far larger is not ours.
constexpr std::uint64_t k_read_cap = 64 * 1024;
// Coordinates beyond this are nonsense from a damaged file, not a desktop.
constexpr long long k_coordinate_limit = 1'000'000;

// Gives nothing for a missing key, a non-integer such as 12.5 or null, or a value outside
// low..high. The final cast is lossless only because the callers' bounds fit in an int.
std::optional<int> read_int(const Json& object, const char* key, long long low, long long high)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    long long value = it->get<long long>();
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

bool read_bool(const Json& object, const char* key, bool fallback)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}

} // namespace

std::filesystem::path window_state_path()
{
    return config_dir() / build::identifier / std::string(window_state_file_name);
}

WindowStates parse_window_states(std::string_view text)
{
    WindowStates states;
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object())
        return states;
    for (const auto& [label, entry] : parsed->items()) {
        if (!entry.is_object())
            continue;
        // Any size from 1 up is accepted here; raising it to the minimum is left to clamp_geometry
        // and fit_to_work_area.
        auto width = read_int(entry, "width", 1, k_coordinate_limit);
        auto height = read_int(entry, "height", 1, k_coordinate_limit);
        if (!width || !height)
            continue;
        WindowGeometry geometry;
        geometry.width = *width;
        geometry.height = *height;
        geometry.x = read_int(entry, "x", -k_coordinate_limit, k_coordinate_limit);
        geometry.y = read_int(entry, "y", -k_coordinate_limit, k_coordinate_limit);
        // A position is only meaningful as a pair.
        if (!geometry.x || !geometry.y)
            geometry.x = geometry.y = std::nullopt;
        geometry.maximized = read_bool(entry, "maximized", false);
        geometry.visible = read_bool(entry, "visible", true);
        geometry.decorated = read_bool(entry, "decorated", true);
        geometry.fullscreen = read_bool(entry, "fullscreen", false);
        states[label] = geometry;
    }
    return states;
}

std::string render_window_states(const WindowStates& states)
{
    Json root = Json::object();
    for (const auto& [label, geometry] : states) {
        Json entry = Json::object();
        entry["width"] = geometry.width;
        entry["height"] = geometry.height;
        // An absent coordinate is written as null, which read_int turns back into an absent one,
        // so it survives a save and load.
        entry["x"] = geometry.x ? Json(*geometry.x) : Json(nullptr);
        entry["y"] = geometry.y ? Json(*geometry.y) : Json(nullptr);
        entry["maximized"] = geometry.maximized;
        entry["visible"] = geometry.visible;
        entry["decorated"] = geometry.decorated;
        entry["fullscreen"] = geometry.fullscreen;
        root[label] = std::move(entry);
    }
    return dump_pretty(root);
}

WindowStates load_window_states(const std::filesystem::path& path)
{
    auto text = read_capped(path, k_read_cap);
    if (!text)
        return {};
    return parse_window_states(*text);
}

Result<void> save_window_states(const std::filesystem::path& path, const WindowStates& states)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // An existing folder is not an error for create_directories, so this stops only on a real
    // failure, before any write is tried.
    if (error)
        return fail(AppError::io("could not create " + path.parent_path().string() + ": " + error.message()));
    return atomic_write(path, render_window_states(states));
}

WindowGeometry clamp_geometry(WindowGeometry geometry, SizeLimits limits)
{
    if (geometry.width < limits.min_width)
        geometry.width = limits.min_width;
    if (geometry.height < limits.min_height)
        geometry.height = limits.min_height;
    return geometry;
}

// With an area of 1024x740 at 0,0, a window of 1100x720 at x 200 becomes 1024x720 at x 0.
WindowGeometry fit_to_work_area(WindowGeometry geometry, const ScreenRect& area, SizeLimits limits)
{
    if (area.width <= 0 || area.height <= 0)
        return geometry;
    // The minimum is applied last, so it wins over the area: in an area 700 wide with a minimum of
    // 800 the window is 800 wide and overhangs.
    geometry.width = std::max(std::min(geometry.width, area.width), limits.min_width);
    geometry.height = std::max(std::min(geometry.height, area.height), limits.min_height);
    if (geometry.x && geometry.y) {
        // Uses the width settled above, so the size must be fitted first. The outer max keeps the
        // left edge at area.x when the window is wider than the area.
        geometry.x = std::max(std::min(*geometry.x, area.x + area.width - geometry.width), area.x);
        geometry.y = std::max(std::min(*geometry.y, area.y + area.height - geometry.height), area.y);
    }
    return geometry;
}

bool position_is_reachable(const WindowGeometry& geometry, const std::vector<ScreenRect>& monitors)
{
    if (!geometry.x || !geometry.y)
        return false;
    // The top strip of the window, where the title bar sits: at least this
    // much of it must overlap a monitor to be grabbed and moved.
    constexpr int k_grab_height = 40;
    constexpr int k_grab_width = 100;
    int left = *geometry.x;
    int top = *geometry.y;
    int right = left + geometry.width;
    int bottom = top + k_grab_height;
    for (const auto& monitor : monitors) {
        // Zero or negative when the two do not meet. On a monitor spanning 0 to 1920, a window
        // 1100 wide at x 1820 overlaps by 100 and passes; at x 1850 it overlaps by 70 and fails.
        int overlap_width = std::min(right, monitor.x + monitor.width) - std::max(left, monitor.x);
        int overlap_height = std::min(bottom, monitor.y + monitor.height) - std::max(top, monitor.y);
        // A window narrower than the grab width must fit its whole width on the monitor. In height
        // one shared pixel row is enough. Overlaps are judged per monitor and not added up.
        if (overlap_width >= std::min(k_grab_width, geometry.width) && overlap_height > 0)
            return true;
    }
    return false;
}

// The flags must already be set when an enlarged size arrives: a configure that comes before its
// on_state call is recorded as the normal size.
void GeometryTracker::on_configure(int width, int height, std::optional<int> x, std::optional<int> y)
{
    if (m_geometry.maximized || m_geometry.fullscreen)
        return;
    m_geometry.width = width;
    m_geometry.height = height;
    // Without a full pair the last known position stays, while the new size is still taken.
    if (x && y) {
        m_geometry.x = x;
        m_geometry.y = y;
    }
}

void GeometryTracker::on_state(bool maximized, bool fullscreen)
{
    m_geometry.maximized = maximized;
    m_geometry.fullscreen = fullscreen;
}

} // namespace duzoza::shell
