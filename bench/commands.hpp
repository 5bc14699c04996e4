// What the benchmarks that drive the program's commands share: a generated
// seed catalog, and one command through the real dispatcher, waited for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus/categories.hpp"
#include "dispatch/dispatcher.hpp"
#include "state/app_state.hpp"
#include "util/json.hpp"

#include "support.hpp"

namespace duzoza::bench {

// `count` agent sources "bench-agent-N" of 1-4 KB, the same for the same
// `seed`, written round-robin into the compiled-in categories' folders under
// `folder` (a seed catalog); answers each slug with its source. `fields` are
// the frontmatter lines after the name and the description.
inline std::vector<std::pair<std::string, std::string>>
generate_seed_catalog(const std::filesystem::path& folder, int count, unsigned seed,
                      std::string_view fields = "color: blue\ntools: Read, Grep\n")
{
    const std::vector<std::string> categories = corpus::bundled_division_slugs();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> size(1024, 4096);
    std::vector<std::pair<std::string, std::string>> agents;
    for (int i = 0; i < count; ++i) {
        const std::string slug = "bench-agent-" + std::to_string(i);
        std::string text = "---\nname: Bench Agent " + std::to_string(i) + "\ndescription: Generated agent " +
                           std::to_string(i) + "\n" + std::string(fields) + "---\n\n# Agent " + std::to_string(i) +
                           "\n\n";
        pad_with_words(text, static_cast<std::size_t>(size(random)), random);
        const std::string& category = categories[static_cast<std::size_t>(i) % categories.size()];
        write_plain(folder / category / (slug + ".md"), text);
        agents.emplace_back(slug, std::move(text));
    }
    return agents;
}

// Runs the command as the window sends it and waits for its reply on the
// worker pool; the benchmark ends when no command has that name. `handle`
// must outlive the workers the command leaves running.
inline dispatch::Reply dispatch_and_wait(const AppHandle& handle, const std::shared_ptr<AppState>& state,
                                         std::string_view name, const Json& args)
{
    std::promise<dispatch::Reply> reply;
    std::future<dispatch::Reply> answer = reply.get_future();
    if (!dispatch::dispatch_command(handle, state, name, args,
                                    [&reply](dispatch::Reply given) { reply.set_value(std::move(given)); })) {
        std::fprintf(stderr, "unknown command %.*s\n", static_cast<int>(name.size()), name.data());
        std::exit(1);
    }
    return answer.get();
}

} // namespace duzoza::bench
