/*
 * Assembles the production addresses and client settings on the first call and hands every caller
 * a reference to that one constant object.
 */
#include "github/config.hpp"

#include <string_view>

#include "build_config.hpp"
#include "github/url.hpp"

namespace duzoza::github {
namespace {

constexpr std::string_view project_page = "https://github.com/zezudorivuvi/duzoza-agents-app";

Endpoints make_production()
{
    Endpoints endpoints;
    endpoints.api_base = "https://api.github.com";
    endpoints.web_base = "https://" + std::string(web_host);
    endpoints.oauth_client_id = build::github_oauth_client_id;
    endpoints.user_agent = "duzoza-agents-app/" + std::string(build::version) + " (+" + std::string(project_page) + ")";
    return endpoints;
}

} // namespace

const Endpoints& production_endpoints()
{
    // C++ runs this initialiser once even when threads race here, and later calls build no
    // strings.
    static const Endpoints endpoints = make_production();
    return endpoints;
}

} // namespace duzoza::github
