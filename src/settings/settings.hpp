// The user's settings record, its load state and the settings file
// "settings.json" in the application data folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "build_config.hpp"
#include "error/app_error.hpp"
#include "util/json.hpp"

namespace duzoza {

enum class CaskIconMode {
    Off,
    InstalledOnly,
    All
};

std::string_view to_text(CaskIconMode mode); // "off", "installed-only", "all"

inline constexpr std::uint64_t settings_file_cap = 1'048'576;
inline constexpr const char* settings_file_name = "settings.json";
inline constexpr std::size_t skipped_versions_kept = 10;

struct Settings {
    bool paranoid_mode = false;
    std::uint32_t catalog_stale_banner_days = 14;
    CaskIconMode cask_icon_mode = CaskIconMode::All;
    std::uint32_t trending_ttl_minutes = 60;
    bool github_enabled = false;
    bool ai_features_enabled = true;
    bool update_auto_check = false;
    std::vector<std::string> skipped_update_versions;
    bool enhanced_trending_enabled = false;
    bool vulnerability_scanning_enabled = false;
    bool live_enrichment_enabled = false;
    // Tool registry id → base folder. Written in key order.
    std::map<std::string, std::string> tool_paths;
    // Client identifier of the GitHub OAuth App that sign-in uses; the
    // build's own by default, empty when neither the user nor the build has
    // one.
    std::string github_client_id = build::github_oauth_client_id;

    // Brings catalogStaleBannerDays into 1..365, trendingTtlMinutes into
    // 5..1440 and keeps the last ten skipped versions.
    void clamp();

    // Moves `version` to the end of the skipped list (no change when it is
    // already last), keeping at most ten entries.
    void push_skipped_version(const std::string& version);

    bool operator==(const Settings&) const = default;
};

// What is known of the settings file.
struct SettingsMissing {
    bool operator==(const SettingsMissing&) const = default;
};
struct SettingsLoaded {
    Settings settings; // always clamped
    bool operator==(const SettingsLoaded&) const = default;
};
struct SettingsUnreadable {
    std::string reason;
    bool operator==(const SettingsUnreadable&) const = default;
};

struct SettingsLoadState {
    std::variant<SettingsMissing, SettingsLoaded, SettingsUnreadable> value;

    static SettingsLoadState missing()
    {
        return {SettingsMissing{}};
    }
    static SettingsLoadState loaded(Settings settings)
    {
        return {SettingsLoaded{std::move(settings)}};
    }
    static SettingsLoadState unreadable(std::string reason)
    {
        return {SettingsUnreadable{std::move(reason)}};
    }

    bool is_missing() const
    {
        return std::holds_alternative<SettingsMissing>(value);
    }
    bool is_loaded() const
    {
        return std::holds_alternative<SettingsLoaded>(value);
    }
    bool is_unreadable() const
    {
        return std::holds_alternative<SettingsUnreadable>(value);
    }

    // The settings in force: defaults when Missing, a copy when Loaded, none
    // when Unreadable.
    std::optional<Settings> effective_settings() const;

    bool operator==(const SettingsLoadState&) const = default;
};

// Key order as declared; toolPaths in key order.
Json to_json(const Settings& settings);
// The file form: pretty, two-space indent, no trailing line break.
// githubClientId is written only when it differs from the build's, so a file
// keeps no copy of a build's identifier and a later build's one applies.
std::string settings_file_text(const Settings& settings);

// Reads a Settings document from bytes (the file): errors end with
// " at line L column C". Not clamped.
std::expected<Settings, std::string> parse_settings(std::string_view bytes);
// Reads the `settings` argument (already parsed): errors carry no position.
std::expected<Settings, std::string> read_settings(const Json& value);
json::ReadResult<Settings> read_settings(const json::Node& node);

std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// Reads the file once at start-up; every problem becomes Unreadable with a
// warning in the log.
SettingsLoadState load_at_startup(const std::filesystem::path& data_dir);

// Creates the data folder when it is missing: Io "create settings parent
// {}: {}".
Result<void> create_settings_parent(const std::filesystem::path& data_dir);

// data_dir/"settings.json.lock": the advisory lock that keeps whole saves of
// several processes on one profile apart.
std::filesystem::path settings_lock_path(const std::filesystem::path& data_dir);

// Why the toolPaths entries cannot be used, or none: a tool name or a path
// holding a control character (C0 or DEL).
std::optional<std::string> tool_paths_problem(const Settings& settings);

// Why githubClientId cannot be used, or none: anything but empty or 1 to 64
// ASCII letters and digits.
std::optional<std::string> github_client_id_problem(const Settings& settings);

// Clamps and writes the settings file; returns what was written. Touches no
// lock and no in-memory state (see save_settings in state/app_state.hpp for
// the serialised save).
Result<Settings> persist(const std::filesystem::path& data_dir, Settings settings);

} // namespace duzoza
