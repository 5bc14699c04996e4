// A low layer reaching up: the layering check must refuse this include.
#pragma once

#include "error/app_error.hpp"
#include "state/app_state.hpp"
