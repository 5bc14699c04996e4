/*
 * Moves settings between their JSON file and memory. Loading goes from size test to capped read,
 * parse and clamp, and ends in one of three states: missing, loaded or unreadable. Only the first
 * two yield usable settings, so a damaged file is never mistaken for defaults. Saving runs the
 * other way: clamp, serialize, test the size, create the folder, write. One field table drives
 * reading and writing, so keys and positional order cannot drift apart. The two problem checks are
 * not part of persist, so callers run them beforehand.
 */
#include "settings/settings.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "util/fs.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace duzoza {

namespace {

spdlog::logger& logger()
{
    return log_for("commands::settings");
}


// Accepts the mode as a plain string or as a one-key object, and sends both through the same
// lambda so the accepted names and the unknown-variant error are identical. Any other node type is
// refused.
json::ReadResult<CaskIconMode> read_cask_icon_mode(const json::Node& node)
{
    auto from_text = [](const json::Node& text) -> json::ReadResult<CaskIconMode> {
        if (text.text == "off")
            return CaskIconMode::Off;
        if (text.text == "installed-only")
            return CaskIconMode::InstalledOnly;
        if (text.text == "all")
            return CaskIconMode::All;
        return std::unexpected(json::unknown_variant(text, {"off", "installed-only", "all"}));
    };
    if (node.is_string())
        return from_text(node);
    // The one-key object form {"all": null} names the same value.
    if (node.is_object()) {
        if (node.members.size() != 1)
            return std::unexpected(json::invalid_value(node, "map with a single key"));
        const auto& member = node.members.front();
        // The key is wrapped in a string node so that from_text can read it. Copying key_end gives
        // an error about the name the key's own position in the document.
        json::Node key;
        key.type = json::Node::Type::String;
        key.text = member.key;
        key.end = member.key_end;
        auto mode = from_text(key);
        // The name is judged before the value, so {"some": 1} reports the unknown variant, while
        // {"all": 1} reports the value that is not null.
        if (!mode)
            return mode;
        if (!member.value.is_null())
            return std::unexpected(json::invalid_type(member.value, "unit variant"));
        return mode;
    }
    return std::unexpected(json::invalid_type(node, "enum CaskIconMode"));
}

// Every field may be absent (its default stays); the positional form gives
// them in this order.
constexpr json::Field<Settings> settings_fields[] = {
    json::field<&Settings::paranoid_mode>("paranoidMode", json::Optional),
    json::field<&Settings::catalog_stale_banner_days>("catalogStaleBannerDays", json::Optional),
    json::field<&Settings::cask_icon_mode, read_cask_icon_mode>("caskIconMode", json::Optional),
    json::field<&Settings::trending_ttl_minutes>("trendingTtlMinutes", json::Optional),
    json::field<&Settings::github_enabled>("githubEnabled", json::Optional),
    json::field<&Settings::ai_features_enabled>("aiFeaturesEnabled", json::Optional),
    json::field<&Settings::update_auto_check>("updateAutoCheck", json::Optional),
    json::field<&Settings::skipped_update_versions>("skippedUpdateVersions", json::Optional),
    json::field<&Settings::enhanced_trending_enabled>("enhancedTrendingEnabled", json::Optional),
    json::field<&Settings::vulnerability_scanning_enabled>("vulnerabilityScanningEnabled", json::Optional),
    json::field<&Settings::live_enrichment_enabled>("liveEnrichmentEnabled", json::Optional),
    json::field<&Settings::tool_paths>("toolPaths", json::Optional),
    json::field<&Settings::github_client_id>("githubClientId", json::Optional),
};
// Upper bound for the positional form: with 13 entries in the table, an array of 13 is read and
// one of 14 is refused.
constexpr std::size_t field_count = std::size(settings_fields);
static_assert(json::writes_every_field(settings_fields));

} // namespace

std::string_view to_text(CaskIconMode mode)
{
    switch (mode) {
    case CaskIconMode::Off: return "off";
    case CaskIconMode::InstalledOnly: return "installed-only";
    case CaskIconMode::All: return "all";
    }
    // Reached only if mode holds a number outside the three enumerators, for example through a
    // cast.
    return "all";
}

// Brings out-of-range values to the nearest limit instead of refusing them: 0 banner days become 1
// and 400 become 365, a trending lifetime of 3 minutes becomes 5 and 2000 become 1440. Runs both
// after a load and before a save, so memory and file keep the same ranges.
void Settings::clamp()
{
    if (catalog_stale_banner_days == 0)
        catalog_stale_banner_days = 1;
    if (catalog_stale_banner_days > 365)
        catalog_stale_banner_days = 365;
    if (trending_ttl_minutes < 5)
        trending_ttl_minutes = 5;
    if (trending_ttl_minutes > 1440)
        trending_ttl_minutes = 1440;
    // The list runs from oldest to newest, so the surplus is cut from the front. With a limit of
    // 3, five entries a, b, c, d, e become c, d, e.
    if (skipped_update_versions.size() > skipped_versions_kept)
        skipped_update_versions.erase(skipped_update_versions.begin(),
                                      skipped_update_versions.end() -
                                          static_cast<std::ptrdiff_t>(skipped_versions_kept));
}

