/*
 * Runs the command dispatcher against a temporary home with a three-agent seed catalog and checks
 * which names it knows, how it words argument errors and what it answers when a command throws.
 * Tests that run a command go through the fixture's call(), which turns the callback reply into a
 * return value and fails unless exactly one reply came. Errors are compared as whole texts, so a
 * change of wording in the dispatcher fails here. The hand-kept command table further down is
 * compared with the dispatcher's own list and then drives the argument checks row by row.
 */
#include "dispatch/dispatcher.hpp"

#include "build_config.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"

namespace {

using duzoza::AppHandle;
using duzoza::dispatch::Reply;
using Json = nlohmann::ordered_json;

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A small seed catalog in the layout of the application resource
        // folder: resources/corpus-baseline/<category>/<agent>.md.
        m_handle.resource_dir = m_home.root() / "share/duzoza-agents";
        auto seed = m_handle.resource_dir / "resources/corpus-baseline";
        // Two agents in one category and one in another, so a list filtered by design (alpha,
        // beta) differs from the full list of three.
        seed_agent(seed / "design/alpha.md", "Alpha");
        seed_agent(seed / "design/beta.md", "Beta");
        seed_agent(seed / "engineering/gamma.md", "Gamma");

        auto built = duzoza::AppState::build();
        // After a fatal failure in SetUp gtest skips the test body, so no test runs with a null
        // m_state.
        ASSERT_TRUE(built.has_value());
        m_state = *built;
    }
    // The slug the tests expect comes from the file name, not from the frontmatter:
    // design/alpha.md with the name Alpha is listed as alpha.
    static void seed_agent(const std::filesystem::path& path, const std::string& name)
    {
        duzoza::test_support::write_file(path, "---\nname: " + name + "\ndescription: About " + name + "\n---\nBody\n");
    }

    // A command called with arguments it refuses, and the text it answers.
    struct RefusedCall {
        const char* command;
        Json args;
        const char* expected;
    };
    // Each call is answered with an error whose value is the expected text.
    void expect_refused(std::span<const RefusedCall> cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.expected);
            auto reply = call(c.command, c.args);
            // A fatal assertion leaves only this helper: the remaining cases are skipped, but the
            // calling test goes on.
            ASSERT_TRUE(reply);
            EXPECT_FALSE(reply->ok);
            // Argument errors are a bare JSON string, unlike the code and message object that
            // answers a command that throws.
            EXPECT_EQ(reply->value, Json(c.expected));
        }
    }

    // Runs one call to its end; nullopt when the name is not a command. It
    // waits until the task has let go of the reply channel, so a second
    // reply sent after the first would be counted.
    std::optional<Reply> call(std::string_view name, const Json& args = Json::object())
    {
        // Runs notify from its destructor, which makes the end of the reply callback's life
        // observable. Copying is deleted so that one object means one notification.
        struct Finished {
            explicit Finished(std::function<void()> on_release) : notify(std::move(on_release)) { }
            Finished(const Finished&) = delete;
            ~Finished()
            {
                notify();
            }
            std::function<void()> notify;
        };
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Reply> reply;
        int replies = 0;
        bool released = false;
        auto finished = std::make_shared<Finished>([&] {
            std::lock_guard lock(mutex);
            released = true;
            // Notifying under the lock keeps the waiter from returning, and so destroying the
            // condition variable, while notify_all still runs.
            done.notify_all();
        });
        // The guard is moved into the callback, not copied: a reference left in this frame would
        // keep it alive and the wait below would never end. The shared pointer lets the callback
        // itself be copied; the guard goes with the last copy.
        bool known = duzoza::dispatch::dispatch_command(
            m_handle, m_state, name, args,
            [&, finished = std::move(finished)](Reply r) {
                std::lock_guard lock(mutex);
                // A second reply would overwrite the first, but the count keeps the evidence.
                reply = std::move(r);
                ++replies;
                done.notify_all();
            },
            m_options);
        std::unique_lock lock(mutex);
        // For an unknown name the callback is dropped without being called, which also sets
        // released, so this wait ends in both cases. The predicate covers a release that came
        // before the wait began. The callback refers to locals of this frame, so returning earlier
        // would leave it with dangling references.
        done.wait(lock, [&] { return released; });
        if (!known) {
            EXPECT_EQ(replies, 0);
            return std::nullopt;
        }
        // With no reply at all the result is nullopt, the same as for an unknown name; this check
        // tells the two apart.
        EXPECT_EQ(replies, 1);
        return reply;
    }

    // Keeps the order of the list, so callers compare order as well as content. After a failure it
    // returns an empty list.
    std::vector<std::string> slugs_listed(const Json& args)
    {
        std::vector<std::string> slugs;
        auto reply = call("corpus_list", args);
        // Fatal assertions need a function returning void, hence EXPECT here and the repeated
        // condition below.
        EXPECT_TRUE(reply && reply->ok) << (reply ? duzoza::dispatch::reply_text(*reply) : "not found");
        if (reply && reply->ok) {
            // The list arrives as the text the page gets.
            auto list = duzoza::parse_json_strict(duzoza::dispatch::reply_text(*reply));
            EXPECT_TRUE(list) << list.error();
            if (list)
                for (const auto& agent : *list)
                    slugs.push_back(agent["slug"].get<std::string>());
        }
        return slugs;
    }

    // Declared first and so destroyed last: the home outlives the state built on it.
    duzoza::test_support::TempHome m_home;
    AppHandle m_handle{duzoza::build::version, {}, [] {}};
    std::shared_ptr<duzoza::AppState> m_state;
    // Handed to each call; a test sets a hook here before calling.
    duzoza::dispatch::DispatchOptions m_options;
};

