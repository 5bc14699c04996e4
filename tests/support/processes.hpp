// Looking for processes by their command line, to tell whether a child the
// program started is still running after the program gave up on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace duzoza::test_support {

// The processes other than this one whose command line holds `text`. A
// process that has ended but is not yet reaped has none, so it is not found.
std::vector<pid_t> processes_mentioning(std::string_view text);

// Whether every process mentioning `text` is gone within `patience`: a killed
// process may take a moment to end, and its parent a moment to reap it.
bool none_left_mentioning(std::string_view text, std::chrono::milliseconds patience = std::chrono::seconds(20));

} // namespace duzoza::test_support
