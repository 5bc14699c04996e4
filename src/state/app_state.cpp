#include "state/app_state.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace duzoza {

AppState::AppState(std::filesystem::path data_dir_value, SettingsLoadState settings)
    : data_dir(std::move(data_dir_value)), settings_state(std::move(settings))
{
}

std::shared_ptr<AppState> AppState::create(std::filesystem::path data_dir, SettingsLoadState settings)
{
    return std::make_shared<AppState>(std::move(data_dir), std::move(settings));
}

Result<std::shared_ptr<AppState>> AppState::build()
{
    auto folder = app_data_dir();
    if (folder.empty())
        return fail(AppError::internal("could not resolve OS data dir"));
    // Whatever stands at the path is accepted; only a failed query leads to
    // creating the folder. A file there shows up later as the settings
    // read's own failure.
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return fail(AppError::io("could not create app data dir " + path_text(folder) + ": " +
                                     os_error_text(error.value())));
    }
    // A start is where the leftovers of a killed one are noticed: the
    // temporary files of ours in the folders that hold the state files.
    for (const auto& swept : {folder, folder / "state", folder / "backups"})
        sweep_stale_temp_files(swept);
    auto settings = load_at_startup(folder);
    if (settings.is_unreadable())
        log_for("state").warn(
            "settings: load failed at startup; require_network will deny outbound calls until user resets");
    return create(std::move(folder), std::move(settings));
}

bool network_allowed(const SettingsLoadState& settings)
{
    if (settings.is_missing())
        return true;
    if (const auto* loaded = std::get_if<SettingsLoaded>(&settings.value))
        return !loaded->settings.paranoid_mode;
    return false;
}

Result<void> AppState::require_network(std::string_view feature) const
{
    bool allowed;
    {
        std::shared_lock lock(settings_mutex);
        allowed = network_allowed(settings_state);
    }
    if (!allowed)
        return fail(AppError::paranoid_mode_blocked(std::string(feature)));
    return {};
}

SettingsLoadState AppState::settings_snapshot() const
{
    std::shared_lock lock(settings_mutex);
    return settings_state;
}

std::optional<Settings> AppState::effective_settings() const
{
    std::shared_lock lock(settings_mutex);
    return settings_state.effective_settings();
}

AppState::CorpusCache AppState::lock_corpus_cache()
{
    return CorpusCache(corpus_cache_mutex, corpus_cache);
}

std::unique_lock<std::mutex> AppState::try_lock_refresh()
{
    return std::unique_lock(refresh_lock, std::try_to_lock);
}

UpdaterState AppState::updater_snapshot() const
{
    std::shared_lock lock(updater_mutex);
    return updater_state;
}

void AppState::record_update_check(std::int64_t checked_at, std::optional<CachedUpdate> offered)
{
    std::unique_lock lock(updater_mutex);
    updater_state.last_checked_at = checked_at;
    updater_state.cached = std::move(offered);
}

void AppState::forget_cached_update()
{
    std::unique_lock lock(updater_mutex);
    updater_state.cached.reset();
}

void AppState::forget_cached_update(std::string_view version)
{
    std::unique_lock lock(updater_mutex);
    if (updater_state.cached && updater_state.cached->version == version)
        updater_state.cached.reset();
}

Result<Settings> save_settings(AppState& state, Settings settings)
{
    return save_settings_with(state, [&settings](const SettingsLoadState&) -> Result<Settings> { return settings; });
}

Result<Settings> save_settings_with(AppState& state,
                                    const std::function<Result<Settings>(const SettingsLoadState&)>& change)
{
    // One save at a time from reading the state to storing the result: two
    // overlapping saves could otherwise leave the file holding one and
    // memory the other, or lose a skipped version pushed meanwhile.
    std::lock_guard save(state.settings_save_lock);
    // Other processes on the same profile save too: the advisory lock keeps
    // their saves and this one from overlapping on disk.
    TRY(create_settings_parent(state.data_dir));
    auto file_lock = TRY(FileLock::acquire(settings_lock_path(state.data_dir)));
    auto wanted = TRY(change(state.settings_snapshot()));
    auto written = TRY(persist(state.data_dir, std::move(wanted)));
    {
        std::unique_lock lock(state.settings_mutex);
        state.settings_state = SettingsLoadState::loaded(written);
    }
    return written;
}

} // namespace duzoza