// Near misses of one real name: trimming, case folding or taking a hyphen for an underscore in the
// lookup would each make one of them match.
TEST_F(DispatcherTest, OnlyExactNamesMatch)
{
    for (const char* name : {"corpus_list ", "Corpus_list", " corpus_list", "corpus-list", "", "CORPUS_LIST"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(name).has_value());
    }
}

TEST_F(DispatcherTest, AppVersionAnswersTheBuildVersion)
{
    auto reply = call("app_version");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, Json(duzoza::build::version));
}

TEST_F(DispatcherTest, ArgumentErrorsAreTextNamingKeyAndCommand)
{
    // Each text is a fixed prefix with key and command, then the cause. A bad list element is
    // reported under the key of the list, without its index. In the last case body is missing as
    // well as title, but title comes first in the table, so only title is named.
    const RefusedCall cases[] = {
        // A required key that is missing.
        {"catalog_detect", Json::object(),
         "invalid args `scan` for command `catalog_detect`: command catalog_detect missing required key scan"},
        // Wrong kinds.
        {"catalog_detect", Json{{"scan", "yes"}},
         "invalid args `scan` for command `catalog_detect`: invalid type: string \"yes\", expected a boolean"},
        {"install_agent", Json{{"slug", "a"}, {"tool", "codex"}, {"projectPath", 5}},
         "invalid args `projectPath` for command `install_agent`: invalid type: integer `5`, expected a string"},
        {"corpus_get", Json{{"slug", nullptr}},
         "invalid args `slug` for command `corpus_get`: invalid type: null, expected a string"},
        {"installs_reconcile", Json{{"projectRoots", Json::array({"/a", 1})}},
         "invalid args `projectRoots` for command `installs_reconcile`: invalid type: integer `1`, expected a "
         "string"},
        {"installs_reconcile", Json{{"projectRoots", "/a"}},
         "invalid args `projectRoots` for command `installs_reconcile`: invalid type: string \"/a\", expected a "
         "sequence"},
        // The first unreadable argument in table order is reported.
        {"github_create_issue", Json{{"homepage", "x"}, {"labels", Json::array()}},
         "invalid args `title` for command `github_create_issue`: command github_create_issue missing required key "
         "title"},
    };
    expect_refused(cases);
}

// For an optional key null means the same as leaving it out; neither is an error.
TEST_F(DispatcherTest, CorpusListWithoutOrWithNullCategoryListsEveryAgent)
{
    const std::vector<std::string> every{"alpha", "beta", "gamma"};
    EXPECT_EQ(slugs_listed(Json::object()), every);
    EXPECT_EQ(slugs_listed(Json{{"category", nullptr}}), every);
    EXPECT_EQ(slugs_listed(Json{{"category", "design"}}), (std::vector<std::string>{"alpha", "beta"}));
}

