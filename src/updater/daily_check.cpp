#include "updater/daily_check.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "state/app_state.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace duzoza {

namespace updater {

namespace {

// a - b, held at the limits of a signed 64-bit integer instead of wrapping.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return result;
}

} // namespace

std::chrono::seconds backoff_delay(unsigned failures_before)
{
    switch (failures_before) {
    case 0: return std::chrono::seconds(3'600);
    case 1: return std::chrono::seconds(21'600);
    default: return auto_check_interval;
    }
}

SchedulerInputs read_scheduler_inputs(const AppState& state)
{
    SchedulerInputs inputs;
    {
        std::shared_lock lock(state.settings_mutex);
        if (const auto* loaded = std::get_if<SettingsLoaded>(&state.settings_state.value)) {
            inputs.auto_check = loaded->settings.update_auto_check;
            inputs.network_blocked = loaded->settings.paranoid_mode;
        } else if (state.settings_state.is_unreadable()) {
            inputs.network_blocked = true;
        }
    }
    {
        std::shared_lock lock(state.updater_mutex);
        inputs.last_checked_at = state.updater_state.last_checked_at;
    }
    return inputs;
}

void run_auto_check_loop(const AutoCheckHooks& hooks)
{
    unsigned failures = 0; // checks in a row that failed, at most 2
    std::chrono::seconds delay = auto_check_interval;
    // The first check comes a full day after start-up at the earliest.
    while (hooks.sleep(delay)) {
        std::shared_ptr<AppState> state = hooks.state();
        bool due = false;
        if (state) {
            SchedulerInputs inputs = read_scheduler_inputs(*state);
            std::int64_t now = hooks.now();
            bool recent = inputs.last_checked_at &&
                          saturating_difference(now, *inputs.last_checked_at) < auto_check_interval.count();
            due = inputs.auto_check && !inputs.network_blocked && !recent;
        }
        if (!due) {
            failures = 0;
            delay = auto_check_interval;
            continue;
        }
        auto backend = hooks.backend();
        auto outcome = run_check(*backend, *state, hooks.now);
        if (outcome) {
            failures = 0;
            delay = auto_check_interval;
            continue;
        }
        log_for("commands::updater").warn("updater: auto-check failed (non-fatal): {}", outcome.error().debug());
        delay = backoff_delay(failures);
        failures = std::min(failures + 1, 2u);
    }
}

void spawn_auto_check_scheduler(const AppHandle& app, std::shared_ptr<AppState> state)
{
    AutoCheckHooks hooks;
    hooks.sleep = [](std::chrono::seconds delay) {
        std::this_thread::sleep_for(delay);
        return true;
    };
    hooks.now = [] { return unix_seconds_now(); };
    hooks.state = [state = std::move(state)] { return state; };
    hooks.backend = [app]() -> std::unique_ptr<UpdaterBackend> { return std::make_unique<PluginBackend>(app); };
    std::thread([hooks = std::move(hooks)] { run_auto_check_loop(hooks); }).detach();
}

} // namespace updater

void start_auto_check(const AppHandle& app, std::shared_ptr<AppState> state)
{
    updater::spawn_auto_check_scheduler(app, std::move(state));
}

} // namespace duzoza
