// A stand-in for the desktop program in the crash and two-process tests: it
// builds the application state from the environment, as the program does,
// and runs commands through the real dispatcher one after another. Every
// command is announced on standard output before it starts ("begin") and
// again once its reply arrived ("ack" or "fail"), each line written with one
// write(2) so that a SIGKILL never leaves half a line behind.
//
//   state_child loop SEED COUNT SLUGS...   COUNT commands (0: until killed)
//   state_child check ROOT...              corpus_list, then installs_reconcile
//   state_child import AGENTFILE           loadout_import of that file, making
//                                          missing project folders, confirmed
//   state_child leave NAME ARGS            starts one command, says "started",
//                                          and on SIGTERM leaves the way the
//                                          program does when its window closes
//
// DUZOZA_TEST_GIT_LOW_SPEED_SECONDS, when set, shortens git's transfer limit;
// DUZOZA_TEST_CLONE_URL and DUZOZA_TEST_ARCHIVE_URL (plain http allowed)
// point the catalog's clone and archive download elsewhere.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "http/client.hpp"
#include "process/process.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_reply.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace {

using duzoza::Json;

void say(const std::string& line)
{
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (wrote <= 0)
            std::_Exit(3);
        done += static_cast<std::size_t>(wrote);
    }
}

std::filesystem::path resource_dir()
{
    if (const char* dir = std::getenv("DUZOZA_AGENTS_RESOURCES"); dir && *dir)
        return dir;
    return DUZOZA_BUILD_SHARE_DIR;
}

// What the commands run with: the remotes and git's transfer limit the
// environment names (see the top of the file), else the real ones.
duzoza::dispatch::DispatchOptions dispatch_options()
{
    duzoza::dispatch::DispatchOptions options;
    duzoza::acquire::CatalogRemotes& remotes = options.catalog_remotes;
    if (const char* seconds = std::getenv("DUZOZA_TEST_GIT_LOW_SPEED_SECONDS"))
        remotes.git_limits.low_speed_time = std::chrono::seconds(std::stoi(seconds));
    if (const char* address = std::getenv("DUZOZA_TEST_CLONE_URL"))
        remotes.clone_url = address;
    if (const char* address = std::getenv("DUZOZA_TEST_ARCHIVE_URL")) {
        remotes.archive_url = address;
        remotes.allow_plain_http = true;
    }
    return options;
}

class Runner {
public:
    explicit Runner(std::shared_ptr<duzoza::AppState> state)
        : m_state(std::move(state)), m_handle{"0.0.0", resource_dir(), [] { std::_Exit(0); }},
          m_options(dispatch_options())
    {
    }

    duzoza::dispatch::Reply call(const std::string& name, const Json& args)
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<duzoza::dispatch::Reply> reply;
        duzoza::dispatch::dispatch_command(
            m_handle, m_state, name, args,
            [&](duzoza::dispatch::Reply answer) {
                std::lock_guard lock(mutex);
                reply = std::move(answer);
                done.notify_all();
            },
            m_options);
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return reply.has_value(); });
        // corpus_list answers with the text the page gets.
        return duzoza::test_support::with_value(std::move(*reply));
    }

    // Starts a command and returns at once; its reply is announced when it
    // comes.
    void start(const std::string& name, const Json& args)
    {
        duzoza::dispatch::dispatch_command(
            m_handle, m_state, name, args,
            [](duzoza::dispatch::Reply answer) {
                say(std::string(answer.ok ? "ack " : "fail ") + duzoza::dump_compact(answer.value));
            },
            m_options);
    }

private:
    std::shared_ptr<duzoza::AppState> m_state;
    duzoza::AppHandle m_handle;
    duzoza::dispatch::DispatchOptions m_options;
};

// The tools cover the three shapes of destination: one Markdown file, one
// TOML file, and a folder per agent.
const char* const k_tools[] = {"claudeCode", "codex", "osaurus"};

int loop(Runner& runner, unsigned seed, long count, const std::vector<std::string>& slugs)
{
    std::mt19937 random(seed);
    const char* project = std::getenv("DUZOZA_TEST_PROJECT");
    for (long n = 0; count == 0 || n < count; ++n) {
        const std::string& slug = slugs[random() % slugs.size()];
        const std::string tool = k_tools[random() % std::size(k_tools)];
        // osaurus has no project scope.
        const bool in_project = project && tool != "osaurus" && random() % 3 == 0;
        const Json project_path = in_project ? Json(project) : Json(nullptr);
        const unsigned pick = random() % 10;
        std::string name;
        Json args = Json::object();
        std::string key = slug + " " + tool + " " + (in_project ? std::string(project) : "-");
        if (pick < 5) {
            name = "install_agent";
        } else if (pick < 8) {
            name = "uninstall_agent";
        } else if (pick < 9) {
            name = "installs_reconcile";
            key = "-";
        } else {
            name = "settings_set";
            key = std::to_string(1 + random() % 365);
        }
        if (name == "installs_reconcile") {
            args["projectRoots"] = project ? Json::array({project}) : Json::array();
        } else if (name == "settings_set") {
            args["settings"] = Json::object({{"catalogStaleBannerDays", std::stoi(key)}});
        } else {
            args["slug"] = slug;
            args["tool"] = tool;
            args["projectPath"] = project_path;
        }
        say("begin " + std::to_string(n) + " " + name + " " + key);
        auto reply = runner.call(name, args);
        say((reply.ok ? "ack " : "fail ") + std::to_string(n) + " " + duzoza::dump_compact(reply.value));
    }
    return 0;
}

int check(Runner& runner, const std::vector<std::string>& roots)
{
    auto listed = runner.call("corpus_list", Json::object());
    if (!listed.ok || !listed.value.is_array()) {
        say("fail corpus_list " + duzoza::dump_compact(listed.value));
        return 1;
    }
    say("agents " + std::to_string(listed.value.size()));
    auto rows = runner.call("installs_reconcile", Json::object({{"projectRoots", roots}}));
    say(std::string(rows.ok ? "ack " : "fail ") + "reconcile " + duzoza::dump_compact(rows.value));
    return rows.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    // Blocked before any thread starts, so that only sigwait below sees it.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    if (mode == "leave")
        pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    duzoza::install_logging();
    duzoza::http::global_init();
    auto state = duzoza::AppState::build();
    if (!state) {
        say("fail start " + state.error().display());
        return 1;
    }
    say("started");
    Runner runner(*state);
    int status = 2;
    if (mode == "loop" && argc >= 5) {
        std::vector<std::string> slugs(argv + 4, argv + argc);
        status = loop(runner, static_cast<unsigned>(std::stoul(argv[2])), std::stol(argv[3]), slugs);
    } else if (mode == "import" && argc == 3) {
        say("begin 0 loadout_import -");
        auto reply = runner.call(
            "loadout_import",
            Json::object({{"path", argv[2]}, {"confirmOutsideHome", true}, {"createMissingFolders", true}}));
        say((reply.ok ? "ack " : "fail ") + std::string("0 ") + duzoza::dump_compact(reply.value));
        status = reply.ok ? 0 : 1;
    } else if (mode == "check") {
        status = check(runner, std::vector<std::string>(argv + 2, argv + argc));
    } else if (mode == "leave" && argc == 4) {
        runner.start(argv[2], Json::parse(argv[3]));
        say("started");
        int received = 0;
        sigwait(&terminate, &received);
        duzoza::process::end_running_children();
        std::_Exit(0);
    }
    // Workers may still hold the state; leave without running static
    // destructors under them, as the program does.
    std::_Exit(status);
}
