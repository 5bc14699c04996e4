#include "install/tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <stdexcept>
#include <sys/stat.h>

#include "install/ledger.hpp"
#include "install/version_cache.hpp"
#include "state/app_state.hpp"
#include "support/processes.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace duzoza::install {
namespace {

using test_support::write_file;

Settings with_paths(std::map<std::string, std::string> paths)
{
    Settings settings;
    settings.tool_paths = std::move(paths);
    return settings;
}

TEST(ToolBase, ResolvesFromToolPaths)
{
    const std::filesystem::path home = "/home/u";
    const Settings settings = with_paths({{"codex", "/opt/codex"},
                                          {"qwen", ""},
                                          {"cursor", "relative/dir"},
                                          {"geminiCli", "~/gemini"},
                                          {"opencode", std::string("/opt/x\0/etc", 11)},
                                          {"copilot", "/opt/tab\there"}});
    EXPECT_EQ(resolve_tool_base(settings, "codex", home), "/opt/codex");
    EXPECT_EQ(resolve_tool_base(settings, "qwen", home), home); // empty entry
    EXPECT_EQ(resolve_tool_base(settings, "cursor", home), home); // relative: ignored
    EXPECT_EQ(resolve_tool_base(settings, "geminiCli", home), home); // "~" is not expanded, so relative
    EXPECT_EQ(resolve_tool_base(settings, "claudeCode", home), home);
    EXPECT_EQ(resolve_tool_base(settings, "Codex", home), home); // keys compare exactly
    // A hand-edited file can carry control characters; settings_set refuses
    // them, and the installer never writes to the cut-off path.
    EXPECT_EQ(resolve_tool_base(settings, "opencode", home), home);
    EXPECT_EQ(resolve_tool_base(settings, "copilot", home), home);
}

TEST(ToolBase, ToolHomeReadsTheSettingsInForce)
{
    test_support::TempHome temp;
    auto missing = AppState::create(temp.data_home(), SettingsLoadState::missing());
    EXPECT_EQ(tool_home(*missing, "codex").value(), temp.home());

    auto loaded = AppState::create(temp.data_home(), SettingsLoadState::loaded(with_paths({{"codex", "/opt/c"}})));
    EXPECT_EQ(tool_home(*loaded, "codex").value(), "/opt/c");
    EXPECT_EQ(tool_home(*loaded, "qwen").value(), temp.home());

    auto unreadable = AppState::create(temp.data_home(), SettingsLoadState::unreadable("broken"));
    EXPECT_EQ(tool_home(*unreadable, "codex").value(), temp.home());
}

class ToolListTest : public ::testing::Test {
protected:
    test_support::TempHome temp;
    std::filesystem::path data = temp.data_home() / "app";

    std::vector<ToolInfo> list(SettingsLoadState settings)
    {
        auto state = AppState::create(data, std::move(settings));
        auto rows = list_tools(*state);
        EXPECT_TRUE(rows) << rows.error().message();
        return rows.value_or(std::vector<ToolInfo>{});
    }

