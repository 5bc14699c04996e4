// Allowed: the settings commands sit above state.
#pragma once

#include "settings/settings.hpp"
#include "state/app_state.hpp"
