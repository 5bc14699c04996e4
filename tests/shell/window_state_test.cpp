/*
 * Covers the life of a saved window geometry: where its file lives, how it is written and parsed,
 * how sizes and positions are corrected before a window opens, and how GeometryTracker follows the
 * window afterwards. Loading is forgiving, so a bad file gives no entries rather than an error,
 * and a failed save answers false. The tests that touch the disk create a TempHome first, because
 * window_state_path() resolves below it.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.hpp"

namespace duzoza::shell {
namespace {

TEST(WindowState, FileLivesInTheConfigFolderUnderTheIdentifier)
{
    test_support::TempHome home;
    EXPECT_EQ(window_state_path(), home.config_home() / "com.zavuvuzed.duzoza-agents-app" / ".window-state.json");
}

TEST(WindowState, AllSixFlagsSurviveARoundTrip)
{
    test_support::TempHome home;
    WindowStates states;
    // Each of the four flags is the opposite of its default, so one that was dropped on saving or
    // loading would come back changed and fail the comparison. The negative x has to survive too.
    states["main"] = WindowGeometry{1234, 777, -20, 45, true, false, false, true};
    auto path = window_state_path();
    ASSERT_TRUE(save_window_states(path, states)); // creates the folder
    EXPECT_EQ(load_window_states(path), states);

    // A position that is absent must come back absent, not as 0,0, which is a real place on a
    // screen.
    states["main"].x = std::nullopt;
    states["main"].y = std::nullopt;
    ASSERT_TRUE(save_window_states(path, states));
    EXPECT_EQ(load_window_states(path), states);
}

TEST(WindowState, DamagedOrMissingFilesGiveNoEntries)
{
    test_support::TempHome home;
    auto path = window_state_path();
    EXPECT_TRUE(load_window_states(path).empty());
    // Width and height must both be present, whole, positive and small enough for an int;
    // 99999999999 is not. With a repeated key neither entry is taken, although each would be valid
    // alone.
    const char* damaged[] = {
        "",
        "not json",
        "[]",
        R"({"main": 5})",
        R"({"main": {"width": "wide", "height": 500}})",
        R"({"main": {"width": 0, "height": 500}})",
        R"({"main": {"width": 900}})",
        R"({"main": {"width": 900, "height": 99999999999}})",
        R"({"main": {"width": 900.5, "height": 600}})",
        R"({"main": {"width": 900, "height": 600}, "main": {"width": 901, "height": 600}})",
    };
    for (const char* text : damaged) {
        test_support::write_file(path, text);
        EXPECT_TRUE(load_window_states(path).empty()) << text;
    }
}

TEST(WindowState, PartialEntriesKeepTheirDefaults)
{
    // Width and height are enough for an entry to count. A flag of the wrong type falls back to
    // its default, whereas a width of the wrong type costs the whole entry, as the damaged files
    // above show.
    auto states = parse_window_states(R"({"main": {"width": 900, "height": 600, "x": 10, "maximized": "yes"}})");
    ASSERT_TRUE(states.contains("main"));
    const auto& geometry = states["main"];
    EXPECT_EQ(geometry.width, 900);
    EXPECT_EQ(geometry.height, 600);
    EXPECT_FALSE(geometry.x); // half a position is no position
    EXPECT_FALSE(geometry.y);
    EXPECT_FALSE(geometry.maximized);
    EXPECT_TRUE(geometry.visible);
    EXPECT_TRUE(geometry.decorated);
    EXPECT_FALSE(geometry.fullscreen);
}

TEST(WindowState, MinimumSizeAlwaysHolds)
{
    SizeLimits limits{800, 500};
    struct Case {
        int width, height, want_width, want_height;
    };
    // Each dimension is raised on its own and never lowered: 1x2000 becomes 800x2000, and 3000x1
    // becomes 3000x500.
    const Case cases[] = {
        {799, 499, 800, 500}, {800, 500, 800, 500}, {801, 501, 801, 501}, {1, 2000, 800, 2000}, {3000, 1, 3000, 500},
    };
    for (const auto& c : cases) {
        WindowGeometry geometry;
        geometry.width = c.width;
        geometry.height = c.height;
        auto clamped = clamp_geometry(geometry, limits);
        EXPECT_EQ(clamped.width, c.want_width) << c.width;
        EXPECT_EQ(clamped.height, c.want_height) << c.height;
    }
}

TEST(WindowState, MaximisingNeverOverwritesTheNormalSize)
{
    GeometryTracker tracker(WindowGeometry{});
    tracker.on_configure(1000, 700, 30, 40);
    // The state has to be reported before the size that goes with it. That order is how the
    // tracker can tell that 1920x1080 is not a normal size to remember.
    tracker.on_state(true, false);
    tracker.on_configure(1920, 1080, 0, 0); // the maximised size
    auto snapshot = tracker.snapshot();
    EXPECT_TRUE(snapshot.maximized);
    EXPECT_EQ(snapshot.width, 1000);
    EXPECT_EQ(snapshot.height, 700);
    EXPECT_EQ(snapshot.x, 30);

    // Going straight from maximised to full screen, with no normal size in between, must still
    // leave 1000 from the first configure.
    tracker.on_state(false, true); // full screen, likewise
    tracker.on_configure(2560, 1440, 0, 0);
    EXPECT_EQ(tracker.snapshot().width, 1000);

    // With both flags clear the tracker follows size and position again, so 1010x710 at 31,41
    // replaces the remembered values.
    tracker.on_state(false, false);
    tracker.on_configure(1010, 710, 31, 41);
    EXPECT_EQ(tracker.snapshot(), (WindowGeometry{1010, 710, 31, 41, false, true, true, false}));
}

TEST(WindowState, SavedMaximisedStartKeepsTheNormalSizeUntilRestored)
{
    WindowGeometry saved{1000, 700, 5, 5, true, true, true, false};
    GeometryTracker tracker(saved);
    // No on_state call comes first: the maximised flag in the saved geometry alone must keep this
    // size from replacing 1000x700.
    tracker.on_configure(1920, 1080, 0, 0);
    EXPECT_EQ(tracker.snapshot(), saved);
}

TEST(WindowState, PositionIsUsedOnlyOnAnAttachedMonitor)
{
    std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        std::optional<int> x, y;
        bool reachable;
    };
    // The top edge must lie on a monitor, so y 1079 passes while 1080 and -40 fail. Enough of the
    // width must show as well: the second monitor ends at x 3200, so a window at 3100 shows 100
    // pixels and passes, while one at 3190 shows 10 and fails.
    const Case cases[] = {
        {100, 100, true},   {2000, 500, true},  {3100, 10, true}, // mostly on the second monitor
        {3190, 10, false},  {-1100, 10, false}, {100, 1079, true},
        {100, 1080, false}, {100, -40, false},  {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        WindowGeometry geometry;
        geometry.width = 1100;
        geometry.x = c.x;
        geometry.y = c.y;
        EXPECT_EQ(position_is_reachable(geometry, monitors), c.reachable)
            << c.x.value_or(-1) << "," << c.y.value_or(-1);
    }
    WindowGeometry anywhere{1100, 720, 0, 0};
    EXPECT_FALSE(position_is_reachable(anywhere, {}));
}

TEST(WindowState, OpensWithinTheWorkAreaOfItsMonitor)
{
    const SizeLimits limits{800, 500};
    // The flags stay at their defaults, so comparing whole geometries also shows that fitting
    // leaves them alone and gives no position to a window that had none.
    auto sized = [](int width, int height, std::optional<int> x = std::nullopt, std::optional<int> y = std::nullopt) {
        WindowGeometry geometry;
        geometry.width = width;
        geometry.height = height;
        geometry.x = x;
        geometry.y = y;
        return geometry;
    };
    struct Case {
        WindowGeometry geometry;
        ScreenRect area;
        WindowGeometry want;
    };
    // The size is settled first, then the position. For 1400x900 at 2000,100 the width drops to
    // 1280, which fills the monitor and forces x back to 1920, while y stays because 100 + 900 is
    // within 1024. For 1500,900 the furthest corner that fits is 1920 - 1100 = 820 and 1080 - 720
    // = 360. The minimum wins over the area, so 640x480 still gives 800x500.
    const Case cases[] = {
        // The default size on a small screen shrinks to the area, not below the minimum.
        {sized(1100, 720), {0, 0, 800, 600}, sized(800, 600)},
        {sized(1100, 720), {0, 27, 1024, 741}, sized(1024, 720)},
        {sized(1100, 720), {0, 0, 640, 480}, sized(800, 500)},
        // A size that fits is kept; a larger area never grows it.
        {sized(1100, 720), {0, 0, 1920, 1080}, sized(1100, 720)},
        // A saved position moves back so the whole window is inside.
        {sized(1100, 720, 1500, 900), {0, 0, 1920, 1080}, sized(1100, 720, 820, 360)},
        {sized(1400, 900, 2000, 100), {1920, 0, 1280, 1024}, sized(1280, 900, 1920, 100)},
        {sized(1100, 720, -30, -20), {0, 0, 1920, 1080}, sized(1100, 720, 0, 0)},
        // No usable area: unchanged.
        {sized(1100, 720, 5, 5), {0, 0, 0, 0}, sized(1100, 720, 5, 5)},
    };
    for (const auto& c : cases) {
        auto fitted = fit_to_work_area(c.geometry, c.area, limits);
        EXPECT_EQ(fitted, c.want) << c.geometry.width << "x" << c.geometry.height << " in " << c.area.width << "x"
                                  << c.area.height;
    }
}

TEST(WindowState, UnwritableFolderFailsTheSaveWithoutThrowing)
{
    test_support::TempHome home;
    // The folder's place is taken by a file, which stops even root.
    test_support::write_file(home.config_home() / "com.zavuvuzed.duzoza-agents-app", "not a folder");
    WindowStates states{{"main", WindowGeometry{}}};
    EXPECT_FALSE(save_window_states(window_state_path(), states));
    EXPECT_TRUE(load_window_states(window_state_path()).empty());
}

} // namespace
} // namespace duzoza::shell
