// Hostile input, one row each, through the real command table on a fresh
// profile: links where folders or files are expected, a NUL in a path, ".."
// and relative folders in a loadout file, the longest file names, relative
// project roots, a ledger far beyond its cap. Each gets a clear error (or
// is passed over) and nothing stored is lost or written somewhere else.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "corpus/corpus_support.hpp"
#include "dispatch/dispatcher.hpp"
#include "install/ledger.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_reply.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace duzoza::test_support {
namespace {

namespace fs = std::filesystem;

const std::string k_agent = "---\nname: Plain Helper\ndescription: Helps\n---\nBody.\n";

struct Profile {
    TempHome home;
    fs::path data = home.data_home() / "com.zavuvuzed.duzoza-agents-app";
    fs::path clone = home.home() / "clone";

    // Makes a user clone with one category the active catalog.
    void use_clone()
    {
        write_file(clone / "engineering/engineering-plain-helper.md", k_agent);
        write_file(data / "state/catalog.json",
                   R"({"kind": "userClone", "path": ")" + clone.string() + R"(", "manage": false})");
    }

    std::string ledger() const
    {
        return fs::exists(install::ledger_path(data)) ? read_file(install::ledger_path(data)) : std::string("absent");
    }
};

dispatch::Reply call(Profile& profile, const std::string& name, const Json& args)
{
    auto state = AppState::build();
    EXPECT_TRUE(state);
    static const AppHandle handle{"0.0.0", DUZOZA_SHARE_DIR, [] {}};
    std::mutex mutex;
    std::condition_variable done;
    std::optional<dispatch::Reply> reply;
    dispatch::dispatch_command(handle, *state, name, args, [&](dispatch::Reply answer) {
        std::lock_guard lock(mutex);
        reply = std::move(answer);
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return reply.has_value(); });
    (void)profile;
    // corpus_list answers with the text the page gets.
    return with_value(std::move(*reply));
}

struct Case {
    const char* name;
    std::function<void(Profile&)> setup;
    std::string command;
    std::function<Json(Profile&)> args;
    // The error's code and a part of its message; an empty code means the
    // command succeeds (the hostile part is passed over).
    std::string code;
    std::string message_part;
    std::function<void(Profile&)> check;
};

Json user_install(const std::string& slug, const std::string& tool)
{
    return Json::object({{"slug", slug}, {"tool", tool}, {"projectPath", nullptr}});
}

// Hostile parts that the command passes over: it succeeds.
std::vector<Case> passed_over_cases()
{
    return {
        // A category folder of a cloned repository that links out of it.
        {"category link to /",
         [](Profile& p) {
             p.use_clone();
             fs::create_directory_symlink("/", p.clone / "design");
         },
         "corpus_list", [](Profile&) { return Json::object(); }, "", "", [](Profile&) {}},
        // ".." and relative project folders in a loadout from elsewhere.
        {"loadout with .. and relative folders",
         [](Profile& p) {
             fs::create_directories(p.home.home() / "projects/p1");
             write_file(p.home.home() / "loadout.json",
                        R"({"agentfile": 1, "installs": [)"
                        R"({"slug": "engineering-sre", "tool": "claudeCode", "projectPath": ")" +
                            (p.home.home() / "projects/p1/../../escape").string() +
                            R"("},)"
                            R"({"slug": "engineering-sre", "tool": "claudeCode", "projectPath": "projects/p1"},)"
                            R"({"slug": "engineering-sre", "tool": "claudeCode", "projectPath": ")" +
                            (p.home.home() / "projects/missing").string() + R"("}]})");
         },
         "loadout_import",
         [](Profile& p) {
             // A missing folder is passed over, as the user may choose.
             return Json::object(
                 {{"path", (p.home.home() / "loadout.json").string()}, {"createMissingFolders", false}});
         },
         "", "",
         [](Profile& p) {
             EXPECT_FALSE(fs::exists(p.home.root() / "escape"));
             EXPECT_FALSE(fs::exists(p.home.home() / "escape"));
             EXPECT_FALSE(fs::exists(p.home.home() / "projects/missing"));
             EXPECT_EQ(p.ledger(), "[]");
         }},
        // The longest name a folder takes still installs.
        {"255-byte file name",
         [](Profile& p) {
             p.use_clone();
             write_file(p.clone / "engineering" / (std::string(252, 'a') + ".md"), k_agent);
         },
         "install_agent", [](Profile&) { return user_install(std::string(252, 'a'), "claudeCode"); }, "", "",
         [](Profile& p) {
             EXPECT_EQ(read_file(p.home.home() / ".claude/agents" / (std::string(252, 'a') + ".md")), k_agent);
         }},
    };
}