// Keys a command does not name are skipped, and a page cannot pass the
// attached values in their place.
TEST_F(DispatcherTest, ExtraKeysAreIgnored)
{
    EXPECT_EQ(slugs_listed(Json{{"category", nullptr}, {"state", "x"}, {"app", Json::object()}}),
              (std::vector<std::string>{"alpha", "beta", "gamma"}));

    auto settings = call("settings_get", Json{{"state", Json{{"paranoidMode", true}}}, {"extra", 1}});
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->ok) << settings->value.dump();
    EXPECT_EQ(settings->value, Json(duzoza::to_json(duzoza::Settings{})));

    auto version = call("app_version", Json{{"version", "9.9.9"}});
    ASSERT_TRUE(version);
    EXPECT_EQ(version->value, Json(duzoza::build::version));
}

// Record arguments are refused with the record reader's own cause, and the
// body never runs: no settings file appears and the state stays Missing.
TEST_F(DispatcherTest, RecordArgumentsCarryTheReadersCause)
{
    // A number of the right kind but out of range is an invalid value (-1 for a u32), not an
    // invalid type. The settings array is not refused for being an array: its elements are read as
    // fields by position, and it fails where a boolean meets a u32 field.
    const RefusedCall cases[] = {
        {"settings_set", Json::object(),
         "invalid args `settings` for command `settings_set`: command settings_set missing required key settings"},
        {"settings_set", Json{{"settings", nullptr}},
         "invalid args `settings` for command `settings_set`: invalid type: null, expected struct Settings"},
        {"settings_set", Json{{"settings", Json{{"caskIconMode", "All"}}}},
         "invalid args `settings` for command `settings_set`: unknown variant `All`, expected one of `off`, "
         "`installed-only`, `all`"},
        {"settings_set", Json{{"settings", Json{{"catalogStaleBannerDays", -1}}}},
         "invalid args `settings` for command `settings_set`: invalid value: integer `-1`, expected u32"},
        {"settings_set", Json{{"settings", Json::array({true, true, 14, "all"})}},
         "invalid args `settings` for command `settings_set`: invalid type: boolean `true`, expected u32"},
        {"catalog_source_set", Json::object(),
         "invalid args `source` for command `catalog_source_set`: command catalog_source_set missing required key "
         "source"},
        {"catalog_source_set", Json{{"source", nullptr}},
         "invalid args `source` for command `catalog_source_set`: invalid type: null, expected internally tagged "
         "enum CatalogSource"},
        {"catalog_source_set", Json{{"source", Json{{"kind", "Bundled"}}}},
         "invalid args `source` for command `catalog_source_set`: unknown variant `Bundled`, expected one of "
         "`bundled`, `managed`, `userClone`"},
        {"catalog_source_set", Json{{"source", Json{{"path", "/x"}}}},
         "invalid args `source` for command `catalog_source_set`: missing field `kind`"},
        {"catalog_source_set", Json{{"source", Json{{"kind", "userClone"}, {"path", "/x"}, {"manage", "true"}}}},
         "invalid args `source` for command `catalog_source_set`: invalid type: string \"true\", expected a boolean"},
    };
    expect_refused(cases);
    EXPECT_FALSE(std::filesystem::exists(m_state->data_dir / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(m_state->data_dir / "state/catalog.json"));
    EXPECT_TRUE(m_state->settings_snapshot().is_missing());
}

TEST_F(DispatcherTest, ABodyThatThrowsIsAnsweredOnceWithInternal)
{
    // The hook throws in place of the command body and lets other names pass, so the last call of
    // this test runs normally. A runtime_error adds its what() text to the message ("failed:
    // boom"); an int has none, so that message ends at "failed".
    m_options.before_task = [](std::string_view name) {
        if (name == "settings_get")
            throw std::runtime_error("boom");
        if (name == "settings_reset")
            throw 7;
    };

    auto thrown = call("settings_get");
    ASSERT_TRUE(thrown);
    EXPECT_FALSE(thrown->ok);
    // Objects of ordered_json compare in key order, so code has to come before message.
    EXPECT_EQ(thrown->value, Json({{"code", "internal"}, {"message", "command settings_get failed: boom"}}));

    auto odd = call("settings_reset");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->ok);
    EXPECT_EQ(odd->value, Json({{"code", "internal"}, {"message", "command settings_reset failed"}}));
    EXPECT_TRUE(m_state->settings_snapshot().is_missing());

    // The process and the pool survive: the next call is answered normally.
    auto next = call("catalog_configured");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->ok) << next->value.dump();
}

