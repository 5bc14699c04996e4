// installs_reconcile against the plainest work on the same files.
//
// A private HOME holds a catalog of 400 agents, 2,000 installed agent files
// recorded in the ledger (spread over the nine installable tools, the user
// folders and 20 project folders) and 500 agent files the ledger does not
// know (named after catalog agents but edited, so every run reads, renders
// and compares them and none is adopted: each run does the same work).
//   baseline:  stat + read + SHA-256 of those 2,500 files;
//   reconcile: installs_reconcile through the real dispatcher with the 20
//              project folders as projectRoots (corpus already built).
// Prints the median of several runs of each and their ratio. Goal: <= 2x.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corpus/categories.hpp"
#include "corpus/corpus.hpp"
#include "corpus/resolve.hpp"
#include "dispatch/dispatcher.hpp"
#include "install/ledger.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"
#include "tool_registry/registry.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

#include "commands.hpp"
#include "support.hpp"

namespace {

using namespace duzoza::bench;

namespace fs = std::filesystem;

constexpr int k_agents = 400;
constexpr int k_ledger_agents = 300; // the untracked files use the other 100
constexpr int k_rows = 2000;
constexpr int k_untracked = 500;
constexpr int k_projects = 20;
constexpr int k_runs = 11;

template <class T> T must(duzoza::Result<T> result, const char* what)
{
    if (!result) {
        std::fprintf(stderr, "%s: %s\n", what, result.error().message().c_str());
        std::exit(1);
    }
    return std::move(*result);
}

// One place an install can be: a tool, and a project folder or the user.
struct Scope {
    std::string tool;
    std::optional<std::string> project;
};

std::vector<Scope> all_scopes(const std::vector<std::string>& projects)
{
    std::vector<Scope> scopes;
    for (const std::string& id : duzoza::registry::supported()) {
        const duzoza::registry::ToolMeta* tool = duzoza::registry::get(id);
        if (tool->scope && tool->scope->user)
            scopes.push_back({id, std::nullopt});
        if (tool->scope && tool->scope->project) {
            for (const std::string& project : projects)
                scopes.push_back({id, project});
        }
    }
    return scopes;
}

// The tree the benchmark reads: the built corpus, the program's state and
// the project folders, all under a private HOME in `root`.
struct Fixture {
    fs::path root;
    fs::path home;
    duzoza::AppHandle handle;
    std::vector<std::pair<std::string, std::string>> catalog;
    std::shared_ptr<duzoza::AppState> state;
    std::shared_ptr<const duzoza::corpus::Corpus> corpus;
    std::vector<std::string> projects;
    std::vector<Scope> scopes;
    // Every agent file placed, the ledger's first.
    std::vector<fs::path> files;
};

// Everything lives under a private HOME; the real one is never touched.
void set_up(Fixture& fixture)
{
    fixture.root = make_temp_dir();
    fixture.home = fixture.root / "home";
    fs::create_directories(fixture.home);
    set_home(fixture.home);
    fixture.handle.resource_dir = fixture.root / "share";
    // Deterministic agent sources of 1-4 KB in the seed catalog's categories.
    fixture.catalog = generate_seed_catalog(fixture.handle.resource_dir / "resources/corpus-baseline", k_agents, 4242);
    fixture.state = must(duzoza::AppState::build(), "app state");
    fixture.corpus = must(duzoza::corpus::ensure_corpus(*fixture.state, fixture.handle.resource_dir), "corpus");
    for (int i = 0; i < k_projects; ++i)
        fixture.projects.push_back((fixture.root / "projects" / ("p" + std::to_string(i))).string());
    fixture.scopes = all_scopes(fixture.projects);
}

// The rendered text of catalog agent `agent` for the scope's tool, and the
// files it goes to there.
std::pair<duzoza::render::Rendered, std::vector<fs::path>> place(const Fixture& fixture, int agent, const Scope& scope)
{
    const auto& [slug, source] = fixture.catalog[static_cast<std::size_t>(agent)];
    std::optional<fs::path> project;
    if (scope.project)
        project = fs::path(*scope.project);
    auto rendered = must(duzoza::render::render_source(source, scope.tool), "render");
    auto paths = must(duzoza::render::dests(scope.tool, slug, fixture.home, project), "dests");
    return std::pair(std::move(rendered), std::move(paths));
}

const Scope& scope_at(const Fixture& fixture, int index)
{
    return fixture.scopes[static_cast<std::size_t>(index) % fixture.scopes.size()];
}

// Ledger rows: distinct (agent, scope) pairs, every destination written as
// an install writes it.
void write_installed(Fixture& fixture)
{
    std::vector<duzoza::InstallRecord> rows;
    for (int i = 0; i < k_rows; ++i) {
        const int agent = static_cast<int>((static_cast<long>(i) * 7919) % k_ledger_agents);
        const Scope& scope = scope_at(fixture, i);
        auto [rendered, paths] = place(fixture, agent, scope);
        for (const fs::path& path : paths)
            write_plain(path, rendered.text);
        const std::string& slug = fixture.catalog[static_cast<std::size_t>(agent)].first;
        const duzoza::Agent* known = fixture.corpus->agent(slug);
        const duzoza::CorpusEntry entry = fixture.corpus->entry(slug).value_or(duzoza::CorpusEntry{});
        rows.push_back(duzoza::install::record_for(*known, paths.front(), scope.tool, scope.project, rendered.hash,
                                                   entry.source_hash, entry.body_hash, fixture.corpus->meta().version,
                                                   duzoza::rfc3339_utc_now()));
        fixture.files.push_back(paths.front());
    }
    if (!duzoza::install::save_ledger(fixture.state->data_dir, rows)) {
        std::fprintf(stderr, "ledger not saved\n");
        std::exit(1);
    }
}

// Untracked files: agents the ledger never names, edited after render.
void write_untracked(Fixture& fixture)
{
    for (int i = 0; i < k_untracked; ++i) {
        const int agent = k_ledger_agents + i % (k_agents - k_ledger_agents);
        auto [rendered, paths] = place(fixture, agent, scope_at(fixture, i * 37));
        write_plain(paths.front(), rendered.text + "\nA local edit.\n");
        fixture.files.push_back(paths.front());
    }
}

// stat + read + SHA-256 of every placed file.
double time_baseline(const std::vector<fs::path>& files)
{
    const auto start = Clock::now();
    std::size_t sink = 0;
    for (const fs::path& file : files) {
        struct stat status { };
        if (::stat(file.c_str(), &status) != 0)
            continue;
        sink += duzoza::sha256_hex(read_whole(file)).size();
    }
    const double elapsed = milliseconds_since(start);
    if (sink != files.size() * 64)
        std::fprintf(stderr, "baseline hashed %zu of %zu files\n", sink / 64, files.size());
    return elapsed;
}

// installs_reconcile through the dispatcher; `answered` takes the rows of
// its answer.
double time_reconcile(const Fixture& fixture, const duzoza::Json& args, std::size_t& answered)
{
    const auto start = Clock::now();
    auto reply = dispatch_and_wait(fixture.handle, fixture.state, "installs_reconcile", args);
    const double elapsed = milliseconds_since(start);
    if (!reply.ok) {
        std::fprintf(stderr, "installs_reconcile failed: %s\n", duzoza::dump_compact(reply.value).c_str());
        std::exit(1);
    }
    answered = reply.value.size();
    return elapsed;
}

} // namespace

