// Start-up of the application against a bare WebKitGTK window (bare_window).
//
// Both run under a private Xvfb and session bus with a private HOME each,
// started the same way and measured by the same paint probe (see
// shell/paint_probe.hpp):
//   first paint: from the fork to the probe's "first" line, the first frame
//                after the page's content was drawn (the engine's own first
//                contentful paint is shown beside it, from the page's clock,
//                and the page's own start-up marks: the root layout's script
//                runs, then its first screen is mounted);
//   settled:     from the fork to the last change the page drew before it
//                stayed unchanged for a second (shown, not a goal);
//   CPU time:    what the program and its processes had used when the first
//                paint was reported (shown, not a goal: on a busy machine
//                the times above stretch with the load, this hardly does);
//   idle memory: the proportional set size (PSS) of the program and every
//                process it started (web, network processes and their
//                sandboxes), one second after the page settled; its
//                anonymous part is shown beside it.
// One warm-up run each (it seeds the data folders and the font caches),
// then rounds of one run each, the order alternating; medians are compared.
// The application starts as it does every day after the first: its catalog
// source was chosen (the bundled catalog), so the first-run dialog, shown
// until that choice is made, is not part of the start measured.
// Goals: first paint <= 1.3x, idle PSS <= 1.15x the bare window.
//
// What the last measurements showed (December 2026, a shared machine at
// load 5-65, so judged on the CPU-time and anonymous lines of alternating
// runs): first paint 1.26-1.58x, idle PSS 1.24x, anonymous PSS 1.28x
// (82.5 against 64.2 MiB), CPU until the first paint 1.5-1.7x. Beyond the
// bare window the web process uses 470-590 ms of CPU against 190-250 and
// the program 300-350 against 200-270. On the page's clock the program's
// page starts 40-135 ms later, loads and runs its script in 75-130 ms,
// mounts in 75-170 and draws its first content 50-70 ms after that; a full
// window drawn through Mesa's software GL under Xvfb. The extra idle memory
// is the web process's: about 18 MiB more anonymous memory, some 15 of them
// the script engine's heap, which does not follow the script's size (35 KB
// less script saved about 0.5 MiB).
// Tried: mounting none of the Agents section (30 ms of CPU less, no
// wall-clock time, no memory); skipping the router's focus reset at start
// (its layout only moved to the first frame); the cache model
// WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER (no change); fetching every lazy view
// right after the first frame (about 3 MiB more at idle, and the page
// redrew as their style sheets arrived: they now load from the first
// input). Kept: the opening section does not fade in (an animated section
// kept a compositing layer of its own, about 2.5 MiB); the detail pane and
// dialogs of the Agents section load after the first frame. What the page
// chunk still carries: the Svelte runtime (~190 KB before minifying), the
// router (~59 KB), English (~48 KB) and 88 icon components (~113 KB).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "processes.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using duzoza::bench::Clock;
using duzoza::bench::command_name;
using duzoza::bench::cpu_ms_of;
using duzoza::bench::descendants;
using duzoza::bench::median;
using duzoza::bench::Memory;
using duzoza::bench::memory_of;

constexpr int k_rounds = 7;
constexpr double k_first_paint_deadline_ms = 60'000;
constexpr double k_settle_deadline_ms = 30'000;
constexpr auto k_idle_wait = std::chrono::seconds(1);

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The X server and the bus, ended on every way out.
std::vector<pid_t> g_helpers;

void end_helpers()
{
    for (pid_t helper : g_helpers) {
        ::kill(-helper, SIGTERM);
        ::waitpid(helper, nullptr, 0);
    }
    g_helpers.clear();
}

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "startup: %s\n", what.c_str());
    end_helpers();
    std::exit(1);
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

