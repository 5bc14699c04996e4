// The window-state file: the size, position and states of each window,
// kept in ".window-state.json" in the configuration folder joined with the
// identifier. GTK-free so reading, writing and clamping can be tested.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza::shell {

// All six kept flags: size, position, maximised, visible, decorated,
// full-screen. Size and position are the window's normal (unmaximised)
// geometry in logical pixels.
struct WindowGeometry {
    int width = 1100;
    int height = 720;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowGeometry&) const = default;
};

// Window label ("main") → its geometry.
using WindowStates = std::map<std::string, WindowGeometry>;

struct SizeLimits {
    int min_width = 800;
    int min_height = 500;
};

inline constexpr std::string_view window_state_file_name = ".window-state.json";

// config_dir() / identifier / ".window-state.json".
std::filesystem::path window_state_path();

// Entries that are not objects with a usable width and height are skipped;
// a file that is not JSON gives no entries. Nothing here throws.
WindowStates parse_window_states(std::string_view text);
std::string render_window_states(const WindowStates& states);

// A missing or unreadable file gives no entries: the configured window
// settings then apply.
WindowStates load_window_states(const std::filesystem::path& path);

// Creates the folder when needed and replaces the file atomically.
Result<void> save_window_states(const std::filesystem::path& path, const WindowStates& states);

// The minimum size always holds, whatever the file says.
WindowGeometry clamp_geometry(WindowGeometry geometry, SizeLimits limits);

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A saved position is used only when the window's title area would land on
// one of the monitors now attached; a window restored onto a monitor that
// is gone could never be reached again.
bool position_is_reachable(const WindowGeometry& geometry, const std::vector<ScreenRect>& monitors);

// A window never opens larger than the work area of the monitor it opens on
// (a default or saved size from a larger screen would put its edges, and
// the dialogs centred in it, out of reach), and never smaller than the
// minimum size; a position that would push it past the area's right or
// bottom edge moves back inside. Only shrinks: a size that fits is kept.
WindowGeometry fit_to_work_area(WindowGeometry geometry, const ScreenRect& area, SizeLimits limits);

// Follows a window's configure and state changes and keeps the last normal
// geometry, so a save while maximised or full-screen records the flags but
// never overwrites the size the window returns to.
class GeometryTracker {
public:
    explicit GeometryTracker(WindowGeometry initial) : m_geometry(initial) { }

    void on_configure(int width, int height, std::optional<int> x, std::optional<int> y);
    void on_state(bool maximized, bool fullscreen);
    void on_visible(bool visible)
    {
        m_geometry.visible = visible;
    }
    void on_decorated(bool decorated)
    {
        m_geometry.decorated = decorated;
    }

    const WindowGeometry& snapshot() const
    {
        return m_geometry;
    }

private:
    WindowGeometry m_geometry;
};

} // namespace duzoza::shell
