/*
 * Checks how AppState starts up and how its network gate follows the settings. Building finds or
 * creates the data folder and records whether the settings file was missing, loaded or unreadable;
 * require_network then decides from that record. Saving or resetting through the settings commands
 * replaces the record, so the gate can open or close while the program runs. An unreadable file
 * keeps the gate closed, while a missing one does not.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "settings/commands.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"

namespace duzoza {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

constexpr const char* identifier = "com.zavuvuzed.duzoza-agents-app";

TEST(AppStateBuild, CreatesTheDataFolderAndStartsMissing)
{
    test_support::TempHome home;
    auto state = AppState::build();
    ASSERT_TRUE(state.has_value()) << state.error().display();
    EXPECT_EQ((*state)->data_dir, home.data_home() / identifier);
    EXPECT_TRUE(fs::is_directory((*state)->data_dir));
    // Missing is a state of its own, apart from unreadable: a first start must not block the
    // network.
    EXPECT_TRUE((*state)->settings_snapshot().is_missing());
    EXPECT_EQ((*state)->updater_snapshot(), UpdaterState{});
    EXPECT_EQ((*state)->lock_corpus_cache().corpus(), nullptr);
    // Building reads; it writes no settings file.
    EXPECT_FALSE(fs::exists((*state)->data_dir / "settings.json"));
}

TEST(AppStateBuild, ReadsExistingSettings)
{
    test_support::TempHome home;
    write_file(home.data_home() / identifier / "settings.json", R"({"paranoidMode":true})");
    auto state = AppState::build();
    ASSERT_TRUE(state.has_value());
    ASSERT_TRUE((*state)->settings_snapshot().is_loaded());
    EXPECT_TRUE((*state)->effective_settings()->paranoid_mode);
}

TEST(AppStateBuild, DataFolderThatIsAFileStillStarts)
{
    test_support::TempHome home;
    // The file takes the place of the data folder itself, so the settings path runs through
    // something that is no folder. That counts as unreadable rather than missing, and the start
    // goes on with the gate closed.
    write_file(home.data_home() / identifier, "not a folder");
    ::testing::internal::CaptureStdout();
    auto state = AppState::build();
    // Taken before the first ASSERT: an early return with the capture still open would swallow
    // what gtest prints later.
    auto output = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE((*state)->settings_snapshot().is_unreadable());
    EXPECT_NE(output.find("duzoza_agents_lib::state"), std::string::npos) << output;
    EXPECT_NE(
        output.find("settings: load failed at startup; require_network will deny outbound calls until user resets"),
        std::string::npos)
        << output;
}

TEST(AppStateBuild, UncreatableDataFolderFails)
{
    test_support::TempHome home;
    // The data home is placed below this regular file, so no folder can be created there, whatever
    // rights the user has. Unlike in the test above, the parent is what blocks, and the build
    // fails.
    write_file(home.root() / "blocker", "x");
    ::setenv("XDG_DATA_HOME", (home.root() / "blocker" / "data").c_str(), 1);
    auto state = AppState::build();
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().kind(), AppError::Kind::Io);
    // Only the start is compared, because what follows the last colon is the reason for the
    // failure.
    EXPECT_TRUE(state.error().message().starts_with("could not create app data dir " +
                                                    (home.root() / "blocker" / "data" / identifier).string() + ": "))
        << state.error().message();
}

TEST(NetworkGate, DecidesFromTheLoadState)
{
    Settings on;
    on.paranoid_mode = true;
    struct Case {
        const char* name;
        SettingsLoadState load;
        bool allowed;
    };
    // A missing file means nothing was ever chosen, so calls go out. An unreadable one might have
    // held the paranoid flag, so it is treated as if it did.
    const Case cases[] = {
        {"missing", SettingsLoadState::missing(), true},
        {"loaded, paranoid off", SettingsLoadState::loaded(Settings{}), true},
        {"loaded, paranoid on", SettingsLoadState::loaded(on), false},
        {"unreadable", SettingsLoadState::unreadable("parse x"), false},
    };
    for (const auto& c : cases) {
        auto state = AppState::create("/nonexistent", c.load);
        for (const char* feature : {"github_signin", "update_check", "corpus_refresh"}) {
            auto gate = state->require_network(feature);
            EXPECT_EQ(gate.has_value(), c.allowed) << c.name;
            if (!gate) {
                // The unreadable case gives the very same error as paranoid mode, so a caller
                // cannot tell the two apart by it.
                EXPECT_EQ(gate.error(), AppError::paranoid_mode_blocked(feature)) << c.name;
                EXPECT_EQ(gate.error().display(),
                          "paranoid mode is enabled; outbound feature " + std::string(feature) + " is blocked");
            }
        }
    }
}

// An unreadable file closes the gate until a save succeeds; afterwards the
// saved paranoid flag alone decides, without a restart.
TEST(NetworkGate, LiftedAndClosedBySaves)
{
    auto folder = test_support::make_temp_dir("duzoza-gate");
    write_file(folder / "settings.json", "{ broken");
    auto state = AppState::create(folder, load_at_startup(folder));
    EXPECT_FALSE(state->require_network("catalog_pull").has_value());

    // Default settings have paranoid mode off, so this one successful save is enough to replace
    // the unreadable state and open the gate.
    ASSERT_TRUE(settings_set(*state, Settings{}).has_value());
    EXPECT_TRUE(state->require_network("catalog_pull").has_value());

    Settings on;
    on.paranoid_mode = true;
    ASSERT_TRUE(settings_set(*state, on).has_value());
    auto blocked = state->require_network("github_star");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().feature(), "github_star");

    // The reset drops the paranoid flag saved just above, which opens the gate again.
    ASSERT_TRUE(settings_reset(*state).has_value());
    EXPECT_TRUE(state->require_network("github_star").has_value());
    fs::remove_all(folder);
}

TEST(NetworkGate, FailedSaveKeepsTheGateClosed)
{
    auto folder = test_support::make_temp_dir("duzoza-gate");
    write_file(folder / "plain", "x");
    // A plain file stands in for the data folder, so the reset has nowhere to write. If the state
    // in memory changed before the write had succeeded, the gate would open with nothing stored.
    auto state = AppState::create(folder / "plain", SettingsLoadState::unreadable("read x"));
    EXPECT_FALSE(settings_reset(*state).has_value());
    EXPECT_FALSE(state->require_network("update_check").has_value());
    fs::remove_all(folder);
}

} // namespace
} // namespace duzoza