    static const ToolInfo& row(const std::vector<ToolInfo>& rows, std::string_view tool)
    {
        for (const auto& info : rows) {
            if (info.tool == tool)
                return info;
        }
        throw std::runtime_error("no row");
    }
};

TEST_F(ToolListTest, RowsForTheInstallableToolsInRegistryOrder)
{
    auto rows = list(SettingsLoadState::missing());
    std::vector<std::string> tools;
    for (const auto& info : rows)
        tools.push_back(info.tool);
    EXPECT_EQ(tools, (std::vector<std::string>{"claudeCode", "codex", "geminiCli", "copilot", "qwen", "cursor",
                                               "opencode", "osaurus", "antigravity"}));
    for (const auto& info : rows) {
        EXPECT_FALSE(info.detected) << info.tool;
        EXPECT_FALSE(info.custom_path) << info.tool;
        EXPECT_EQ(info.installed_count, 0u);
        EXPECT_EQ(info.scope, info.tool == "cursor" ? Scope::Project : Scope::User) << info.tool;
    }
    EXPECT_EQ(row(rows, "claudeCode").label, "Claude Code");
    EXPECT_EQ(row(rows, "claudeCode").user_dest, (temp.home() / ".claude/agents").string());
    EXPECT_FALSE(row(rows, "cursor").user_dest);
    EXPECT_FALSE(row(rows, "opencode").user_dest);
}

TEST_F(ToolListTest, DetectionCountsAndCustomFolders)
{
    // A regular file named like a detection folder counts.
    write_file(temp.home() / ".github", "not a folder");
    std::filesystem::create_directories(temp.home() / ".cursor");
    // A dangling link does not.
    std::filesystem::create_symlink(temp.home() / "nowhere", temp.home() / ".qwen");
    const std::filesystem::path custom = temp.root() / "custom-codex";
    std::filesystem::create_directories(custom / ".codex");

    InstallRecord record;
    record.tool = "claudeCode";
    record.slug = "a";
    std::vector<InstallRecord> ledger = {record, record, record};
    ledger[1].project_path = "/p";
    ledger[2].project_path = "/q";
    ledger[2].slug = "b";
    ASSERT_TRUE(save_ledger(data, ledger));

    auto rows = list(SettingsLoadState::loaded(with_paths({
        {"codex", custom.string()},
        {"claudeCode", temp.home().string() + "/./"}, // the home folder, spelt differently
        {"geminiCli", ""},
    })));
    EXPECT_TRUE(row(rows, "copilot").detected);
    EXPECT_TRUE(row(rows, "cursor").detected);
    EXPECT_FALSE(row(rows, "qwen").detected);
    EXPECT_TRUE(row(rows, "codex").detected);
    EXPECT_EQ(row(rows, "codex").custom_path, custom.string());
    EXPECT_EQ(row(rows, "codex").user_dest, (custom / ".codex/agents").string());
    EXPECT_FALSE(row(rows, "claudeCode").custom_path);
    EXPECT_FALSE(row(rows, "geminiCli").custom_path);
    EXPECT_EQ(row(rows, "claudeCode").installed_count, 3u);
    EXPECT_EQ(row(rows, "codex").installed_count, 0u);

    // With unreadable settings every tool uses the home folder.
    for (const auto& info : list(SettingsLoadState::unreadable("x")))
        EXPECT_FALSE(info.custom_path) << info.tool;
}

// A tool that has run here but never held an agent of ours has no agents
// folder: Gemini CLI is found by its own settings file too.
TEST_F(ToolListTest, GeminiCliIsFoundByItsSettingsFile)
{
    std::filesystem::create_directories(temp.home() / ".gemini");
    EXPECT_FALSE(row(list(SettingsLoadState::missing()), "geminiCli").detected);
    write_file(temp.home() / ".gemini/settings.json", "{}");
    auto rows = list(SettingsLoadState::missing());
    EXPECT_TRUE(row(rows, "geminiCli").detected);
    EXPECT_EQ(row(rows, "geminiCli").user_dest, (temp.home() / ".gemini/agents").string());
}

TEST(UserAgentsFolder, TheAgentsFolderElseTheFolderOfTheFirstUserDestination)
{
    const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> cases = {
        {"claudeCode", ".claude/agents"},
        {"geminiCli", ".gemini/agents"},
        {"copilot", ".github/agents"},
        // No agents folder in the registry: the folder its files go to.
        {"opencode", ".config/opencode/agents"},
        {"osaurus", ".osaurus/skills"},
        // Project-scoped only, not installable, unknown.
        {"cursor", std::nullopt},
        {"aider", std::nullopt},
        {"hermes", std::nullopt},
        {"nobody", std::nullopt},
    };
    for (const auto& [tool, folder] : cases)
        EXPECT_EQ(user_agents_folder(tool), folder) << tool;
}

TEST_F(ToolListTest, CreatingTheAgentsFolderMakesTheToolDetectedUnderItsBase)
{
    const std::filesystem::path custom = temp.root() / "custom-codex";
    auto state = AppState::create(data, SettingsLoadState::loaded(with_paths({{"codex", custom.string()}})));
    for (const std::string tool : {"geminiCli", "opencode", "codex"}) {
        SCOPED_TRACE(tool);
        auto before = list_tools(*state);
        ASSERT_TRUE(before);
        EXPECT_FALSE(row(*before, tool).detected);
        auto made = create_user_agents_folder(*state, tool);
        ASSERT_TRUE(made) << made.error().message();
        EXPECT_TRUE(std::filesystem::is_directory(*made));
        auto after = list_tools(*state);
        ASSERT_TRUE(after);
        EXPECT_TRUE(row(*after, tool).detected);
    }
    EXPECT_EQ(create_user_agents_folder(*state, "codex").value(), custom / ".codex/agents");
    // Made again: nothing changes, and a file already there stays.
    write_file(temp.home() / ".gemini/agents/mine.md", "x");
    ASSERT_TRUE(create_user_agents_folder(*state, "geminiCli"));
    EXPECT_EQ(test_support::read_file(temp.home() / ".gemini/agents/mine.md"), "x");

    auto project_only = create_user_agents_folder(*state, "cursor");
    ASSERT_FALSE(project_only);
    EXPECT_EQ(project_only.error().message(), "Cursor takes no user-level agents");
    auto unknown = create_user_agents_folder(*state, "aider");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown tool: aider");
    EXPECT_FALSE(std::filesystem::exists(temp.home() / ".cursor"));

    // A file where the folder would go is refused with the reason.
    write_file(temp.home() / ".qwen", "not a folder");
    auto blocked = create_user_agents_folder(*state, "qwen");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message().starts_with("could not create " + (temp.home() / ".qwen/agents").string()))
        << blocked.error().message();
}

