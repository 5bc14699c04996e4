/*
 * Decides when an unattended update check is due and runs it on a background thread. Each wake-up
 * takes a fresh reading of settings and last check time, so a changed setting counts from the next
 * wake-up without a restart. A due check goes through run_check, which applies the network gate
 * again and records its time only on success. The loop's own state is just the failure count and
 * the next delay.
 */
#include "updater/daily_check.hpp"

#include <algorithm>
#include <limits>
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
    // On overflow the sign of b alone gives the direction: subtracting a negative b can only run
    // past the maximum.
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
    // One copy of the settings, so that the switch and the gate are read
    // from the same state.
    const SettingsLoadState settings = state.settings_snapshot();
    // Settings in any other state than loaded leave auto_check false, so no check runs.
    if (const auto* loaded = std::get_if<SettingsLoaded>(&settings.value))
        inputs.auto_check = loaded->settings.update_auto_check;
    inputs.network_blocked = !network_allowed(settings);
    inputs.last_checked_at = state.updater_snapshot().last_checked_at;
    return inputs;
}

void run_auto_check_loop(const AutoCheckContext& context)
{
    unsigned failures = 0; // checks in a row that failed, at most 2
    std::chrono::seconds delay = auto_check_interval;
    // The first check comes a full day after start-up at the earliest.
    while (context.sleep(delay)) {
        std::shared_ptr<AppState> state = context.state();
        bool due = false;
        if (state) {
            SchedulerInputs inputs = read_scheduler_inputs(*state);
            std::int64_t now = context.now();
            // With a last check at 1000, a wake-up at 87399 is still recent and one at 87400 is
            // due. A clock set back gives a negative difference, which also counts as recent.
            bool recent = inputs.last_checked_at &&
                          saturating_difference(now, *inputs.last_checked_at) < auto_check_interval.count();
            due = inputs.auto_check && !inputs.network_blocked && !recent;
        }
        if (!due) {
            failures = 0;
            delay = auto_check_interval;
            continue;
        }
        auto backend = context.backend();
        // Reached only with a non-null state, since due stays false without one.
        auto outcome = run_check(*backend, *state, {.now = context.now});
        if (outcome) {
            failures = 0;
            delay = auto_check_interval;
            continue;
        }
        log_for("commands::updater").warn("updater: auto-check failed (non-fatal): {}", outcome.error().debug());
        // The delay uses the count before this failure: 0 gives one hour, 1 gives six, 2 a day.
        delay = backoff_delay(failures);
        failures = std::min(failures + 1, 2u);
    }
}

void spawn_auto_check_scheduler(const AppHandle& app, std::shared_ptr<AppState> state)
{
    AutoCheckContext context;
    context.sleep = [](std::chrono::seconds delay) {
        std::this_thread::sleep_for(delay);
        return true;
    };
    context.now = [] { return unix_seconds_now(); };
    context.state = [state = std::move(state)] { return state; };
    context.backend = [app]() -> std::unique_ptr<UpdaterBackend> { return std::make_unique<PluginBackend>(app); };
    // The thread owns the context because the loop only borrows it by reference.
    std::thread([context = std::move(context)] { run_auto_check_loop(context); }).detach();
}

} // namespace updater

void start_auto_check(const AppHandle& app, std::shared_ptr<AppState> state)
{
    updater::spawn_auto_check_scheduler(app, std::move(state));
}

} // namespace duzoza
