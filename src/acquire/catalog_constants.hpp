// Build-time addresses of the default catalog: the repository the archive
// download and the managed clone both come from.
#pragma once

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

// Where the acquisition commands fetch from. Production code uses the
// defaults; tests point both addresses at loopback servers and local
// repositories.
struct CatalogRemotes {
    std::string archive_url{catalog_archive_url};
    std::string clone_url{catalog_clone_url};
    // Tests only: the loopback server speaks plain http.
    bool allow_plain_http = false;
};

} // namespace duzoza::acquire
