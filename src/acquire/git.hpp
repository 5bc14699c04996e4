// The git side of the catalog: one runner for the git executable and the
// availability probe. Git runs without a shell, with empty standard input,
// with terminal prompts and credential helpers off so that a remote asking
// for credentials fails instead of waiting for an answer nobody can give.
// A git that talks to a remote gives up when the transfer crawls and is
// ended when it runs past its deadline, so a remote that accepts the
// connection and then stalls cannot keep a command waiting for good.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/catalog_constants.hpp"
#include "error/app_error.hpp"

namespace duzoza::acquire {

// Whether a git command talks to a remote, and how long it may then take.
enum class GitReach {
    // Reads and writes only the checkout (status, log, rev-parse): no limit.
    // Git is kept from reaching a remote on its own: in a partial clone
    // (`--filter=blob:none`) any command that needs an object the clone
    // lacks would otherwise fetch it from the remote, without the limits
    // below and past the network gate. Such a command fails instead.
    Local,
    // Fetch and pull, and every other step of a command that fetches.
    Network,
    // A whole clone.
    Clone,
};

// Git's standard output (bytes that are not UTF-8 replaced, untrimmed) of a
// run that exited with status 0. Errors: Io "spawn git: {}" when git cannot
// be started, Io "git {} failed: {}" (the argument list, then the trimmed
// standard error) when git failed by itself, and, for a command that reaches
// a remote and passes its deadline, Network {the remote's address, "git {}
// did not finish within {} seconds: the remote stopped answering"}. Every
// error text has the user information of any address in it removed. A
// command that reaches a remote runs under `limits`; a local one has none.
Result<std::string> run_git(const std::optional<std::filesystem::path>& working_dir,
                            const std::vector<std::string>& arguments, GitReach reach = GitReach::Local,
                            const GitLimits& limits = {});

// The git commands of one command that reaches a remote: each gets the
// transfer limit, and all of them together the one deadline of `reach`,
// counted from the first step. Even the steps that only read the checkout
// go through here: in a partial clone they fetch the objects they lack, and
// a remote that stalls then must not keep the command waiting. A step that
// starts after the deadline has passed fails at once, as one that runs past
// it does (Network, as run_git says).
class GitSteps {
public:
    explicit GitSteps(GitReach reach = GitReach::Network, const GitLimits& limits = {});
    Result<std::string> run(const std::vector<std::string>& arguments);

private:
    GitReach m_reach;
    GitLimits m_limits;
    std::chrono::milliseconds m_deadline;
    std::chrono::steady_clock::time_point m_started;
};

// Whether "git --version" runs and succeeds.
bool git_available();

// The text with the user information ("user:token@") of every
// scheme://user@host address removed, so that a token in a remote address
// never reaches a record, an error or a log.
std::string redact_url_credentials(std::string_view text);

// ["a", "b"] with quotes, backslashes and control characters escaped.
std::string quoted_argument_list(const std::vector<std::string>& arguments);

} // namespace duzoza::acquire
