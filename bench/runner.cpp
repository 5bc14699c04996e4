// Commands through the headless runner: one process per command, so each
// pays the start of a process and the first read of whatever it needs, as
// the first command after the window starts does.
//
// Ledger size: the same install_agent (one agent, one tool, one project)
// into a fresh ledger of 200 rows and into one of 10,000 rows, each round
// from the same files. Goal: the install at 10,000 rows <= 2x the install at
// 200 rows.
//
// A command that needs neither the catalog nor the ledger (settings_get)
// against the runner started without a command, which only loads the
// program and prints its usage: what settings_get costs beyond that.
//
// The rounds alternate the sides; medians are compared.
//
// The planted ledger is written with atomic_write, as the program's own save
// leaves it: a plain write left its 5.3 MB for the install's first fsync to
// flush, which was counted against the install.
//
// Last measured: the first install of a process at 10,000 rows had grown to
// 4.7-5.9x the one at 200 rows while it completed interrupted commits by
// computing every row's destinations and listing every row's folder (254 M
// of its 333 M instructions, 837 opendir). Found from the record of the
// commits in flight instead, one install at 10,000 rows (5.6 MiB) is about
// 79 M instructions against 16 M at 200 rows (11 M of both the dynamic
// loader), 87-93 ms against 25-27 ms on a quiet machine: 3.3-3.6x, and
// 2.5-3.2x on a loaded one, where the fixed start weighs more. What is
// left is the ledger itself: its read and parse (52 M instructions, a
// third of them malloc: some 70,000 strings for the rows) with the first
// touches of their memory (about 3,600 page faults more than at 200 rows),
// and its save (9 M, and the fsync of the 5.6 MiB, 7-8 ms alone). The next
// lever is rows that keep views into the file's bytes instead of strings of
// their own, which changes every caller of load_ledger.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "install/ledger.hpp"
#include "util/fs.hpp"

#include "ledger_rows.hpp"
#include "support.hpp"

namespace {

using namespace duzoza::bench;

namespace fs = std::filesystem;

constexpr int k_rounds = 15;
constexpr char k_slug[] = "bench-agent";

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "runner: %s\n", what.c_str());
    std::exit(1);
}

// Runs the runner with these arguments, its output thrown away; answers
// the wall time and fails the benchmark when the exit status differs.
double run_runner(const std::vector<std::string>& arguments, int expected_status)
{
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    // Another build's runner may be named, for a figure from before a change.
    const char* other = std::getenv("DUZOZA_BENCH_INVOKE");
    std::string program = other != nullptr && *other != '\0' ? other : DUZOZA_INVOKE;
    argv.push_back(program.data());
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        die("fork failed");
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double elapsed = milliseconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status)
        die(arguments.empty() ? std::string("the bare runner failed") : arguments.front() + " failed");
    return elapsed;
}

struct Side {
    int rows;
    fs::path home; // the XDG folders live under it too
    std::string ledger_bytes;
    std::vector<double> times;
};

// A catalog of one agent, so both sides build the same small catalog.
void plant_catalog(const fs::path& resources)
{
    write_plain(
        resources / "resources/corpus-baseline/engineering" / (std::string(k_slug) + ".md"),
        "---\nname: Bench Agent\ndescription: Generated agent\ncolor: blue\n---\n\n# Bench Agent\n\nReviews.\n");
    ::setenv("DUZOZA_AGENTS_RESOURCES", resources.c_str(), 1);
}

double install_once(Side& side)
{
    set_home(side.home);
    const fs::path data = duzoza::app_data_dir();
    // Flushed to disk as the program's own save leaves it: a ledger still
    // waiting to be written back would be flushed by the first sync of the
    // install instead (the journal commit takes every pending write with
    // it), and the larger side would pay for this set-up rather than for
    // the install.
    const fs::path ledger = duzoza::install::ledger_path(data);
    fs::create_directories(ledger.parent_path());
    if (!duzoza::atomic_write(ledger, side.ledger_bytes))
        die("atomic_write failed");
    fs::remove_all(side.home / "project/.claude");
    const std::string args = R"({"slug":")" + std::string(k_slug) + R"(","tool":"claudeCode","projectPath":")" +
                             (side.home / "project").string() + R"("})";
    return run_runner({"install_agent", args}, 0);
}