// Hostile inputs that the command refuses with an error, the ledger as it
// was.
std::vector<Case> refused_cases()
{
    return {
        // The recorded file was replaced by a link after the install.
        {"recorded file became a link",
         [](Profile& p) {
             call(p, "settings_set",
                  Json::object({{"settings", {{"toolPaths", {{"claudeCode", (p.home.root() / "old").string()}}}}}}));
             ASSERT_TRUE(call(p, "install_agent", user_install("engineering-ai-engineer", "claudeCode")).ok);
             const fs::path dest = p.home.root() / "old/.claude/agents/engineering-ai-engineer.md";
             write_file(p.home.home() / "precious", "keep");
             fs::remove(dest);
             fs::create_symlink(p.home.home() / "precious", dest);
             call(p, "settings_set", Json::object({{"settings", Json::object()}}));
         },
         "uninstall_agent", [](Profile&) { return user_install("engineering-ai-engineer", "claudeCode"); }, "io",
         "is a link or not a regular file; it was left in place",
         [](Profile& p) {
             EXPECT_EQ(read_file(p.home.home() / "precious"), "keep");
             EXPECT_TRUE(fs::is_symlink(p.home.root() / "old/.claude/agents/engineering-ai-engineer.md"));
         }},
        // A NUL inside a tool's folder.
        {"NUL in a toolPaths entry",
         [](Profile& p) {
             call(p, "settings_set", Json::object({{"settings", {{"paranoidMode", true}}}}));
         },
         "settings_set",
         [](Profile& p) {
             return Json::object(
                 {{"settings",
                   {{"toolPaths", {{"codex", (p.home.home() / "x").string() + std::string("\0/etc", 5)}}}}}});
         },
         "invalid_argument", "toolPaths: the path for `codex` contains a control character",
         [](Profile& p) {
             auto settings = parse_settings(read_file(p.data / "settings.json"));
             ASSERT_TRUE(settings);
             EXPECT_TRUE(settings->paranoid_mode);
             EXPECT_TRUE(settings->tool_paths.empty());
         }},
        // A project root that depends on where the program runs.
        {"relative project root", [](Profile&) {}, "installs_reconcile",
         [](Profile&) {
             return Json::object({{"projectRoots", {"projects/p1"}}});
         },
         "io", "project path must be absolute: projects/p1", [](Profile&) {}},
        // A ledger far beyond the cap is neither read whole nor overwritten.
        {"ledger beyond its cap",
         [](Profile& p) {
             fs::create_directories(p.data / "state");
             std::string huge = "[" + std::string(install::k_ledger_file_cap, ' ') + "]";
             write_file(install::ledger_path(p.data), huge);
         },
         "install_agent", [](Profile&) { return user_install("engineering-sre", "claudeCode"); }, "io",
         "bytes, exceeds cap of 16777216",
         [](Profile& p) {
             EXPECT_EQ(fs::file_size(install::ledger_path(p.data)), install::k_ledger_file_cap + 2);
             EXPECT_FALSE(fs::exists(p.home.home() / ".claude/agents/engineering-sre.md"));
         }},
    };
}

TEST(HostileInputsTest, EachGetsAClearErrorAndLosesNothing)
{
    std::vector<Case> cases = passed_over_cases();
    std::ranges::move(refused_cases(), std::back_inserter(cases));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile;
        ::unsetenv("DUZOZA_AGENTS_RESOURCES");
        c.setup(profile);
        const std::string ledger_before = profile.ledger();
        auto reply = call(profile, c.command, c.args(profile));
        if (c.code.empty()) {
            EXPECT_TRUE(reply.ok) << dump_compact(reply.value);
        } else {
            ASSERT_FALSE(reply.ok);
            EXPECT_EQ(reply.value["code"], c.code) << dump_compact(reply.value);
            EXPECT_NE(reply.value["message"].get<std::string>().find(c.message_part), std::string::npos)
                << dump_compact(reply.value);
            EXPECT_EQ(profile.ledger(), ledger_before);
        }
        c.check(profile);
    }
}

// The linked category of the first row, seen from the catalog: its files are
// not listed, and the warning names the folder.
TEST(HostileInputsTest, ACategoryLinkOutOfTheCloneIsSkippedWithAWarning)
{
    Profile profile;
    profile.use_clone();
    write_file(profile.home.root() / "outside/outside-agent.md", k_agent);
    fs::create_directory_symlink(profile.home.root() / "outside", profile.clone / "design");
    fs::create_directory_symlink(profile.clone / "engineering", profile.clone / "testing");
    write_file(profile.clone / ".shared/shared-helper.md", k_agent);
    fs::create_directory_symlink(profile.clone / ".shared", profile.clone / "shared");
    LogCapture log;
    auto reply = call(profile, "corpus_list", Json::object());
    ASSERT_TRUE(reply.ok) << dump_compact(reply.value);
    std::vector<std::string> listed;
    for (const auto& agent : reply.value)
        listed.push_back(agent["category"].get<std::string>() + "/" + agent["slug"].get<std::string>());
    // A link inside the clone is followed, but not to a folder the walk reads
    // by its own path, whose agents would be listed twice.
    EXPECT_EQ(listed, (std::vector<std::string>{"engineering/engineering-plain-helper", "shared/shared-helper"}));
    EXPECT_EQ(log.count(spdlog::level::warn, "skip category folder \"" + (profile.clone / "design").string() + "\""),
              1u);
}

} // namespace
} // namespace duzoza::test_support
