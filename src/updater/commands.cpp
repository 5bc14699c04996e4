#include "updater/commands.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "build_config.hpp"
#include "state/app_state.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace duzoza {

namespace updater {

namespace {

constexpr std::size_t skip_version_max_bytes = 64;

// One install at a time per process: two would race each other's swap of the
// same installation folder.
std::atomic<bool> install_running{false};

struct InstallGuard {
    bool acquired = false;
    InstallGuard()
    {
        bool expected = false;
        acquired = install_running.compare_exchange_strong(expected, true);
    }
    ~InstallGuard()
    {
        if (acquired)
            install_running.store(false);
    }
};

} // namespace

std::string_view own_version()
{
    return build::version;
}

AppError translate_plugin_error(std::string_view message, std::string_view context)
{
    // Full lower-casing, as far as it matters for these ASCII words: of the
    // characters outside ASCII only the Kelvin sign lowers to a plain letter
    // ("k", as in "pubkey"); "İ" lowers to "i" plus a combining dot, which
    // cannot continue any of the words.
    std::string lowered = to_lower_ascii(message);
    for (std::size_t at = lowered.find("\u212A"); at != std::string::npos; at = lowered.find("\u212A", at))
        lowered.replace(at, 3, "k");
    for (std::string_view word : {"signature", "minisign", "pubkey"}) {
        if (lowered.find(word) != std::string::npos)
            return AppError::signature_verification_failed(std::string(message));
    }
    return AppError::network(std::string(context), std::string(message));
}


PluginBackend::PluginBackend(const AppHandle& app)
    : m_config(build_updater_config(app.version.empty() ? std::string(own_version()) : app.version))
{
}

PluginBackend::PluginBackend(UpdaterConfig config) : m_config(std::move(config)) { }

Result<UpdaterService> PluginBackend::updater() const
{
    auto service = UpdaterService::create(m_config);
    if (!service)
        return fail(AppError::internal("updater plugin init: " + service.error()));
    return std::move(*service);
}

Result<std::optional<CachedUpdate>> PluginBackend::check()
{
    auto service = TRY(updater());
    auto offered = service.check();
    if (!offered)
        return fail(translate_plugin_error(offered.error(), "update check"));
    if (!*offered)
        return std::optional<CachedUpdate>();
    const OfferedUpdate& update = **offered;
    return std::optional<CachedUpdate>(
        CachedUpdate{update.version, update.current_version, update.notes, update.pub_date});
}

Result<void> PluginBackend::download_and_install(const std::string& version)
{
    auto service = TRY(updater());
    // A folder we cannot replace fails here, before any download.
    if (auto prefix = service.installation_prefix(); !prefix)
        return fail(AppError::io("cannot install update: " + prefix.error().message));

    auto offered = service.check();
    if (!offered)
        return fail(translate_plugin_error(offered.error(), "update check (pre-install)"));
    if (!*offered)
        return fail(
            AppError::invalid_argument("manifest no longer advertises update for " + version + "; refresh and retry"));
    if ((*offered)->version != version)
        return fail(AppError::invalid_argument("manifest version drifted: requested " + version +
                                               ", manifest reports " + (*offered)->version));

    auto installed = service.download_and_install(**offered);
    if (!installed) {
        const InstallFailure& failure = installed.error();
        // Disk trouble is reported as such, not as a network failure.
        if (failure.where == InstallFailure::Where::Local)
            return fail(AppError::io("cannot install update: " + failure.message));
        return fail(translate_plugin_error(failure.message, "update install"));
    }
    return {};
}

Result<UpdateCheckOutcome> run_check(UpdaterBackend& backend, AppState& state, const CheckOptions& options)
{
    TRY(state.require_network("update_check"));
    auto offered = TRY(backend.check());
    std::int64_t checked_at = options.now ? options.now() : unix_seconds_now();

    UpdateCheckOutcome outcome = UpdateCheckOutcome::up_to_date();
    if (offered) {
        bool skipped = false;
        // Settings that are missing hold no skipped versions; unreadable
        // ones cannot tell, and the offer counts as not skipped.
        if (const auto settings = state.effective_settings()) {
            const auto& list = settings->skipped_update_versions;
            skipped = std::find(list.begin(), list.end(), offered->version) != list.end();
        }
        outcome = UpdateCheckOutcome::available(*offered, skipped);
    }
    state.record_update_check(checked_at, offered);
    return outcome;
}

Result<void> run_skip(AppState& state, const std::string& version)
{
    if (trim_white_space(version).empty() || version.size() > skip_version_max_bytes)
        return fail(AppError::invalid_argument("invalid version for skip: " + debug_quoted(version)));

    // The save lock spans reading the settings in force and storing the
    // result, so a settings_set or settings_reset cannot land in between
    // and be overwritten (or drop this skip).
    TRY(save_settings_with(state, [&version](const SettingsLoadState& current) -> Result<Settings> {
        if (const auto* unreadable = std::get_if<SettingsUnreadable>(&current.value))
            return fail(AppError::internal("cannot record update skip while settings file is unreadable (" +
                                           unreadable->reason +
                                           "); reset settings from Settings \u2192 Network first"));
        Settings settings = current.effective_settings().value_or(Settings{});
        settings.push_skipped_version(version);
        return settings;
    }));

    state.forget_cached_update(version);
    return {};
}

Result<void> run_install(UpdaterBackend& backend, AppState& state, const std::string& version)
{
    TRY(state.require_network("update_check"));
    std::optional<CachedUpdate> cached = state.updater_snapshot().cached;
    if (!cached)
        return fail(AppError::invalid_argument(
            "no update available to install; run update_check_now first (requested " + version + ")"));
    if (cached->version != version)
        return fail(AppError::invalid_argument("install version mismatch: requested " + version +
                                               ", cached available is " + cached->version));
    if (!is_strict_upgrade(own_version(), version))
        return fail(AppError::downgrade_rejected(std::string(own_version()), version));

    InstallGuard guard;
    if (!guard.acquired)
        return fail(AppError::invalid_argument("update install already in progress"));
    TRY(backend.download_and_install(version));

    state.forget_cached_update();
    return {};
}

} // namespace updater

Result<Json> update_check_now(AppState& state, const AppHandle& app)
{
    updater::PluginBackend backend(app);
    auto outcome = TRY(updater::run_check(backend, state));
    return to_json(outcome);
}

Result<Json> update_skip(AppState& state, const AppHandle&, const std::string& version)
{
    TRY(updater::run_skip(state, version));
    return Json(nullptr);
}

Result<Json> update_install(AppState& state, const AppHandle& app, const std::string& version)
{
    updater::PluginBackend backend(app);
    TRY(updater::run_install(backend, state, version));
    return Json(nullptr);
}

Result<Json> update_relaunch(AppState&, const AppHandle& app)
{
    // The reply must reach the page before the process is replaced, so the
    // restart runs on its own short-lived thread a moment later.
    std::function<void()> restart = app.restart;
    std::thread([restart = std::move(restart)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (restart)
            restart();
        else
            log_for("commands::updater").warn("updater: relaunch requested but this build cannot restart itself");
    }).detach();
    return Json(nullptr);
}

} // namespace duzoza
