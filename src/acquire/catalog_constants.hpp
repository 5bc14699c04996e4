// Build-time addresses of the default catalog: the repository the archive
// download and the managed clone both come from; and what the acquisition
// commands are given to fetch with: those addresses and the limits of git.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace duzoza::acquire {

// The default catalog repository and the branch the archive is taken from.
inline constexpr std::string_view catalog_repository = "zezudorivuvi/duzoza-agents";
inline constexpr std::string_view catalog_branch = "main";

// GitHub's archive download host serves one gzip tar of the branch.
inline constexpr std::string_view catalog_archive_url =
    "https://codeload.github.com/zezudorivuvi/duzoza-agents/tar.gz/refs/heads/main";

// The HTTPS clone address of the same repository.
inline constexpr std::string_view catalog_clone_url = "https://github.com/zezudorivuvi/duzoza-agents.git";

// The repository's page, named in the download's User-Agent.
inline constexpr std::string_view catalog_repository_page = "https://github.com/zezudorivuvi/duzoza-agents";

// "duzoza-agents/0.1 (+<page>)".
inline constexpr std::string_view catalog_user_agent =
    "duzoza-agents/0.1 (+https://github.com/zezudorivuvi/duzoza-agents)";

// The limits of git commands that reach a remote. The transfer limit is
// git's own (http.lowSpeedLimit and http.lowSpeedTime): an HTTP transfer
// slower than `low_speed_bytes` per second for `low_speed_time` fails the
// command. The deadline holds for every transport: a command still running
// when it passes is ended, its whole process group with it.
struct GitLimits {
    std::chrono::milliseconds network_deadline{std::chrono::minutes(2)};
    std::chrono::milliseconds clone_deadline{std::chrono::minutes(10)};
    std::uint32_t low_speed_bytes = 1000;
    std::chrono::seconds low_speed_time{30};
};

// Where the acquisition commands fetch from, and how long git may take
// there. Production code uses the defaults; tests point both addresses at
// loopback servers and local repositories, and shorten the limits so that a
// stalled remote gives up in a second.
struct CatalogRemotes {
    std::string archive_url{catalog_archive_url};
    std::string clone_url{catalog_clone_url};
    // Tests only: the loopback server speaks plain http.
    bool allow_plain_http = false;
    GitLimits git_limits;
};

} // namespace duzoza::acquire
