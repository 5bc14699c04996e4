// Reading a collection of agents as a user cloned it, against the plainest
// work on its agent files.
//
// Two collections of 200 agents (1-4 KB each) and 500 other files, the way
// public collections hold them:
//   plugins:  plugins/<plugin>/agents/*.md beside each plugin's commands
//             (named and described), skills (SKILL.md with resources),
//             hooks and read-me files, documents, a .git folder and assets;
//   folders:  numbered category folders of agents (no "agents" folder, so
//             every Markdown file is read for a name and a description)
//             beside command files, documents without frontmatter, a .git
//             folder and scripts.
// For each it times, alternating, the median of 31 runs of
//   baseline: read every agent file (and only those) and hash it as the
//             catalog does, SHA-256 over the file, its frontmatter and its
//             body (the three hashes of its index row);
//   read:     the catalog's resolution of the clone as a user's clone
//             (build_source: the walk, every Markdown file read, agents
//             parsed and hashed, divisions named), as choosing it and every
//             later start do;
// and prints their ratio (of wall-clock time, and of CPU time of all
// threads). Goal: read <= 2x baseline. It also prints the ratio against a
// single SHA-256 per agent file, and what catalog_source_set costs in all
// (the read, then the source, index and metadata files written).
//
// Measured on 16 shared cores under load: plugins 1.3-1.4x (CPU 1.9x),
// folders 1.8-1.9x (CPU 2.6x); against one SHA-256 per file 1.6x and 2.2x.
// The read is spread over two threads once a clone has 64 Markdown files,
// the baseline is one thread. Most of what folders costs beyond plugins is
// opening its 210 Markdown documents, which must be read to tell they are
// no agents; a document whose frontmatter lacks the word "name" is not
// parsed, and a read that ends at the size fstat gave does not ask again.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "acquire/commands.hpp"
#include "corpus/resolve.hpp"
#include "state/app_state.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"

#include "support.hpp"

