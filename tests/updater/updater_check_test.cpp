// The update check over the loopback release server, the manifest reader,
// the error translation, update_skip, and the version and cache tests of
// update_install that run before any request.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "http/scripted_server.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"
#include "updater/commands.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

namespace duzoza::updater {
namespace {

namespace fs = std::filesystem;
using test_support::RecordedRequest;
using test_support::ScriptedReply;
using test_support::ScriptedServer;

// A manifest server whose answer the test changes as it goes.
class ManifestServer {
public:
    // The handler reads the answer under the mutex at each request, so a test can change it
    // between checks without a new server.
    ManifestServer()
        : m_server([this](const RecordedRequest& request) {
              std::lock_guard lock(m_mutex);
              if (request.path() == "/updater.json")
                  return ScriptedReply::json(m_status, m_manifest);
              return ScriptedReply::with_status(404);
          })
    {
    }

    void set(std::string manifest, int status = 200)
    {
        // One lock covers both values, so no request sees a new manifest with the old status.
        // Leaving out the status puts it back to 200, which matters after a call that set an
        // error.
        std::lock_guard lock(m_mutex);
        m_manifest = std::move(manifest);
        m_status = status;
    }

    // Each call makes a new key pair and keeps only the public half. That is enough here because
    // the checks in this file never need a valid signature: they accept the dummy one in
    // manifest_json.
    updater::UpdaterConfig config() const
    {
        updater::UpdaterConfig config;
        config.endpoint = m_server.base_url() + "/updater.json";
        config.pubkey = minisign::public_key_config_text(minisign::generate_key_pair().public_key);
        // The version that the manifests are compared with throughout these tests.
        config.current_version = "0.3.0";
        config.user_agent = "duzoza-test/1.0";
        // The loopback server speaks plain http, which needs this explicit permission.
        config.allow_plain_http = true;
        config.manifest_timeout = std::chrono::seconds(20);
        return config;
    }

    // Lets a test show that a refusal came before any traffic.
    std::size_t requests() const
    {
        return m_server.request_count();
    }

private:
    std::mutex m_mutex;
    std::string m_manifest = "{}";
    int m_status = 200;
    // Declared last on purpose: the handler uses the mutex and the two values, so they must exist
    // before the server starts and outlive it while it stops.
    ScriptedServer m_server;
};

// extra goes in right after the version's closing quote, so it has to begin with a comma, as in
// ,"notes":null. The only artifact is for linux-x86_64, so a newer version is offered only when
// the tests run on that platform.
std::string manifest_json(const std::string& version, const std::string& extra = "")
{
    return R"({"version":")" + version + "\"" + extra +
           R"(,"platforms":{"linux-x86_64":{"url":"https://example.invalid/a.tar.gz","signature":"c2ln"}}})";
}

// The state starts from the given load result directly, without a settings file having been read.
// Later saves go to settings.json in the temporary folder.
std::shared_ptr<AppState> state_with(SettingsLoadState settings)
{
    return AppState::create(duzoza::test_support::make_temp_dir("updater-state"), std::move(settings));
}

Settings settings_skipping(std::vector<std::string> versions)
{
    Settings settings;
    settings.skipped_update_versions = std::move(versions);
    return settings;
}

// A backend whose answers the test scripts; counts its calls.
class FakeBackend : public updater::UpdaterBackend {
public:
    // By default a check succeeds and finds nothing newer.
    duzoza::Result<std::optional<CachedUpdate>> check_result = std::optional<CachedUpdate>();
    duzoza::Result<void> install_result = {};
    int checks = 0;
    int installs = 0;