// The commands in table order with their argument keys and kinds, as the
// page sends them.
enum class Kind {
    Text,
    // The optional kinds accept null or a missing key; the others, records included, refuse both.
    OptionalText,
    Boolean,
    OptionalBoolean,
    TextList,
    OptionalTextList,
    SettingsRecord,
    SourceRecord
};
struct Argument {
    const char* key;
    Kind kind;
};
struct Command {
    const char* name;
    // In the order the dispatcher reads them; the row check below fills in earlier keys first and
    // relies on it.
    std::vector<Argument> arguments;
};

// Row order matters: the names are compared with the dispatcher's list position by position, so a
// new command needs its row at the same place here.
const std::vector<Command>& command_table()
{
    using enum Kind;
    // Shared by the five rows that act on one agent in one tool. The rows hold copies, so this
    // local is needed only while the static table is first built.
    const std::vector<Argument> slug_tool_project{{"slug", Text}, {"tool", Text}, {"projectPath", OptionalText}};
    static const std::vector<Command> table{
        {"app_version", {}},
        {"settings_get", {}},
        {"settings_set", {{"settings", SettingsRecord}}},
        {"settings_reset", {}},
        {"update_check_now", {}},
        {"update_skip", {{"version", Text}}},
        {"update_install", {{"version", Text}}},
        {"update_relaunch", {}},
        {"corpus_status", {}},
        {"corpus_refresh", {}},
        {"corpus_list", {{"category", OptionalText}}},
        {"corpus_get", {{"slug", Text}}},
        {"corpus_categories", {}},
        {"runbooks_list", {}},
        {"catalog_source_get", {}},
        {"catalog_source_set", {{"source", SourceRecord}}},
        {"catalog_configured", {}},
        {"catalog_detect", {{"scan", Boolean}}},
        {"catalog_status", {}},
        {"catalog_pull", {}},
        {"catalog_check_updates", {}},
        {"catalog_provision_managed", {}},
        {"tools_list", {}},
        {"tool_versions", {}},
        {"tool_folder_create", {{"tool", Text}}},
        {"install_agent", slug_tool_project},
        {"update_agent", slug_tool_project},
        {"track_agent", slug_tool_project},
        {"uninstall_agent", slug_tool_project},
        {"agent_diff", slug_tool_project},
        {"backup_restore",
         {{"backupPath", Text},
          {"slug", Text},
          {"tool", Text},
          {"projectPath", OptionalText},
          {"confirmChanged", OptionalBoolean}}},
        {"installs_for_agent", {{"slug", Text}}},
        {"installs_reconcile", {{"projectRoots", TextList}}},
        {"projects_list", {{"projectRoots", OptionalTextList}}},
        {"project_forget", {{"projectPath", Text}}},
        {"loadout_export", {{"path", Text}}},
        {"loadout_import",
         {{"path", Text}, {"confirmOutsideHome", OptionalBoolean}, {"createMissingFolders", OptionalBoolean}}},
        {"reveal_path", {{"path", Text}}},
        {"github_status", {}},
        {"github_signin_start", {}},
        {"github_signin_poll", {{"deviceCode", Text}}},
        {"github_signout", {}},
        {"github_repo_stats", {{"homepage", Text}}},
        {"github_star", {{"homepage", Text}}},
        {"github_unstar", {{"homepage", Text}}},
        {"github_watch", {{"homepage", Text}}},
        {"github_unwatch", {{"homepage", Text}}},
        {"github_is_starred", {{"homepage", Text}}},
        {"github_create_issue", {{"homepage", Text}, {"title", Text}, {"body", Text}, {"labels", TextList}}},
    };
    return table;
}

