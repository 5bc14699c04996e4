// The git side of the catalog: one runner for the git executable and the
// availability probe. Git runs without a shell, with empty standard input,
// with terminal prompts and credential helpers off so that a remote asking
// for credentials fails instead of waiting for an answer nobody can give,
// and with no time limit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza::corpus {

// Git's standard output (bytes that are not UTF-8 replaced, untrimmed) of a
// run that exited with status 0. Errors: Io "spawn git: {}" when git cannot
// be started, Io "git {} failed: {}" (the argument list, then the trimmed
// standard error) otherwise. Every error text has the user information of
// any address in it removed.
Result<std::string> run_git(const std::optional<std::filesystem::path>& working_dir,
                            const std::vector<std::string>& arguments);

// Whether "git --version" runs and succeeds.
bool git_available();

// The text with the user information ("user:token@") of every
// scheme://user@host address removed, so that a token in a remote address
// never reaches a record, an error or a log.
std::string redact_url_credentials(std::string_view text);

// ["a", "b"] with quotes, backslashes and control characters escaped.
std::string quoted_argument_list(const std::vector<std::string>& arguments);

} // namespace duzoza::corpus
