// The first corpus build against the plainest work on the same files.
//
// For catalogs of 1,000 and 10,000 agents (1-4 KB each) it times, each in a
// child process of its own so that its peak memory is its own:
//   baseline: read every agent file and SHA-256 it twice;
//   build:    the first corpus_list (seeding nothing: the files are already in
//             the application's own copy), which lists, reads, parses and
//             hashes every file and writes the index and metadata files;
// and then corpus_list on the built corpus. Goals: build <= 2x baseline at
// 10,000 agents, corpus_list on a built corpus < 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corpus/categories.hpp"
#include "corpus/commands.hpp"
#include "state/app_state.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using duzoza::AppState;
using duzoza::SettingsLoadState;

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::filesystem::path make_temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "duzoza-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Deterministic agent files of 1-4 KB spread over the compiled-in categories.
std::vector<std::filesystem::path> generate(const std::filesystem::path& root, int count)
{
    std::vector<std::string> categories = duzoza::corpus::bundled_division_slugs();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> size(1024, 4096);
    const std::string words = "agent reviews code plans tests ships documents designs measures ";
    std::vector<std::filesystem::path> files;
    for (const auto& category : categories)
        std::filesystem::create_directories(root / category);
    for (int i = 0; i < count; ++i) {
        std::string slug = "agent-" + std::to_string(i);
        std::string text = "---\nname: Agent " + std::to_string(i) + "\ndescription: Generated agent number "
                           + std::to_string(i) + " for the benchmark\nemoji: \"🤖\"\ncolor: \"#3B82F6\"\n"
                           + "vibe: Steady and thorough\n---\n\n# Agent " + std::to_string(i) + "\n\n";
        int target = size(random);
        while (static_cast<int>(text.size()) < target)
            text += words.substr(static_cast<std::size_t>(random() % 8) * 8, 40) + "\n";
        std::filesystem::path path = root / categories[static_cast<std::size_t>(i) % categories.size()] / (slug + ".md");
        std::ofstream(path, std::ios::binary) << text;
        files.push_back(path);
    }
    return files;
}

struct Measured {
    double milliseconds = 0;
    long peak_kib = 0;
};

// Runs `work` in a child process; the child reports its own time through a
// pipe, and wait4 gives its peak resident size.
Measured in_child(const std::function<double()>& work)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        double elapsed = work();
        if (::write(pipe_ends[1], &elapsed, sizeof elapsed) != sizeof elapsed)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    Measured measured;
    if (::read(pipe_ends[0], &measured.milliseconds, sizeof measured.milliseconds) != sizeof measured.milliseconds)
        measured.milliseconds = -1;
    ::close(pipe_ends[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    measured.peak_kib = usage.ru_maxrss;
    return measured;
}

std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(int count)
{
    std::filesystem::path data = make_temp_dir();
    std::filesystem::path resources = data / "no-resources";  // the own copy is filled already
    std::vector<std::filesystem::path> files = generate(data / "corpus", count);
    std::uintmax_t bytes = 0;
    for (const auto& file : files)
        bytes += std::filesystem::file_size(file);

    auto baseline_work = [&] {
        auto start = Clock::now();
        std::size_t sink = 0;
        for (const auto& file : files) {
            std::string text = read_whole(file);
            sink += duzoza::sha256_hex(text).size();
            sink += duzoza::sha256_hex(text).size();
        }
        double elapsed = milliseconds_since(start);
        if (sink == 0)
            std::fprintf(stderr, "nothing hashed\n");
        return elapsed;
    };
    auto build_work = [&] {
        auto state = AppState::create(data, SettingsLoadState::missing());
        auto start = Clock::now();
        auto list = duzoza::corpus::corpus_list(*state, resources, std::nullopt);
        double elapsed = milliseconds_since(start);
        if (!list || list->size() != files.size())
            std::fprintf(stderr, "corpus_list gave %zu agents\n", list ? list->size() : 0);
        return elapsed;
    };

    in_child(baseline_work);  // warms the page cache for both runs alike
    Measured baseline = in_child(baseline_work);
    std::filesystem::remove_all(data / "state");
    Measured build = in_child(build_work);

    // corpus_list on a built corpus, with the reply's serialisation.
    auto state = AppState::create(data, SettingsLoadState::missing());
    (void)duzoza::corpus::corpus_list(*state, resources, std::nullopt);
    std::vector<double> list_times;
    std::vector<double> reply_times;
    for (int i = 0; i < 7; ++i) {
        auto start = Clock::now();
        auto list = duzoza::corpus::corpus_list(*state, resources, std::nullopt);
        list_times.push_back(milliseconds_since(start));
        std::string reply = duzoza::dump_compact(*list);
        reply_times.push_back(milliseconds_since(start));
    }
    std::sort(list_times.begin(), list_times.end());
    std::sort(reply_times.begin(), reply_times.end());

    double ratio = build.milliseconds / baseline.milliseconds;
    std::printf("%6d agents, %6.1f MiB\n", count, static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::printf("  baseline (read + 2x SHA-256): %8.1f ms, peak %7ld KiB\n", baseline.milliseconds, baseline.peak_kib);
    std::printf("  first corpus_list (build):    %8.1f ms, peak %7ld KiB\n", build.milliseconds, build.peak_kib);
    std::printf("  ratio build / baseline:       %8.2f  (goal <= 2.00 at 10,000)%s\n", ratio,
                count >= 10000 ? (ratio <= 2.0 ? "  met" : "  NOT MET") : "");
    std::printf("  corpus_list on built corpus:  %8.1f ms median, %.1f ms with reply text (goal < 50 ms)%s\n",
                list_times[list_times.size() / 2], reply_times[reply_times.size() / 2],
                reply_times[reply_times.size() / 2] < 50 ? "  met" : "  NOT MET");
    std::fflush(stdout);
    std::filesystem::remove_all(data);
}

} // namespace

int main()
{
    for (int count : {1000, 10000})
        run(count);
    return 0;
}