    duzoza::Result<std::optional<CachedUpdate>> check() override
    {
        // Counted whatever the result, so failed calls show up as well.
        ++checks;
        return check_result;
    }
    // Leaves the version unused; the tests look at the count and at what run_install does with the
    // result.
    duzoza::Result<void> download_and_install(const std::string&) override
    {
        ++installs;
        return install_result;
    }
};

// --- check over the loopback server -----------------------------------

TEST(UpdateCheck, ManifestOffersOnlyStrictUpgrades)
{
    duzoza::test_support::TempHome home;
    ManifestServer server;
    auto state = state_with(SettingsLoadState::missing());
    updater::PluginBackend backend(server.config());

    // In turn: the same version, an older one, the same with a "v", a pre-release, which sorts
    // before its release, and a text that is no version. Each is a successful "up to date", even
    // the unreadable one.
    for (const char* version : {"0.3.0", "0.2.9", "v0.3.0", "0.3.0-rc.1", "garbage"}) {
        server.set(manifest_json(version));
        // A fixed clock makes the recorded time exact.
        auto outcome = updater::run_check(backend, *state, {.now = [] { return 1'000; }});
        // The streamed text is evaluated only when the assertion fails, so error() isn't called on
        // a result that holds a value.
        ASSERT_TRUE(outcome.has_value()) << version << ": " << outcome.error().display();
        EXPECT_EQ(duzoza::dump_compact(duzoza::to_json(*outcome)), R"({"kind":"upToDate"})") << version;
        // A check that finds nothing new still counts as a check.
        EXPECT_EQ(state->updater_snapshot().last_checked_at, 1'000);
        EXPECT_FALSE(state->updater_snapshot().cached.has_value());
    }
}

TEST(UpdateCheck, AvailableUpdateCarriesNotesAndDateOnlyWhenPresent)
{
    duzoza::test_support::TempHome home;
    ManifestServer server;
    auto state = state_with(SettingsLoadState::missing());
    updater::PluginBackend backend(server.config());

    struct Case {
        std::string manifest;
        std::string reply;
    };
    // Absent and null notes or dates both leave the key out of the reply. A date keeps its own
    // offset and isn't turned into UTC: 14:30:00.25+02:00 becomes "14:30:00.25 +02:00:00". The
    // hour loses its leading zero and a missing fraction is written as .0. The "v" of v1.0.0 is
    // accepted for the comparison and kept in the reported version.
    const Case cases[] = {
        {manifest_json("0.4.0", R"(,"notes":"Faster.","pub_date":"2026-06-26T14:30:00.25+02:00")"),
         R"({"kind":"available","version":"0.4.0","currentVersion":"0.3.0","notes":"Faster.",)"
         R"("pubDate":"2026-06-26 14:30:00.25 +02:00:00","skipped":false})"},
        {manifest_json("0.4.0"), R"({"kind":"available","version":"0.4.0","currentVersion":"0.3.0","skipped":false})"},
        {manifest_json("0.4.0", R"(,"notes":null,"pub_date":null)"),
         R"({"kind":"available","version":"0.4.0","currentVersion":"0.3.0","skipped":false})"},
        {manifest_json("v1.0.0", R"(,"pub_date":"2026-06-26T09:05:03Z")"),
         R"({"kind":"available","version":"v1.0.0","currentVersion":"0.3.0",)"
         R"("pubDate":"2026-06-26 9:05:03.0 +00:00:00","skipped":false})"},
    };
    for (const auto& c : cases) {
        server.set(c.manifest);
        auto outcome = updater::run_check(backend, *state, {.now = [] { return 5; }});
        ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
        EXPECT_EQ(duzoza::dump_compact(duzoza::to_json(*outcome)), c.reply);
        // The offer is remembered as well as returned, because run_install accepts only a version
        // found in this memory.
        auto cached = state->updater_snapshot().cached;
        ASSERT_TRUE(cached.has_value());
        EXPECT_EQ(cached->version, outcome->version);
        EXPECT_EQ(cached->pub_date, outcome->pub_date);
    }
}

TEST(UpdateCheck, SkippedFlagFollowsLoadedSettingsByteForByte)
{
    duzoza::test_support::TempHome home;
    ManifestServer server;
    server.set(manifest_json("0.4.0"));
    updater::PluginBackend backend(server.config());

    struct Case {
        const char* what;
        SettingsLoadState settings;
        bool skipped;
    };
    // The blank in " 0.4.0" is enough to miss: entries are compared without trimming. With no
    // settings file nothing counts as skipped.
    const Case cases[] = {
        {"listed", SettingsLoadState::loaded(settings_skipping({"0.3.5", "0.4.0"})), true},
        {"listed with a blank", SettingsLoadState::loaded(settings_skipping({" 0.4.0"})), false},
        {"not listed", SettingsLoadState::loaded(settings_skipping({"0.4.1"})), false},
        {"no settings file", SettingsLoadState::missing(), false},
    };
    for (const auto& c : cases) {
        auto state = state_with(c.settings);
        auto outcome = updater::run_check(backend, *state);
        ASSERT_TRUE(outcome.has_value()) << c.what;
        // A skipped version is still reported as available; only the flag differs.
        EXPECT_EQ(outcome->kind, UpdateCheckOutcome::Kind::Available) << c.what;
        EXPECT_EQ(outcome->skipped, c.skipped) << c.what;
    }
}

TEST(UpdateCheck, FailuresBecomeNetworkOrSignatureErrorsAndLeaveTheMemoryAlone)
{
    duzoza::test_support::TempHome home;
    auto state = state_with(SettingsLoadState::missing());
    // A marker value: any failing check that recorded a time would replace the 7.
    state->record_update_check(7, std::nullopt);

    // Connection refused: a server that has gone away.
    updater::UpdaterConfig refused_config;
    {
        // The server stops at the end of this block, so its port no longer answers. The
        // configuration has its own copy of the address and stays usable.
        ManifestServer gone;
        refused_config = gone.config();
    }
    updater::PluginBackend refused(refused_config);
    auto outcome = updater::run_check(refused, *state);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), AppError::Kind::Network);
    // The error names the operation in place of the address that was requested.
    EXPECT_EQ(outcome.error().url(), "update check");
    EXPECT_TRUE(outcome.error().display().starts_with("network error fetching update check: "))
        << outcome.error().display();

    ManifestServer server;
    updater::PluginBackend backend(server.config());
    struct Case {
        const char* what;
        std::string manifest;
        int status;
        AppError::Kind kind;
    };
    // A single bad field refuses the whole manifest, even when the version alone would be an
    // upgrade, as with the date of 30 February. A missing signature is a verification failure,
    // while a missing platform entry counts as a network error.
    const Case cases[] = {
        {"server error", "{}", 500, AppError::Kind::Network},
        {"not JSON", "<html>", 200, AppError::Kind::Network},
        {"no version", R"({"platforms":{}})", 200, AppError::Kind::Network},
        {"bad date", manifest_json("0.4.0", R"(,"pub_date":"2026-02-30T00:00:00Z")"), 200, AppError::Kind::Network},
        {"newer but no artifact for this platform", R"({"version":"0.4.0","platforms":{"darwin-aarch64":{}}})", 200,
         AppError::Kind::Network},
        {"artifact without signature",
         R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://example.invalid/a"}}})", 200,
         AppError::Kind::SignatureVerificationFailed},
    };
    for (const auto& c : cases) {
        server.set(c.manifest, c.status);
        auto failed = updater::run_check(backend, *state);
        ASSERT_FALSE(failed.has_value()) << c.what;
        EXPECT_EQ(failed.error().kind(), c.kind) << c.what << ": " << failed.error().display();
        // The time is looked at after every case, so a failure that touched it is reported with
        // that case's name.
        EXPECT_EQ(state->updater_snapshot().last_checked_at, 7) << c.what;
    }

    // An older version needs no artifact entry at all.
    server.set(R"({"version":"0.2.0","platforms":{}})");
    // 0.2.0 is older than 0.3.0, so the check ends as up to date before the missing artifact can
    // matter. The same gap with version 0.4.0 is an error in the table above.
    EXPECT_TRUE(updater::run_check(backend, *state).has_value());
}

TEST(UpdateCheck, BadConfigurationIsAnInitFailure)
{
    updater::UpdaterConfig config;
    config.current_version = "0.3.0";
    for (const char* endpoint : {"http://updates.example/updater.json", "https://updates.example/other.json",
                                 "https://updates.example/updater.json/x", "updater.json"}) {
        config.endpoint = endpoint;
        // Building the backend reports nothing; a configuration that can't be used comes out of
        // check() as an internal error with the "updater plugin init: " prefix.
        updater::PluginBackend backend(config);
        auto checked = backend.check();
        ASSERT_FALSE(checked.has_value()) << endpoint;
        EXPECT_EQ(checked.error().kind(), AppError::Kind::Internal);
        EXPECT_TRUE(checked.error().message().starts_with("updater plugin init: ")) << checked.error().message();
    }
}

TEST(UpdateCheck, BuiltInEndpointAndKeyAreUsable)
{
    auto config = updater::build_updater_config(duzoza::build::version);
    EXPECT_TRUE(config.endpoint.starts_with("https://"));
    EXPECT_TRUE(updater::UpdaterService::create(config).has_value());
    // Pins the length of the configured key text, so a key cut short or wrapped over lines fails
    // here.
    EXPECT_EQ(config.pubkey.size(), 152u);
    auto key = minisign::parse_public_key(config.pubkey);
    EXPECT_TRUE(key.has_value()) << key.error();
    EXPECT_TRUE(
        config.user_agent.starts_with("duzoza-agents-app/" + std::string(duzoza::build::version) + " (+https://"))
        << config.user_agent;
}

TEST(UpdateCheck, GateRefusesBeforeAnyRequest)
{
    duzoza::test_support::TempHome home;
    ManifestServer server;
    server.set(manifest_json("0.4.0"));
    Settings paranoid;
    paranoid.paranoid_mode = true;
    // Settings that could not be read close the gate just as paranoid mode does, since nobody can
    // tell whether the user had switched it on.
    for (auto settings : {SettingsLoadState::loaded(paranoid), SettingsLoadState::unreadable("parse x")}) {
        auto state = state_with(settings);
        updater::PluginBackend backend(server.config());
        auto checked = updater::run_check(backend, *state);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), AppError::paranoid_mode_blocked("update_check"));
        auto installed = updater::run_install(backend, *state, "0.4.0");
        ASSERT_FALSE(installed.has_value());
        // The install reports the feature as update_check too. No offer is cached here, so this
        // error and not invalid_argument shows that the gate comes before the look into the cache.
        EXPECT_EQ(installed.error(), AppError::paranoid_mode_blocked("update_check"));
    }
    // Covers both rounds, each with a check and an install.
    EXPECT_EQ(server.requests(), 0u);
}

// --- translation and manifest reading ----------------------------------

TEST(UpdateErrors, SignatureWordsInAnyCaseMeanVerificationFailure)
{
    // The words match anywhere inside the text, as "xsignaturex" shows. The Kelvin sign U+212A
    // becomes a plain k in lower case, so the matching has to fold Unicode letters and not just
    // ASCII ones.
    for (const char* text :
         {"bad Signature", "PUBKEY unreadable", "Minisign: nope", "xsignaturex", "PUB\u212AEY (Kelvin sign)"}) {
        auto error = updater::translate_plugin_error(text, "update install");
        // The operation's name is dropped for this kind; only the text is kept.
        EXPECT_EQ(error, AppError::signature_verification_failed(text));
    }
    // None of these holds one of the words whole: the blank in "sig nature" breaks the match.
    for (const char* text : {"Couldn't connect to server", "sig nature", "HTTP status 404"}) {
        auto error = updater::translate_plugin_error(text, "update check (pre-install)");
        // Here the operation's name goes where a network error keeps its URL.
        EXPECT_EQ(error, AppError::network("update check (pre-install)", text));
    }
}

TEST(UpdateManifest, PublicationDatesAreReadAsRfc3339)
{
    struct Case {
        const char* input;
        const char* text; // nullptr: refused
    };
    // Lower-case t and z and a blank between date and time are accepted. A fraction needs one to
    // nine digits, so "03.Z" and ten digits are refused. Days follow the calendar: 29 February
    // exists in 2024 but not in 2026. A missing offset, hour 24 and a trailing blank are refused
    // as well.
    const Case cases[] = {
        {"2026-06-26T09:05:03Z", "2026-06-26 9:05:03.0 +00:00:00"},
        {"2026-06-26t09:05:03.5z", "2026-06-26 9:05:03.5 +00:00:00"},
        {"2026-06-26 14:30:00.123456789-05:30", "2026-06-26 14:30:00.123456789 -05:30:00"},
        {"2026-06-26T00:00:00.005+00:00", "2026-06-26 0:00:00.005 +00:00:00"},
        {"2024-02-29T23:59:59Z", "2024-02-29 23:59:59.0 +00:00:00"},
        {"2026-02-29T00:00:00Z", nullptr},
        {"2026-13-01T00:00:00Z", nullptr},
        {"2026-06-26T24:00:00Z", nullptr},
        {"2026-06-26T09:05:03", nullptr},
        {"2026-06-26T09:05:03.Z", nullptr},
        {"2026-06-26T09:05:03.1234567891Z", nullptr},
        {"2026-06-26", nullptr},
        {"2026-06-26T09:05:03Z ", nullptr},
    };
    for (const auto& c : cases) {
        auto text = updater::pub_date_text(c.input);
        if (c.text) {
            ASSERT_TRUE(text.has_value()) << c.input << ": " << text.error();
            EXPECT_EQ(*text, c.text);
        } else {
            EXPECT_FALSE(text.has_value()) << c.input;
        }
    }
}

TEST(UpdateManifest, DuplicateKeysAndWrongTypesAreRefused)
{
    // The first manifest names its version twice and is refused as a whole, so neither value wins
    // silently. The others have a number for the version, a number for the notes, an array for the
    // platforms, and an array at the top level.
    for (const char* manifest :
         {R"({"version":"1.0.0","version":"2.0.0","platforms":{}})", R"({"version":1,"platforms":{}})",
          R"({"version":"1.0.0","notes":5,"platforms":{}})", R"({"version":"1.0.0","platforms":[]})", R"(["1.0.0"])"}) {
        auto parsed = updater::parse_manifest(manifest);
        ASSERT_FALSE(parsed.has_value()) << manifest;
        EXPECT_TRUE(parsed.error().starts_with("invalid update manifest: ")) << parsed.error();
    }
}

// --- update_skip ---------------------------------------------------------

TEST(UpdateSkip, RefusesBlankAndOverlongTextsQuotingThem)
{
    auto state = state_with(SettingsLoadState::missing());
    struct Case {
        std::string version;
        std::string quoted;
    };
    // The message quotes the text as received, with tab and newline escaped. The wide blank U+3000
    // counts as blank for the test but is printed as it is. The length limit applies before
    // trimming: 1 + 63 + 1 = 65 bytes is too long although 63 would remain.
    const Case cases[] = {
        {"", "\"\""},
        {"   ", "\"   \""},
        {"\t\n\u3000", "\"\\t\\n\u3000\""},
        {std::string(65, 'x'), "\"" + std::string(65, 'x') + "\""},
        {" " + std::string(63, 'x') + " ", "\" " + std::string(63, 'x') + " \""}, // 65 bytes, 63 after trimming
    };
    for (const auto& c : cases) {
        auto skipped = updater::run_skip(*state, c.version);
        ASSERT_FALSE(skipped.has_value()) << c.version;
        EXPECT_EQ(skipped.error().kind(), AppError::Kind::InvalidArgument);
        EXPECT_EQ(skipped.error().message(), "invalid version for skip: " + c.quoted);
    }
    // A refused version never reaches the save; with missing settings, a save would have created
    // this file.
    EXPECT_FALSE(fs::exists(state->data_dir / "settings.json"));
    EXPECT_EQ(duzoza::debug_quoted("a\"b\\c\x01\x7f"), "\"a\\\"b\\\\c\\u{1}\\u{7f}\"");
    // The bytes c2 85 are the control character U+0085 and get escaped; c3 a9 is a printable
    // letter and passes unchanged.
    EXPECT_EQ(duzoza::debug_quoted("\xc2\x85\xc3\xa9"), "\"\\u{85}\xc3\xa9\"");
}

TEST(UpdateSkip, RecordsTheTextAsReceivedAndClearsOnlyAnExactCachedMatch)
{
    auto state = state_with(SettingsLoadState::missing());
    // The longest text accepted, one byte below the 65 that are refused.
    const std::string sixty_four(64, '9');
    state->record_update_check(11, CachedUpdate{"0.4.0", "0.3.0", std::nullopt, std::nullopt});

    // A leading blank is kept and does not match the cached "0.4.0".
    ASSERT_TRUE(updater::run_skip(*state, " 0.4.0").has_value());
    EXPECT_TRUE(state->updater_snapshot().cached.has_value());
    // Missing became Loaded, and the file holds defaults plus the skip.
    auto loaded = state->settings_snapshot();
    ASSERT_TRUE(loaded.is_loaded());
    // Starts from the defaults because there were no settings before; anything else the skip
    // changed would show in the comparison.
    Settings expected;
    expected.skipped_update_versions = {" 0.4.0"};
    EXPECT_EQ(std::get<duzoza::SettingsLoaded>(loaded.value).settings, expected);
    EXPECT_EQ(duzoza::test_support::read_file(state->data_dir / "settings.json"), duzoza::settings_file_text(expected));

    // This one doesn't match the cached offer either; the exact "0.4.0" on the next line is what
    // clears it.
    ASSERT_TRUE(updater::run_skip(*state, sixty_four).has_value());
    ASSERT_TRUE(updater::run_skip(*state, "0.4.0").has_value());
    EXPECT_FALSE(state->updater_snapshot().cached.has_value());
    // Dropping the offer leaves the time of the last check alone.
    EXPECT_EQ(state->updater_snapshot().last_checked_at, 11);
    // The entries keep the order in which they were skipped.
    EXPECT_EQ(state->effective_settings()->skipped_update_versions,
              (std::vector<std::string>{" 0.4.0", sixty_four, "0.4.0"}));

    // Skipping the last entry again changes nothing but still saves.
    fs::remove(state->data_dir / "settings.json");
    ASSERT_TRUE(updater::run_skip(*state, "0.4.0").has_value());
    EXPECT_TRUE(fs::exists(state->data_dir / "settings.json"));
    EXPECT_EQ(state->effective_settings()->skipped_update_versions.size(), 3u);
}

TEST(UpdateSkip, UnreadableSettingsAreNeverOverwritten)
{
    auto state = state_with(SettingsLoadState::unreadable("parse /x/settings.json: trailing characters"));
    // The state was given its failure directly, so the corrupt file is put there by hand to see
    // whether the skip touches it.
    duzoza::test_support::write_file(state->data_dir / "settings.json", "{ corrupt");
    auto skipped = updater::run_skip(*state, "0.4.0");
    ASSERT_FALSE(skipped.has_value());
    // The reason stored with the unreadable state is repeated in parentheses, so the user learns
    // what is wrong with the file.
    EXPECT_EQ(skipped.error(),
              AppError::internal("cannot record update skip while settings file is unreadable (parse "
                                 "/x/settings.json: trailing characters); reset settings from Settings \u2192 "
                                 "Network first"));
    EXPECT_EQ(duzoza::test_support::read_file(state->data_dir / "settings.json"), "{ corrupt");
    // The refusal must not turn the memory into loaded defaults either, or the next save would
    // overwrite the user's file.
    EXPECT_TRUE(state->settings_snapshot().is_unreadable());
}

TEST(UpdateSkip, OverlappingSavesLeaveFileAndMemoryAgreeing)
{
    auto state = state_with(SettingsLoadState::missing());
    // Six threads save 15 times each, 90 saves in all. Even threads add a skip to the current
    // settings; odd ones replace the settings as a whole.
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                if (t % 2 == 0) {
                    EXPECT_TRUE(updater::run_skip(*state, std::to_string(t) + "." + std::to_string(i) + ".0"));
                } else {
                    Settings settings;
                    // Each save has a value of its own: thread 1 writes 110 to 124, thread 3
                    // writes 310 to 324 and thread 5 writes 510 to 524. A file left from a
                    // different save than the memory therefore can't look the same.
                    settings.trending_ttl_minutes = static_cast<std::uint32_t>(10 + t * 100 + i);
                    EXPECT_TRUE(duzoza::save_settings(*state, settings));
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Which save comes last is open, and a whole replacement drops the skips before it. So the
    // test asks only that file and memory hold the same settings, not which ones.
    auto in_memory = state->effective_settings();
    ASSERT_TRUE(in_memory.has_value());
    EXPECT_EQ(duzoza::test_support::read_file(state->data_dir / "settings.json"),
              duzoza::settings_file_text(*in_memory));
}

TEST(UpdateSkip, WorksInParanoidModeAndKeepsIt)
{
    Settings paranoid;
    paranoid.paranoid_mode = true;
    auto state = state_with(SettingsLoadState::loaded(paranoid));
    // A skip is only a local note in the settings and takes no backend, so the gate that stops
    // checks and installs doesn't apply.
    ASSERT_TRUE(updater::run_skip(*state, "0.4.0").has_value());
    // The save writes the whole settings, so the paranoid switch must be carried over from the
    // loaded ones.
    EXPECT_TRUE(state->effective_settings()->paranoid_mode);
}

// --- update_install before the download ---------------------------------

TEST(UpdateInstall, NeedsAMatchingCachedStrictUpgradeBeforeAnyRequest)
{
    auto state = state_with(SettingsLoadState::missing());
    // Its counters show whether a refusal came before the backend was used.
    FakeBackend backend;

    auto nothing = updater::run_install(backend, *state, "0.4.0");
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error(), AppError::invalid_argument(
                                   "no update available to install; run update_check_now first (requested 0.4.0)"));

    // An offer as a check leaves it; the time of the check plays no part
    // in an install.
    auto cache = [&](const std::string& version) {
        // Stores the offer under the current version 0.3.0, which the downgrade errors below
        // repeat.
        state->record_update_check(0, CachedUpdate{version, "0.3.0", std::nullopt, std::nullopt});
    };
    cache("0.4.0");
    // 0.4.1 would be an upgrade as well, but only the exact version that was offered may be
    // installed.
    auto mismatch = updater::run_install(backend, *state, "0.4.1");
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(),
              AppError::invalid_argument("install version mismatch: requested 0.4.1, cached available is 0.4.0"));