TEST_F(ToolListTest, ALedgerThatDoesNotParseFailsTheList)
{
    write_file(ledger_path(data), "{");
    auto state = AppState::create(data, SettingsLoadState::missing());
    auto rows = list_tools(*state);
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().message().starts_with("parse installs.json: "));
}

TEST(VersionLine, FirstNonBlankLineTrimmedAndCut)
{
    const std::string sixty(60, 'x');
    std::string accented;
    for (int i = 0; i < 60; ++i)
        accented += "\xC3\xA9";
    std::string accented48;
    for (int i = 0; i < 48; ++i)
        accented48 += "\xC3\xA9";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"1.2.3\n", "1.2.3"},
        {"claude 2.0.1 (Claude Code)", "claude 2.0.1 (Claude Code)"},
        {"   \n\r\n  \t v0.9.1  \r\nsecond\n", "v0.9.1"},
        {"\xC2\xA0version\xE2\x80\x83\n", "version"},
        {sixty, std::string(48, 'x')},
        {accented, accented48},
        {"", std::nullopt},
        {"\n \n\t\r\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(first_version_line(text), expected) << text;
}

TEST(VersionCommand, ComesFromTheRegistry)
{
    EXPECT_EQ(version_cmd("copilot"), std::pair(std::string("copilot"), std::vector<std::string>{"--version"}));
    EXPECT_EQ(version_cmd("claudeCode"), std::pair(std::string("claude"), std::vector<std::string>{"--version"}));
    EXPECT_FALSE(version_cmd("nope"));
}

ProbeOptions options(std::chrono::milliseconds limit, std::optional<std::filesystem::path> memory = std::nullopt)
{
    ProbeOptions options;
    options.limit = limit;
    options.memory = std::move(memory);
    return options;
}

