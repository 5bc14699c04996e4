// The daily auto-check loop with a fake clock and a scripted backend: which
// passes check, the delays between them, and what is logged.
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "state/app_state.hpp"
#include "support/temp_home.hpp"
#include "updater/daily_check.hpp"
#include "util/log.hpp"

using duzoza::AppError;
using duzoza::AppState;
using duzoza::CachedUpdate;
using duzoza::Settings;
using duzoza::SettingsLoadState;
namespace updater = duzoza::updater;

namespace {

// Keeps the bare message text, without the logger's pattern, time or level. The base class holds
// its mutex around sink_it_.
class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // The payload is only a view into the message, so its characters are copied.
        lines.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override { }
};

// Attaches a capturing sink to the updater's logger for one test.
class LogCapture {
public:
    LogCapture() : m_logger(duzoza::log_for("commands::updater")), m_sink(std::make_shared<CapturingSink>())
    {
        // The logger is held by reference and the change of level outlasts this object unless
        // undone, so the old level is kept first. Trace level lets every message through to the
        // sink.
        m_saved_level = m_logger.level();
        m_logger.set_level(spdlog::level::trace);
        m_logger.sinks().push_back(m_sink);
    }
    ~LogCapture()
    {
        // Takes out only the sink this object added; the others stay attached. Without this, later
        // tests would go on writing into it.
        auto& sinks = m_logger.sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
        m_logger.set_level(m_saved_level);
    }
    const std::vector<std::string>& lines() const
    {
        return m_sink->lines;
    }

private:
    spdlog::logger& m_logger;
    std::shared_ptr<CapturingSink> m_sink;
    spdlog::level::level_enum m_saved_level;
};

// Each pass: what the backend's check answers (true: up to date, false: a
// network failure).
struct Script {
    std::vector<bool> answers;
    // Doubles as the index of the next answer.
    std::size_t checks = 0;
};

// Holds the script by reference because the loop's backend hook builds a new backend on each call;
// the count and the position in the answers have to outlive each of them.
class ScriptedBackend : public updater::UpdaterBackend {
public:
    explicit ScriptedBackend(Script& script) : m_script(script) { }
    duzoza::Result<std::optional<CachedUpdate>> check() override
    {
        // Past the end of the script each check succeeds, so an unplanned check shows in the count
        // and not as a failure.
        bool ok = m_script.checks < m_script.answers.size() ? m_script.answers[m_script.checks] : true;
        ++m_script.checks;
        if (!ok)
            return std::unexpected(AppError::network("update check", "Couldn't connect to server"));
        // Success with an empty optional means there is no newer version.
        return std::optional<CachedUpdate>();
    }
    duzoza::Result<void> download_and_install(const std::string&) override
    {
        return {};
    }

private:
    Script& m_script;
};

// delays has one entry more than there were wake-ups, since the last sleep is recorded before it
// ends the loop.
struct Run {
    std::vector<long> delays; // every sleep, in seconds
    std::size_t checks = 0;
};

// Runs the loop for `passes` wake-ups on a fake clock starting at `start`.
// `before_pass(n, state)` may change the state before wake-up n (0-based).
Run run_loop(const std::shared_ptr<AppState>& state, std::vector<bool> answers, std::size_t passes,
             std::function<void(std::size_t, AppState&)> before_pass = {}, std::int64_t start = 1'000'000)
{
    Run run;
    Script script{std::move(answers)};
    std::int64_t now = start;
    updater::AutoCheckContext hooks;
    hooks.sleep = [&](std::chrono::seconds delay) {
        run.delays.push_back(static_cast<long>(delay.count()));
        // Time moves only here and by exactly the requested delay, so the tests can work out each
        // wake-up's clock value.
        now += delay.count();
        // Returning false ends the loop. With passes = 2, the third sleep is recorded and then
        // refused.
        if (run.delays.size() > passes)
            return false;
        // Runs after the sleep and before the loop goes on with the pass, so the change counts for
        // this very wake-up.
        if (before_pass)
            before_pass(run.delays.size() - 1, *state);
        return true;
    };
    hooks.now = [&] { return now; };
    hooks.state = [&] { return state; };
    hooks.backend = [&]() -> std::unique_ptr<updater::UpdaterBackend> {
        return std::make_unique<ScriptedBackend>(script);
    };
    updater::run_auto_check_loop(hooks);
    run.checks = script.checks;
    return run;
}

std::shared_ptr<AppState> state_with(SettingsLoadState settings)
{
    return AppState::create(duzoza::test_support::make_temp_dir("updater-auto"), std::move(settings));
}

// Apart from these two switches the settings keep their defaults.
SettingsLoadState auto_check_on(bool paranoid = false)
{
    Settings settings;
    settings.update_auto_check = true;
    settings.paranoid_mode = paranoid;
    return SettingsLoadState::loaded(settings);
}

constexpr long hour = 3'600;
constexpr long day = 86'400;

TEST(UpdateAutoCheck, FirstCheckADayAfterStartThenDaily)
{
    auto state = state_with(auto_check_on());
    auto run = run_loop(state, {true, true}, 2);
    EXPECT_EQ(run.delays, (std::vector<long>{day, day, day}));
    // Two sleeps of 86,400 seconds from 1,000,000 put the second check at 1,172,800.
    EXPECT_EQ(run.checks, 2u);
    // The check stored its time on the task's clock.
    EXPECT_EQ(state->updater_snapshot().last_checked_at, 1'000'000 + 2 * day);
}

