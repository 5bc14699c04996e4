#pragma once

#include "dispatch/dispatcher.hpp"
