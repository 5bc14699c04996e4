// The one piece of managed state of the back end, built once at start-up and
// shared by every command for the life of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>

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

    // The corpus cache while its lock is held: ensure_corpus keeps one
    // across the first build of the catalog, so that concurrent first
    // callers wait for one build and then share it; everyone else copies or
    // swaps the pointer and lets go at once. Order: refresh_lock before this.
    class CorpusCache {
    public:
        const std::shared_ptr<const corpus::Corpus>& corpus() const
        {
            return m_corpus;
        }
        void store(std::shared_ptr<const corpus::Corpus> corpus)
        {
            m_corpus = std::move(corpus);
        }
        // Stores `corpus` and answers the one it replaces, which the caller
        // frees once the lock is let go.
        std::shared_ptr<const corpus::Corpus> exchange(std::shared_ptr<const corpus::Corpus> corpus)
        {
            return std::exchange(m_corpus, std::move(corpus));
        }

    private:
        friend class AppState;
        CorpusCache(std::mutex& mutex, std::shared_ptr<const corpus::Corpus>& corpus) : m_lock(mutex), m_corpus(corpus)
        {
        }
        std::unique_lock<std::mutex> m_lock;
        std::shared_ptr<const corpus::Corpus>& m_corpus;
    };
    CorpusCache lock_corpus_cache();

    // The refresh guard, taken with try-lock only by the catalog's refresh
    // and its archive pull, so that two unpackings into one root never
    // overlap: the answer owns the lock when no other holds it. Taken before
    // the corpus cache.
    std::unique_lock<std::mutex> try_lock_refresh();

    // A copy of the update memory, under the read lock.
    UpdaterState updater_snapshot() const;
    // A finished check: when it ran (Unix seconds) and what it offered.
    void record_update_check(std::int64_t checked_at, std::optional<CachedUpdate> offered);
    // Forgets the offered update; the second form only when it offers
    // `version` exactly (a skip of that version).
    void forget_cached_update();
    void forget_cached_update(std::string_view version);

    // The application data folder. Set once, never changed: read without a
    // lock.
    const std::filesystem::path data_dir;

    AppState(std::filesystem::path data_dir, SettingsLoadState settings);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

private:
    friend Result<Settings> save_settings_with(AppState& state,
                                               const std::function<Result<Settings>(const SettingsLoadState&)>& change);

    // The five locks and what they guard, named as HACKING.md's lock order
    // names them. Each is reached only through the operations above, which
    // hold it for as long as they need and no longer.
    std::mutex corpus_cache_mutex;
    std::shared_ptr<const corpus::Corpus> corpus_cache;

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
};

// The network gate's rule, which require_network applies to the settings in
// force: allowed with no settings file at start-up, or with loaded settings
// that leave paranoid mode off; refused while the settings are unreadable.
bool network_allowed(const SettingsLoadState& settings);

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