// Keeps each pushed version once, at the newest end. Pushing a onto a, b, c gives b, c, a; pushing
// c leaves the list as it is.
void Settings::push_skipped_version(const std::string& version)
{
    auto& list = skipped_update_versions;
    if (!list.empty() && list.back() == version)
        return;
    std::erase(list, version);
    list.push_back(version);
    // Trimmed after the append, so the version just pushed survives and the oldest entries go.
    while (list.size() > skipped_versions_kept)
        list.erase(list.begin());
}

// Missing counts as defaults, but unreadable gives no value, so a caller has to handle that case
// before dereferencing.
std::optional<Settings> SettingsLoadState::effective_settings() const
{
    if (is_missing())
        return Settings{};
    if (const auto* loaded = std::get_if<SettingsLoaded>(&value))
        return loaded->settings;
    return std::nullopt;
}

Json to_json(const Settings& settings)
{
    return json::to_object(settings_fields, settings);
}

// Differs from to_json in one key: a client ID equal to the one built in is left out of the file.
// It therefore isn't pinned there, and a later load takes whatever default that build has. A
// different ID, also an empty one when the built-in is not empty, is written.
std::string settings_file_text(const Settings& settings)
{
    Json object = to_json(settings);
    if (settings.github_client_id == build::github_oauth_client_id)
        object.erase("githubClientId");
    return dump_pretty(object);
}

json::ReadResult<Settings> read_settings(const json::Node& node)
{
    // Starts from the defaults, which is what lets absent keys and a short array keep them.
    Settings settings;
    if (node.is_object()) {
        TRY(json::read_fields<Settings>(node, settings_fields, settings));
        return settings;
    }
    // The positional form: the fields in declaration order, missing ones at
    // the end take their defaults.
    if (node.is_array()) {
        // Has to precede the loop, which uses the array index directly on the field table.
        if (node.items.size() > field_count)
            return std::unexpected(json::error_at(
                "invalid length " + std::to_string(node.items.size()) + ", expected fewer elements in array", node));
        // An item's place selects its field: [true, 7] sets paranoid_mode and
        // catalog_stale_banner_days and leaves the other eleven at their defaults. The first item
        // that fails to read ends the whole read.
        for (std::size_t index = 0; index < node.items.size(); ++index)
            TRY(settings_fields[index].read(settings, node.items[index]));
        return settings;
    }
    return std::unexpected(json::invalid_type(node, "struct Settings"));
}

std::expected<Settings, std::string> parse_settings(std::string_view bytes)
{
    return json::read_document(bytes, [](const json::Node& node) { return read_settings(node); });
}

std::expected<Settings, std::string> read_settings(const Json& value)
{
    return json::with_text(read_settings(json::node_from_json(value)));
}

std::filesystem::path settings_path(const std::filesystem::path& data_dir)
{
    return data_dir / settings_file_name;
}

