/*
 * Checks the settings record on its way from JSON text to the shared application state. The first
 * tests work on strings and records alone: writing, parsing, clamping and the list of skipped
 * versions. The file tests load and persist settings.json in a temporary folder, and the command
 * tests run get, set and reset against an AppState built over such a folder. Save tests compare
 * the returned record, the text on disk and the state in memory, which must agree after a success.
 * Many texts and messages are compared literally, so a change of wording or key order fails here.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "settings/commands.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"

namespace duzoza {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The expected file form, compared byte for byte: two-space indent, this key order and no newline
// at the end. githubClientId is absent because a record that holds the build's own identifier is
// written without it.
const char* const default_file_text = R"({
  "paranoidMode": false,
  "catalogStaleBannerDays": 14,
  "caskIconMode": "all",
  "trendingTtlMinutes": 60,
  "githubEnabled": false,
  "aiFeaturesEnabled": true,
  "updateAutoCheck": false,
  "skippedUpdateVersions": [],
  "enhancedTrendingEnabled": false,
  "vulnerabilityScanningEnabled": false,
  "liveEnrichmentEnabled": false,
  "toolPaths": {}
})";

// GoogleTest builds a new object for each test, so SetUp and TearDown make and remove m_dir once
// per test.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = test_support::make_temp_dir("duzoza-settings");
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failed clean-up from throwing, which would turn a passed
        // test into a failed one.
        fs::remove_all(m_dir, ignored);
    }
    // The name has to match the one that load_at_startup and persist append to the folder they are
    // given.
    fs::path file() const
    {
        return m_dir / "settings.json";
    }
    // Writes the text first and then takes the start-up road, so the size check, the parsing and
    // the clamping run on a real file. A later call in the same test replaces the earlier text.
    SettingsLoadState load_text(std::string_view text)
    {
        write_file(file(), text);
        return load_at_startup(m_dir);
    }

    fs::path m_dir;
};

TEST(SettingsForms, DefaultFileTextAndReplyForm)
{
    EXPECT_EQ(settings_file_text(Settings{}), default_file_text);
    Settings settings;
    settings.cask_icon_mode = CaskIconMode::InstalledOnly;
    settings.skipped_update_versions = {"0.4.0"};
    // The keys go in as codex, claudeCode and are expected back as claudeCode, codex, so the reply
    // is ordered by key. The bytes C3 A9 are é in UTF-8 and must come out as they are, not as an
    // escape.
    settings.tool_paths = {{"codex", "/opt/c\xC3\xA9"}, {"claudeCode", "/x"}};
    // Unlike the file form, the reply is compact and ends with githubClientId even when that is
    // the build's own.
    EXPECT_EQ(
        dump_compact(to_json(settings)),
        R"({"paranoidMode":false,"catalogStaleBannerDays":14,"caskIconMode":"installed-only","trendingTtlMinutes":60,)"
        R"("githubEnabled":false,"aiFeaturesEnabled":true,"updateAutoCheck":false,"skippedUpdateVersions":["0.4.0"],)"
        R"("enhancedTrendingEnabled":false,"vulnerabilityScanningEnabled":false,"liveEnrichmentEnabled":false,)"
        R"("toolPaths":{"claudeCode":"/x","codex":"/opt/cé"},"githubClientId":")" +
            std::string(build::github_oauth_client_id) + R"("})");
    auto text = settings_file_text(settings);
    // A list with entries is spread over several lines in the file form, while an empty one stays
    // on the line of its key.
    EXPECT_NE(text.find("  \"skippedUpdateVersions\": [\n    \"0.4.0\"\n  ],"), std::string::npos) << text;
    // The file form reads back to the same record.
    EXPECT_EQ(parse_settings(text).value(), settings);
}

TEST(SettingsReader, AcceptedDocuments)
{
    struct Case {
        const char* name;
        const char* text;
        // The checks are lambdas without captures, which convert to plain function pointers; one
        // with a capture would not compile here.
        void (*check)(const Settings&);
    };
    // Keys that are left out take their defaults, and an array fills the fields by position, so
    // [true] sets paranoid_mode alone. 4294967295 is the largest unsigned 32-bit value; the reader
    // accepts it as it is, because the narrower range is applied by clamp() and not by parsing.
    const Case cases[] = {
        {"empty object", "{}", [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
        {"empty array", "[]", [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
        {"array form", "[true]",
         [](const Settings& s) {
             EXPECT_TRUE(s.paranoid_mode);
             Settings rest = s;
             rest.paranoid_mode = false;
             EXPECT_EQ(rest, Settings{});
         }},
        {"unknown key ignored", R"({"future":{"deep":[1,{"x":null}]},"githubEnabled":true})",
         [](const Settings& s) { EXPECT_TRUE(s.github_enabled); }},
        {"largest integer read", R"({"catalogStaleBannerDays":4294967295})",
         [](const Settings& s) { EXPECT_EQ(s.catalog_stale_banner_days, 4294967295u); }},
        {"one-key object form of the mode", R"({"caskIconMode":{"off":null}})",
         [](const Settings& s) { EXPECT_EQ(s.cask_icon_mode, CaskIconMode::Off); }},
        {"white space after", "{}  \r\n\t\n", [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
    };
    for (const auto& c : cases) {
        auto settings = parse_settings(c.text);
        // This has to stop the test on failure, because the check below dereferences the result.
        // The error is read just in the failing case, when there is one.
        ASSERT_TRUE(settings.has_value()) << c.name << ": " << settings.error();
        c.check(*settings);
    }
}

// A document with one bad part is refused as a whole. The array case lists 14 elements where the
// record has 13 fields, so it is refused at its closing bracket, column 68, instead of losing the
// last element silently.
TEST(SettingsReader, Refusals)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Columns count from 1, and the place reported depends on the fault. A value of the wrong type
    // is reported at its first character: the brace, the 24-character quoted key and the colon
    // fill columns 1 to 26, so 14.5 gives 27. A value of the right type that is unknown or out of
    // range is reported at its last character: the ten digits of 4294967296 start at 27 and give
    // 36. A repeated key is reported at its closing quote.
    const Case cases[] = {
        {R"({"caskIconMode":"All"})",
         "unknown variant `All`, expected one of `off`, `installed-only`, `all` at line 1 column 21"},
        {R"({"paranoidMode":true,"paranoidMode":true})", "duplicate field `paranoidMode` at line 1 column 35"},
        {R"({"catalogStaleBannerDays":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 28"},
        {R"({"catalogStaleBannerDays":14.5})", "invalid type: floating point `14.5`, expected u32 at line 1 column 27"},
        {R"({"catalogStaleBannerDays":null})", "invalid type: null, expected u32 at line 1 column 27"},
        {R"({"catalogStaleBannerDays":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
        {R"({"skippedUpdateVersions":[1]})", "invalid type: integer `1`, expected a string at line 1 column 27"},
        {R"({"toolPaths":{"codex":false}})", "invalid type: boolean `false`, expected a string at line 1 column 23"},
        // A repeated tool key is refused like any repeated field: keeping one
        // value would drop the other on the next save.
        {R"({"toolPaths":{"a":"x","a":"y"}})", "duplicate field `a` at line 1 column 25"},
        {"[false,14,\"all\",60,false,true,false,[],false,false,false,{},\"\",true]",
         "invalid length 14, expected fewer elements in array at line 1 column 68"},
        {R"({"githubClientId":7})", "invalid type: integer `7`, expected a string at line 1 column 19"},
        {"null", "invalid type: null, expected struct Settings at line 1 column 1"},
        {"\"settings\"", "invalid type: string \"settings\", expected struct Settings at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto settings = parse_settings(c.text);
        ASSERT_FALSE(settings.has_value()) << c.text;
        EXPECT_EQ(settings.error(), c.error) << c.text;
    }
    // The argument road carries no position.
    auto argument = read_settings(Json::parse(R"({"caskIconMode":"All"})"));
    // The fault is that of the first table row, and the wording is the same without line and
    // column: the text has already become a Json value here.
    ASSERT_FALSE(argument.has_value());
    EXPECT_EQ(argument.error(), "unknown variant `All`, expected one of `off`, `installed-only`, `all`");
    EXPECT_FALSE(read_settings(Json(nullptr)).has_value());
}

// The client identifier of sign-in: a file without it takes the build's, the
// file keeps only an identifier of the user's own, and a save refuses one
// that is no identifier without touching the file.
TEST_F(SettingsFileTest, GithubClientIdInTheFile)
{
    // Taken from the build, so the test holds for whichever identifier the build was given.
    const std::string built = build::github_oauth_client_id;
    EXPECT_EQ(Settings{}.github_client_id, built);

    auto without = load_text(R"({"githubEnabled":true})");
    ASSERT_TRUE(without.is_loaded());
    EXPECT_EQ(without.effective_settings()->github_client_id, built);

    // The identifier in the file wins over the build's, and the unknown key beside it does no
    // harm.
    auto with = load_text(R"({"githubClientId":"Ov23liUserOwnApp0001","future":1})");
    ASSERT_TRUE(with.is_loaded());
    EXPECT_EQ(with.effective_settings()->github_client_id, "Ov23liUserOwnApp0001");

    Settings own;
    own.github_client_id = "Ov23liUserOwnApp0001";
    const auto own_text = settings_file_text(own);
    EXPECT_NE(own_text.find("\"githubClientId\": \"Ov23liUserOwnApp0001\""), std::string::npos) << own_text;
    EXPECT_EQ(parse_settings(own_text).value(), own);
    // The build's own is never written, so a later build's applies.
    EXPECT_EQ(settings_file_text(Settings{}).find("githubClientId"), std::string::npos);
    // If the build has no identifier, a cleared record equals the default one and the check would
    // show nothing. Otherwise the empty string has to be written out: left out of the file, it
    // would read back as the build's identifier.
    if (!built.empty()) {
        Settings cleared;
        cleared.github_client_id = "";
        EXPECT_EQ(parse_settings(settings_file_text(cleared)).value(), cleared);
    }
}

TEST(SettingsClientId, Problems)
{
    struct Case {
        std::string id;
        bool usable;
    };
    // Up to 64 letters and digits are usable, and so is an empty identifier. The length is tried
    // on both sides of the limit, 64 and 65. The other refused rows each contain one kind of
    // unwanted character: space, hyphen, underscore, line break or a letter outside ASCII.
    const Case cases[] = {
        {"", true},
        {"Ov23liAbCdEfGhIjKlMn", true},
        {"0123456789abcdef0123", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"Ov23li AbCdEf", false},
        {" Ov23liAbCdEfGhIjKlMn", false},
        {"Ov23li-AbCdEf", false},
        {"Ov23li_AbCdEf", false},
        {"Ov23li\nAbCdEf", false},
        {"Ov23li\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.github_client_id = c.id;
        EXPECT_EQ(!github_client_id_problem(settings).has_value(), c.usable) << c.id;
    }
}

TEST(SettingsClamp, Bounds)
{
    struct Case {
        std::uint32_t days, days_after, minutes, minutes_after;
    };
    // Days are held to 1 to 365 and minutes to 5 to 1440. Each limit is tried together with its
    // neighbour outside: 0 days give 1 and 366 give 365, 4 minutes give 5 and 1441 give 1440. The
    // last row holds the defaults, which must pass unchanged.
    const Case cases[] = {
        {0, 1, 0, 5},     {1, 1, 4, 5}, {365, 365, 5, 5}, {366, 365, 1440, 1440}, {4294967295u, 365, 1441, 1440},
        {14, 14, 60, 60},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.catalog_stale_banner_days = c.days;
        settings.trending_ttl_minutes = c.minutes;
        settings.clamp();
        EXPECT_EQ(settings.catalog_stale_banner_days, c.days_after) << c.days;
        EXPECT_EQ(settings.trending_ttl_minutes, c.minutes_after) << c.minutes;
    }
    Settings many;
    // Twelve entries, "0" to "11", exceed the limit of ten. The two at the front are dropped and
    // the order of the rest is kept.
    for (int k = 0; k < 12; ++k)
        many.skipped_update_versions.push_back(std::to_string(k));
    many.clamp();
    EXPECT_EQ(many.skipped_update_versions,
              (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

TEST(SettingsSkippedVersions, PushTable)
{
    using List = std::vector<std::string>;
    struct Case {
        List before;
        const char* pushed;
        List after;
    };
    List ten{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    List ten_after{"1", "2", "3", "4", "5", "6", "7", "8", "9", "new"};
    // A pushed version ends up last, and its earlier copies go: x, y, x, z with x pushed becomes
    // y, z, x. Repeats of other versions are left alone. On a full list of ten, a new entry drops
    // the one at the front.
    const Case cases[] = {
        {{}, "a", {"a"}},        {{"a", "b"}, "b", {"a", "b"}},      {{"a", "b"}, "a", {"b", "a"}},
        {ten, "new", ten_after}, {{"x", "x"}, "y", {"x", "x", "y"}}, {{"x", "y", "x", "z"}, "x", {"y", "z", "x"}},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.skipped_update_versions = c.before;
        settings.push_skipped_version(c.pushed);
        EXPECT_EQ(settings.skipped_update_versions, c.after) << c.pushed;
    }
}

TEST(SettingsLoadStateTest, EffectiveSettings)
{
    // A missing file counts as the defaults, whereas an unreadable one yields no settings, so a
    // damaged file cannot pass for an untouched one.
    EXPECT_EQ(SettingsLoadState::missing().effective_settings(), Settings{});
    Settings on;
    on.paranoid_mode = true;
    EXPECT_EQ(SettingsLoadState::loaded(on).effective_settings(), on);
    EXPECT_FALSE(SettingsLoadState::unreadable("x").effective_settings().has_value());
}

TEST_F(SettingsFileTest, LoadStates)
{
    // Has to run before the first load_text, while the folder still holds no settings file.
    EXPECT_TRUE(load_at_startup(m_dir).is_missing());

    // Numbers outside the limits are no error in a file: 0 and 0 load as 1 day and 5 minutes. The
    // correction is made to the record in memory.
    auto loaded = load_text(R"({"catalogStaleBannerDays":0,"trendingTtlMinutes":0})");
    ASSERT_TRUE(loaded.is_loaded());
    EXPECT_EQ(loaded.effective_settings()->catalog_stale_banner_days, 1u);
    EXPECT_EQ(loaded.effective_settings()->trending_ttl_minutes, 5u);
    // Loading never rewrites the file.
    EXPECT_EQ(read_file(file()), R"({"catalogStaleBannerDays":0,"trendingTtlMinutes":0})");

    auto corrupt = load_text(R"({"paranoidMode":true,"paranoidMode":false})");
    EXPECT_EQ(corrupt, SettingsLoadState::unreadable("parse " + file().string() +
                                                     ": duplicate field `paranoidMode` at line 1 column 35"));

    auto repeated_tool = load_text(R"({"toolPaths":{"codex":"/a","codex":"/b"}})");
    EXPECT_EQ(repeated_tool, SettingsLoadState::unreadable("parse " + file().string() +
                                                           ": duplicate field `codex` at line 1 column 34"));
    EXPECT_EQ(read_file(file()), R"({"toolPaths":{"codex":"/a","codex":"/b"}})");
}

TEST_F(SettingsFileTest, UnreadableKinds)
{
    // A folder where the file should be: read fails.
    fs::create_directory(file());
    auto folder = load_at_startup(m_dir);
    ASSERT_TRUE(folder.is_unreadable());
    // The text after this prefix comes from the system and may differ between platforms, so just
    // the step and the path are compared. std::get throws on the wrong alternative, hence the
    // assertion before it.
    EXPECT_TRUE(std::get<SettingsUnreadable>(folder.value).reason.starts_with("read " + file().string() + ": "));
    // Each case puts another kind of entry at the same path, so the previous one has to go first.
    fs::remove(file());

    // A FIFO must not block start-up.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a plain
    // blocking open would hang the test run.
    auto fifo = load_at_startup(m_dir);
    ASSERT_TRUE(fifo.is_unreadable());
    EXPECT_TRUE(std::get<SettingsUnreadable>(fifo.value).reason.starts_with("read "))
        << std::get<SettingsUnreadable>(fifo.value).reason;
    fs::remove(file());

    // A link loop: the metadata query itself fails.
    fs::create_symlink(m_dir / "settings.json", file());
    // The link names itself, so following it fails with an error other than "not found" and must
    // not be taken for a missing file.
    auto loop = load_at_startup(m_dir);
    ASSERT_TRUE(loop.is_unreadable());
    EXPECT_TRUE(std::get<SettingsUnreadable>(loop.value).reason.starts_with("stat " + file().string() + ": "));
    fs::remove(file());

    // A dangling link is a missing file.
    fs::create_symlink(m_dir / "nowhere.json", file());
    EXPECT_TRUE(load_at_startup(m_dir).is_missing());
    fs::remove(file());

    // The data folder is a regular file: not "missing", the query fails.
    write_file(m_dir / "plain", "x");
    // The query goes to plain/settings.json below a regular file, which the system reports as "not
    // a directory" rather than "not found".
    auto not_a_folder = load_at_startup(m_dir / "plain");
    ASSERT_TRUE(not_a_folder.is_unreadable());
    EXPECT_TRUE(std::get<SettingsUnreadable>(not_a_folder.value).reason.starts_with("stat "));
}

TEST_F(SettingsFileTest, SizeCapBoundary)
{
    // White space after {} is accepted, which allows padding to an exact size: 2 + 1048574 =
    // 1048576 bytes, the largest file that still loads.
    std::string at_cap = "{}" + std::string(settings_file_cap - 2, ' ');
    ASSERT_EQ(at_cap.size(), 1048576u);
    EXPECT_TRUE(load_text(at_cap).is_loaded());

    auto over = load_text(at_cap + " ");
    EXPECT_EQ(over, SettingsLoadState::unreadable("settings.json is 1048577 bytes, exceeds 1048576-byte cap"));
}

TEST_F(SettingsFileTest, PersistWritesClampedFileForm)
{
    // persist clamps before it writes and returns the clamped record: 2000 minutes become 1440 and
    // 0 days become 1. The file text and a new load are then compared with that returned record,
    // not with the one passed in.
    Settings settings;
    settings.trending_ttl_minutes = 2000;
    settings.catalog_stale_banner_days = 0;
    auto written = persist(m_dir, settings);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->trending_ttl_minutes, 1440u);
    EXPECT_EQ(written->catalog_stale_banner_days, 1u);
    EXPECT_EQ(read_file(file()), settings_file_text(*written));
    EXPECT_EQ(load_at_startup(m_dir), SettingsLoadState::loaded(*written));
}

TEST_F(SettingsFileTest, PersistRecreatesMissingFolder)
{
    // Two levels are missing, so the whole chain has to be created and not just the last folder.
    auto folder = m_dir / "gone" / "data";
    ASSERT_TRUE(persist(folder, Settings{}).has_value());
    EXPECT_EQ(read_file(folder / "settings.json"), default_file_text);
}

TEST_F(SettingsFileTest, PersistFailures)
{
    // Oversized text: refused before anything touches the disk.
    Settings huge;
    // 20000 paths of 60 characters make 1200000 bytes before keys and quotes are counted, which is
    // above the cap of 1048576.
    for (int k = 0; k < 20000; ++k)
        huge.tool_paths["tool" + std::to_string(k)] = std::string(60, 'p');
    auto refused = persist(m_dir, huge);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::InvalidArgument);
    // The size in the message depends on keys and indentation, so the text is matched on both
    // sides of the number.
    EXPECT_TRUE(refused.error().message().starts_with("serialized settings are "));
    EXPECT_TRUE(refused.error().message().ends_with(" bytes, exceeds 1048576-byte cap"));
    EXPECT_FALSE(fs::exists(file()));

    // The data folder cannot be created below a regular file.
    write_file(m_dir / "plain", "x");
    auto blocked = persist(m_dir / "plain" / "data", Settings{});
    ASSERT_FALSE(blocked.has_value());
    // A failure of the disk has another kind than the refused text above, so a caller can tell it
    // from bad input.
    EXPECT_EQ(blocked.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(
        blocked.error().message().starts_with("create settings parent " + (m_dir / "plain" / "data").string() + ": "))
        << blocked.error().message();
}

// ---- Commands ---------------------------------------------------------------

class SettingsCommandsTest : public SettingsFileTest {
protected:
    // The load state is handed over as given and not read from the folder, so a test can start
    // from a state of its choice.
    std::shared_ptr<AppState> state_with(SettingsLoadState load)
    {
        return AppState::create(m_dir, std::move(load));
    }
};

TEST_F(SettingsCommandsTest, MissingAnswersDefaultsWithoutCreatingTheFile)
{
    auto state = state_with(SettingsLoadState::missing());
    auto got = settings_get(*state);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(dump_compact(*got), dump_compact(to_json(Settings{})));
    EXPECT_FALSE(fs::exists(file()));

    // Reset is a save: it creates the file that the read left alone and turns the missing state
    // into a loaded one.
    ASSERT_TRUE(settings_reset(*state).has_value());
    EXPECT_EQ(read_file(file()), default_file_text);
    EXPECT_TRUE(state->settings_snapshot().is_loaded());
}

TEST_F(SettingsCommandsTest, UnreadableUntilASaveSucceeds)
{
    write_file(file(), "not json");
    auto state = state_with(load_at_startup(m_dir));
    auto got = settings_get(*state);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), AppError::Kind::Internal);
    EXPECT_TRUE(got.error().message().starts_with("settings file is unreadable: parse " + file().string() + ": "))
        << got.error().message();

    Settings wanted;
    wanted.github_enabled = true;
    // An unreadable state does not block a save. Success replaces the damaged file and the state
    // together, after which settings_get answers again.
    auto saved = settings_set(*state, wanted);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(dump_compact(*settings_get(*state)), dump_compact(to_json(wanted)));
    EXPECT_EQ(parse_settings(read_file(file())).value(), wanted);
}

TEST_F(SettingsCommandsTest, FailedSaveKeepsStateAndFile)
{
    // The data folder is a file: the query succeeds, nothing is created,
    // and the write below it fails.
    write_file(m_dir / "plain", "x");
    // Starting from an unreadable state makes a wrong update visible: a failed save that kept its
    // record anyway would leave the state loaded.
    auto state = AppState::create(m_dir / "plain", SettingsLoadState::unreadable("parse ..."));
    auto saved = settings_set(*state, Settings{});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(state->settings_snapshot().is_unreadable());
    EXPECT_FALSE(settings_reset(*state).has_value());
    EXPECT_TRUE(state->settings_snapshot().is_unreadable());
    EXPECT_EQ(read_file(m_dir / "plain"), "x");
}

TEST_F(SettingsCommandsTest, SetAnswersWhatWasStored)
{
    auto state = state_with(SettingsLoadState::missing());
    // Each value breaks its limit: 0 days, 2000 minutes and eleven versions. The reply must show
    // the record as clamped, with 1, 1440 and the ten versions from "2" on.
    auto argument = read_settings(Json::parse(R"({"catalogStaleBannerDays":0,"trendingTtlMinutes":2000,
        "skippedUpdateVersions":["1","2","3","4","5","6","7","8","9","10","11"]})"));
    ASSERT_TRUE(argument.has_value());
    auto saved = settings_set(*state, *argument);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["catalogStaleBannerDays"], 1);
    EXPECT_EQ((*saved)["trendingTtlMinutes"], 1440);
    EXPECT_EQ((*saved)["skippedUpdateVersions"].size(), 10u);
    EXPECT_EQ((*saved)["skippedUpdateVersions"][0], "2");
    EXPECT_EQ(dump_compact(*settings_get(*state)), dump_compact(*saved));
    EXPECT_EQ(parse_settings(read_file(file())).value().trending_ttl_minutes, 1440u);

    // A partial object resets what it leaves out.
    auto partial = read_settings(Json::parse(R"({"paranoidMode":true})"));
    ASSERT_TRUE(settings_set(*state, *partial).has_value());
    Settings expected;
    expected.paranoid_mode = true;
    // The first save left 1 day, 1440 minutes and ten versions. They must be back at their
    // defaults, since the command replaces the record and does not merge into it.
    EXPECT_EQ(state->effective_settings(), expected);
}

TEST_F(SettingsCommandsTest, SetRefusesAClientIdThatIsNoIdentifier)
{
    auto state = state_with(SettingsLoadState::missing());
    Settings own;
    own.github_client_id = "Ov23liUserOwnApp0001";
    ASSERT_TRUE(settings_set(*state, own).has_value());
    const auto before = read_file(file());

    Settings bad = own;
    bad.github_client_id = "not an id";
    // A second, valid change shows that the refusal covers the whole record: storing this field
    // and dropping the bad one would fail the last check.
    bad.paranoid_mode = true;
    auto refused = settings_set(*state, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::InvalidArgument);
    EXPECT_NE(refused.error().message().find("githubClientId"), std::string::npos) << refused.error().message();
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(state->effective_settings(), own);
}

// Overlapping saves end with file and memory holding the same save, and a
// read-modify-write save loses no change made by another.
TEST_F(SettingsCommandsTest, OverlappingSavesAgreeOnDiskAndInMemory)
{
    auto state = state_with(SettingsLoadState::missing());
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&state, k] {
            for (int round = 0; round < 10; ++round) {
                Settings settings;
                // Each save has a number of its own, from 1 up to 7 * 10 + 9 + 1 = 80. These lie
                // inside the clamp limits of 1 to 365, so two saves cannot become equal and hide a
                // mismatch between file and memory.
                settings.catalog_stale_banner_days = static_cast<std::uint32_t>(k * 10 + round + 1);
                // A failed ASSERT returns from this lambda alone, so it ends the rounds of one
                // thread while the test still joins them all.
                ASSERT_TRUE(settings_set(*state, settings).has_value());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // A joined thread cannot be joined again, so the finished ones are dropped before the list is
    // refilled.
    threads.clear();
    EXPECT_EQ(parse_settings(read_file(file())).value(), state->effective_settings().value());

    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&state, k] {
            // The callback gets the current state and returns the record to store, so reading and
            // writing form one step. With a separate get and set, two threads could start from the
            // same list and one entry would be lost.
            auto saved = save_settings_with(*state, [k](const SettingsLoadState& current) -> Result<Settings> {
                Settings settings = *current.effective_settings();
                settings.push_skipped_version("v" + std::to_string(k));
                return settings;
            });
            ASSERT_TRUE(saved.has_value());
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto final_settings = state->effective_settings().value();
    // Eight entries stay below the limit of ten, so a smaller count means a lost change and not
    // the clamp.
    EXPECT_EQ(final_settings.skipped_update_versions.size(), 8u);
    EXPECT_EQ(parse_settings(read_file(file())).value(), final_settings);
}

} // namespace
} // namespace duzoza
