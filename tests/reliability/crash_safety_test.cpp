// The program killed with SIGKILL at random moments: during its first start,
// while it seeds its own catalog copy, while it installs, removes,
// reconciles and saves settings, and while it imports an Agentfile that
// makes project folders. After every kill each state file must still
// parse and every acknowledged ledger change must still be there; after the
// next start no stale temporary file of ours may be left anywhere.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "child.hpp"
#include "install/ledger.hpp"
#include "model.hpp"
#include "settings/settings.hpp"
#include "support/temp_home.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace duzoza::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> k_slugs = {"engineering-ai-engineer", "design-ui-designer", "sales-proposal-writer",
                                          "testing-api-tester"};

fs::path seed_catalog()
{
    return fs::path(DUZOZA_SHARE_DIR) / "resources/corpus-baseline";
}

// Our temporary files and seeding folders anywhere below `root`.
std::vector<fs::path> leftovers(const fs::path& root)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (is_temp_name(name))
            found.push_back(it->path());
    }
    return found;
}

// Makes every temporary file of ours two hours old, as if the kill had
// happened long before this start.
void age_leftovers(const fs::path& root)
{
    const auto old = std::chrono::system_clock::now() - 2h;
    const timeval times[2] = {{std::chrono::system_clock::to_time_t(old), 0},
                              {std::chrono::system_clock::to_time_t(old), 0}};
    for (const auto& path : leftovers(root))
        ::lutimes(path.c_str(), times);
}

// Every state file that exists parses; the settings file, when an
// acknowledged save or the one that was running wrote it, holds one of them.
void expect_state_files_parse(const fs::path& data, const LedgerModel& model)
{
    auto ledger = install::load_ledger(data);
    EXPECT_TRUE(ledger) << ledger.error().display();
    for (const char* name : {"catalog.json", "corpus-index.json", "corpus-meta.json"}) {
        const fs::path path = data / "state" / name;
        if (!fs::exists(path))
            continue;
        auto parsed = parse_json_strict(read_file(path));
        EXPECT_TRUE(parsed) << path << ": " << parsed.error();
    }
    const fs::path settings = data / "settings.json";
    if (fs::exists(settings)) {
        auto parsed = parse_settings(read_file(settings));
        ASSERT_TRUE(parsed) << parsed.error();
        const int days = static_cast<int>(parsed->catalog_stale_banner_days);
        const bool expected = (model.settings_days && days == *model.settings_days) ||
                              (model.running_settings_days && days == *model.running_settings_days);
        EXPECT_TRUE(expected) << "settings hold " << days;
    }
}

class CrashSafetyTest : public ::testing::Test {
protected:
    TempHome home;
    fs::path data = home.data_home() / "com.zavuvuzed.duzoza-agents-app";
    fs::path project = home.home() / "projects/p1";
    std::mt19937 random{20260314};

    void SetUp() override
    {
        fs::create_directories(project);
        ::setenv("DUZOZA_TEST_PROJECT", project.c_str(), 1);
        ::unsetenv("DUZOZA_AGENTS_RESOURCES");
    }
    void TearDown() override
    {
        ::unsetenv("DUZOZA_TEST_PROJECT");
    }

    // Kills the child at a random moment within `span` from now; answers
    // whether a line it wrote before it died begins with `mark`.
    bool kill_within(Child& child, std::chrono::steady_clock::duration span, std::string_view mark)
    {
        const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, longest)(random)));
        child.kill();
        bool marked = false;
        for (const auto& line : child.rest())
            marked = marked || line.starts_with(mark);
        return marked;
    }

    std::vector<std::string> check_arguments()
    {
        return {DUZOZA_STATE_CHILD, "check", project.string()};
    }

    // A start that runs to its end; answers the number of agents listed.
    std::size_t complete_start()
    {
        Child child(check_arguments());
        std::size_t agents = 0;
        for (const auto& line : child.rest()) {
            const auto parts = words(line, 2);
            if (parts[0] == "agents")
                agents = std::stoul(parts[1]);
            EXPECT_NE(parts[0], "fail") << line;
        }
        EXPECT_EQ(child.wait(), 0);
        return agents;
    }
};