// Never fails outright: every problem becomes an unreadable state whose reason names the step that
// failed, and the same problem is logged as a warning. Nothing is written here, so a file that
// cannot be parsed stays on disk as it was.
SettingsLoadState load_at_startup(const std::filesystem::path& data_dir)
{
    auto path = settings_path(data_dir);
    auto shown = path_text(path);
    // Metadata, following links: only a file that does not exist (also the
    // target of a dangling link) means Missing.
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) {
        // Copied at once, since later calls may overwrite errno.
        int code = errno;
        if (code == ENOENT)
            return SettingsLoadState::missing();
        std::string cause = os_error_text(code);
        logger().warn("settings: stat failed at {}: {}", shown, cause);
        return SettingsLoadState::unreadable("stat " + shown + ": " + cause);
    }
    // Refuses an oversized file before any of it is read. A file of exactly settings_file_cap
    // bytes still passes.
    if (static_cast<std::uint64_t>(info.st_size) > settings_file_cap) {
        auto size = static_cast<std::uint64_t>(info.st_size);
        logger().warn("settings: {} is {} bytes, exceeds {}-byte cap; treating as corrupt", shown, size,
                      settings_file_cap);
        return SettingsLoadState::unreadable("settings.json is " + std::to_string(size) + " bytes, exceeds " +
                                             std::to_string(settings_file_cap) + "-byte cap");
    }
    // The read itself is capped too: the file may have grown since the size
    // test, and anything but a regular file is refused without blocking.
    auto read = read_whole_file(path, {.cap = settings_file_cap});
    if (!read) {
        const FileReadFailure& failure = read.error();
        const std::string cause = failure.cause(FileReadFailure::Numbers::Shown);
        // Gives a failure inside the read the same wording as the matching check above, so the
        // reason doesn't depend on which of the two caught it.
        switch (failure.step) {
        case FileReadFailure::Step::Size:
            logger().warn("settings: {} is {} bytes, exceeds {}-byte cap; treating as corrupt", shown, failure.size,
                          settings_file_cap);
            return SettingsLoadState::unreadable("settings.json is " + std::to_string(failure.size) +
                                                 " bytes, exceeds " + std::to_string(settings_file_cap) + "-byte cap");
        case FileReadFailure::Step::Stat:
            logger().warn("settings: stat failed at {}: {}", shown, cause);
            return SettingsLoadState::unreadable("stat " + shown + ": " + cause);
        // Leaves the switch for the shared read message below.
        case FileReadFailure::Step::Read: break;
        }
        logger().warn("settings: read failed at {}: {}", shown, cause);
        return SettingsLoadState::unreadable("read " + shown + ": " + cause);
    }
    // Gone since the look above: what a failed look says.
    if (!*read) {
        // Unreadable, not Missing: the file existed a moment ago, so its disappearance does not
        // silently switch to defaults.
        const std::string cause = os_error_text(ENOENT);
        logger().warn("settings: stat failed at {}: {}", shown, cause);
        return SettingsLoadState::unreadable("stat " + shown + ": " + cause);
    }
    const std::string& bytes = **read;
    auto settings = parse_settings(bytes);
    if (!settings) {
        logger().warn("settings: parse failed at {}: {}; treating as corrupt", shown, settings.error());
        return SettingsLoadState::unreadable("parse " + shown + ": " + settings.error());
    }
    // A hand-edited file may parse and still hold values out of range; they are corrected in
    // memory only, and the file keeps them until the next save.
    settings->clamp();
    return SettingsLoadState::loaded(std::move(*settings));
}

Result<void> create_settings_parent(const std::filesystem::path& data_dir)
{
    struct stat info { };
    // Anything found at the path ends the work here, a link to a folder included. Every failed
    // lookup, not just a missing folder, goes on to create_directories, whose error is the one
    // reported.
    if (::stat(data_dir.c_str(), &info) == 0)
        return {};
    std::error_code create_error;
    std::filesystem::create_directories(data_dir, create_error);
    if (create_error)
        return fail(
            AppError::io("create settings parent " + path_text(data_dir) + ": " + os_error_text(create_error.value())));
    return {};
}

std::filesystem::path settings_lock_path(const std::filesystem::path& data_dir)
{
    return data_dir / "settings.json.lock";
}

// Returns the message for a bad ID, or none. An empty ID passes; 64 characters are still accepted
// and 65 are not.
std::optional<std::string> github_client_id_problem(const Settings& settings)
{
    const std::string& id = settings.github_client_id;
    if (id.empty())
        return std::nullopt;
    if (id.size() > 64)
        return "githubClientId is " + std::to_string(id.size()) + " characters long; a GitHub client ID has 20";
    for (char c : id) {
        // Spelled out as ASCII ranges, so the result does not vary with the locale and bytes of
        // non-ASCII letters are refused.
        const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter_or_digit)
            return "githubClientId must be letters and digits only (the Client ID shown on the OAuth App's page)";
    }
    return std::nullopt;
}

std::optional<std::string> tool_paths_problem(const Settings& settings)
{
    // A control character has no business in a folder name, and a NUL cuts
    // the path short where the system reads it: "/home/me/x\0/etc" would
    // install into "/home/me/x".
    for (const auto& [tool, path] : settings.tool_paths) {
        // The name is tested before the path because the path's message quotes it; by then it is
        // known to hold no control character.
        if (has_control_character(tool))
            return "toolPaths: a tool name contains a control character";
        if (has_control_character(path))
            return "toolPaths: the path for `" + tool + "` contains a control character";
    }
    return std::nullopt;
}

// Returns the settings as clamped, which may differ from those passed in, so callers should keep
// the result and not their own copy.
Result<Settings> persist(const std::filesystem::path& data_dir, Settings settings)
{
    settings.clamp();
    std::string text = settings_file_text(settings);
    // Uses the same cap and comparison as load_at_startup, so a save cannot produce a file that
    // the next start rejects for its size. Tested before the disk is touched: a refused save
    // leaves the old file and folder alone.
    if (text.size() > settings_file_cap)
        return fail(AppError::invalid_argument("serialized settings are " + std::to_string(text.size()) +
                                               " bytes, exceeds " + std::to_string(settings_file_cap) + "-byte cap"));
    // The folder has to exist before the write, as on a first run it may not.
    TRY(create_settings_parent(data_dir));
    TRY(atomic_write(settings_path(data_dir), text));
    return settings;
}

} // namespace duzoza
