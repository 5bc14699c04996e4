// Bodies of the settings commands; the dispatcher reads the arguments. They
// sit above AppState (cmake/layers.cmake: `settings/commands`).
#pragma once

#include "error/app_error.hpp"
#include "settings/settings.hpp"
#include "util/json.hpp"

namespace duzoza {

class AppState;

// The settings in force, or Internal "settings file is unreadable: {}".
Result<Json> settings_get(AppState& state);
// Saves the given settings (clamped) and answers what was saved.
Result<Json> settings_set(AppState& state, Settings settings);
// Saves the defaults and answers them.
Result<Json> settings_reset(AppState& state);

} // namespace duzoza