TEST_F(CrashSafetyTest, AFirstStartKilledWhileSeedingRecoversOnTheNextStart)
{
    // The reference: an uninterrupted first start, and how long it took.
    const auto started = std::chrono::steady_clock::now();
    const std::size_t full = complete_start();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_GT(full, 50u);

    constexpr int rounds = 12;
    int killed_early = 0;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(data);
        {
            Child child(check_arguments());
            killed_early += kill_within(child, took, "agents") ? 0 : 1;
        }
        expect_state_files_parse(data, {});
        SCOPED_TRACE("round " + std::to_string(round));
        // A kill inside a write leaves its temporary file, which a start
        // clears once it is stale: this start comes long after the kill.
        age_leftovers(data);
        EXPECT_EQ(complete_start(), full);
        // Every seed agent is in the copy, byte for byte.
        for (const auto& category : fs::directory_iterator(seed_catalog())) {
            if (!category.is_directory())
                continue;
            for (const auto& file : fs::directory_iterator(category.path())) {
                if (file.path().extension() != ".md")
                    continue;
                const fs::path copy = data / "corpus" / category.path().filename() / file.path().filename();
                ASSERT_TRUE(fs::exists(copy)) << copy;
                EXPECT_EQ(read_file(copy), read_file(file.path())) << copy;
            }
        }
        EXPECT_EQ(leftovers(data), std::vector<fs::path>{});
    }
    std::cout << "crash-safety: " << rounds << " first starts killed, " << killed_early
              << " of them before the catalog was listed; all recovered\n";
}

TEST_F(CrashSafetyTest, KillsDuringInstallsRemovalsAndSavesLoseNoAcknowledgedChange)
{
    ASSERT_GT(complete_start(), 0u);
    LedgerModel model;
    constexpr int rounds = 30;
    int acknowledged = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> arguments = {DUZOZA_STATE_CHILD, "loop", std::to_string(random()), "0"};
        arguments.insert(arguments.end(), k_slugs.begin(), k_slugs.end());
        {
            Child child(arguments);
            // Killed inside the k-th command, a little after it began.
            const int commands = std::uniform_int_distribution<int>(1, 6)(random);
            int begun = 0;
            while (begun < commands) {
                auto line = child.next_line(60s);
                ASSERT_TRUE(line) << "the child stopped talking";
                model.apply(*line);
                if (line->starts_with("begin"))
                    ++begun;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
            child.kill();
            for (const auto& line : child.rest())
                model.apply(line);
        }
        EXPECT_EQ(model.failures, std::vector<std::string>{});

        expect_state_files_parse(data, model);
        auto ledger = install::load_ledger(data);
        ASSERT_TRUE(ledger);
        const auto keys = ledger_keys(*ledger);
        for (const auto& key : model.present) {
            const bool may_be_gone = model.running_name == "uninstall_agent" && model.running_key == key;
            EXPECT_TRUE(keys.contains(key) || may_be_gone) << "lost " << key;
        }
        for (const auto& key : keys) {
            const bool may_be_there = (model.running_name == "install_agent" && model.running_key == key) ||
                                      model.running_name == "installs_reconcile";
            EXPECT_TRUE(model.present.contains(key) || may_be_there) << "resurrected " << key;
        }
        // The next round starts from what is on disk now.
        model.present = keys;
        if (model.running_settings_days) {
            auto settings = parse_settings(read_file(data / "settings.json"));
            if (settings)
                model.settings_days = static_cast<int>(settings->catalog_stale_banner_days);
        }
        model.running_name.reset();
        model.running_key.reset();
        model.running_settings_days.reset();
    }
    acknowledged = model.acknowledged;
    EXPECT_GT(acknowledged, rounds / 2);

    // The next start, long after the last kill, leaves no temporary file of
    // ours behind: not in the data folder and not in the tools' folders.
    age_leftovers(home.root());
    complete_start();
    EXPECT_EQ(leftovers(home.root()), std::vector<fs::path>{});
    // Nor a row whose file never arrived: a commit cut short after the
    // ledger's save was completed by a start.
    auto ledger = install::load_ledger(data);
    ASSERT_TRUE(ledger);
    for (const auto& row : *ledger) {
        ASSERT_TRUE(fs::exists(row.dest)) << row.dest;
        EXPECT_EQ(sha256_hex(read_file(row.dest)), row.rendered_hash) << row.dest;
    }
    std::cout << "crash-safety: " << rounds << " runs killed during commands, " << acknowledged
              << " acknowledged commands, none lost\n";
}

