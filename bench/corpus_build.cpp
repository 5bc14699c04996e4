// The first corpus build against the plainest work on the same files.
//
// For catalogs of 1,000 and 10,000 agents (1-4 KB each) it times, each in a
// child process of its own so that its peak memory is its own:
//   baseline: read every agent file and SHA-256 it twice;
//   build:    the first corpus_list through the dispatcher, as the page calls
//             it (seeding nothing: the files are already in the
//             application's own copy), which lists, reads, parses and hashes
//             every file and writes the index and metadata files;
// then corpus_list on the built corpus, through the dispatcher as well, with
// the reply's text; and last a second load of the unchanged catalog, as a new
// process does it, which must rewrite neither the index nor the metadata
// file. Goals: build <= 1.5x baseline at 10,000 agents, corpus_list on a
// built corpus with its text < 25 ms, nothing rewritten.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dispatch/dispatcher.hpp"
#include "state/app_state.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

#include "commands.hpp"
#include "support.hpp"

namespace {

using namespace duzoza::bench;

using duzoza::AppState;
using duzoza::SettingsLoadState;

// Deterministic agent files of 1-4 KB spread over the compiled-in categories,
// as a seed catalog is generated, with every display field a catalog agent
// may carry (emoji, a quoted colour, vibe), which the build reads.
std::vector<std::filesystem::path> generate(const std::filesystem::path& root, int count)
{
    (void)generate_seed_catalog(root, count, 12345, "emoji: \"🤖\"\ncolor: \"#3B82F6\"\nvibe: Steady and thorough\n");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

// corpus_list through the real dispatcher, waiting for its reply on the
// worker pool.
duzoza::dispatch::Reply list_corpus(const std::shared_ptr<AppState>& state, const std::filesystem::path& resources)
{
    static duzoza::AppHandle handle;
    handle.resource_dir = resources;
    return dispatch_and_wait(handle, state, "corpus_list", duzoza::Json::object());
}

std::size_t listed(const duzoza::dispatch::Reply& reply)
{
    if (!reply.ok)
        return 0;
    auto list = duzoza::parse_json_strict(duzoza::dispatch::reply_text(reply));
    return list && list->is_array() ? list->size() : 0;
}

// What tells a rewritten file from one left alone.
struct FileIdentity {
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    std::uintmax_t size = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const std::filesystem::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_ino, static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
            static_cast<std::uintmax_t>(status.st_size)};
}

struct Measured {
    double milliseconds = 0;
    long peak_kib = 0;
};

// Runs `work` in a child process; the child reports its own time, and its
// peak resident size as it stood when the timed work ended (the checks that
// follow, such as parsing the reply, do not count), through a pipe.
Measured in_child(const std::function<double()>& work, const std::function<void()>& check = {})
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        Measured measured;
        measured.milliseconds = work();
        struct rusage usage { };
        ::getrusage(RUSAGE_SELF, &usage);
        measured.peak_kib = usage.ru_maxrss;
        if (check)
            check();
        if (::write(pipe_ends[1], &measured, sizeof measured) != sizeof measured)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    Measured measured;
    if (::read(pipe_ends[0], &measured, sizeof measured) != sizeof measured)
        measured.milliseconds = -1;
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return measured;
}

// The run of median time, with the highest peak of all runs.
Measured median(std::vector<Measured> runs)
{
    long peak = 0;
    for (const auto& run : runs)
        peak = std::max(peak, run.peak_kib);
    std::sort(runs.begin(), runs.end(),
              [](const Measured& a, const Measured& b) { return a.milliseconds < b.milliseconds; });
    Measured middle = runs[runs.size() / 2];
    middle.peak_kib = peak;
    return middle;
}

// The catalog a size runs on: the application's own copy of the agent
// files in `data`, and no resources to seed it from.
struct Catalog {
    std::filesystem::path data;
    std::filesystem::path resources;
    std::vector<std::filesystem::path> files;
};

// Read every agent file and SHA-256 it twice.
double baseline_work(const Catalog& catalog)
{
    auto start = Clock::now();
    std::size_t sink = 0;
    for (const auto& file : catalog.files) {
        std::string text = read_whole(file);
        sink += duzoza::sha256_hex(text).size();
        sink += duzoza::sha256_hex(text).size();
    }
    double elapsed = milliseconds_since(start);
    if (sink == 0)
        std::fprintf(stderr, "nothing hashed\n");
    return elapsed;
}