TEST(UpdateAutoCheck, FailuresBackOffOneHourSixHoursThenDailyAndSuccessResets)
{
    LogCapture log;
    auto state = state_with(auto_check_on());
    auto run = run_loop(state, {false, false, false, false, true, false}, 6);
    // After the first day, the four failures wait 1 hour, 6 hours, a day and a day. The success
    // waits a day, and the failure after it starts again at 1 hour.
    EXPECT_EQ(run.delays, (std::vector<long>{day, hour, 6 * hour, day, day, day, hour}));
    EXPECT_EQ(run.checks, 6u);
    // Five of the six answers are failures; the success logs nothing.
    ASSERT_EQ(log.lines().size(), 5u);
    EXPECT_EQ(log.lines()[0], "updater: auto-check failed (non-fatal): " +
                                  AppError::network("update check", "Couldn't connect to server").debug());
}

TEST(UpdateAutoCheck, RecentManualCheckSkipsOnePassAndTheNextOneChecks)
{
    auto state = state_with(auto_check_on());
    // A manual check an hour before the first wake-up.
    auto run = run_loop(state, {true}, 2, [](std::size_t pass, AppState& s) {
        // The first wake-up is at 1,086,400 and the manual check at 1,082,800, only 3,600 seconds
        // earlier, so that pass skips. The second wake-up comes 90,000 seconds after the manual
        // check, more than a day, and checks.
        if (pass == 0)
            s.record_update_check(1'000'000 + day - hour, std::nullopt);
    });
    EXPECT_EQ(run.checks, 1u);
    EXPECT_EQ(run.delays, (std::vector<long>{day, day, day}));
}

TEST(UpdateAutoCheck, SkippedPassResetsTheBackOff)
{
    auto state = state_with(auto_check_on());
    // Fail, then a pass with automatic checks off, then fail again: the
    // second failure waits one hour again.
    auto run = run_loop(state, {false, false}, 3, [](std::size_t pass, AppState& s) {
        Settings settings;
        // Off for the middle pass only; passes 0 and 2 check and fail.
        settings.update_auto_check = pass != 1;
        ASSERT_TRUE(duzoza::save_settings(s, settings));
    });
    EXPECT_EQ(run.checks, 2u);
    // Had the skipped pass kept the failure count, the last delay would be 6 hours.
    EXPECT_EQ(run.delays, (std::vector<long>{day, hour, day, hour}));
}

TEST(UpdateAutoCheck, OffMissingOrBlockedNeverChecksNorLogs)
{
    LogCapture log;
    // Default settings leave the automatic check off.
    Settings off;
    const SettingsLoadState cases[] = {
        SettingsLoadState::missing(),
        SettingsLoadState::loaded(off),
        auto_check_on(/*paranoid=*/true),
        SettingsLoadState::unreadable("parse x"),
    };
    for (const auto& settings : cases) {
        auto state = state_with(settings);
        auto run = run_loop(state, {}, 3);
        EXPECT_EQ(run.checks, 0u);
        EXPECT_EQ(run.delays, (std::vector<long>{day, day, day, day}));
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(UpdateAutoCheck, GateClosingAfterTheInputsWereReadCountsAsFailure)
{
    LogCapture log;
    auto state = state_with(auto_check_on());
    Script script;
    std::int64_t now = 1'000'000;
    std::vector<long> delays;
    updater::AutoCheckContext hooks;
    hooks.sleep = [&](std::chrono::seconds delay) {
        delays.push_back(static_cast<long>(delay.count()));
        // Allows a single wake-up; the second sleep is recorded and ends the loop.
        return delays.size() <= 1;
    };
    hooks.now = [&] { return now; };
    hooks.state = [&] { return state; };
    // Paranoid mode is switched on while the backend is being built.
    hooks.backend = [&]() -> std::unique_ptr<updater::UpdaterBackend> {
        // The loop asks for a backend only after it has found the check switched on and due, so
        // this save lands between that decision and the check itself.
        Settings settings;
        settings.update_auto_check = true;
        settings.paranoid_mode = true;
        EXPECT_TRUE(duzoza::save_settings(*state, settings));
        return std::make_unique<ScriptedBackend>(script);
    };
    updater::run_auto_check_loop(hooks);
    // A working backend was handed over, so a count of zero shows that the refusal came before its
    // check was called.
    EXPECT_EQ(script.checks, 0u);
    // The second delay is the one-hour back-off of a failure, not the full day of a skipped pass.
    EXPECT_EQ(delays, (std::vector<long>{day, hour}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("ParanoidModeBlocked"), std::string::npos) << log.lines()[0];
}

TEST(UpdateAutoCheck, ClockFarBeforeTheLastCheckDoesNotOverflow)
{
    auto state = state_with(auto_check_on());
    state->record_update_check(std::numeric_limits<std::int64_t>::max(), std::nullopt);
    // now - last saturates at the minimum: "recent", so no check.
    auto run = run_loop(state, {}, 1, {}, std::numeric_limits<std::int64_t>::min() / 2);
    EXPECT_EQ(run.checks, 0u);
    state->record_update_check(std::numeric_limits<std::int64_t>::min(), std::nullopt);
    // now - last saturates at the maximum: old enough, so a check.
    auto later = run_loop(state, {true}, 1, {}, std::numeric_limits<std::int64_t>::max() / 2);
    EXPECT_EQ(later.checks, 1u);
}

} // namespace
