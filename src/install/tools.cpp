#include "install/tools.hpp"

#include <sys/stat.h>

#include <future>

#include "install/ledger.hpp"
#include "install/version_cache.hpp"
#include "process/process.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

// A version line is short; a program that prints megabytes is not a version
// command, and keeping it all would only cost memory.
constexpr std::size_t k_version_output_cap = 64 * 1024;

AppError no_home()
{
    return AppError::io("cannot resolve home directory");
}

// Runs the program found for the command, argv only, and reads its version.
ProbeAnswer run_version_program(const ProgramOnDisk& program, const registry::VersionCmd& command,
                                const ProbeOptions& options)
{
    process::RunOptions run;
    run.deadline = options.limit;
    run.max_output_bytes = k_version_output_cap;
    // A launcher may exit at once and leave a child behind that holds the
    // output: once the program has exited and a version line is in, that
    // child is not waited for (the runner ends it with the program's group).
    run.enough_output = [](const process::RunResult& so_far) {
        return first_version_line(decode_utf8_lossy(so_far.standard_output)).has_value() ||
               first_version_line(decode_utf8_lossy(so_far.standard_error)).has_value();
    };
    std::vector<std::string> argv;
    argv.reserve(command.args.size() + 1);
    // The program found is the one its answer is remembered for.
    argv.push_back(program.path);
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    auto outcome = process::run(argv, run);
    if (!outcome)
        return ProbeAnswer{};
    ProbeAnswer answer{true, std::nullopt};
    if (outcome->success()) {
        answer.version = first_version_line(decode_utf8_lossy(outcome->standard_output));
        if (!answer.version)
            answer.version = first_version_line(decode_utf8_lossy(outcome->standard_error));
    }
    return answer;
}

} // namespace

std::filesystem::path resolve_tool_base(const Settings& settings, std::string_view tool,
                                        const std::filesystem::path& home)
{
    const auto entry = settings.tool_paths.find(std::string(tool));
    if (entry == settings.tool_paths.end() || entry->second.empty())
        return home;
    std::filesystem::path base(entry->second);
    // A relative folder would depend on where the process runs; one holding
    // a control character (a hand-edited file can carry a NUL) would be cut
    // short by the system. settings_set refuses the latter.
    if (!base.is_absolute() || has_control_character(entry->second))
        return home;
    return base;
}

Result<std::filesystem::path> tool_home(const AppState& state, std::string_view tool)
{
    const std::filesystem::path home = home_dir();
    if (home.empty())
        return fail(no_home());
    // effective_settings() holds the settings read lock only while it copies
    // the settings; nothing else happens under it.
    const std::optional<Settings> settings = state.effective_settings();
    if (!settings)
        return home;
    return resolve_tool_base(*settings, tool, home);
}

Detection detect(std::string_view tool_id, const std::filesystem::path& base)
{
    Detection result;
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->detect)
        return result;
    for (const std::string& dir : tool->detect->dirs) {
        struct stat status { };
        if (::stat((base / dir).c_str(), &status) == 0) {
            result.detected = true;
            break;
        }
    }
    if (tool->detect->agents_dir)
        result.user_dest = path_text(base / *tool->detect->agents_dir);
    return result;
}

std::optional<std::filesystem::path> user_agents_folder(std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !registry::is_supported(*tool) || !tool->scope || !tool->scope->user)
        return std::nullopt;
    if (tool->detect && tool->detect->agents_dir)
        return std::filesystem::path(*tool->detect->agents_dir);
    if (!tool->dest || tool->dest->user.empty())
        return std::nullopt;
    std::filesystem::path folder;
    for (const auto& part : std::filesystem::path(tool->dest->user.front())) {
        if (part.native().find("{slug}") != std::string::npos)
            return folder.empty() ? std::nullopt : std::optional(folder);
        folder /= part;
    }
    // A template without "{slug}" names one shared file; its folder holds it.
    return folder.has_parent_path() ? std::optional(folder.parent_path()) : std::nullopt;
}

