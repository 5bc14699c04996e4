#include "acquire/git.hpp"

#include <cstdio>

#include "process/process.hpp"
#include "util/text.hpp"

namespace duzoza::acquire {

namespace {

// Ends the authority part of an address in free text.
bool ends_authority(char c)
{
    return c == '/' || c == '?' || c == '#' || c == '\'' || c == '"' || c == '`' || c == '<' || c == '>' || c == ' ' ||
           c == '\t' || c == '\r' || c == '\n' || c == ')' || c == ']' || c == ',';
}

bool is_scheme_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

} // namespace

std::string redact_url_credentials(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t mark = text.find("://", at);
        if (mark == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        // Only a real scheme before "://" makes an address.
        bool has_scheme = mark > 0 && is_scheme_char(text[mark - 1]);
        std::size_t authority = mark + 3;
        out.append(text.substr(at, authority - at));
        std::size_t end = authority;
        while (end < text.size() && !ends_authority(text[end]))
            ++end;
        std::string_view host_part = text.substr(authority, end - authority);
        std::size_t last_at = host_part.rfind('@');
        if (has_scheme && last_at != std::string_view::npos)
            out.append(host_part.substr(last_at + 1));
        else
            out.append(host_part);
        at = end;
    }
    return out;
}

std::string quoted_argument_list(const std::vector<std::string>& arguments)
{
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += debug_quoted(arguments[i]);
    }
    out += "]";
    return out;
}

namespace {

std::string whole_seconds(std::chrono::milliseconds span)
{
    const auto seconds = (span.count() + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The address git would fetch from, for the error of a command that ran out
// of time: given in the arguments (a clone), else the checkout's default
// remote as git expands it, without contacting it.
std::string remote_address(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument.find("://") != std::string::npos)
            return argument;
    }
    if (arguments.size() >= 2 && arguments[0] == "-C") {
        auto address = run_git(std::nullopt, {"-C", arguments[1], "ls-remote", "--get-url"});
        if (address)
            return std::string(trim_white_space(*address));
    }
    return {};
}

// Turns off every transport for a command that must stay local. A partial
// clone fetches a missing object through its remote's transport, so with
// none allowed the command fails where it would have gone online. Each
// transport is named, as the user's configuration may allow one of them by
// name (protocol.file.allow=always is common for submodules); options on the
// command line win over it.
constexpr std::string_view k_no_transport[] = {
    "protocol.allow=never",       "protocol.file.allow=never", "protocol.git.allow=never", "protocol.http.allow=never",
    "protocol.https.allow=never", "protocol.ssh.allow=never",  "protocol.ext.allow=never",
};

// One git run. A command that reaches a remote gets the transfer limit of
// `limits` and `left` of its deadline; `whole` is the deadline its error
// names.
Result<std::string> run_git_step(const std::optional<std::filesystem::path>& working_dir,
                                 const std::vector<std::string>& arguments, GitReach reach, const GitLimits& limits,
                                 std::chrono::milliseconds left, std::chrono::milliseconds whole)
{
    // No terminal prompt and no askpass program: a remote that wants
    // credentials nobody stored fails at once instead of waiting for input
    // that never comes. The user's own credential helpers stay in force, so a
    // private clone that authenticates through one keeps working.
    std::vector<std::string> argv = {"git"};
    process::RunOptions options;
    // Options on the command line come before the user's configuration,
    // and git hands them on to the git commands and transport programs it
    // starts (the fetch of a partial clone's missing objects among them).
    if (reach == GitReach::Local) {
        for (std::string_view setting : k_no_transport)
            argv.insert(argv.end(), {"-c", std::string(setting)});
    } else {
        argv.insert(argv.end(), {"-c", "http.lowSpeedLimit=" + std::to_string(limits.low_speed_bytes), "-c",
                                 "http.lowSpeedTime=" + std::to_string(limits.low_speed_time.count())});
        options.deadline = left;
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    options.working_dir = working_dir;
    options.environment = {
        {"GIT_TERMINAL_PROMPT", "0"},
        {"GIT_ASKPASS", std::nullopt},
        {"SSH_ASKPASS", std::nullopt},
    };

    const auto timed_out = [&] {
        return AppError::network(redact_url_credentials(remote_address(arguments)),
                                 redact_url_credentials("git " + quoted_argument_list(arguments) +
                                                        " did not finish within " + whole_seconds(whole) +
                                                        ": the remote stopped answering"));
    };
    if (reach != GitReach::Local && left <= std::chrono::milliseconds::zero())
        return fail(timed_out());
    auto result = process::run(argv, options);
    if (!result)
        return fail(AppError::io("spawn git: " + result.error().message));
    if (result->timed_out)
        return fail(timed_out());
    if (!result->success()) {
        std::string standard_error(trim_white_space(decode_utf8_lossy(result->standard_error)));
        return fail(AppError::io(
            redact_url_credentials("git " + quoted_argument_list(arguments) + " failed: " + standard_error)));
    }
    return decode_utf8_lossy(result->standard_output);
}

std::chrono::milliseconds deadline_of(GitReach reach, const GitLimits& limits)
{
    return reach == GitReach::Clone ? limits.clone_deadline : limits.network_deadline;
}

} // namespace

Result<std::string> run_git(const std::optional<std::filesystem::path>& working_dir,
                            const std::vector<std::string>& arguments, GitReach reach, const GitLimits& limits)
{
    const std::chrono::milliseconds deadline =
        reach == GitReach::Local ? std::chrono::milliseconds::zero() : deadline_of(reach, limits);
    return run_git_step(working_dir, arguments, reach, limits, deadline, deadline);
}

GitSteps::GitSteps(GitReach reach, const GitLimits& limits)
    : m_reach(reach == GitReach::Local ? GitReach::Network : reach), m_limits(limits),
      m_deadline(deadline_of(m_reach, m_limits)), m_started(std::chrono::steady_clock::now())
{
}

Result<std::string> GitSteps::run(const std::vector<std::string>& arguments)
{
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
    return run_git_step(std::nullopt, arguments, m_reach, m_limits, m_deadline - spent, m_deadline);
}

bool git_available()
{
    return run_git(std::nullopt, {"--version"}).has_value();
}

} // namespace duzoza::acquire
