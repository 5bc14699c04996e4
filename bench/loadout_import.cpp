// loadout_import through the real dispatcher, as the window sends it, at two
// sizes of one Agentfile.
//
// Entries that share a file name: one agent for Claude Code, each entry into
// a project folder of its own that does not exist yet (createMissingFolders),
// so every entry makes its folders, writes its file and adds its row, and
// every destination has the file name of all the others. 300 entries against
// 3,000, each from an empty ledger and fresh folders. Goal: the time per
// entry at 3,000 <= 3x the time per entry at 300.
//
// Repeated entries: 40,000 copies of one entry, against one entry alone;
// the reply has one row per install, so both answer one row.
//
// The rounds alternate the sides; medians are compared.
//
// Last measured, 8 cores shared with other builds, with TMPDIR=/dev/shm so
// that the disk's flushes do not hide the work: while every entry checked
// its files against every row of the same file name, resolving each row's
// folder again (a readlink per folder component), 300 entries took 4.6 ms
// per entry and 3,000 took 44.9 ms (9.7x), and the 40,000 copies took
// 13.2 s and answered 40,000 rows. With the rows kept by the file they
// reach for the whole import, each folder resolved once, each agent looked
// up once and repeated entries folded: 0.27 and 0.37 ms per entry (1.4x),
// the copies 0.31 s and one row. With /tmp on a loaded disk the two flushes
// of each entry's file dominate (about 10 ms per entry at both sizes).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "state/app_state.hpp"
#include "util/json.hpp"

#include "commands.hpp"
#include "support.hpp"

namespace {

using namespace duzoza::bench;

namespace fs = std::filesystem;
using duzoza::Json;

constexpr int k_small = 300;
constexpr int k_large = 3000;
constexpr int k_copies = 40000;
constexpr int k_rounds = 3;

constexpr char k_name[] = "loadout_import";

// An Agentfile of the agent for Claude Code into each folder, compact as a
// long file would be written to stay within the reader's cap.
std::string agentfile(const std::string& slug, const std::vector<std::string>& folders)
{
    Json installs = Json::array();
    for (const std::string& folder : folders)
        installs.push_back({{"slug", slug}, {"tool", "claudeCode"}, {"projectPath", folder}});
    return duzoza::dump_compact(Json{{"agentfile", 1}, {"installs", std::move(installs)}});
}

struct Run {
    double milliseconds = 0;
    std::size_t rows = 0;
};

// One import into a fresh data folder with the window's catalog built.
Run import_once(const fs::path& root, const duzoza::AppHandle& handle, const std::string& name,
                const std::string& file_text)
{
    const fs::path data = root / ("data-" + name);
    fs::create_directories(data);
    const fs::path file = root / ("Agentfile-" + name);
    write_plain(file, file_text);
    auto state = duzoza::AppState::create(data, duzoza::SettingsLoadState::missing());
    (void)dispatch_and_wait(handle, state, "corpus_list", Json::object());
    const Json args = {{"path", file.string()}, {"confirmOutsideHome", false}, {"createMissingFolders", true}};
    const auto start = Clock::now();
    auto reply = dispatch_and_wait(handle, state, "loadout_import", args);
    const double elapsed = milliseconds_since(start);
    if (!reply.ok || !reply.value.is_array())
        die(k_name, "the import failed: " + duzoza::dump_compact(reply.value));
    return {elapsed, reply.value.size()};
}

// `count` entries into folders that do not exist yet, below `home`.
std::string spread_file(const fs::path& home, const std::string& slug, const std::string& name, int count)
{
    std::vector<std::string> folders;
    folders.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        folders.push_back((home / ("projects-" + name) / ("p" + std::to_string(i))).string());
    return agentfile(slug, folders);
}

void shared_file_names(const fs::path& root, const fs::path& home, const duzoza::AppHandle& handle,
                       const std::string& slug)
{
    std::vector<double> small;
    std::vector<double> large;
    int run = 0;
    for (int round = 0; round < k_rounds; ++round) {
        for (const int count : {k_small, k_large}) {
            const std::string name = std::to_string(run++);
            const Run done = import_once(root, handle, name, spread_file(home, slug, name, count));
            if (done.rows != static_cast<std::size_t>(count))
                die(k_name, "the import installed " + std::to_string(done.rows) + " of " + std::to_string(count));
            (count == k_small ? small : large).push_back(done.milliseconds / count);
        }
    }
    const double per_small = median(small);
    const double per_large = median(large);
    const double ratio = per_large / per_small;
    std::printf("entries that share a file name: one agent into new project folders, median of %d rounds\n", k_rounds);
    std::printf("  %5d entries: %8.3f ms per entry (%8.1f ms)\n", k_small, per_small, per_small * k_small);
    std::printf("  %5d entries: %8.3f ms per entry (%8.1f ms)\n", k_large, per_large, per_large * k_large);
    std::printf("  ratio per entry %d / %d: %5.2f (goal <= 3.00)%s\n", k_large, k_small, ratio,
                ratio <= 3.0 ? "  met" : "  NOT MET");
    std::fflush(stdout);
}

void repeated_entries(const fs::path& root, const fs::path& home, const duzoza::AppHandle& handle,
                      const std::string& slug)
{
    const std::string folder = (home / "repeated").string();
    fs::create_directories(folder);
    std::vector<double> single;
    std::vector<double> copies;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    int run = 0;
    for (int round = 0; round < k_rounds; ++round) {
        const Run one = import_once(root, handle, "one-" + std::to_string(run), agentfile(slug, {folder}));
        single.push_back(one.milliseconds);
        const std::string text = agentfile(slug, std::vector<std::string>(k_copies, folder));
        bytes = text.size();
        const Run many = import_once(root, handle, "copies-" + std::to_string(run), text);
        copies.push_back(many.milliseconds);
        rows = many.rows;
        ++run;
    }
    std::printf("repeated entries: %d copies of one entry (%.1f MiB), median of %d rounds\n", k_copies,
                static_cast<double>(bytes) / (1024.0 * 1024.0), k_rounds);
    std::printf("  one entry:    %8.1f ms\n", median(single));
    std::printf("  the copies:   %8.1f ms, %zu row%s answered\n", median(copies), rows, rows == 1 ? "" : "s");
    std::fflush(stdout);
}

} // namespace

int main()
{
    // Everything lives under a private HOME; the real one is never touched.
    const fs::path root = make_temp_dir();
    const fs::path home = root / "home";
    set_home(home);
    fs::create_directories(home);

    duzoza::AppHandle handle;
    handle.resource_dir = root / "share";
    const auto agents = generate_seed_catalog(handle.resource_dir / "resources/corpus-baseline", 10, 5353);
    const std::string& slug = agents.front().first;

    shared_file_names(root, home, handle, slug);
    repeated_entries(root, home, handle, slug);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    // Detached workers may still hold the state; leave without running
    // static destructors under them.
    std::fflush(stdout);
    std::_Exit(0);
}
