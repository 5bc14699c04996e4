// The one piece of managed state of the back end, built once at start-up and
// shared by every command for the life of the process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "error/app_error.hpp"
#include "records/versions.hpp"
#include "settings/settings.hpp"

namespace duzoza::corpus {
struct Corpus;
}

namespace duzoza {

class AppState {
public:
    // Resolves and, if needed, creates the data folder, then reads the
    // settings file. Fails with Internal "could not resolve OS data dir" or
    // Io "could not create app data dir {}: {}".
    static Result<std::shared_ptr<AppState>> build();

    // A state over a given folder and settings state, without touching the
    // disk; build() uses it, and so do tests.
    static std::shared_ptr<AppState> create(std::filesystem::path data_dir, SettingsLoadState settings);

    // The network gate: ParanoidModeBlocked(feature) while paranoid mode is
    // on in loaded settings or the settings are unreadable. Decided afresh on
    // every call.
    Result<void> require_network(std::string_view feature) const;

    // A copy of the settings state / the settings in force, under the read
    // lock.
    SettingsLoadState settings_snapshot() const;
    std::optional<Settings> effective_settings() const;

    // A copy of the update memory, under the read lock.
    UpdaterState updater_snapshot() const;

    // The application data folder.
    const std::filesystem::path data_dir;

    // Corpus cache: held across the first build of the catalog; later
    // callers copy the pointer and release it at once.
    std::mutex corpus_cache_mutex;
    std::shared_ptr<const corpus::Corpus> corpus_cache;

    // Refresh guard: taken only by corpus_refresh, with try_lock. Order:
    // refresh_lock before corpus_cache_mutex.
    std::mutex refresh_lock;

    // Settings state: read lock to look, write lock only to store a saved
    // result. Never held across file, network or keychain work.
    mutable std::shared_mutex settings_mutex;
    SettingsLoadState settings_state;

    // Serialises whole saves (persist and store) so that overlapping
    // settings_set, settings_reset and update_skip cannot leave the file
    // and memory holding different saves. Taken before settings_mutex, never
    // the other way round.
    std::mutex settings_save_lock;

    // Update memory.
    mutable std::shared_mutex updater_mutex;
    UpdaterState updater_state;

    AppState(std::filesystem::path data_dir, SettingsLoadState settings);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
};

// Saves settings under the save lock: persist, then store Loaded with what
// was written. Returns the clamped settings written.
Result<Settings> save_settings(AppState& state, Settings settings);

// Read-modify-write save under the save lock: `change` gets the state in
// force (read under the read lock after the save lock is held) and returns
// the settings to save, or an error that aborts the save. Used by
// update_skip.
Result<Settings> save_settings_with(AppState& state,
                                    const std::function<Result<Settings>(const SettingsLoadState&)>& change);

} // namespace duzoza