// The rounds of installs into both sides, and beside them what the larger
// ledger costs any way it is saved: one atomic write of its bytes, timed
// each round and answered.
std::vector<double> time_installs(std::span<Side> sides, const fs::path& write_target)
{
    for (auto& side : sides)
        // From here on the catalog index and the state folders exist, and the
        // record of the commits in flight, without which a first install looks
        // at every row's folders (a data folder an earlier version wrote).
        install_once(side);
    std::vector<double> writes;
    for (int round = 0; round < k_rounds; ++round) {
        for (auto& side : sides)
            side.times.push_back(install_once(side));
        const auto start = Clock::now();
        if (!duzoza::atomic_write(write_target, sides.back().ledger_bytes))
            die("atomic_write failed");
        writes.push_back(milliseconds_since(start));
    }
    return writes;
}

// On a fresh home: a catalog built on the way would leave its index.
bool settings_build_nothing(const fs::path& fresh)
{
    set_home(fresh);
    run_runner({"settings_get"}, 0);
    return !fs::exists(duzoza::app_data_dir() / "state/corpus-index.json");
}

void report_installs(std::span<const Side> sides, const std::vector<double>& writes)
{
    const double small = median(sides.front().times);
    const double large = median(sides.back().times);
    const double ratio = large / small;
    std::printf("runner: one install_agent per process, median of %d rounds\n", k_rounds);
    std::printf("  install into 200 rows:    %8.2f ms\n", small);
    std::printf("  install into 10,000 rows: %8.2f ms  (ledger %.1f MiB)\n", large,
                static_cast<double>(sides.back().ledger_bytes.size()) / (1024.0 * 1024.0));
    std::printf("  atomic write of the 10,000 rows alone: %8.2f ms\n", median(writes));
    std::printf("  ratio 10,000 / 200: %5.2f (goal <= 2.00)%s\n", ratio, ratio <= 2.0 ? "  met" : "  NOT MET");
}

void report_settings(const std::vector<double>& settings, const std::vector<double>& bare, bool built_nothing)
{
    const double settings_ms = median(settings);
    const double bare_ms = median(bare);
    std::printf("runner: settings_get, median of %d rounds\n", k_rounds);
    std::printf("  runner without a command (baseline): %8.2f ms\n", bare_ms);
    std::printf("  settings_get:                        %8.2f ms  (%.2fx)\n", settings_ms, settings_ms / bare_ms);
    std::printf("  catalog built by settings_get on a fresh home: %s (goal: no)%s\n", built_nothing ? "no" : "yes",
                built_nothing ? "  met" : "  NOT MET");
}

} // namespace

int main()
{
    const fs::path root = make_temp_dir();
    plant_catalog(root / "share");

    Side sides[] = {{200, root / "home-200", {}, {}}, {10000, root / "home-10000", {}, {}}};
    for (auto& side : sides) {
        set_home(side.home);
        fs::create_directories(side.home / "project");
        side.ledger_bytes = duzoza::install::ledger_text(synthetic_rows(side.rows));
    }
    const std::vector<double> writes = time_installs(sides, root / "written.json");
    const bool built_nothing = settings_build_nothing(root / "home-fresh");

    set_home(sides[0].home);
    std::vector<double> settings;
    std::vector<double> bare;
    for (int round = 0; round < k_rounds; ++round) {
        settings.push_back(run_runner({"settings_get"}, 0));
        bare.push_back(run_runner({}, 2));
    }

    report_installs(sides, writes);
    report_settings(settings, bare, built_nothing);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