double load_average()
{
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

struct Environment {
    std::string display;
    std::string bus;
    fs::path scratch;
};

struct Run {
    double first_paint_ms = -1;
    // CPU time of the program and its processes until the first paint, in
    // milliseconds: unlike the times above, it hardly moves with the load of
    // the machine.
    double first_paint_cpu_ms = 0;
    std::map<std::string, double> cpu_by_program; // milliseconds per command name
    double settled_ms = -1;
    long pss_kib = 0;
    long anonymous_kib = 0;
    std::map<std::string, long> pss_by_program; // KiB per command name
    int processes = 0;
    int unreadable = 0;
    // From the page's own clock, in milliseconds after the fork.
    double page_start_ms = -1;
    double interactive_ms = -1;
    double contentful_ms = -1;
    double mounted_ms = -1;
    double first_request_ms = -1;
    double last_arrival_ms = -1;
    int resources = 0;
    std::map<std::string, double> marks; // the page's performance marks
};

// The probe's timeline, put on the benchmark's clock through the wall clock
// both share.
void read_timeline(Run& run, std::string_view text, double fork_epoch_ms)
{
    auto timeline = nlohmann::json::parse(text, nullptr, false);
    if (!timeline.is_object())
        return;
    const double origin = timeline.value("origin", 0.0) - fork_epoch_ms;
    run.page_start_ms = origin;
    run.interactive_ms = origin + timeline.value("interactive", 0.0);
    if (const double contentful = timeline.value("contentful", 0.0); contentful > 0)
        run.contentful_ms = origin + contentful;
    run.mounted_ms = origin + timeline.value("first", 0.0);
    for (const auto& mark : timeline.value("marks", nlohmann::json::array())) {
        if (mark.is_array() && mark.size() == 2 && mark[0].is_string() && mark[1].is_number())
            run.marks[mark[0].get<std::string>()] = origin + mark[1].get<double>();
    }
    double first = -1;
    double last = -1;
    for (const auto& entry : timeline.value("resources", nlohmann::json::array())) {
        if (!entry.is_array() || entry.size() != 3)
            continue;
        const double start = entry[1].get<double>();
        const double end = entry[2].get<double>();
        first = first < 0 ? start : std::min(first, start);
        last = std::max(last, end);
        ++run.resources;
    }
    if (first >= 0) {
        run.first_request_ms = origin + first;
        run.last_arrival_ms = origin + last;
    }
}

// A helper program of the environment (the X server, the bus): started in
// its own process group, it writes one line to `fd_flag` once it is ready.
pid_t start_helper(std::vector<std::string> argv, const std::string& placeholder, std::string& first_line)
{
    int ends[2];
    if (::pipe(ends) != 0)
        die("pipe failed");
    for (auto& argument : argv) {
        if (auto at = argument.find(placeholder); at != std::string::npos)
            argument.replace(at, placeholder.size(), std::to_string(ends[1]));
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(ends[0]);
        std::vector<char*> raw;
        for (auto& argument : argv)
            raw.push_back(argument.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    g_helpers.push_back(child);
    std::string text;
    char buffer[256];
    pollfd poll_fd{ends[0], POLLIN, 0};
    while (text.find('\n') == std::string::npos && ::poll(&poll_fd, 1, 30'000) > 0) {
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    if (text.find('\n') == std::string::npos)
        die(argv[0] + " did not start");
    first_line = text.substr(0, text.find('\n'));
    return child;
}

void end_group(pid_t leader)
{
    // Every process of the run, remembered before the leader goes: the
    // sandboxed web processes end with their parent, and the next run must
    // not share the machine with them.
    std::vector<pid_t> all = descendants(leader);
    ::kill(-leader, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(leader, nullptr, WNOHANG) == leader) {
            leader = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (leader != 0) {
        ::kill(-leader, SIGKILL);
        ::waitpid(leader, nullptr, 0);
    }
    for (int i = 0; i < 50; ++i) {
        bool alive = false;
        for (pid_t pid : all)
            alive = alive || ::kill(pid, 0) == 0;
        if (!alive)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (pid_t pid : all)
        ::kill(pid, SIGKILL);
}

// Starts `program` in a process group of its own, in the environment with
// `home`: its output into the pipe `ends`, its errors appended to `log`.
pid_t start_program(const Environment& environment, const fs::path& program, const fs::path& home, const fs::path& log,
                    const int ends[2])
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::setpgid(0, 0);
    ::dup2(ends[1], 1);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(err, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(ends[0]);
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DUZOZA_AGENTS_LOG",
                             "DUZOZA_AGENTS_AUTOMATION", "DUZOZA_AGENTS_DEVTOOLS", "WEBKIT_INSPECTOR_SERVER"})
        ::unsetenv(name);
    ::setenv("DISPLAY", environment.display.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", environment.bus.c_str(), 1);
    duzoza::bench::set_home(home);
    ::setenv("XDG_RUNTIME_DIR", (environment.scratch / "runtime").c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    ::setenv("DUZOZA_AGENTS_PAINT_PROBE", "1", 1);
    ::execl(program.c_str(), program.c_str(), nullptr);
    ::_exit(127);
}

// What one run's probe reports, line by line, read into the run.
struct ProbeReader {
    Run& run;
    pid_t child;
    Clock::time_point start;
    double fork_epoch_ms;
    fs::path log;

    void read(const std::string& line, Clock::time_point arrived)
    {
        if (line == "paint-probe: first" && run.first_paint_ms < 0) {
            run.first_paint_ms = ms_between(start, arrived);
            std::vector<pid_t> all = descendants(child);
            all.push_back(child);
            for (pid_t pid : all) {
                const double used = cpu_ms_of(pid);
                run.first_paint_cpu_ms += used;
                run.cpu_by_program[command_name(pid)] += used;
            }
        } else if (line.rfind("paint-probe: timeline ", 0) == 0) {
            read_timeline(run, std::string_view(line).substr(22), fork_epoch_ms);
        } else if (line.rfind("paint-probe: settled ", 0) == 0 && run.first_paint_ms >= 0) {
            // The last change may have been drawn before the first paint was
            // reported (a page that never changes again).
            run.settled_ms = std::max(run.first_paint_ms, ms_between(start, arrived) - std::stod(line.substr(21)));
        } else {
            std::ofstream(log, std::ios::app) << line << '\n';
        }
    }

    // Reads the probe's lines from `output` until the page settled or the
    // deadline of the step it is at passed.
    void read_until_settled(int output)
    {
        std::string pending;
        pollfd poll_fd{output, POLLIN, 0};
        while (run.settled_ms < 0) {
            const double now = ms_between(start, Clock::now());
            const double deadline = run.first_paint_ms < 0 ? k_first_paint_deadline_ms : k_settle_deadline_ms;
            if (now > deadline)
                break;
            if (::poll(&poll_fd, 1, static_cast<int>(deadline - now) + 1) <= 0)
                break;
            char buffer[4096];
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got <= 0)
                break;
            const auto arrived = Clock::now();
            pending.append(buffer, static_cast<std::size_t>(got));
            for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                read(line, arrived);
            }
        }
    }
};

// The memory of the program and every process below it, once it is idle.
void measure_idle(Run& run, pid_t child)
{
    std::this_thread::sleep_for(k_idle_wait);
    std::vector<pid_t> all = descendants(child);
    all.push_back(child);
    for (pid_t pid : all) {
        const Memory memory = memory_of(pid);
        run.pss_kib += memory.pss_kib;
        run.anonymous_kib += memory.anonymous_kib;
        run.pss_by_program[command_name(pid)] += memory.pss_kib;
        ++run.processes;
        if (memory.pss_kib == 0)
            ++run.unreadable;
    }
}

Run run_once(const Environment& environment, const fs::path& program, const fs::path& home)
{
    int ends[2];
    if (::pipe(ends) != 0)
        die("pipe failed");
    const fs::path log = home.parent_path() / (home.filename().string() + ".log");
    const auto start = Clock::now();
    const double fork_epoch_ms =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    const pid_t child = start_program(environment, program, home, log, ends);
    ::close(ends[1]);

    Run run;
    ProbeReader{run, child, start, fork_epoch_ms, log}.read_until_settled(ends[0]);
    if (run.settled_ms >= 0)
        measure_idle(run, child);
    // The output is no longer read: closing it first would make a late
    // write end the program with SIGPIPE before its orderly exit.
    end_group(child);
    ::close(ends[0]);
    return run;
}

struct Side {
    const char* name;
    fs::path program;
    fs::path home;
    std::vector<Run> runs;

    template <class Field> double median_of(Field field) const
    {
        std::vector<double> values;
        for (const auto& run : runs)
            values.push_back(static_cast<double>(field(run)));
        return median(values);
    }
    double first_paint() const
    {
        return median_of([](const Run& run) { return run.first_paint_ms; });
    }
    double settled() const
    {
        return median_of([](const Run& run) { return run.settled_ms; });
    }
    double pss_mib() const
    {
        return median_of([](const Run& run) { return run.pss_kib; }) / 1024.0;
    }
    double anonymous_mib() const
    {
        return median_of([](const Run& run) { return run.anonymous_kib; }) / 1024.0;
    }
};

void check(const Side& side, const Run& run)
{
    const std::string log = " (see " + side.home.string() + ".log)";
    if (run.first_paint_ms < 0)
        die(std::string(side.name) + " reported no first paint" + log);
    if (run.settled_ms < 0)
        die(std::string(side.name) + " did not settle" + log);
}

void prepare_home(const fs::path& home)
{
    for (const char* folder : {".config", ".local/share", ".cache"})
        fs::create_directories(home / folder);
}

// The choice the first-run dialog asks for, as the application stores it.
void choose_bundled_catalog(const fs::path& home)
{
    const fs::path state = home / ".local/share/com.zavuvuzed.duzoza-agents-app/state";
    fs::create_directories(state);
    std::ofstream(state / "catalog.json") << "{\n  \"kind\": \"bundled\"\n}\n";
}

// The X server and the bus in a scratch folder of their own.
Environment start_environment()
{
    std::string pattern = (fs::temp_directory_path() / "duzoza-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        die("mkdtemp failed");
    Environment environment;
    environment.scratch = pattern;
    fs::create_directories(environment.scratch / "runtime");
    fs::permissions(environment.scratch / "runtime", fs::perms::owner_all);

    std::string display_number;
    start_helper({"Xvfb", "-displayfd", "@fd", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, "@fd",
                 display_number);
    environment.display = ":" + display_number;
    start_helper({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                  "--address=unix:path=" + (environment.scratch / "runtime" / "bus").string(), "--print-address=@fd"},
                 "@fd", environment.bus);
    return environment;
}

// One warm-up run each, then the rounds, the order alternating.
void run_rounds(const Environment& environment, std::span<Side, 2> sides, const fs::path& application)
{
    for (auto& side : sides) {
        prepare_home(side.home);
        if (side.program == application)
            choose_bundled_catalog(side.home);
        check(side, run_once(environment, side.program, side.home));
    }
    for (int round = 0; round < k_rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            Side& side = sides[static_cast<std::size_t>((round + i) % 2)];
            Run run = run_once(environment, side.program, side.home);
            check(side, run);
            side.runs.push_back(run);
        }
    }
}

// " name value," for each program of the last run: the median over every
// run of its entry in `member` (0 in a run without that program), as
// `format` writes it, the last comma dropped.
template <class Value, class Format>
std::string by_program(const Side& side, std::map<std::string, Value> Run::*member, Format format)
{
    std::string text;
    for (const auto& [program, last] : side.runs.back().*member) {
        text += " " + program + " " + format(side.median_of([&](const Run& run) {
                    const auto found = (run.*member).find(program);
                    return found == (run.*member).end() ? Value{} : found->second;
                })) +
                ",";
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

void report_page(const Side& side)
{
    std::printf("  %-12s page starts %6.1f, interactive %6.1f, first contentful paint %6.1f, probe posts %6.1f "
                "(ms after the fork, medians)\n",
                "", side.median_of([](const Run& run) { return run.page_start_ms; }),
                side.median_of([](const Run& run) { return run.interactive_ms; }),
                side.median_of([](const Run& run) { return run.contentful_ms; }),
                side.median_of([](const Run& run) { return run.mounted_ms; }));
    // The page's start-up phases, as far as every run marked them.
    std::string phases;
    for (const auto& [name, at] : side.runs.back().marks) {
        std::vector<double> values;
        for (const Run& run : side.runs) {
            if (auto found = run.marks.find(name); found != run.marks.end())
                values.push_back(found->second);
        }
        if (values.size() == side.runs.size())
            phases += " " + name + " " + std::to_string(std::lround(median(values))) + ",";
    }
    if (!phases.empty()) {
        phases.pop_back();
        std::printf("  %-12s page marks:%s (ms after the fork, medians)\n", "", phases.c_str());
    }
    // The custom scheme's loads are not in the engine's resource timing.
    if (side.runs.back().resources > 0)
        std::printf("  %-12s %d resources %6.1f to %6.1f (ms, medians)\n", "", side.runs.back().resources,
                    side.median_of([](const Run& run) { return run.first_request_ms; }),
                    side.median_of([](const Run& run) { return run.last_arrival_ms; }));
}

void report_memory(const Side& side)
{
    const std::string memory = by_program(
        side, &Run::pss_by_program, [](double kib) { return std::to_string(static_cast<int>(kib / 1024.0)) + " MiB"; });
    std::printf("  %-12s PSS by program:%s; anonymous PSS of all %.1f MiB\n", "", memory.c_str(), side.anonymous_mib());
    if (side.runs.back().unreadable > 0)
        std::printf("  %-12s %d processes' memory could not be read\n", "", side.runs.back().unreadable);
}

void report_ratios(const Side& base, const Side& app)
{
    const double paint_ratio = app.first_paint() / base.first_paint();
    const double settled_ratio = app.settled() / base.settled();
    const double memory_ratio = app.pss_mib() / base.pss_mib();
    std::printf("  ratio first paint: %5.2f (goal <= 1.30)%s\n", paint_ratio,
                paint_ratio <= 1.3 ? "  met" : "  NOT MET");
    std::printf("  ratio settled:     %5.2f\n", settled_ratio);
    std::printf("  ratio CPU time until the first paint: %5.2f (steadier under load; shown, not a goal)\n",
                app.median_of([](const Run& run) { return run.first_paint_cpu_ms; }) /
                    base.median_of([](const Run& run) { return run.first_paint_cpu_ms; }));
    std::printf("  ratio idle PSS:    %5.2f (goal <= 1.15)%s\n", memory_ratio,
                memory_ratio <= 1.15 ? "  met" : "  NOT MET");
    std::printf("  ratio anonymous:   %5.2f (the steadier part of PSS; shown, not a goal)\n",
                app.anonymous_mib() / base.anonymous_mib());
}

} // namespace

int main()
{
    const fs::path bench_dir = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path application = bench_dir.parent_path() / "bin" / "duzoza-agents";
    const fs::path bare = bench_dir / "bare_window";
    for (const auto& program : {application, bare}) {
        if (::access(program.c_str(), X_OK) != 0) {
            std::printf("startup: %s is not built; skipped\n", program.c_str());
            return 0;
        }
    }
    for (const char* tool : {"Xvfb", "dbus-daemon"}) {
        if (!on_path(tool))
            die(std::string(tool) + " is missing (scripts/setup.sh installs it)");
    }
    const Environment environment = start_environment();

    Side sides[] = {{"bare window", bare, environment.scratch / "bare", {}},
                    {"application", application, environment.scratch / "app", {}}};
    const double load_before = load_average();
    run_rounds(environment, sides, application);
    const double load_after = load_average();

    std::printf("startup: %d runs each under Xvfb, medians (load average %.1f before, %.1f after)\n", k_rounds,
                load_before, load_after);
    for (const Side& side : sides) {
        std::printf("  %-12s first paint %7.1f ms, settled %7.1f ms, idle PSS %6.1f MiB (%d processes)\n", side.name,
                    side.first_paint(), side.settled(), side.pss_mib(), side.runs.back().processes);
        const std::string cpu =
            by_program(side, &Run::cpu_by_program, [](double ms) { return std::to_string(std::lround(ms)) + " ms"; });
        std::printf("  %-12s CPU time until the first paint %6.1f ms (all processes, median):%s\n", "",
                    side.median_of([](const Run& run) { return run.first_paint_cpu_ms; }), cpu.c_str());
        report_page(side);
        report_memory(side);
    }
    report_ratios(sides[0], sides[1]);
    std::fflush(stdout);

    end_helpers();
    std::error_code ignored;
    fs::remove_all(environment.scratch, ignored);
    return 0;
}
