// Installs through the real dispatcher, in one process, as the window sends
// them, against the plainest work that writes the same bytes.
//
// Ledger size: the same install_agent (one agent, one tool, one project)
// repeated into a ledger of 200 rows and into one of 10,000 rows, next to one
// atomic write of the 10,000-row ledger's bytes. Goal: the install at 10,000
// rows <= 1.5x (the install at 200 rows + that write).
//
// Bulk run: 50 agents into each of the nine installable tools (project scope
// where the tool has one, else user scope), one install_agent after another
// from an empty ledger, against writing the same agent files and the same
// ledger states with atomic_write in a loop. Goal: <= 2x.
//
// The rounds alternate the sides; medians are compared.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corpus/categories.hpp"
#include "dispatch/dispatcher.hpp"
#include "install/ledger.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "tool_registry/registry.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

#include "commands.hpp"
#include "ledger_rows.hpp"
#include "support.hpp"

namespace {

using namespace duzoza::bench;

namespace fs = std::filesystem;
using duzoza::Json;

constexpr int k_agents = 60;
constexpr int k_bulk_agents = 50;
constexpr int k_ledger_rounds = 15;
constexpr int k_bulk_rounds = 3;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "install: %s\n", what.c_str());
    std::exit(1);
}

Json install_args(const std::string& slug, const std::string& tool, const std::optional<fs::path>& project)
{
    return {{"slug", slug}, {"tool", tool}, {"projectPath", project ? Json(project->string()) : Json(nullptr)}};
}

void must_install(const std::shared_ptr<duzoza::AppState>& state, const duzoza::AppHandle& handle, const Json& args)
{
    auto reply = dispatch_and_wait(handle, state, "install_agent", args);
    if (!reply.ok)
        die("install_agent failed: " + duzoza::dump_compact(reply.value));
}

struct LedgerSide {
    int rows;
    std::shared_ptr<duzoza::AppState> state;
    std::vector<double> times;
};

void ledger_size(const fs::path& root, const duzoza::AppHandle& handle, const std::string& slug)
{
    const fs::path project = root / "ledger-project";
    const Json args = install_args(slug, "claudeCode", project);
    LedgerSide sides[] = {{200, nullptr, {}}, {10000, nullptr, {}}};
    for (auto& side : sides) {
        const fs::path data = root / ("ledger-" + std::to_string(side.rows));
        if (!duzoza::install::save_ledger(data, synthetic_rows(side.rows)))
            die("ledger not saved");
        side.state = duzoza::AppState::create(data, duzoza::SettingsLoadState::missing());
        must_install(side.state, handle, args); // builds the catalog, and the row now exists
    }
    const fs::path big = root / "ledger-10000";
    const std::string big_bytes = read_whole(duzoza::install::ledger_path(big));
    const fs::path write_target = big / "state" / "written.json";
    std::vector<double> writes;
    for (int round = 0; round < k_ledger_rounds; ++round) {
        for (auto& side : sides) {
            const auto start = Clock::now();
            must_install(side.state, handle, args);
            side.times.push_back(milliseconds_since(start));
        }
        const auto start = Clock::now();
        if (!duzoza::atomic_write(write_target, big_bytes))
            die("atomic_write failed");
        writes.push_back(milliseconds_since(start));
    }
    const double small = median(sides[0].times);
    const double large = median(sides[1].times);
    const double write = median(writes);
    const double ratio = large / (small + write);
    std::printf("ledger size: one install_agent, median of %d rounds\n", k_ledger_rounds);
    std::printf("  install into 200 rows:                 %8.2f ms\n", small);
    std::printf("  install into 10,000 rows:              %8.2f ms\n", large);
    std::printf("  atomic write of 10,000 rows (%4.1f MiB): %8.2f ms\n",
                static_cast<double>(big_bytes.size()) / (1024.0 * 1024.0), write);
    std::printf("  ratio 10,000 / (200 + write): %5.2f (goal <= 1.50)%s\n", ratio,
                ratio <= 1.5 ? "  met" : "  NOT MET");
    std::fflush(stdout);
}

struct BulkItem {
    std::string slug;
    std::string tool;
    bool project;
};

// One place for one bulk run: its own HOME, data folder and project.
struct BulkTree {
    fs::path home;
    fs::path data;
    fs::path project;
};

BulkTree bulk_tree(const fs::path& root, const std::string& name)
{
    const fs::path base = root / name;
    // The data folder exists before the state is made, as the program
    // creates it at start.
    fs::create_directories(base / "home");
    fs::create_directories(base / "data");
    return {base / "home", base / "data", base / "project"};
}

// What a run wrote, taken from the first one: each install's destinations
// with their bytes, and the ledger after each install.
struct Written {
    std::vector<std::vector<std::pair<fs::path, std::string>>> files; // per install, relative to the tree
    std::vector<std::string> ledgers;
    std::size_t file_count = 0;
};

// The bulk items: the first k_bulk_agents agents for every installable
// tool, into the project where the tool has one.
std::vector<BulkItem> bulk_items(const std::vector<std::string>& slugs)
{
    std::vector<BulkItem> items;
    for (const std::string& tool : duzoza::registry::supported()) {
        const duzoza::registry::ToolMeta* meta = duzoza::registry::get(tool);
        const bool project = meta->scope && meta->scope->project;
        for (int i = 0; i < k_bulk_agents; ++i)
            items.push_back({slugs[static_cast<std::size_t>(i)], tool, project});
    }
    return items;
}

