// Headless runner: `invoke NAME 'JSON-ARGS'` builds the application state
// from the environment (HOME, XDG folders), runs one command through the
// real dispatcher and prints the reply exactly as the page would receive it.
// Exit status 0 when the command succeeded, 1 otherwise.
//
// `invoke --list-commands` prints the names of the dispatcher's table, one a
// line in table order, and touches nothing: the list the other lists of
// commands are checked against (the interface's COMMAND_NAMES among them).
// `invoke --list-errors` prints the error kinds the same way, each as its
// "code" followed by its fields' JSON keys in declaration order ("network
// url message"), for the interface's AppErrorCode and its error texts.
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>

#include "build_config.hpp"
#include "dispatch/dispatcher.hpp"
#include "error/app_error.hpp"
#include "state/app_state.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace {

// The application resource folder: the one holding resources/corpus-baseline.
std::filesystem::path resource_dir()
{
    if (const char* explicit_dir = std::getenv("DUZOZA_AGENTS_RESOURCES"); explicit_dir && *explicit_dir)
        return explicit_dir;
    return DUZOZA_BUILD_SHARE_DIR;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: invoke NAME ['JSON-ARGS'] | invoke --list-commands | invoke --list-errors\n";
        return 2;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--list-commands") {
        for (const std::string_view name : duzoza::dispatch::command_names())
            std::cout << name << "\n";
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--list-errors") {
        for (const auto& kind : duzoza::AppError::kind_rows()) {
            std::cout << kind.code;
            for (const auto field : kind.fields)
                std::cout << " " << duzoza::AppError::json_key(field);
            std::cout << "\n";
        }
        return 0;
    }
    duzoza::install_logging();
    // As the program does: a write to a pipe whose reader has gone fails
    // instead of ending the process. libcurl is loaded by the first command
    // that goes online, not by every command.
    std::signal(SIGPIPE, SIG_IGN);

    auto parsed = duzoza::parse_json_strict(argc == 3 ? argv[2] : "{}");
    if (!parsed) {
        std::cerr << "invoke: arguments are not JSON: " << parsed.error() << "\n";
        return 2;
    }

    auto state = duzoza::AppState::build();
    if (!state) {
        std::cerr << state.error().display() << "\n";
        return 1;
    }

    static duzoza::AppHandle handle{
        duzoza::build::version,
        resource_dir(),
        [] {
            std::cerr << "invoke: restart requested\n";
            std::_Exit(0);
        },
    };

    std::mutex mutex;
    std::condition_variable done;
    std::optional<duzoza::dispatch::Reply> reply;
    bool known = duzoza::dispatch::dispatch_command(handle, *state, argv[1], *parsed, [&](duzoza::dispatch::Reply r) {
        std::lock_guard lock(mutex);
        reply = std::move(r);
        done.notify_all();
    });
    if (!known) {
        std::cout << duzoza::dump_compact(duzoza::Json(std::string("Command ") + argv[1] + " not found")) << "\n";
        return 1;
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return reply.has_value(); });
    std::cout << duzoza::dispatch::reply_text(*reply) << "\n";
    std::cout.flush();
    // Detached workers may still hold the state; leave without running
    // static destructors under them.
    std::_Exit(reply->ok ? 0 : 1);
}