int main()
{
    Fixture fixture;
    set_up(fixture);
    write_installed(fixture);
    write_untracked(fixture);

    duzoza::Json roots = duzoza::Json::array();
    for (const std::string& project : fixture.projects)
        roots.push_back(project);
    const duzoza::Json args = {{"projectRoots", roots}};
    std::size_t answered = 0;

    time_baseline(fixture.files); // warms the page cache for both alike
    time_reconcile(fixture, args, answered); // and the corpus cache
    std::vector<double> baseline_times;
    std::vector<double> reconcile_times;
    for (int run = 0; run < k_runs; ++run) {
        baseline_times.push_back(time_baseline(fixture.files));
        reconcile_times.push_back(time_reconcile(fixture, args, answered));
    }
    const double base = median(baseline_times);
    const double measured = median(reconcile_times);
    std::printf("reconcile: %d ledger rows, %d untracked files, %d project roots, %zu rows answered\n", k_rows,
                k_untracked, k_projects, answered);
    std::printf("  baseline (stat + read + SHA-256): %8.1f ms\n", base);
    std::printf("  installs_reconcile:               %8.1f ms\n", measured);
    std::printf("  ratio: %.2fx (goal <= 2x)\n", measured / base);

    std::error_code ignored;
    fs::remove_all(fixture.root, ignored);
    // Detached workers may still hold the state; leave without running
    // static destructors under them.
    std::fflush(stdout);
    std::_Exit(0);
}
