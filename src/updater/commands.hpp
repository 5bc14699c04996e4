// The self-update commands: check by hand, skip a version, install the
// offered version, restart into it; and the daily automatic check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "records/versions.hpp"
#include "state/app_handle.hpp"
#include "updater/service.hpp"
#include "util/json.hpp"

namespace duzoza {

class AppState;

namespace updater {

// The application's own version: installs must be strict upgrades of it.
std::string_view own_version();

// How the update operations reach an updater; tests script their own.
class UpdaterBackend {
public:
    virtual ~UpdaterBackend() = default;
    // The offered update, or none when the manifest offers nothing newer.
    virtual Result<std::optional<CachedUpdate>> check() = 0;
    // Re-checks the manifest, then downloads, verifies and installs
    // `version`.
    virtual Result<void> download_and_install(const std::string& version) = 0;
};

// The one real backend, over the updater service of this module. Built
// afresh for each command call and each pass of the daily task.
class PluginBackend final : public UpdaterBackend {
public:
    // The build's endpoint and key, and the handle's running version.
    explicit PluginBackend(const AppHandle& app);
    explicit PluginBackend(UpdaterConfig config);

    // Internal "updater plugin init: {}" when the configuration is unusable.
    Result<UpdaterService> updater() const;

    Result<std::optional<CachedUpdate>> check() override;
    Result<void> download_and_install(const std::string& version) override;

private:
    UpdaterConfig m_config;
};

// SignatureVerificationFailed when the text names "signature", "minisign" or
// "pubkey" in any letter case, else Network with `url` = the context label.
AppError translate_plugin_error(std::string_view message, std::string_view context);

// What a check reads besides the backend and the state.
struct CheckOptions {
    // Unix seconds, UTC: the time the check records. The system clock when
    // empty; tests and the daily task's loop pass their own.
    std::function<std::int64_t()> now;
};

// The whole check: network gate, backend check, skipped flag, update memory.
Result<UpdateCheckOutcome> run_check(UpdaterBackend& backend, AppState& state, const CheckOptions& options = {});
Result<void> run_skip(AppState& state, const std::string& version);
// A second install while one runs is refused: InvalidArgument "update
// install already in progress".
Result<void> run_install(UpdaterBackend& backend, AppState& state, const std::string& version);

} // namespace updater

// Command bodies (arguments already read by the dispatcher).
Result<Json> update_check_now(AppState& state, const AppHandle& app);
Result<Json> update_skip(AppState& state, const AppHandle& app, const std::string& version);
Result<Json> update_install(AppState& state, const AppHandle& app, const std::string& version);
// Replies null at once; a short task then calls app.restart.
Result<Json> update_relaunch(AppState& state, const AppHandle& app);

// Starts the daily automatic check for the life of the process (detached).
// Call once from the set-up hook, after the state exists.
void start_auto_check(const AppHandle& app, std::shared_ptr<AppState> state);

} // namespace duzoza