// Stub programs stand in for the tools: PATH holds only their folder.
class ProbeTest : public ::testing::Test {
protected:
    std::filesystem::path bin = test_support::make_temp_dir("duzoza-probe");
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override
    {
        ::setenv("PATH", bin.c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", saved_path.c_str(), 1);
        std::filesystem::remove_all(bin);
    }

    void stub(const std::string& name, const std::string& script)
    {
        write_file(bin / name, "#!/bin/sh\n" + script);
        ::chmod((bin / name).c_str(), 0755);
    }
};

TEST_F(ProbeTest, StubProgramsAnswerAsTheirOutputSays)
{
    stub("claude", "echo '2.0.14 (Claude Code)'\n");
    stub("codex", "echo 'codex-cli 0.46.0' >&2\n"); // only on standard error
    stub("gemini", "echo '0.9.0'\nexit 1\n"); // failure status
    stub("gh", "echo \"gh $1 $2\"\n"); // its arguments, in order
    stub("qwen", "exec /bin/sleep 10\n"); // hangs past the limit given below
    stub("cursor", "printf '   \\n\\r\\n   v1.7.2  \\n'\n");
    stub("opencode", "if read line; then echo \"input: $line\"; else echo 'no input'; fi\n");
    stub("agy", "printf ''\n"); // prints nothing
    // "osaurus" is not on the path at all.

    auto rows = probe_versions(options(std::chrono::seconds(2)));
    std::vector<std::string> tools;
    for (const auto& row : rows)
        tools.push_back(row.tool);
    EXPECT_EQ(tools, (std::vector<std::string>{"claudeCode", "codex", "geminiCli", "copilot", "qwen", "cursor",
                                               "opencode", "osaurus", "antigravity"}));
    auto version_of = [&](std::string_view tool) {
        for (const auto& row : rows) {
            if (row.tool == tool)
                return row.version;
        }
        return std::optional<std::string>("no row");
    };
    EXPECT_EQ(version_of("claudeCode"), "2.0.14 (Claude Code)");
    EXPECT_EQ(version_of("codex"), "codex-cli 0.46.0");
    EXPECT_EQ(version_of("geminiCli"), std::nullopt);
    EXPECT_EQ(version_of("copilot"), "gh copilot --version");
    EXPECT_EQ(version_of("qwen"), std::nullopt);
    EXPECT_EQ(version_of("cursor"), "v1.7.2");
    EXPECT_EQ(version_of("opencode"), "no input"); // standard input is /dev/null
    EXPECT_EQ(version_of("osaurus"), std::nullopt);
    EXPECT_EQ(version_of("antigravity"), std::nullopt);
}

// Copilot's own program first; the older "gh copilot" only when there is no
// "copilot" to start.
TEST_F(ProbeTest, CopilotIsProbedThroughItsOwnProgramBeforeGh)
{
    stub("gh", "echo \"gh $1 $2\"\n");
    EXPECT_EQ(probe_version("copilot").version, "gh copilot --version");

    stub("copilot", "echo \"GitHub Copilot CLI 1.0.102.\"\necho \"args: $*\"\n");
    EXPECT_EQ(probe_version("copilot").version, "GitHub Copilot CLI 1.0.102.");

    // A copilot that starts and fails has answered: no version, no fallback.
    stub("copilot", "echo 'broken'\nexit 3\n");
    EXPECT_EQ(probe_version("copilot").version, std::nullopt);

    // Neither program: no version.
    std::filesystem::remove(bin / "copilot");
    std::filesystem::remove(bin / "gh");
    EXPECT_EQ(probe_version("copilot").version, std::nullopt);
}

TEST_F(ProbeTest, ASingleProbeOfAMissingOrUnknownTool)
{
    EXPECT_EQ(probe_version("claudeCode"), (ToolVersion{"claudeCode", std::nullopt}));
    EXPECT_EQ(probe_version("notATool"), (ToolVersion{"notATool", std::nullopt}));
    stub("claude", "echo \"stdin:$(cat)\"\n");
    EXPECT_EQ(probe_version("claudeCode").version, "stdin:");
}

// A program that exits at once and leaves a child behind holding its
// output is not waited for once its version line is in: the child ends with
// it. A version line its child prints after it exited is still waited for.
TEST_F(ProbeTest, AProgramThatLeavesAChildHoldingItsOutputAnswersAtOnce)
{
    stub("claude", "/bin/sleep 2718281 &\necho '2.0.14 (Claude Code)'\n");
    stub("codex", "/bin/sleep 2718282 >&2 &\necho 'codex-cli 0.46.0' >&2\n");
    stub("gemini", "(/bin/sleep 1; echo '0.9.0'; exec /bin/sleep 2718283) &\n");
    auto version_of = [](std::string_view tool) { return probe_version(tool).version; };
    EXPECT_EQ(version_of("claudeCode"), "2.0.14 (Claude Code)");
    EXPECT_EQ(version_of("codex"), "codex-cli 0.46.0");
    EXPECT_EQ(version_of("geminiCli"), "0.9.0");
    for (const char* left : {"2718281", "2718282", "2718283"})
        EXPECT_TRUE(test_support::none_left_mentioning(left)) << left;
}

// A stub that counts its runs in a file beside it and prints `version`.
class MemoryTest : public ProbeTest {
protected:
    std::filesystem::path memory = bin / "state" / "tool-versions.json";
    std::filesystem::path runs = bin / "runs";

