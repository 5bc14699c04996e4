// Shared set-up of the GitHub tests: a scripted loopback server standing in
// for both the REST API and the sign-in host, an in-memory keychain, and an
// AppState over a temp data folder with chosen settings.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "github/commands.hpp"
#include "github/config.hpp"
#include "github/keychain.hpp"
#include "http/scripted_server.hpp"
#include "memory_keychain.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"

namespace duzoza::test_support {

inline github::Endpoints loopback_endpoints(const ScriptedServer& server,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    github::Endpoints endpoints;
    endpoints.api_base = server.base_url() + "/api";
    endpoints.web_base = server.base_url();
    endpoints.oauth_client_id = "Iv1testclient0000000";
    endpoints.user_agent = "duzoza-agents-app/0.3.0 (+https://example.invalid/project)";
    endpoints.rest_timeout = timeout;
    endpoints.oauth_timeout = timeout;
    endpoints.allow_plain_http = true;
    return endpoints;
}

inline Settings settings_with(bool github_enabled, bool paranoid)
{
    Settings settings;
    settings.github_enabled = github_enabled;
    settings.paranoid_mode = paranoid;
    return settings;
}

class GithubTest : public ::testing::Test {
protected:
    std::shared_ptr<AppState> make_state(SettingsLoadState settings)
    {
        return AppState::create(m_home.data_home() / "com.zavuvuzed.duzoza-agents-app", std::move(settings));
    }
    std::shared_ptr<AppState> online_state()
    {
        return make_state(SettingsLoadState::loaded(settings_with(true, false)));
    }
    std::shared_ptr<AppState> offline_state()
    {
        return make_state(SettingsLoadState::loaded(settings_with(true, true)));
    }

    void sign_in(const std::string& scopes_json = R"(["read:user","public_repo","notifications"])")
    {
        m_keychain.set("github_access_token", "gho_testtoken");
        m_keychain.set("github_access_token_scopes", scopes_json);
    }

    TempHome m_home;
    MemoryKeychain m_keychain;
};

} // namespace duzoza::test_support

// The test support's names, as every GitHub test uses them.
namespace duzoza::github {
using test_support::MemoryKeychain;
using test_support::RecordedRequest;
using test_support::ScriptedReply;
using test_support::ScriptedServer;
} // namespace duzoza::github
