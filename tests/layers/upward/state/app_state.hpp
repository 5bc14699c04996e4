// Allowed: state may include util.
#pragma once

#include "util/clock.hpp"