// A value the argument reader accepts, so that reading moves on to the next key. It need not make
// sense to the command, whose body is not meant to run.
Json valid_value(Kind kind)
{
    switch (kind) {
    case Kind::Text: return "x";
    case Kind::OptionalText: return nullptr;
    case Kind::Boolean: return true;
    case Kind::OptionalBoolean: return nullptr;
    case Kind::TextList: return Json::array();
    case Kind::OptionalTextList: return nullptr;
    case Kind::SettingsRecord: return Json::object();
    case Kind::SourceRecord: return Json{{"kind", "bundled"}};
    }
    return nullptr;
}

// The words after "expected" in a type error. An optional kind shares them with its required one:
// 5 for projectPath is answered with "expected a string", with no mention of null.
const char* expectation(Kind kind)
{
    switch (kind) {
    case Kind::Text:
    case Kind::OptionalText: return "a string";
    case Kind::Boolean:
    case Kind::OptionalBoolean: return "a boolean";
    case Kind::TextList:
    case Kind::OptionalTextList: return "a sequence";
    case Kind::SettingsRecord: return "struct Settings";
    case Kind::SourceRecord: return "internally tagged enum CatalogSource";
    }
    return "";
}

// Each command once, as many as the table of this test holds (whose names
// the next test holds to the dispatcher's, one by one): no count to raise
// by hand when a command comes.
TEST_F(DispatcherTest, TableHoldsEachCommandOnce)
{
    const auto& names = duzoza::dispatch::command_names();
    EXPECT_EQ(names.size(), command_table().size());
    // A set drops repeats, so a name listed twice makes it smaller than the list.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.front(), "app_version");
    EXPECT_EQ(names.back(), "github_create_issue");
}

TEST_F(DispatcherTest, TableNamesAreTheCommandsInOrder)
{
    std::vector<std::string_view> expected;
    for (const auto& command : command_table())
        expected.push_back(command.name);
    EXPECT_EQ(duzoza::dispatch::command_names(), expected);
}

// Every row reads its keys in table order with their kinds: with the keys
// before it valid, a missing or null required key, or a value of the wrong
// kind, is the argument error naming that key, and the body never runs.
TEST_F(DispatcherTest, EveryRowReadsItsKeysInOrderWithTheirKinds)
{
    for (const auto& command : command_table()) {
        // Holds valid values for the keys already checked. For loadout_import, path is tried with
        // an empty object, then as null, then as 5; after that confirmOutsideHome is tried as 5
        // beside path "x". Later required keys are still missing in these calls, so naming the
        // current key also proves the order.
        Json before = Json::object();
        for (const auto& argument : command.arguments) {
            SCOPED_TRACE(std::string(command.name) + " " + argument.key);
            const std::string prefix =
                "invalid args `" + std::string(argument.key) + "` for command `" + command.name + "`: ";
            // Optional kinds skip these two calls because both would be valid. Leaving out
            // projectPath for install_agent, for example, would complete the arguments and run the
            // command.
            if (argument.kind != Kind::OptionalText && argument.kind != Kind::OptionalBoolean &&
                argument.kind != Kind::OptionalTextList) {
                auto missing = call(command.name, before);
                ASSERT_TRUE(missing);
                EXPECT_FALSE(missing->ok);
                EXPECT_EQ(missing->value,
                          Json(prefix + "command " + command.name + " missing required key " + argument.key));

                Json null_value = before;
                null_value[argument.key] = nullptr;
                auto nulled = call(command.name, null_value);
                ASSERT_TRUE(nulled);
                EXPECT_FALSE(nulled->ok);
                EXPECT_EQ(nulled->value, Json(prefix + "invalid type: null, expected " + expectation(argument.kind)));
            }
            Json wrong = before;
            // No kind in the table takes a bare integer, so 5 is wrong for each of them.
            wrong[argument.key] = 5;
            auto mistyped = call(command.name, wrong);
            ASSERT_TRUE(mistyped);
            EXPECT_FALSE(mistyped->ok);
            EXPECT_EQ(mistyped->value,
                      Json(prefix + "invalid type: integer `5`, expected " + expectation(argument.kind)));
            // Added only after the calls for this key. When the last key is done the set is
            // complete, but no call is made with it, and commands without arguments are not called
            // here at all.
            before[argument.key] = valid_value(argument.kind);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(m_state->data_dir / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(m_state->data_dir / "state"));
}
} // namespace
