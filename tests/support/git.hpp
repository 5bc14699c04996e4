// The real git, run for the set-up of tests that need repositories on disk.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "process/process.hpp"

namespace duzoza::test_support {

// Runs the real git for test set-up, with a fixed identity; throws on
// failure so set-up errors are never mistaken for results.
inline std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process::RunOptions options;
    options.working_dir = folder;
    options.environment = {
        {"GIT_AUTHOR_NAME", "Test"},    {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
        {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.invalid"},
        {"GIT_CONFIG_NOSYSTEM", "1"},   {"GIT_TERMINAL_PROMPT", "0"},
    };
    auto result = process::run(argv, options);
    if (!result)
        throw std::runtime_error("git could not start: " + result.error().message);
    if (!result->success())
        throw std::runtime_error("git failed: " + result->standard_error);
    return result->standard_output;
}

} // namespace duzoza::test_support