namespace {

using namespace duzoza::bench;

constexpr int agent_count = 200;
constexpr int other_count = 500;

struct Collection {
    std::filesystem::path root;
    std::vector<std::filesystem::path> agents;
    int others = 0;
};

std::string filler(std::mt19937& random, std::size_t size)
{
    std::string text;
    pad_with_words(text, size, random);
    return text;
}

std::string agent_text(std::mt19937& random, int i)
{
    std::uniform_int_distribution<int> size(1024, 4096);
    std::string text = "---\nname: agent-" + std::to_string(i) + "\ndescription: Generated agent " + std::to_string(i) +
                       " for the benchmark. Use when reviewing.\ntools: Read, Grep, Glob\n" +
                       "model: sonnet\n---\n\n# Agent " + std::to_string(i) + "\n\n";
    return text + filler(random, static_cast<std::size_t>(size(random)));
}

// `count` files that are no agent, round-robin over the kinds a collection
// has (a kind that names a file already there gives none that round).
void add_others(Collection& collection, std::mt19937& random, int count,
                const std::vector<std::function<std::filesystem::path(int, std::string&)>>& kinds)
{
    for (int i = 0; collection.others < count; ++i) {
        std::string text;
        std::filesystem::path path = collection.root / kinds[static_cast<std::size_t>(i) % kinds.size()](i, text);
        if (std::filesystem::exists(path))
            continue;
        if (text.empty())
            text = filler(random, 512 + static_cast<std::size_t>(random() % 3072));
        write_plain(path, text);
        ++collection.others;
    }
}

Collection plugins(const std::filesystem::path& base)
{
    Collection collection{base / "plugins-collection", {}, 0};
    std::mt19937 random(7);
    for (int i = 0; i < agent_count; ++i) {
        std::filesystem::path path = collection.root / ("plugins/plugin-" + std::to_string(i % 20) + "/agents/agent-" +
                                                        std::to_string(i) + ".md");
        write_plain(path, agent_text(random, i));
        collection.agents.push_back(path);
    }
    const auto plugin = [](int i) { return "plugins/plugin-" + std::to_string(i % 20) + "/"; };
    add_others(
        collection, random, other_count,
        {
            [&](int i, std::string& text) {
                text = "---\nname: command-" + std::to_string(i) + "\ndescription: Runs a step\n---\nDo it\n";
                return std::filesystem::path(plugin(i) + "commands/command-" + std::to_string(i) + ".md");
            },
            [&](int i, std::string& text) {
                text = "---\nname: skill-" + std::to_string(i) + "\ndescription: A skill\n---\nSteps\n";
                return std::filesystem::path(plugin(i) + "skills/skill-" + std::to_string(i) + "/SKILL.md");
            },
            [&](int i, std::string&) {
                return std::filesystem::path(plugin(i) + "skills/skill-" + std::to_string(i - 2) + "/reference.md");
            },
            [&](int i, std::string&) {
                return std::filesystem::path(plugin(i) + "hooks/hook-" + std::to_string(i) + ".json");
            },
            [&](int i, std::string&) { return std::filesystem::path(plugin(i) + "README.md"); },
            [&](int i, std::string&) { return std::filesystem::path("docs/guide-" + std::to_string(i) + ".md"); },
            [&](int i, std::string&) {
                return std::filesystem::path(".git/objects/" + std::to_string(i % 16) + "/obj-" + std::to_string(i));
            },
            [&](int i, std::string&) { return std::filesystem::path("assets/image-" + std::to_string(i) + ".png"); },
        });
    return collection;
}

Collection folders(const std::filesystem::path& base)
{
    Collection collection{base / "folders-collection", {}, 0};
    std::mt19937 random(11);
    for (int i = 0; i < agent_count; ++i) {
        std::filesystem::path path = collection.root / ("categories/" + std::to_string(10 + i % 12) + "-group-" +
                                                        std::to_string(i % 12) + "/agent-" + std::to_string(i) + ".md");
        write_plain(path, agent_text(random, i));
        collection.agents.push_back(path);
    }
    add_others(
        collection, random, other_count,
        {
            [&](int i, std::string& text) {
                text = "---\ndescription: A command\nargument-hint: <path>\n---\nRun it\n";
                return std::filesystem::path("tools/tool-" + std::to_string(i % 10) + "/step-" + std::to_string(i) +
                                             ".md");
            },
            [&](int i, std::string& text) {
                text = "# Notes " + std::to_string(i) + "\n\n" + std::string(2000, 'x') + "\n";
                return std::filesystem::path("docs/notes-" + std::to_string(i) + ".md");
            },
            [&](int i, std::string&) {
                return std::filesystem::path("categories/" + std::to_string(10 + i % 12) + "-group-" +
                                             std::to_string(i % 12) + "/README.md");
            },
            [&](int i, std::string&) {
                return std::filesystem::path(".git/objects/" + std::to_string(i % 16) + "/obj-" + std::to_string(i));
            },
            [&](int i, std::string&) { return std::filesystem::path("scripts/tool-" + std::to_string(i) + ".py"); },
        });
    return collection;
}

// CPU time of the process so far (every thread, user and system), in ms.
double cpu_milliseconds()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timed {
    std::vector<double> wall;
    std::vector<double> cpu;
    template <class Work> void add(Work&& work)
    {
        const double cpu_start = cpu_milliseconds();
        wall.push_back(work());
        cpu.push_back(cpu_milliseconds() - cpu_start);
    }
};

void run(const char* label, const Collection& collection, const std::filesystem::path& base)
{
    const std::filesystem::path app_data = base / ("app-" + std::string(label));
    const std::filesystem::path resources = base / "no-resources";
    std::filesystem::create_directories(app_data);
    const duzoza::CatalogSource source =
        duzoza::CatalogSource::user_clone(collection.root.string(), duzoza::CatalogSource::CloneAccess::ReadOnly);

    std::size_t agents_read = 0;
    const auto baseline = [&](bool parts) {
        auto start = Clock::now();
        std::size_t sink = 0;
        for (const auto& file : collection.agents) {
            const std::string text = read_whole(file);
            sink += duzoza::sha256_hex(text).size();
            if (!parts)
                continue;
            const std::size_t close = text.find("\n---\n", 3);
            sink += duzoza::sha256_hex(std::string_view(text).substr(4, close - 3)).size();
            sink += duzoza::sha256_hex(std::string_view(text).substr(close + 5)).size();
        }
        const double elapsed = milliseconds_since(start);
        if (sink == 0)
            std::fprintf(stderr, "nothing hashed\n");
        return elapsed;
    };
    const auto read = [&] {
        auto start = Clock::now();
        auto resolution = duzoza::corpus::build_source(app_data, resources, source);
        const double elapsed = milliseconds_since(start);
        agents_read = resolution.corpus.agents.size();
        return elapsed;
    };

    (void)baseline(true); // the page cache holds every file for all alike
    (void)read();
    Timed baselines;
    Timed single_hashes;
    Timed reads;
    for (int round = 0; round < 31; ++round) {
        baselines.add([&] { return baseline(true); });
        reads.add(read);
        single_hashes.add([&] { return baseline(false); });
    }
    if (agents_read != collection.agents.size())
        std::fprintf(stderr, "%s: the read gave %zu agents of %zu\n", label, agents_read, collection.agents.size());

    // The whole choice, as the page makes it, once warm.
    auto state = duzoza::AppState::create(app_data, duzoza::SettingsLoadState::missing());
    std::vector<double> choices;
    for (int round = 0; round < 7; ++round) {
        auto start = Clock::now();
        auto chosen = duzoza::acquire::catalog_source_set(*state, resources, source);
        choices.push_back(milliseconds_since(start));
        if (!chosen)
            std::fprintf(stderr, "%s: catalog_source_set: %s\n", label, chosen.error().display().c_str());
    }

    const double ratio = median(reads.wall) / median(baselines.wall);
    std::printf("%s: %d agents, %d other files\n", label, agent_count, collection.others);
    std::printf("  baseline (read + the catalog's SHA-256s):     %7.2f ms, CPU %7.2f ms\n", median(baselines.wall),
                median(baselines.cpu));
    std::printf("  read as a user's clone (build_source):        %7.2f ms, CPU %7.2f ms (medians of 31 runs)\n",
                median(reads.wall), median(reads.cpu));
    std::printf("  ratio read / baseline:                        %7.2f  (goal <= 2.00)%s, CPU time %.2f\n", ratio,
                ratio <= 2.0 ? "  met" : "  NOT MET", median(reads.cpu) / median(baselines.cpu));
    std::printf("  ratio against one SHA-256 per file (%5.2f ms): %7.2f\n", median(single_hashes.wall),
                median(reads.wall) / median(single_hashes.wall));
    std::printf("  catalog_source_set in all (writes included):  %7.2f ms median of 7\n", median(choices));
    std::fflush(stdout);
}

} // namespace

int main()
{
    const std::filesystem::path base = make_temp_dir();
    run("plugins", plugins(base), base);
    run("folders", folders(base), base);
    std::filesystem::remove_all(base);
    return 0;
}