// An import that makes the project folders it names, killed at random
// moments inside it. After the next start each of those folders holds what
// the ledger records, or is gone with everything the import staged in it,
// however soon that start comes after the kill.
TEST_F(CrashSafetyTest, KillsDuringAnImportThatMakesFoldersLeaveNothingBehind)
{
    ASSERT_GT(complete_start(), 0u);
    // The three shapes of destination (one Markdown file, one TOML file, a
    // folder per agent), in project folders whose parents are missing too.
    const fs::path imports = home.home() / "imports";
    const std::vector<std::string> tools = {"claudeCode", "codex", "antigravity"};
    constexpr int k_projects = 16;
    std::vector<fs::path> projects;
    Json installs = Json::array();
    for (int i = 0; i < k_projects; ++i) {
        projects.push_back(imports / ("team-" + std::to_string(i)) / "app");
        for (const std::string& tool : tools) {
            for (const std::string& slug : k_slugs)
                installs.push_back({{"slug", slug}, {"tool", tool}, {"projectPath", projects.back().string()}});
        }
    }
    const fs::path file = home.root() / "Agentfile";
    write_file(file, dump_compact(Json{{"agentfile", 1}, {"installs", installs}}));
    const std::vector<std::string> arguments = {DUZOZA_STATE_CHILD, "import", file.string()};
    const auto reset = [&] {
        fs::remove_all(imports);
        fs::remove(install::ledger_path(data));
    };

    // The reference: an import that runs to its end, and how long it took.
    std::chrono::steady_clock::duration took{};
    {
        Child child(arguments);
        std::chrono::steady_clock::time_point began;
        while (auto line = child.next_line(5min)) {
            if (line->starts_with("begin"))
                began = std::chrono::steady_clock::now();
            if (line->starts_with("ack"))
                took = std::chrono::steady_clock::now() - began;
            EXPECT_FALSE(line->starts_with("fail")) << *line;
        }
        EXPECT_EQ(child.wait(), 0);
    }
    ASSERT_GT(took.count(), 0);
    ASSERT_EQ(install::load_ledger(data)->size(), projects.size() * tools.size() * k_slugs.size());
    reset();

    constexpr int rounds = 20;
    int cut_short = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            Child child(arguments);
            for (bool began = false; !began;) {
                auto line = child.next_line(60s);
                ASSERT_TRUE(line) << "the child stopped talking";
                began = line->starts_with("begin");
            }
            cut_short += kill_within(child, took, "ack") ? 0 : 1;
        }
        expect_state_files_parse(data, {});
        // A kill inside the ledger's save leaves its temporary file, which a
        // start clears once it is stale; nothing else is aged.
        age_leftovers(data);
        complete_start();
        auto ledger = install::load_ledger(data);
        ASSERT_TRUE(ledger);
        EXPECT_FALSE(fs::exists(data / "state/import-folders.json"));
        if (ledger->empty()) {
            // Not saved: the folders it made are gone with all it staged.
            EXPECT_EQ(leftovers(home.root()), std::vector<fs::path>{});
            EXPECT_FALSE(fs::exists(imports));
        } else {
            // Saved: what the rows record is in place, completed by the
            // start where the kill cut the commit short, and what is left
            // of ours goes once it is stale.
            EXPECT_EQ(ledger->size(), projects.size() * tools.size() * k_slugs.size());
            for (const auto& row : *ledger) {
                ASSERT_TRUE(fs::exists(row.dest)) << row.dest;
                EXPECT_EQ(sha256_hex(read_file(row.dest)), row.rendered_hash) << row.dest;
            }
            age_leftovers(home.root());
            complete_start();
            EXPECT_EQ(leftovers(home.root()), std::vector<fs::path>{});
        }
        reset();
    }
    std::cout << "crash-safety: " << rounds << " imports killed, " << cut_short
              << " of them before they answered; none left a folder or a file behind\n";
}

} // namespace
} // namespace duzoza::test_support