std::optional<fs::path> project_of(const BulkItem& item, const BulkTree& tree)
{
    return item.project ? std::optional(tree.project) : std::nullopt;
}

// The files and ledgers the installs of `items` left in `tree`.
Written read_written(const std::vector<BulkItem>& items, const BulkTree& tree)
{
    Written found;
    const fs::path base = tree.home.parent_path();
    for (const BulkItem& item : items) {
        auto paths = duzoza::render::dests(item.tool, item.slug, tree.home, project_of(item, tree));
        if (!paths)
            die("dests failed");
        auto& files = found.files.emplace_back();
        for (const fs::path& path : *paths)
            files.emplace_back(fs::relative(path, base), read_whole(path));
        found.file_count += files.size();
    }
    auto rows = duzoza::install::load_ledger(tree.data);
    if (!rows || rows->size() != items.size())
        die("the bulk run did not record every install");
    for (std::size_t i = 1; i <= rows->size(); ++i)
        found.ledgers.push_back(duzoza::install::ledger_text(
            std::vector<duzoza::InstallRecord>(rows->begin(), rows->begin() + static_cast<long>(i))));
    return found;
}

// Every item installed one after another into a fresh tree, as the window
// does with its catalog built; the first run also records what it wrote.
double install_all(const BulkTree& tree, const duzoza::AppHandle& handle, const std::vector<BulkItem>& items,
                   std::optional<Written>& written)
{
    set_home(tree.home);
    auto state = duzoza::AppState::create(tree.data, duzoza::SettingsLoadState::missing());
    (void)dispatch_and_wait(handle, state, "corpus_list", Json::object()); // the window has its catalog
    const auto start = Clock::now();
    for (const BulkItem& item : items)
        must_install(state, handle, install_args(item.slug, item.tool, project_of(item, tree)));
    const double elapsed = milliseconds_since(start);
    if (!written)
        written = read_written(items, tree);
    return elapsed;
}

// The same bytes written into a fresh tree with atomic writes: each
// install's files, then the ledger as it stood after it.
double write_all(const BulkTree& tree, const Written& written)
{
    const fs::path base = tree.home.parent_path();
    const fs::path ledger = duzoza::install::ledger_path(tree.data);
    const auto start = Clock::now();
    fs::create_directories(ledger.parent_path());
    for (std::size_t i = 0; i < written.files.size(); ++i) {
        for (const auto& [relative, bytes] : written.files[i]) {
            const fs::path path = base / relative;
            fs::create_directories(path.parent_path());
            if (!duzoza::atomic_write(path, bytes))
                die("atomic_write failed");
        }
        if (!duzoza::atomic_write(ledger, written.ledgers[i]))
            die("atomic_write failed");
    }
    return milliseconds_since(start);
}

void bulk_run(const fs::path& root, const duzoza::AppHandle& handle, const std::vector<std::string>& slugs)
{
    const std::vector<BulkItem> items = bulk_items(slugs);
    std::optional<Written> written;
    int run_number = 0;
    const auto next_tree = [&] { return bulk_tree(root, "bulk-" + std::to_string(run_number++)); };

    std::vector<double> installs;
    std::vector<double> writes;
    installs.push_back(install_all(next_tree(), handle, items, written)); // the first run also records what is written
    writes.push_back(write_all(next_tree(), *written));
    for (int round = 1; round < k_bulk_rounds; ++round) {
        writes.push_back(write_all(next_tree(), *written));
        installs.push_back(install_all(next_tree(), handle, items, written));
    }
    const double install = median(installs);
    const double write = median(writes);
    const double ratio = install / write;
    std::printf("bulk run: %zu installs (%d agents x %zu tools), %zu files, median of %d runs\n", items.size(),
                k_bulk_agents, items.size() / k_bulk_agents, written->file_count, k_bulk_rounds);
    std::printf("  install_agent one after another: %8.1f ms\n", install);
    std::printf("  atomic writes of the same bytes: %8.1f ms\n", write);
    std::printf("  ratio: %5.2f (goal <= 2.00)%s\n", ratio, ratio <= 2.0 ? "  met" : "  NOT MET");
    std::fflush(stdout);
}

} // namespace

int main()
{
    // Everything lives under a private HOME; the real one is never touched.
    const fs::path root = make_temp_dir();
    set_home(root / "home");
    fs::create_directories(root / "home");

    duzoza::AppHandle handle;
    handle.resource_dir = root / "share";
    // Agent sources of 1-4 KB in the compiled-in categories, as the seed catalog.
    std::vector<std::string> slugs;
    for (auto& [slug, source] :
         generate_seed_catalog(handle.resource_dir / "resources/corpus-baseline", k_agents, 2121))
        slugs.push_back(std::move(slug));

    ledger_size(root, handle, slugs.front());
    bulk_run(root, handle, slugs);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    // Detached workers may still hold the state; leave without running
    // static destructors under them.
    std::fflush(stdout);
    std::_Exit(0);
}
