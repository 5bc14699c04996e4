// The Secret Service keychain itself: once against a missing D-Bus, once
// against a real gnome-keyring in a private D-Bus session that the test
// starts (its checks run in a child copy of this test program).
#include "github/keychain.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "github/auth.hpp"
#include "process/process.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using duzoza::AppError;
using duzoza::github::SystemKeychain;

namespace {

bool on_path(const std::string& program)
{
    const auto result = duzoza::process::run({"sh", "-c", "command -v " + program});
    return result.has_value() && result->success();
}

TEST(SystemKeychain, MissingDbusIsKeychainUnavailable)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/duzoza-test-bus", 1);
    ::unsetenv("DISPLAY");
    SystemKeychain keychain;
    const auto read = keychain.read("github_access_token");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), AppError::Kind::KeychainUnavailable);
    EXPECT_TRUE(read.error().message().starts_with("read github_access_token: ")) << read.error().message();

    const auto written = keychain.write("github_access_token", "gho_secret_value");
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().message().starts_with("write github_access_token: "));
    EXPECT_EQ(written.error().message().find("gho_secret_value"), std::string::npos);

    const auto removed = keychain.remove("github_username");
    ASSERT_FALSE(removed.has_value());
    EXPECT_TRUE(removed.error().message().starts_with("delete github_username: "));

    const auto status = duzoza::github::status(keychain);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind(), AppError::Kind::KeychainUnavailable);
}

// The checks against a running Secret Service (only inside the session).
void check_real_secret_service()
{
    SystemKeychain keychain;
    const std::string token_key = "github_access_token";

    auto missing = keychain.read(token_key);
    ASSERT_TRUE(missing.has_value()) << missing.error().debug();
    EXPECT_FALSE(missing->has_value());
    ASSERT_TRUE(keychain.remove(token_key).has_value()); // nothing there: still fine

    const auto first = keychain.write(token_key, "gho_first");
    ASSERT_TRUE(first.has_value()) << first.error().debug();
    ASSERT_TRUE(keychain.write(token_key, "gho_second \xC3\xA9").has_value());
    auto stored = keychain.read(token_key);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, "gho_second \xC3\xA9");

    ASSERT_TRUE(keychain.write("github_username", "octo").has_value());
    ASSERT_TRUE(keychain.write("github_access_token_scopes", R"(["public_repo"])").has_value());
    const auto status = duzoza::github::status(keychain);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(duzoza::dump_compact(duzoza::github::to_json(*status)),
              R"({"signedIn":true,"username":"octo","scopes":["public_repo"]})");

    const auto many = keychain.read_many({token_key, "github_username", "no_such_entry"});
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->size(), 2u);

    ASSERT_TRUE(duzoza::github::sign_out(keychain).has_value());
    ASSERT_TRUE(duzoza::github::sign_out(keychain).has_value());
    auto after = keychain.read(token_key);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
}

TEST(SystemKeychain, RealSecretService)
{
    if (std::getenv("DUZOZA_TEST_INSIDE_KEYRING_SESSION") != nullptr) {
        check_real_secret_service();
        return;
    }
    // dbus-run-session starts the bus with dbus-daemon, a package of its own.
    for (const char* program : {"dbus-run-session", "dbus-daemon", "gnome-keyring-daemon"}) {
        if (!on_path(program))
            GTEST_SKIP() << program << " is not installed";
    }

    // A private home for the keyring files and a private session bus. The
    // daemon creates and unlocks a "login" keyring only for a non-empty
    // password read from its standard input.
    const fs::path root = duzoza::test_support::make_temp_dir("duzoza-keyring");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    duzoza::process::RunOptions options;
    options.deadline = std::chrono::seconds(90);
    options.environment = {
        {"HOME", (root / "home").string()},
        {"XDG_DATA_HOME", (root / "home/.local/share").string()},
        {"XDG_CONFIG_HOME", (root / "home/.config").string()},
        {"XDG_CACHE_HOME", (root / "home/.cache").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
        {"DISPLAY", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"DUZOZA_TEST_INSIDE_KEYRING_SESSION", "1"},
        // The inner run must not overwrite the outer run's report file.
        {"GTEST_OUTPUT", std::nullopt},
    };
    fs::create_directories(root / "home/.local/share");
    const auto result =
        duzoza::process::run({"dbus-run-session", "--", "sh", "-c",
                              "printf 'duzoza-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                              "exec \"$0\" --gtest_filter=SystemKeychain.RealSecretService",
                              self},
                             options);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, 0) << result->standard_output << result->standard_error;
    // The child must have run the checks, not skipped them.
    EXPECT_NE(result->standard_output.find("[  PASSED  ] 1 test"), std::string::npos) << result->standard_output;
}

} // namespace
