// Where GitHub is and how the clients that talk to it are set up. Production
// code uses `production_endpoints()`; tests point every address at a
// loopback server.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace duzoza::github {

struct Endpoints {
    // REST API base address, no trailing "/" ("/repos/o/r" is appended).
    std::string api_base;
    // Scheme and web host of the sign-in addresses ("/login/device/code" and
    // "/login/oauth/access_token" are appended).
    std::string web_base;
    // The OAuth App's client identifier; empty (or a value holding
    // "PLACEHOLDER") when there is none. The user's githubClientId setting
    // takes its place when it is not empty.
    std::string oauth_client_id;
    std::string user_agent;
    std::chrono::milliseconds rest_timeout{10'000};
    std::chrono::milliseconds oauth_timeout{15'000};
    // Tests only: roots to trust instead of the compiled-in bundle, and
    // plain http:// for the loopback server.
    std::optional<std::string> ca_bundle_pem;
    bool allow_plain_http = false;

    std::string device_code_url() const
    {
        return web_base + "/login/device/code";
    }
    std::string token_url() const
    {
        return web_base + "/login/oauth/access_token";
    }
};

// The build's constants: GitHub's public API and web host, the client
// identifier from the GitHub OAuth App cache variable (empty when unset), the User-Agent
// "duzoza-agents-app/<version> (+<project page>)".
const Endpoints& production_endpoints();

} // namespace duzoza::github
