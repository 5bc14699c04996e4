// The command table: one row per command the page may call. Adding a command
// is adding a row; each row reads its arguments by key and runs its body.
#include "dispatch/commands.hpp"

#include <exception>

#include "build_config.hpp"
#include "dispatch/arguments.hpp"
#include "dispatch/worker_pool.hpp"
#include "commands/settings/commands.hpp"
#include "error/app_error.hpp"
#include "state/app_state.hpp"
#include "types/records.hpp"

namespace duzoza::dispatch {

namespace {

using Json = nlohmann::ordered_json;

// A body's answer, or the reason it never ran.
struct Outcome {
    Reply reply;

    // Turns a body's result into a reply: the JSON is moved in on success, and on failure the
    // error's own JSON object takes its place with ok set to false.
    static Outcome from(Result<Json> result)
    {
        if (result)
            return { Reply { true, std::move(*result) } };
        return { Reply { false, Json(result.error().to_json()) } };
    }
    // The text becomes a JSON string and is not parsed, so this failure keeps a different shape
    // from the error objects built by from.
    static Outcome argument_error(ArgumentError text) { return { Reply { false, Json(std::move(text)) } }; }
};

// What a handler gets for one call. The handle and state are references and args only views the
// JSON, so a handler must not keep any of them after it returns.
struct Call {
    const AppHandle& handle;
    AppState& state;
    Arguments args;
};

// The command name goes into the message, so the page can tell which call was refused: tools_list
// gives "not available in this build: tools_list".
Result<Json> unavailable(std::string_view command)
{
    return fail(AppError::internal("not available in this build: " + std::string(command)));
}

// Reads one argument or leaves the handler with the argument error.
#define TRY_ARG(name, expression)                                                                                     \
    auto name##_read = (expression);                                                                                  \
    if (!name##_read)                                                                                                 \
        return Outcome::argument_error(std::move(name##_read.error()));                                              \
    auto name = std::move(*name##_read)

// Record arguments are read by the record's own reader; its refusal becomes
// the cause of the argument error.
ArgumentResult<Settings> read_settings_argument(const Arguments& args, std::string_view key)
{
    // On success this holds a pointer into the call's JSON, so the value is read in place without
    // a copy.
    auto value = args.record(key);
    if (!value)
        return std::unexpected(value.error());
    // The first star unwraps the result and the second follows the pointer, which record never
    // returns as null on success.
    auto settings = read_settings(**value);
    // The reader knows neither the key nor the command, so args.error adds both around its cause.
    if (!settings)
        return std::unexpected(args.error(key, settings.error()));
    // The reader's result has its own error type, so the value is taken out and moved into an
    // ArgumentResult rather than returned as it stands.
    return std::move(*settings);
}

ArgumentResult<CatalogSource> read_catalog_source_argument(const Arguments& args, std::string_view key)
{
    // Works in the same steps as read_settings_argument: a missing key ends here with the
    // missing-key error, and a value the reader refuses ends below with the reader's own cause.
    auto value = args.record(key);
    if (!value)
        return std::unexpected(value.error());
    auto source = read_catalog_source(**value);
    if (!source)
        return std::unexpected(args.error(key, source.error()));
    return std::move(*source);
}

using Handler = Outcome (*)(Call&);

// Ties a command name to its function. A null handler marks a command that dispatch_command
// answers itself, so a handler must be checked for null before it is called.
struct Row {
    std::string_view name;
    Handler handler;
};

// Commands whose bodies come with their own modules answer Internal until
// those modules are wired in.
Outcome not_yet(Call& call) { return Outcome::from(unavailable(call.args.command())); }

// The arguments are read before not_yet answers, so a call with a missing slug gets an argument
// error and only a well-formed call gets the Internal one. The rows below that read arguments and
// then call not_yet behave the same way.
Outcome slug_tool_project(Call& call)
{
    // TRY_ARG returns from the function on failure, so the order of these reads decides which
    // error the page sees: with both slug and tool missing, only slug is reported.
    TRY_ARG(slug, call.args.text("slug"));
    TRY_ARG(tool, call.args.text("tool"));
    TRY_ARG(project_path, call.args.optional_text("projectPath"));
    (void)slug;
    (void)tool;
    (void)project_path;
    return not_yet(call);
}

// Shared by the GitHub rows whose single argument is the homepage, so they all refuse a missing or
// non-text value in the same words.
Outcome homepage_only(Call& call)
{
    TRY_ARG(homepage, call.args.text("homepage"));
    (void)homepage;
    return not_yet(call);
}

// The row order is visible outside, because command_names lists the names in this order. The
// lambdas capture nothing, which is what lets them convert to the plain function pointer in Row;
// what a handler needs has to come through Call.
const Row rows[] = {
    { "app_version", nullptr }, // answered on the interface thread
    { "settings_get", [](Call& call) { return Outcome::from(settings_get(call.state)); } },
    { "settings_set",
      [](Call& call) {
          TRY_ARG(settings, read_settings_argument(call.args, "settings"));
          return Outcome::from(settings_set(call.state, std::move(settings)));
      } },
    { "settings_reset", [](Call& call) { return Outcome::from(settings_reset(call.state)); } },
    { "update_check_now", not_yet },
    { "update_skip",
      [](Call& call) {
          TRY_ARG(version, call.args.text("version"));
          (void)version;
          return not_yet(call);
      } },
    { "update_install",
      [](Call& call) {
          TRY_ARG(version, call.args.text("version"));
          (void)version;
          return not_yet(call);
      } },
    { "update_relaunch", not_yet },
    { "corpus_status", not_yet },
    { "corpus_refresh", not_yet },
    { "corpus_list",
      [](Call& call) {
          // A missing or null category is accepted, but a number or a list is an argument error.
          TRY_ARG(category, call.args.optional_text("category"));
          (void)category;
          return not_yet(call);
      } },
    { "corpus_get",
      [](Call& call) {
          TRY_ARG(slug, call.args.text("slug"));
          (void)slug;
          return not_yet(call);
      } },
    { "corpus_categories", not_yet },
    { "runbooks_list", not_yet },
    { "catalog_source_get", not_yet },
    { "catalog_source_set",
      [](Call& call) {
          TRY_ARG(source, read_catalog_source_argument(call.args, "source"));
          (void)source;
          return not_yet(call);
      } },
    { "catalog_configured", not_yet },
    { "catalog_detect",
      [](Call& call) {
          TRY_ARG(scan, call.args.boolean("scan"));
          (void)scan;
          return not_yet(call);
      } },
    { "catalog_status", not_yet },
    { "catalog_pull", not_yet },
    { "catalog_check_updates", not_yet },
    { "catalog_provision_managed", not_yet },
    { "tools_list", not_yet },
    { "tool_versions", not_yet },
    { "install_agent", slug_tool_project },
    { "update_agent", slug_tool_project },
    { "track_agent", slug_tool_project },
    { "uninstall_agent", slug_tool_project },
    { "agent_diff", slug_tool_project },
    { "installs_for_agent",
      [](Call& call) {
          TRY_ARG(slug, call.args.text("slug"));
          (void)slug;
          return not_yet(call);
      } },
    { "installs_reconcile",
      [](Call& call) {
          // The key is required, yet an empty array is a valid value and gives an empty list.
          TRY_ARG(project_roots, call.args.text_list("projectRoots"));
          (void)project_roots;
          return not_yet(call);
      } },
    { "projects_list", not_yet },
    { "project_forget",
      [](Call& call) {
          TRY_ARG(project_path, call.args.text("projectPath"));
          (void)project_path;
          return not_yet(call);
      } },
    { "loadout_export",
      [](Call& call) {
          TRY_ARG(path, call.args.text("path"));
          (void)path;
          return not_yet(call);
      } },
    { "loadout_import",
      [](Call& call) {
          TRY_ARG(path, call.args.text("path"));
          (void)path;
          return not_yet(call);
      } },
    { "reveal_path",
      [](Call& call) {
          TRY_ARG(path, call.args.text("path"));
          (void)path;
          return not_yet(call);
      } },
    { "github_status", not_yet },
    { "github_signin_start", not_yet },
    { "github_signin_poll",
      [](Call& call) {
          TRY_ARG(device_code, call.args.text("deviceCode"));
          (void)device_code;
          return not_yet(call);
      } },
    { "github_signout", not_yet },
    { "github_repo_stats", homepage_only },
    { "github_star", homepage_only },
    { "github_unstar", homepage_only },
    { "github_watch", homepage_only },
    { "github_unwatch", homepage_only },
    { "github_is_starred", homepage_only },
    { "github_create_issue",
      [](Call& call) {
          TRY_ARG(homepage, call.args.text("homepage"));
          TRY_ARG(title, call.args.text("title"));
          TRY_ARG(body, call.args.text("body"));
          TRY_ARG(labels, call.args.text_list("labels"));
          (void)homepage;
          (void)title;
          (void)body;
          (void)labels;
          return not_yet(call);
      } },
};

// Compares names exactly, case included, and returns the first match. The pointer leads into the
// static table, so a task can hold it for as long as the program runs.
const Row* find_row(std::string_view name)
{
    for (const auto& row : rows) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

} // namespace

const std::vector<std::string_view>& command_names()
{
    // Built once, on the first call, and C++ makes that first build thread-safe. The views point
    // at the string literals in the table, so they stay valid.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const auto& row : rows)
            list.push_back(row.name);
        return list;
    }();
    return names;
}

bool dispatch_command(const AppHandle& handle, const std::shared_ptr<AppState>& state, std::string_view name,
                      const nlohmann::ordered_json& args, ReplyFn reply)
{
    const Row* row = find_row(name);
    // Returning false means reply has not been called and never will be, so the caller has to
    // answer an unknown name itself.
    if (!row)
        return false;

    // Answered at once on the calling thread: reply runs before this function returns, and the
    // arguments are not looked at.
    if (row->handler == nullptr) {
        reply(Reply { true, Json(handle.version) });
        return true;
    }

    // The task owns copies of everything it reads: the page's call may be
    // long gone from the interface thread by the time it runs.
    WorkerPool::shared().submit([&handle, state, row, args, reply = std::move(reply)]() mutable {
        // Declared outside the try block so that the handler and both catch blocks fill the same
        // variable, which is then sent once at the end.
        Outcome outcome;
        try {
            // Arguments keeps a reference to the JSON, and here that is the task's own copy, which
            // lives until the task ends.
            Call call { handle, *state, Arguments(row->name, args) };
            outcome = row->handler(call);
        } catch (const std::exception& error) {
            // An exception must still give the page an answer, so it becomes an Internal error
            // that names the command and carries the exception's text.
            outcome = Outcome::from(fail(AppError::internal(std::string("command ") + std::string(row->name) +
                                                            " failed: " + error.what())));
        } catch (...) {
            outcome = Outcome::from(
                fail(AppError::internal(std::string("command ") + std::string(row->name) + " failed")));
        }
        // Kept outside the try block: if reply itself threw inside it, a catch block would build a
        // second outcome for a call already answered.
        reply(std::move(outcome.reply));
    });
    // True says only that the command was recognised and handed over; success or failure arrives
    // through reply.
    return true;
}

} // namespace duzoza::dispatch