// The baseline and the first build, each the median of its runs. The
// machine is shared: each side runs three times, alternating.
std::pair<Measured, Measured> time_first_build(const Catalog& catalog)
{
    std::optional<duzoza::dispatch::Reply> build_reply; // in the child only
    auto build_work = [&] {
        auto state = AppState::create(catalog.data, SettingsLoadState::missing());
        auto start = Clock::now();
        build_reply = list_corpus(state, catalog.resources);
        return milliseconds_since(start);
    };
    auto build_check = [&] {
        if (listed(*build_reply) != catalog.files.size())
            std::fprintf(stderr, "corpus_list gave %zu agents\n", listed(*build_reply));
    };
    const auto baseline = [&] { return baseline_work(catalog); };
    in_child(baseline); // warms the page cache for both runs alike
    std::vector<Measured> baselines;
    std::vector<Measured> builds;
    for (int round = 0; round < 3; ++round) {
        baselines.push_back(in_child(baseline));
        std::filesystem::remove_all(catalog.data / "state");
        builds.push_back(in_child(build_work, build_check));
    }
    return {median(baselines), median(builds)};
}

// corpus_list on a built corpus, alone and with the reply's serialisation:
// the medians of seven calls.
std::pair<double, double> time_listing(const Catalog& catalog)
{
    auto state = AppState::create(catalog.data, SettingsLoadState::missing());
    (void)list_corpus(state, catalog.resources);
    std::vector<double> list_times;
    std::vector<double> reply_times;
    for (int i = 0; i < 7; ++i) {
        auto start = Clock::now();
        auto reply = list_corpus(state, catalog.resources);
        list_times.push_back(milliseconds_since(start));
        std::string text = duzoza::dispatch::reply_text(reply);
        reply_times.push_back(milliseconds_since(start));
        if (listed(reply) != catalog.files.size())
            std::fprintf(stderr, "corpus_list gave %zu agents\n", listed(reply));
    }
    return {duzoza::bench::median(std::move(list_times)), duzoza::bench::median(std::move(reply_times))};
}

struct Rewritten {
    std::uintmax_t bytes = 0;
    std::uintmax_t of = 0; // the index's and the metadata file's sizes
};

// A second load of the unchanged catalog, as the next start of the program
// makes it: the bytes of the index and metadata files it wrote again.
Rewritten reload_unchanged(const Catalog& catalog)
{
    const std::filesystem::path state_dir = catalog.data / "state";
    const FileIdentity index_before = identity_of(state_dir / "corpus-index.json");
    const FileIdentity meta_before = identity_of(state_dir / "corpus-meta.json");
    (void)list_corpus(AppState::create(catalog.data, SettingsLoadState::missing()), catalog.resources);
    Rewritten rewritten{0, index_before.size + meta_before.size};
    if (!(identity_of(state_dir / "corpus-index.json") == index_before))
        rewritten.bytes += index_before.size;
    if (!(identity_of(state_dir / "corpus-meta.json") == meta_before))
        rewritten.bytes += meta_before.size;
    return rewritten;
}

void run(int count)
{
    Catalog catalog;
    catalog.data = make_temp_dir();
    catalog.resources = catalog.data / "no-resources"; // the own copy is filled already
    catalog.files = generate(catalog.data / "corpus", count);
    std::uintmax_t bytes = 0;
    for (const auto& file : catalog.files)
        bytes += std::filesystem::file_size(file);

    const auto [baseline, build] = time_first_build(catalog);
    const auto [list_ms, reply_ms] = time_listing(catalog);
    const Rewritten rewritten = reload_unchanged(catalog);
    const double rewrite_ratio = static_cast<double>(rewritten.bytes) / static_cast<double>(rewritten.of);

    double ratio = build.milliseconds / baseline.milliseconds;
    std::printf("%6d agents, %6.1f MiB\n", count, static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::printf("  baseline (read + 2x SHA-256): %8.1f ms, peak %7ld KiB\n", baseline.milliseconds, baseline.peak_kib);
    std::printf("  first corpus_list (build):    %8.1f ms, peak %7ld KiB (medians of 3 runs)\n", build.milliseconds,
                build.peak_kib);
    std::printf("  ratio build / baseline:       %8.2f  (goal <= 1.50 at 10,000)%s\n", ratio,
                count >= 10000 ? (ratio <= 1.5 ? "  met" : "  NOT MET") : "");
    std::printf("  corpus_list on built corpus:  %8.1f ms median, %.1f ms with reply text (goal < 25 ms)%s\n", list_ms,
                reply_ms, reply_ms < 25 ? "  met" : "  NOT MET");
    std::printf("  unchanged catalog loaded again: %ju of %ju index and metadata bytes rewritten, ratio %.2f "
                "(goal 0)%s\n",
                rewritten.bytes, rewritten.of, rewrite_ratio, rewritten.bytes == 0 ? "  met" : "  NOT MET");
    std::fflush(stdout);
    std::filesystem::remove_all(catalog.data);
}

} // namespace

int main()
{
    // Each size runs in a process of its own: the dispatcher's worker pool
    // does not survive a fork, so no process that has dispatched may fork
    // the measuring children of the next size.
    for (int count : {1000, 10000}) {
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) {
            run(count);
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}