Result<std::filesystem::path> create_user_agents_folder(const AppState& state, std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !registry::is_supported(*tool))
        return fail(AppError::invalid_argument("unknown tool: " + std::string(tool_id)));
    const std::optional<std::filesystem::path> relative = user_agents_folder(tool_id);
    if (!relative)
        return fail(AppError::invalid_argument(tool->label + " takes no user-level agents"));
    const std::filesystem::path base = TRY(tool_home(state, tool_id));
    const std::filesystem::path folder = base / *relative;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return fail(AppError::io("could not create " + path_text(folder) + ": " +
                                 (error ? error.message() : std::string("not a folder"))));
    return folder;
}

std::optional<std::pair<std::string, std::vector<std::string>>> version_cmd(std::string_view tool_id)
{
    const registry::ToolMeta* tool = registry::get(tool_id);
    if (!tool || !tool->version)
        return std::nullopt;
    return std::pair(tool->version->bin, tool->version->args);
}

ToolVersion probe_version(std::string_view tool, const ProbeOptions& options)
{
    ToolVersion row;
    row.tool = std::string(tool);
    const registry::ToolMeta* meta = registry::get(tool);
    if (!meta || !meta->version)
        return row;

    // The runner starts the program from argv without a shell, gives it
    // /dev/null as input (a probe that prompts sees end of input) and, at the
    // limit, kills its whole process group and reaps it, so a hung tool
    // leaves nothing behind. Only a program that is not there, or that
    // cannot be started, gives way to the fallback; one that runs and fails
    // has answered.
    std::vector<const registry::VersionCmd*> commands = {&*meta->version};
    if (meta->version_fallback)
        commands.push_back(&*meta->version_fallback);
    for (const registry::VersionCmd* command : commands) {
        const std::optional<ProgramOnDisk> program = find_program(command->bin);
        if (!program)
            continue;
        const auto run = [&] { return run_version_program(*program, *command, options); };
        ProbeAnswer answer = options.memory ? version_cache(*options.memory).answer({row.tool, *program}, run) : run();
        if (!answer.started)
            continue;
        row.version = std::move(answer.version);
        return row;
    }
    return row;
}

std::vector<ToolVersion> probe_versions(const ProbeOptions& options)
{
    const std::vector<std::string> tools = registry::supported();
    // Every probe starts before the first is awaited, so the command takes
    // about as long as the slowest probe rather than the sum of them.
    std::vector<std::future<ToolVersion>> probes;
    probes.reserve(tools.size());
    for (const std::string& tool : tools)
        probes.push_back(std::async(std::launch::async, [tool, &options] { return probe_version(tool, options); }));

    std::vector<ToolVersion> rows;
    rows.reserve(tools.size());
    for (auto& probe : probes) {
        try {
            rows.push_back(probe.get());
        } catch (...) {
            // A probe that ended abnormally contributes no row.
        }
    }
    return rows;
}

Result<std::vector<ToolInfo>> list_tools(const AppState& state)
{
    auto ledger = TRY(load_ledger(state.data_dir));
    const std::filesystem::path home = home_dir();
    if (home.empty())
        return fail(no_home());

    std::vector<ToolInfo> rows;
    for (const std::string& id : registry::supported()) {
        ToolInfo info;
        info.tool = id;
        info.label = render::label(id);
        for (const InstallRecord& row : ledger) {
            if (row.tool == id)
                ++info.installed_count;
        }
        auto base = TRY(tool_home(state, id));
        if (!same_path(base, home))
            info.custom_path = path_text(base);
        Detection found = detect(id, base);
        info.detected = found.detected;
        info.user_dest = std::move(found.user_dest);
        const registry::ToolMeta* tool = registry::get(id);
        info.scope = tool && tool->scope && tool->scope->user ? Scope::User : Scope::Project;
        rows.push_back(std::move(info));
    }
    return rows;
}

} // namespace duzoza::install
