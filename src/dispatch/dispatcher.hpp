// The one command table between the page and the back end. GTK-free: the
// shell, the headless runner and the tests all drive it through this header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquire/catalog_constants.hpp"
#include "state/app_handle.hpp"

namespace duzoza {

class AppState;

namespace dispatch {

// One reply per recognised call. `ok` false carries either an AppError object
// (with "code") or the plain text of an argument error, as a JSON string.
// A command whose answer is a long list writes it as text itself (`text`,
// compact JSON); `value` is then null and unused.
struct Reply {
    bool ok = true;
    nlohmann::ordered_json value;
    std::shared_ptr<const std::string> text;
};

// The reply's value as compact JSON text, whichever way it was given.
std::string reply_text(const Reply& reply);

using ReplyFn = std::function<void(Reply)>;

// What a call runs with besides its arguments: the program passes none, a
// test its own. A test double reaches the back end only this way, as a
// field of an options or context argument, never through a process-wide
// setter.
struct DispatchOptions {
    // When set, runs at the start of the command's task, before its
    // arguments are read. Tests make it throw to prove that a call whose
    // body throws is still answered exactly once.
    std::function<void(std::string_view name)> before_task;
    // Where the catalog commands fetch from and how long git may take there;
    // tests point them at loopback and shorten the limits.
    acquire::CatalogRemotes catalog_remotes;
};

// Called on the interface thread. Returns false when the name is not one of
// the commands (the shell then answers "Command {name} not found"). Never
// blocks: every command but app_version runs on the worker pool, and `reply`
// may be called from a worker thread.
bool dispatch_command(const AppHandle& handle, const std::shared_ptr<AppState>& state, std::string_view name,
                      const nlohmann::ordered_json& args, ReplyFn reply);
bool dispatch_command(const AppHandle& handle, const std::shared_ptr<AppState>& state, std::string_view name,
                      const nlohmann::ordered_json& args, ReplyFn reply, const DispatchOptions& options);

// The command names in table order. The other lists of them are checked
// against the table: the dispatcher test's own table (names, order and
// arguments) and the interface's COMMAND_NAMES (ui/src/lib/bridge/commands.ts,
// whose test reads these names from the headless runner's --list-commands).
const std::vector<std::string_view>& command_names();

} // namespace dispatch
} // namespace duzoza