    void counting_stub(const std::string& name, const std::string& version, const std::string& then = "")
    {
        stub(name, "echo run >> '" + runs.string() + "'\n" + then + "echo '" + version + "'\n");
    }
    std::size_t run_count() const
    {
        const std::string text = test_support::read_file(runs);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    ToolVersion probe(std::string_view tool, const std::filesystem::path& file)
    {
        return probe_version(tool, options(k_version_probe_limit, file));
    }
};

TEST_F(MemoryTest, AnUnchangedProgramAnswersFromMemoryAndAChangedOneIsRunAgain)
{
    counting_stub("gemini", "0.9.0");
    EXPECT_EQ(probe("geminiCli", memory).version, "0.9.0");
    EXPECT_EQ(probe("geminiCli", memory).version, "0.9.0");
    EXPECT_EQ(run_count(), 1u);

    // The file holds the answer with what it is keyed by.
    const Json document = parse_json_strict(test_support::read_file(memory)).value();
    ASSERT_EQ(document["versions"].size(), 1u);
    const Json& row = document["versions"][0];
    EXPECT_EQ(row["tool"], "geminiCli");
    EXPECT_EQ(row["path"], std::filesystem::canonical(bin / "gemini").string());
    EXPECT_EQ(row["size"], std::filesystem::file_size(bin / "gemini"));
    EXPECT_GT(row["modifiedNs"].get<std::uint64_t>(), 0u);
    struct stat status { };
    ASSERT_EQ(::stat((bin / "gemini").c_str(), &status), 0);
    EXPECT_EQ(row["device"], static_cast<std::uint64_t>(status.st_dev));
    EXPECT_EQ(row["inode"], static_cast<std::uint64_t>(status.st_ino));
    EXPECT_GT(row["changedNs"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(row["version"], "0.9.0");

    // A later start reads the file and runs nothing.
    const std::filesystem::path copy = bin / "later-start" / "tool-versions.json";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(memory, copy);
    EXPECT_EQ(probe("geminiCli", copy).version, "0.9.0");
    EXPECT_EQ(run_count(), 1u);

    // An updated program is another file: it is asked again, and its answer
    // replaces the old one.
    counting_stub("gemini", "0.10.0");
    EXPECT_EQ(probe("geminiCli", memory).version, "0.10.0");
    EXPECT_EQ(run_count(), 2u);
    const Json updated = parse_json_strict(test_support::read_file(memory)).value();
    ASSERT_EQ(updated["versions"].size(), 1u);
    EXPECT_EQ(updated["versions"][0]["version"], "0.10.0");
}

// A program replaced by one of the same size and modification time is
// another program: a new file (installed beside the old one and renamed over
// it), or the same file written anew, whose change time moved.
TEST_F(MemoryTest, AProgramReplacedWithTheSameSizeAndTimeIsRunAgain)
{
    const std::filesystem::path program = bin / "gemini";
    counting_stub("gemini", "0.9.0");
    EXPECT_EQ(probe("geminiCli", memory).version, "0.9.0");
    struct stat first { };
    ASSERT_EQ(::stat(program.c_str(), &first), 0);
    const auto keep_size_and_time = [&] {
        const timespec times[2] = {first.st_atim, first.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
        struct stat now { };
        ASSERT_EQ(::stat(program.c_str(), &now), 0);
        ASSERT_EQ(now.st_size, first.st_size);
        ASSERT_EQ(now.st_mtim.tv_sec, first.st_mtim.tv_sec);
        ASSERT_EQ(now.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    };

    // The old file stays under another name, so its inode is not handed out
    // again to the new one.
    std::filesystem::rename(program, bin / "gemini.old");
    counting_stub("gemini", "0.9.1");
    keep_size_and_time();
    EXPECT_EQ(probe("geminiCli", memory).version, "0.9.1");
    EXPECT_EQ(run_count(), 2u);

    // Rewritten in place: the same inode, a later change time.
    struct stat second { };
    ASSERT_EQ(::stat(program.c_str(), &second), 0);
    std::string script = test_support::read_file(program);
    script.replace(script.find("0.9.1"), 5, "0.9.2");
    std::ofstream(program, std::ios::binary | std::ios::trunc) << script;
    keep_size_and_time();
    struct stat third { };
    ASSERT_EQ(::stat(program.c_str(), &third), 0);
    ASSERT_EQ(third.st_ino, second.st_ino);
    // Two writes within one tick of the clock share a change time; a change
    // of mode moves it again until it differs.
    for (int attempt = 0; attempt < 1000 && third.st_ctim.tv_sec == second.st_ctim.tv_sec &&
                          third.st_ctim.tv_nsec == second.st_ctim.tv_nsec;
         ++attempt) {
        ::chmod(program.c_str(), 0755);
        ::stat(program.c_str(), &third);
    }
    EXPECT_EQ(probe("geminiCli", memory).version, "0.9.2");
    EXPECT_EQ(run_count(), 3u);
}

// An answer read back from the file is held to the rules of a fresh one:
// its first non-blank line, trimmed, at most 48 characters; one with no such
// line is no answer, and the program is asked again.
TEST_F(MemoryTest, RememberedAnswersKeepTheRulesOfFreshOnes)
{
    counting_stub("codex", "1.2.3");
    EXPECT_EQ(probe("codex", memory).version, "1.2.3");
    const Json document = parse_json_strict(test_support::read_file(memory)).value();
    struct Case {
        std::string stored;
        std::string answer;
        bool asked_again;
    };
    const Case cases[] = {
        {std::string(60, 'x'), std::string(48, 'x'), false},
        {" \t1.2.3\r\nsecond line", "1.2.3", false},
        {"\xC2\xA0v2\xE2\x80\x83", "v2", false},
        {"\n \t\r\n", "1.2.3", true},
    };
    int index = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.answer);
        Json edited = document;
        edited["versions"][0]["version"] = item.stored;
        // A file of its own: each file is read once per process.
        const std::filesystem::path file = bin / ("edited-" + std::to_string(index++)) / "tool-versions.json";
        write_file(file, dump_compact(edited));
        const std::size_t runs_before = run_count();
        EXPECT_EQ(probe("codex", file).version, item.answer);
        EXPECT_EQ(run_count() - runs_before, item.asked_again ? 1u : 0u);
    }
}

TEST_F(MemoryTest, FailuresAndTimeOutsAreAskedAgainAndAMemoryThatDoesNotReadIsDropped)
{
    counting_stub("codex", "broken", "exit 2\n");
    EXPECT_EQ(probe("codex", memory).version, std::nullopt);
    EXPECT_EQ(probe("codex", memory).version, std::nullopt);
    EXPECT_EQ(run_count(), 2u);

    counting_stub("qwen", "late", "/bin/sleep 10\n");
    EXPECT_EQ(probe_version("qwen", options(std::chrono::seconds(1), memory)).version, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(memory));

    // A memory file that does not read is no memory; the answer writes it
    // anew.
    const std::filesystem::path broken = bin / "broken" / "tool-versions.json";
    write_file(broken, "{\"versions\": [{\"tool\": \"codex\"}]}");
    counting_stub("codex", "1.2.3");
    EXPECT_EQ(probe("codex", broken).version, "1.2.3");
    EXPECT_EQ(parse_json_strict(test_support::read_file(broken)).value()["versions"][0]["version"], "1.2.3");
}

// The file's exact bytes: a row per tool in the order of the tools' names,
// then of the programs, whatever order they were asked in; each row's keys
// in one order.
TEST_F(MemoryTest, TheFileKeepsItsRowsAndKeysInOneOrder)
{
    counting_stub("gemini", "0.9.0");
    counting_stub("claude", "2.0.14 (Claude Code)");
    counting_stub("codex", "codex-cli 0.46.0");
    EXPECT_EQ(probe("geminiCli", memory).version, "0.9.0");
    EXPECT_EQ(probe("codex", memory).version, "codex-cli 0.46.0");
    EXPECT_EQ(probe("claudeCode", memory).version, "2.0.14 (Claude Code)");

    const auto row = [&](const std::string& tool, const std::string& program, const std::string& version) {
        const std::filesystem::path path = bin / program;
        struct stat status { };
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        const auto nanoseconds = [](const timespec& time) {
            return std::to_string(static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
                                  static_cast<std::uint64_t>(time.tv_nsec));
        };
        return "    {\n"
               "      \"tool\": \"" +
               tool + "\",\n      \"path\": \"" + std::filesystem::canonical(path).string() +
               "\",\n      \"size\": " + std::to_string(status.st_size) +
               ",\n      \"modifiedNs\": " + nanoseconds(status.st_mtim) +
               ",\n      \"device\": " + std::to_string(status.st_dev) +
               ",\n      \"inode\": " + std::to_string(status.st_ino) +
               ",\n      \"changedNs\": " + nanoseconds(status.st_ctim) + ",\n      \"version\": \"" + version +
               "\"\n    }";
    };
    const std::string expected = "{\n  \"versions\": [\n" + row("claudeCode", "claude", "2.0.14 (Claude Code)") +
                                 ",\n" + row("codex", "codex", "codex-cli 0.46.0") + ",\n" +
                                 row("geminiCli", "gemini", "0.9.0") + "\n  ]\n}";
    EXPECT_EQ(test_support::read_file(memory), expected);
}

// The cache by itself, with probes that start nothing: it keeps versions
// only, hands the prober's own answer back, and lets an exception pass on
// without holding the key.
TEST_F(MemoryTest, TheCacheKeepsVersionsOnlyAndLetsAnExceptionPassOn)
{
    VersionCache& cache = version_cache(memory);
    const VersionKey old_program{"codex", ProgramOnDisk{"/opt/codex", 10, 20, 1, 2, 30}};
    const VersionKey new_program{"codex", ProgramOnDisk{"/opt/codex", 11, 21, 1, 3, 31}};
    int asked = 0;
    const auto giving = [&](bool started, std::optional<std::string> version) {
        return [&asked, started, version] {
            ++asked;
            return ProbeAnswer{started, version};
        };
    };

    const ProbeAnswer not_started = cache.answer(old_program, giving(false, std::nullopt));
    EXPECT_FALSE(not_started.started);
    EXPECT_TRUE(cache.answer(old_program, giving(true, std::nullopt)).started);
    EXPECT_THROW(cache.answer(old_program, [&]() -> ProbeAnswer { throw std::runtime_error("probe"); }),
                 std::runtime_error);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(std::filesystem::exists(memory));

    EXPECT_EQ(cache.answer(old_program, giving(true, "1.0")).version, "1.0");
    EXPECT_EQ(cache.answer(old_program, giving(true, "not asked")).version, "1.0");
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(cache.answer(new_program, giving(true, "2.0")).version, "2.0");
    EXPECT_EQ(cache.answer(old_program, giving(true, "1.1")).version, "1.1");
    EXPECT_EQ(asked, 5);
    const Json document = parse_json_strict(test_support::read_file(memory)).value();
    ASSERT_EQ(document["versions"].size(), 1u);
    EXPECT_EQ(document["versions"][0]["inode"], 2u);
    EXPECT_EQ(document["versions"][0]["version"], "1.1");
}

TEST_F(MemoryTest, ProbesOfOneProgramAtOnceRunItOnce)
{
    counting_stub("claude", "2.0.14 (Claude Code)", "/bin/sleep 1\n");
    std::vector<std::future<ToolVersion>> probes;
    for (int i = 0; i < 4; ++i)
        probes.push_back(std::async(std::launch::async, [&] { return probe("claudeCode", memory); }));
    for (auto& probe : probes)
        EXPECT_EQ(probe.get().version, "2.0.14 (Claude Code)");
    EXPECT_EQ(run_count(), 1u);
}

} // namespace
} // namespace duzoza::install