    // The same text is cached and requested, so the match succeeds and only the upgrade test can
    // refuse. The list has the same version, an older one, an incomplete "1.0", a capital V, a
    // pre-release and an empty text. A lower-case v, by contrast, is accepted by the check.
    for (const char* version : {"0.3.0", "0.2.9", "1.0", "V0.4.0", "0.3.0-rc.2", ""}) {
        cache(version);
        auto refused = updater::run_install(backend, *state, version);
        ASSERT_FALSE(refused.has_value()) << version;
        EXPECT_EQ(refused.error(), AppError::downgrade_rejected("0.3.0", version));
        // A refusal leaves the offer in place; only a finished install removes it.
        EXPECT_TRUE(state->updater_snapshot().cached.has_value());
    }
    // Looked at after all the refusals above, so it covers the missing offer, the mismatch and
    // each rejected version.
    EXPECT_EQ(backend.installs, 0);
    EXPECT_EQ(backend.checks, 0);

    cache("0.4.0");
    ASSERT_TRUE(updater::run_install(backend, *state, "0.4.0").has_value());
    EXPECT_EQ(backend.installs, 1);
    // Once installed, the offer is gone, and asking again would need a new check first.
    EXPECT_FALSE(state->updater_snapshot().cached.has_value());

    // A failed install keeps the offer.
    cache("0.4.0");
    // The install is now reached and fails in the backend, unlike the refusals above. Keeping the
    // offer lets the user try again without another check.
    backend.install_result = std::unexpected(AppError::network("update install", "reset"));
    EXPECT_FALSE(updater::run_install(backend, *state, "0.4.0").has_value());
    EXPECT_TRUE(state->updater_snapshot().cached.has_value());
}

} // namespace
} // namespace duzoza::updater
