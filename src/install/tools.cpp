#include "install/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>

#include "corpus/corpus.hpp"
#include "install/ledger.hpp"
#include "process/process.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"

namespace duzoza::install {
namespace {

constexpr std::size_t k_version_line_chars = 48;
// A version line is short; a program that prints megabytes is not a version
// command, and keeping it all would only cost memory.
constexpr std::size_t k_version_output_cap = 64 * 1024;

// The first `count` Unicode scalar values of well-formed UTF-8.
std::string first_chars(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) != 0x80) {
            if (seen == count)
                return std::string(text.substr(0, at));
            ++seen;
        }
    }
    return std::string(text);
}

AppError no_home()
{
    return AppError::io("cannot resolve home directory");
}

// A version program as found on disk: what its answer is remembered by.
// Size and modification time alone do not tell a replaced program: an
// installer may keep both (a copy that preserves times, a rebuild of the
// same length). A replacement is a new file (another inode), and writing a
// file in place moves its change time, which nobody can set back.
struct Program {
    std::string path; // resolved, links followed
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t changed_ns = 0;
    auto operator<=>(const Program&) const = default;
};

std::uint64_t nanoseconds(const timespec& time)
{
    if (time.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(time.tv_nsec);
}

// Where the process runner would find `bin`: itself when it holds a "/",
// else the first executable regular file of that name in PATH's folders
// (an empty entry is the working folder), with the runner's default PATH
// when none is set.
std::optional<Program> find_program(const std::string& bin)
{
    std::vector<std::string> candidates;
    if (bin.find('/') != std::string::npos) {
        candidates.push_back(bin);
    } else {
        const char* variable = std::getenv("PATH");
        std::string_view rest = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
        while (true) {
            const auto colon = rest.find(':');
            std::string_view folder = rest.substr(0, colon);
            candidates.push_back(std::string(folder.empty() ? "." : folder) + "/" + bin);
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const std::string& candidate : candidates) {
        struct stat status { };
        if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            ::access(candidate.c_str(), X_OK) != 0)
            continue;
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
        Program program;
        program.path = error ? candidate : resolved.native();
        program.size = static_cast<std::uint64_t>(status.st_size);
        program.modified_ns = nanoseconds(status.st_mtim);
        program.device = static_cast<std::uint64_t>(status.st_dev);
        program.inode = static_cast<std::uint64_t>(status.st_ino);
        program.changed_ns = nanoseconds(status.st_ctim);
        return program;
    }
    return std::nullopt;
}

// One remembered answer, as the file keeps it.
// A file written before the program's inode and change time were kept
// lacks them: it does not read, and the next answer writes it anew.
struct RememberedVersion {
    std::string tool;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t changed_ns = 0;
    std::string version;
};

constexpr json::Field<RememberedVersion> remembered_fields[] = {
    json::field<&RememberedVersion::tool>("tool"),
    json::field<&RememberedVersion::path>("path"),
    json::field<&RememberedVersion::size>("size"),
    json::field<&RememberedVersion::modified_ns>("modifiedNs"),
    json::field<&RememberedVersion::device>("device"),
    json::field<&RememberedVersion::inode>("inode"),
    json::field<&RememberedVersion::changed_ns>("changedNs"),
    json::field<&RememberedVersion::version>("version"),
};

json::ReadResult<std::vector<RememberedVersion>> read_remembered_list(const json::Node& node)
{
    return json::read_list(node, [](const json::Node& item) {
        return json::read_record(item, remembered_fields, "struct RememberedVersion");
    });
}

struct RememberedFile {
    std::vector<RememberedVersion> versions;
};

constexpr json::Field<RememberedFile> remembered_file_fields[] = {
    json::field<&RememberedFile::versions, read_remembered_list>("versions"),
};

using MemoryKey = std::tuple<std::string, Program>;

// The answers of one memory file, read once per process, and the probes
// running for it. Shared by every probe of the process.
class VersionMemory {
public:
    explicit VersionMemory(std::filesystem::path file) : m_file(std::move(file)) { }

    // The remembered answer, or the one a probe running now gives, or none:
    // then the caller probes and must call settle() with the key.
    std::optional<std::optional<std::string>> take(const MemoryKey& key)
    {
        std::unique_lock lock(m_mutex);
        load();
        if (auto known = m_known.find(key); known != m_known.end())
            return std::optional<std::string>(known->second);
        if (auto running = m_running.find(key); running != m_running.end()) {
            std::shared_future<std::optional<std::string>> answer = running->second;
            lock.unlock();
            return answer.get();
        }
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        m_running.emplace(key, promise->get_future().share());
        m_promises.emplace(key, std::move(promise));
        return std::nullopt;
    }

    // The answer of a probe take() left to the caller: remembered, and
    // written to the file, when it is a version.
    void settle(const MemoryKey& key, const std::optional<std::string>& version)
    {
        std::lock_guard lock(m_mutex);
        if (version) {
            // One answer per tool: an older program's goes.
            std::erase_if(m_known, [&](const auto& known) { return std::get<0>(known.first) == std::get<0>(key); });
            m_known.emplace(key, *version);
            save();
        }
        if (auto promise = m_promises.find(key); promise != m_promises.end()) {
            promise->second->set_value(version);
            m_promises.erase(promise);
        }
        m_running.erase(key);
    }

private:
    void load()
    {
        if (m_loaded)
            return;
        m_loaded = true;
        // A missing, unreadable or foreign file remembers nothing; the next
        // answer writes it anew.
        auto bytes = read_capped(m_file, 1024 * 1024);
        if (!bytes)
            return;
        auto node = json::parse_node(*bytes);
        if (!node || !node->is_object() || json::first_repeated_key(*node))
            return;
        auto file = json::read_record(*node, remembered_file_fields, "struct RememberedFile");
        if (!file)
            return;
        for (RememberedVersion& row : file->versions) {
            // A remembered answer is held to the rules of a fresh one: a
            // hand-edited or foreign file may hold any text.
            std::optional<std::string> version = first_version_line(row.version);
            if (!version)
                continue;
            const Program program{row.path, row.size, row.modified_ns, row.device, row.inode, row.changed_ns};
            m_known.insert_or_assign(MemoryKey{row.tool, program}, std::move(*version));
        }
    }

    void save() const
    {
        Json versions = Json::array();
        for (const auto& [key, version] : m_known) {
            const auto& [tool, program] = key;
            Json row = Json::object();
            row["tool"] = tool;
            row["path"] = program.path;
            row["size"] = program.size;
            row["modifiedNs"] = program.modified_ns;
            row["device"] = program.device;
            row["inode"] = program.inode;
            row["changedNs"] = program.changed_ns;
            row["version"] = version;
            versions.push_back(std::move(row));
        }
        Json document = Json::object();
        document["versions"] = std::move(versions);
        // Remembering is a convenience: a state folder that cannot be
        // written only means the next start probes again.
        std::error_code ignored;
        std::filesystem::create_directories(m_file.parent_path(), ignored);
        (void)atomic_write(m_file, dump_pretty(document));
    }

    std::filesystem::path m_file;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::map<MemoryKey, std::string> m_known;
    std::map<MemoryKey, std::shared_future<std::optional<std::string>>> m_running;
    std::map<MemoryKey, std::shared_ptr<std::promise<std::optional<std::string>>>> m_promises;
};

VersionMemory& memory_of(const std::filesystem::path& file)
{
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::unique_ptr<VersionMemory>> memories;
    std::lock_guard lock(mutex);
    auto& memory = memories[file];
    if (!memory)
        memory = std::make_unique<VersionMemory>(file);
    return *memory;
}

// A probe's outcome: none when the program could not be started.
std::optional<std::optional<std::string>>
run_version_program(const Program& program, const registry::VersionCmd& command, const ProbeOptions& options)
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
        return std::nullopt;
    std::optional<std::string> version;
    if (outcome->success()) {
        version = first_version_line(decode_utf8_lossy(outcome->standard_output));
        if (!version)
            version = first_version_line(decode_utf8_lossy(outcome->standard_error));
    }
    return version;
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

std::optional<std::string> first_version_line(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string_view trimmed = trim_white_space(line);
        if (!trimmed.empty())
            return first_chars(trimmed, k_version_line_chars);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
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
        const std::optional<Program> program = find_program(command->bin);
        if (!program)
            continue;
        if (!options.memory) {
            auto answer = run_version_program(*program, *command, options);
            if (!answer)
                continue;
            row.version = std::move(*answer);
            return row;
        }
        VersionMemory& memory = memory_of(*options.memory);
        const MemoryKey key{row.tool, *program};
        if (auto known = memory.take(key)) {
            row.version = std::move(*known);
            return row;
        }
        std::optional<std::optional<std::string>> answer;
        try {
            answer = run_version_program(*program, *command, options);
        } catch (...) {
            memory.settle(key, std::nullopt);
            throw;
        }
        memory.settle(key, answer ? *answer : std::nullopt);
        if (!answer)
            continue;
        row.version = std::move(*answer);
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

Result<std::vector<ToolInfo>> list_tools(const AppState& state, const corpus::Corpus* corpus)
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
        if (corpus) {
            for (std::size_t at = 0; at < corpus->agents.size(); ++at) {
                const Agent& agent = corpus->agents[at];
                if (auto reason = render::install_refusal(agent, corpus->body(at), id))
                    info.refusals.emplace(agent.slug, std::move(*reason));
            }
        }
        rows.push_back(std::move(info));
    }
    return rows;
}

} // namespace duzoza::install
