// The settings record reaching up to the commands beside it, in its own
// folder: the layering check must refuse this include.
#pragma once

#include "settings/commands.hpp"
