// The daily automatic update check: a background thread that, while the
// user has asked for automatic checks and network use is allowed, runs the
// same check as update_check_now about once a day, backing off after
// failures (1 h, 6 h, then every 24 h). Its result lands in the update
// memory, where update_install finds it; nothing is sent to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "updater/commands.hpp"

namespace duzoza {

class AppState;

namespace updater {

inline constexpr std::chrono::seconds auto_check_interval{86'400};

// Delay after a failed check, by the number of failures in a row before it.
std::chrono::seconds backoff_delay(unsigned failures_before);

struct SchedulerInputs {
    bool auto_check = false; // Loaded with updateAutoCheck true
    bool network_blocked = false; // Unreadable, or Loaded with paranoidMode
    std::optional<std::int64_t> last_checked_at;
};

// Reads the settings, then the update memory, one lock after the other.
SchedulerInputs read_scheduler_inputs(const AppState& state);

// What the loop reaches outside itself, as one context: the real one
// sleeps, reads the clock and builds a PluginBackend; tests script all four.
struct AutoCheckContext {
    // Sleeps for the delay; false ends the loop (tests only: the real one
    // never ends).
    std::function<bool(std::chrono::seconds)> sleep;
    // Unix seconds, UTC.
    std::function<std::int64_t()> now;
    std::function<std::shared_ptr<AppState>()> state;
    std::function<std::unique_ptr<UpdaterBackend>()> backend;
};

// The task's loop: sleep, read the inputs, skip or check, set the next delay.
void run_auto_check_loop(const AutoCheckContext& context);

// Starts the loop on a detached thread holding a copy of the handle and the
// state; it ends with the process.
void spawn_auto_check_scheduler(const AppHandle& app, std::shared_ptr<AppState> state);

} // namespace updater
} // namespace duzoza
