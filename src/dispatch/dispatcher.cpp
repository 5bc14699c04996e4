// The command table: one row per command the page may call. Adding a command
// is adding a row; each row reads its arguments by key and runs its body.
#include "dispatch/dispatcher.hpp"

#include <exception>

#include "acquire/commands.hpp"
#include "build_config.hpp"
#include "corpus/commands.hpp"
#include "dispatch/arguments.hpp"
#include "dispatch/worker_pool.hpp"
#include "error/app_error.hpp"
#include "github/commands.hpp"
#include "install/commands.hpp"
#include "records/records.hpp"
#include "settings/commands.hpp"
#include "state/app_state.hpp"
#include "updater/commands.hpp"

namespace duzoza::dispatch {

namespace {

using Json = nlohmann::ordered_json;

// A body's answer, or the reason it never ran.
struct Outcome {
    // Starts as ok with a null value, so a path that builds an Outcome by hand has to set the
    // reply before it is sent.
    Reply reply;

    // For bodies that answer with a JSON value. The last field stays null, which tells reply_text
    // to write out the value instead.
    static Outcome from(Result<Json> result)
    {
        if (result)
            return {Reply{true, std::move(*result), nullptr}};
        return {Reply{false, result.error().to_json(), nullptr}};
    }
    // For bodies that have already written their answer as JSON text. The text is handed on
    // without being parsed, which spares a long list the cost of a JSON tree; a failure still
    // travels as an error object in value.
    static Outcome from_text(Result<JsonText> result)
    {
        if (result)
            return {Reply{true, nullptr, std::move(result->text)}};
        return {Reply{false, result.error().to_json(), nullptr}};
    }
    // Wraps the text as a JSON string. Because text stays null, reply_text writes it with quotes
    // and escapes, so the page still receives valid JSON.
    static Outcome argument_error(ArgumentError text)
    {
        return {Reply{false, Json(std::move(text)), nullptr}};
    }
};

// Lives on the worker's stack for one handler run. Its references lead to the shared handle and
// state and to the task's copy of the remotes, so a body that goes on working after it returns
// must not hold on to them.
struct Call {
    const AppHandle& handle;
    AppState& state;
    Arguments args;
    const acquire::CatalogRemotes& remotes;
};

// Reads one argument or leaves the handler with the argument error.
#define TRY_ARG(name, expression)                                                                                      \
    auto name##_read = (expression);                                                                                   \
    if (!name##_read)                                                                                                  \
        return Outcome::argument_error(std::move(name##_read.error()));                                                \
    auto name = std::move(*name##_read)

// Record arguments are read by the record's own reader; its refusal becomes
// the cause of the argument error.
ArgumentResult<Settings> read_settings_argument(const Arguments& args, std::string_view key)
{
    // Yields a pointer into the call's JSON, so the reader below works on the value in place.
    auto value = TRY(args.record(key));
    auto settings = read_settings(*value);
    // The reader gives only a cause; args.error puts the key and command around it, so record
    // errors read like those for plain arguments.
    if (!settings)
        return std::unexpected(args.error(key, settings.error()));
    return std::move(*settings);
}

// Follows read_settings_argument step for step, with the catalog source's reader. A refusal by
// that reader is an argument error, so the command's body never runs on a source that could not be
// read.
ArgumentResult<CatalogSource> read_catalog_source_argument(const Arguments& args, std::string_view key)
{
    auto value = TRY(args.record(key));
    auto source = read_catalog_source(*value);
    if (!source)
        return std::unexpected(args.error(key, source.error()));
    return std::move(*source);
}

using Handler = Outcome (*)(Call&);

// One command's name and the function that runs it. The handler is null for a command that needs
// no worker, and dispatch_command tests for that before it submits a task.
struct Row {
    std::string_view name;
    Handler handler;
};

// Reads the three arguments the agent commands share and passes them to the given body. The body
// is a plain function pointer, so a command fits here only if its signature matches this one
// exactly.
Outcome slug_tool_project(Call& call, Result<Json> (*body)(AppState&, const std::filesystem::path&, const std::string&,
                                                           const std::string&, const std::optional<std::string>&))
{
    // Reads stop at the first failure, so a call with a bad slug and a bad tool hears only about
    // slug.
    TRY_ARG(slug, call.args.text("slug"));
    TRY_ARG(tool, call.args.text("tool"));
    TRY_ARG(project_path, call.args.optional_text("projectPath"));
    // Slug and tool are both strings, so the compiler would not notice if they were swapped; keep
    // the order the body declares.
    return Outcome::from(body(call.state, call.handle.resource_dir, slug, tool, project_path));
}

// The same idea for the GitHub commands that take only a homepage; the context is supplied here,
// so the rows need to name just the body.
Outcome homepage_only(Call& call, Result<Json> (*body)(AppState&, const github::GithubContext&, const std::string&))
{
    TRY_ARG(homepage, call.args.text("homepage"));
    return Outcome::from(body(call.state, github::default_context(), homepage));
}

// Adding or moving a row also changes what command_names returns, since that list follows this
// order. Each lambda must stay free of captures to convert to Handler, so anything a row needs has
// to be reachable through Call.
const Row rows[] = {
    {"app_version", nullptr}, // answered on the interface thread
    {"settings_get", [](Call& call) { return Outcome::from(settings_get(call.state)); }},
    {"settings_set",
     [](Call& call) {
         TRY_ARG(settings, read_settings_argument(call.args, "settings"));
         // The settings were built for this call alone and are not used again here, so they are
         // moved rather than copied.
         return Outcome::from(settings_set(call.state, std::move(settings)));
     }},
    {"settings_reset", [](Call& call) { return Outcome::from(settings_reset(call.state)); }},
    {"update_check_now", [](Call& call) { return Outcome::from(update_check_now(call.state, call.handle)); }},
    {"update_skip",
     [](Call& call) {
         TRY_ARG(version, call.args.text("version"));
         return Outcome::from(update_skip(call.state, call.handle, version));
     }},
    {"update_install",
     [](Call& call) {
         TRY_ARG(version, call.args.text("version"));
         return Outcome::from(update_install(call.state, call.handle, version));
     }},
    {"update_relaunch", [](Call& call) { return Outcome::from(update_relaunch(call.state, call.handle)); }},
    {"corpus_status",
     [](Call& call) { return Outcome::from(corpus::corpus_status(call.state, call.handle.resource_dir)); }},
    {"corpus_refresh",
     [](Call& call) {
         // Commands that fetch take their remotes from the call, not from a global, so the options
         // passed to dispatch_command decide where they go.
         return Outcome::from(acquire::corpus_refresh(call.state, call.handle.resource_dir, call.remotes));
     }},
    {"corpus_list",
     [](Call& call) {
         TRY_ARG(category, call.args.optional_text("category"));
         // The one row that uses from_text: its body returns finished JSON text, so the reply
         // carries text and a null value.
         return Outcome::from_text(corpus::corpus_list_text(call.state, call.handle.resource_dir, category));
     }},
    {"corpus_get",
     [](Call& call) {
         TRY_ARG(slug, call.args.text("slug"));
         return Outcome::from(corpus::corpus_get(call.state, call.handle.resource_dir, slug));
     }},
    {"corpus_categories",
     [](Call& call) { return Outcome::from(corpus::corpus_categories(call.state, call.handle.resource_dir)); }},
    {"runbooks_list", [](Call& call) { return Outcome::from(corpus::runbooks_list(call.state)); }},
    {"catalog_source_get", [](Call& call) { return Outcome::from(acquire::catalog_source_get(call.state)); }},
    {"catalog_source_set",
     [](Call& call) {
         // The whole source record has to be readable before anything is changed; a bad one ends
         // the call here.
         TRY_ARG(source, read_catalog_source_argument(call.args, "source"));
         return Outcome::from(acquire::catalog_source_set(call.state, call.handle.resource_dir, source));
     }},
    {"catalog_configured", [](Call& call) { return Outcome::from(acquire::catalog_configured(call.state)); }},
    {"catalog_detect",
     [](Call& call) {
         // This flag is required and must be a real JSON boolean: leaving it out, or sending 1 or
         // "true", is an argument error.
         TRY_ARG(scan, call.args.boolean("scan"));
         return Outcome::from(acquire::catalog_detect(call.state, call.handle.resource_dir, scan));
     }},
    {"catalog_status",
     [](Call& call) { return Outcome::from(acquire::catalog_status(call.state, call.handle.resource_dir)); }},
    {"catalog_pull",
     [](Call& call) {
         return Outcome::from(acquire::catalog_pull(call.state, call.handle.resource_dir, call.remotes));
     }},
    {"catalog_check_updates",
     [](Call& call) {
         return Outcome::from(acquire::catalog_check_updates(call.state, call.handle.resource_dir, call.remotes));
     }},
    {"catalog_provision_managed",
     [](Call& call) {
         return Outcome::from(acquire::catalog_provision_managed(call.state, call.handle.resource_dir, call.remotes));
     }},
    {"tools_list", [](Call& call) { return Outcome::from(install::tools_list(call.state, call.handle.resource_dir)); }},
    {"tool_versions", [](Call& call) { return Outcome::from(install::tool_versions(call.state)); }},
    {"tool_folder_create",
     [](Call& call) {
         TRY_ARG(tool, call.args.text("tool"));
         return Outcome::from(install::tool_folder_create(call.state, tool));
     }},
    {"install_agent", [](Call& call) { return slug_tool_project(call, install::install_agent); }},
    {"update_agent", [](Call& call) { return slug_tool_project(call, install::update_agent); }},
    {"track_agent", [](Call& call) { return slug_tool_project(call, install::track_agent); }},
    {"uninstall_agent", [](Call& call) { return slug_tool_project(call, install::uninstall_agent); }},
    {"agent_diff", [](Call& call) { return slug_tool_project(call, install::agent_diff); }},
    {"backup_restore",
     [](Call& call) {
         TRY_ARG(backup_path, call.args.text("backupPath"));
         TRY_ARG(slug, call.args.text("slug"));
         TRY_ARG(tool, call.args.text("tool"));
         TRY_ARG(project_path, call.args.optional_text("projectPath"));
         // Left out or null, the confirmation counts as false, so a caller has to send true to
         // confirm; a value of another type is refused rather than read as a no.
         TRY_ARG(confirm, call.args.optional_boolean("confirmChanged"));
         return Outcome::from(install::backup_restore(call.state, call.handle.resource_dir, backup_path, slug, tool,
                                                      project_path, confirm.value_or(false)));
     }},
    {"installs_for_agent",
     [](Call& call) {
         TRY_ARG(slug, call.args.text("slug"));
         return Outcome::from(install::installs_for_agent(call.state, slug));
     }},
    {"installs_reconcile",
     [](Call& call) {
         // The roots must be sent here, though the array may be empty.
         TRY_ARG(project_roots, call.args.text_list("projectRoots"));
         return Outcome::from(install::installs_reconcile(call.state, call.handle.resource_dir, project_roots));
     }},
    {"projects_list",
     [](Call& call) {
         // Unlike installs_reconcile, this row accepts a call without the key and passes an empty
         // list on.
         TRY_ARG(project_roots, call.args.optional_text_list("projectRoots"));
         return Outcome::from(install::projects_list(call.state, project_roots));
     }},
    {"project_forget",
     [](Call& call) {
         TRY_ARG(project_path, call.args.text("projectPath"));
         return Outcome::from(install::project_forget(call.state, project_path));
     }},
    {"loadout_export",
     [](Call& call) {
         TRY_ARG(path, call.args.text("path"));
         return Outcome::from(install::loadout_export(call.state, path));
     }},
    {"loadout_import",
     [](Call& call) {
         TRY_ARG(path, call.args.text("path"));
         TRY_ARG(confirm, call.args.optional_boolean("confirmOutsideHome"));
         TRY_ARG(create, call.args.optional_boolean("createMissingFolders"));
         // Three answers come from one optional flag: absent or null gives Asked, true gives
         // Created and false gives Skipped. Testing for absence first matters, because
         // value_or(false) would turn a question not yet answered into Skipped.
         const auto missing = !create   ? install::MissingFolders::Asked
                              : *create ? install::MissingFolders::Created
                                        : install::MissingFolders::Skipped;
         return Outcome::from(install::loadout_import(
             call.state, call.handle.resource_dir, path,
             confirm.value_or(false) ? install::OutsideHome::Confirmed : install::OutsideHome::Refused, missing));
     }},
    {"reveal_path",
     [](Call& call) {
         TRY_ARG(path, call.args.text("path"));
         return Outcome::from(install::reveal_path(path));
     }},
    {"github_status",
     [](Call& call) { return Outcome::from(github::github_status(call.state, github::default_context())); }},
    {"github_signin_start",
     [](Call& call) { return Outcome::from(github::github_signin_start(call.state, github::default_context())); }},
    {"github_signin_poll",
     [](Call& call) {
         TRY_ARG(device_code, call.args.text("deviceCode"));
         return Outcome::from(github::github_signin_poll(call.state, github::default_context(), device_code));
     }},
    {"github_signout",
     [](Call& call) { return Outcome::from(github::github_signout(call.state, github::default_context())); }},
    {"github_repo_stats", [](Call& call) { return homepage_only(call, github::github_repo_stats); }},
    {"github_star", [](Call& call) { return homepage_only(call, github::github_star); }},
    {"github_unstar", [](Call& call) { return homepage_only(call, github::github_unstar); }},
    {"github_watch", [](Call& call) { return homepage_only(call, github::github_watch); }},
    {"github_unwatch", [](Call& call) { return homepage_only(call, github::github_unwatch); }},
    {"github_is_starred", [](Call& call) { return homepage_only(call, github::github_is_starred); }},
    {"github_create_issue",
     [](Call& call) {
         // The four reads run in this order, and the body is called only when all of them succeed,
         // so a bad label in the list stops the issue from being created.
         TRY_ARG(homepage, call.args.text("homepage"));
         TRY_ARG(title, call.args.text("title"));
         TRY_ARG(body, call.args.text("body"));
         TRY_ARG(labels, call.args.text_list("labels"));
         return Outcome::from(
             github::github_create_issue(call.state, github::default_context(), homepage, title, body, labels));
     }},
};

// A plain scan that matches the full name, case included; if a name appeared twice, the later row
// would never be reached. The result points into the static table and so can be kept by a task.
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
    // Filled from the table on first use and then shared, so the names cannot drift from the rows.
    // Callers get a reference to the same list each time.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const auto& row : rows)
            list.push_back(row.name);
        return list;
    }();
    return names;
}

std::string reply_text(const Reply& reply)
{
    // The pointer decides, not the content: once text is set it wins over value, even if the
    // string it points to is empty.
    return reply.text ? *reply.text : dump_compact(reply.value);
}

bool dispatch_command(const AppHandle& handle, const std::shared_ptr<AppState>& state, std::string_view name,
                      const nlohmann::ordered_json& args, ReplyFn reply)
{
    // The temporary options end with this statement, which works because the other overload copies
    // what its task needs before it returns.
    return dispatch_command(handle, state, name, args, std::move(reply), DispatchOptions{});
}

bool dispatch_command(const AppHandle& handle, const std::shared_ptr<AppState>& state, std::string_view name,
                      const nlohmann::ordered_json& args, ReplyFn reply, const DispatchOptions& options)
{
    const Row* row = find_row(name);
    // An unknown name leaves before anything is submitted and without a reply, so the caller must
    // send its own answer.
    if (!row)
        return false;

    // This reply is made on the calling thread, before the function returns, so a caller must be
    // ready for its callback to run that early. Neither before_task nor the arguments play a part.
    if (row->handler == nullptr) {
        reply(Reply{true, Json(handle.version), nullptr});
        return true;
    }

    // The task owns copies of everything it reads: the page's call may be
    // long gone from the interface thread by the time it runs.
    WorkerPool::shared().submit([&handle, state, row, args, reply = std::move(reply), before_task = options.before_task,
                                 remotes = options.catalog_remotes]() mutable {
        // Shared by the try block and both catch blocks, so whichever way the handler ends there
        // is one outcome to send. The handle is captured by reference, unlike the state and
        // arguments, so the caller must keep it alive until the task is done.
        Outcome outcome;
        try {
            // An empty std::function throws when called, hence the test. The hook runs inside the
            // try block, so if it throws, the handler is skipped and the page gets the Internal
            // error built below.
            if (before_task)
                before_task(row->name);
            // The arguments and remotes referred to here are the task's own captures, and the name
            // comes from the static table, so they all outlive the handler.
            Call call{handle, *state, Arguments(row->name, args), remotes};
            outcome = row->handler(call);
        } catch (const std::exception& error) {
            // If tools_list throws an exception whose text is "disk full", the message is "command
            // tools_list failed: disk full".
            outcome = Outcome::from(fail(
                AppError::internal(std::string("command ") + std::string(row->name) + " failed: " + error.what())));
        } catch (...) {
            // Catches what is not a std::exception; there is no text to read from it, so the
            // message ends after "failed".
            outcome =
                Outcome::from(fail(AppError::internal(std::string("command ") + std::string(row->name) + " failed")));
        }
        // The only reply on this path. It comes after the try block so that an exception from
        // reply is not mistaken for a failed command and answered again.
        reply(std::move(outcome.reply));
    });
    // The task may still be waiting, or may already have replied from its worker; true promises
    // neither.
    return true;
}

} // namespace duzoza::dispatch
