#include "dispatch/dispatcher.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "support/temp_home.hpp"

namespace {

using duzoza::dispatch::AppHandle;
using duzoza::dispatch::Reply;
using Json = nlohmann::ordered_json;

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto built = duzoza::AppState::build();
        ASSERT_TRUE(built.has_value());
        m_state = *built;
    }

    // Runs one call to its reply; nullopt when the name is not a command.
    std::optional<Reply> call(std::string_view name, const Json& args = Json::object())
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Reply> reply;
        int replies = 0;
        bool known = duzoza::dispatch::dispatch_command(m_handle, m_state, name, args, [&](Reply r) {
            std::lock_guard lock(mutex);
            reply = std::move(r);
            ++replies;
            done.notify_all();
        });
        if (!known)
            return std::nullopt;
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return reply.has_value(); });
        EXPECT_EQ(replies, 1);
        return reply;
    }

    duzoza::testing::TempHome m_home;
    AppHandle m_handle { "0.3.0", {}, [] {} };
    std::shared_ptr<duzoza::AppState> m_state;
};

TEST_F(DispatcherTest, TableHoldsTheFortySevenCommandsOnce)
{
    const auto& names = duzoza::dispatch::command_names();
    EXPECT_EQ(names.size(), 47u);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 47u);
    EXPECT_EQ(names.front(), "app_version");
    EXPECT_EQ(names.back(), "github_create_issue");
}

TEST_F(DispatcherTest, OnlyExactNamesMatch)
{
    for (const char* name : { "corpus_list ", "Corpus_list", " corpus_list", "corpus-list", "", "CORPUS_LIST" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(name).has_value());
    }
}

TEST_F(DispatcherTest, AppVersionAnswersTheBuildVersion)
{
    auto reply = call("app_version");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, Json("0.3.0"));
}

TEST_F(DispatcherTest, ArgumentErrorsAreTextNamingKeyAndCommand)
{
    struct Case {
        const char* command;
        Json args;
        const char* expected;
    };
    const Case cases[] = {
        // A required key that is missing.
        { "catalog_detect", Json::object(),
          "invalid args `scan` for command `catalog_detect`: command catalog_detect missing required key scan" },
        // Wrong kinds.
        { "catalog_detect", Json { { "scan", "yes" } },
          "invalid args `scan` for command `catalog_detect`: invalid type: string \"yes\", expected a boolean" },
        { "install_agent", Json { { "slug", "a" }, { "tool", "codex" }, { "projectPath", 5 } },
          "invalid args `projectPath` for command `install_agent`: invalid type: integer `5`, expected a string" },
        { "corpus_get", Json { { "slug", nullptr } },
          "invalid args `slug` for command `corpus_get`: invalid type: null, expected a string" },
        { "installs_reconcile", Json { { "projectRoots", Json::array({ "/a", 1 }) } },
          "invalid args `projectRoots` for command `installs_reconcile`: invalid type: integer `1`, expected a "
          "string" },
        { "installs_reconcile", Json { { "projectRoots", "/a" } },
          "invalid args `projectRoots` for command `installs_reconcile`: invalid type: string \"/a\", expected a "
          "sequence" },
        // The first unreadable argument in table order is reported.
        { "github_create_issue", Json { { "homepage", "x" }, { "labels", Json::array() } },
          "invalid args `title` for command `github_create_issue`: command github_create_issue missing required key "
          "title" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto reply = call(c.command, c.args);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->value, Json(c.expected));
    }
}
} // namespace
