// Several processes on one profile at once (the program and the headless
// runner, or two starts of the program before one of them noticed the
// other): their installs and removals must neither lose a row nor bring back
// one that was removed.
#include <filesystem>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

#include "child.hpp"
#include "install/ledger.hpp"
#include "model.hpp"
#include "support/temp_home.hpp"

namespace duzoza::test_support {
namespace {

namespace fs = std::filesystem;

TEST(TwoProcessTest, ConcurrentInstallsAndRemovalsLoseNoRowAndResurrectNone)
{
    TempHome home;
    const fs::path data = home.data_home() / "com.zavuvuzed.duzoza-agents-app";
    const fs::path project = home.home() / "projects/p1";
    fs::create_directories(project);
    ::setenv("DUZOZA_TEST_PROJECT", project.c_str(), 1);
    ::unsetenv("DUZOZA_AGENTS_RESOURCES");

    // Each process owns its agents, so what the ledger must hold at the end
    // follows from each one's own acknowledged commands; the reconciliations
    // still scan (and may adopt from) every process's files.
    const std::vector<std::vector<std::string>> owned = {
        {"engineering-ai-engineer", "engineering-sre"},
        {"design-ui-designer", "design-ux-researcher"},
        {"sales-proposal-writer", "testing-api-tester"},
        {"marketing-seo-specialist", "product-requirements-writer"},
    };
    constexpr int commands = 60;
    int rounds = 0;
    int lost = 0;
    int resurrected = 0;
    for (std::size_t processes : {2u, 4u}) {
        ++rounds;
        std::vector<std::unique_ptr<Child>> children;
        for (std::size_t at = 0; at < processes; ++at) {
            std::vector<std::string> arguments = {DUZOZA_STATE_CHILD, "loop", std::to_string(7 + at + processes),
                                                  std::to_string(commands)};
            arguments.insert(arguments.end(), owned[at].begin(), owned[at].end());
            children.push_back(std::make_unique<Child>(arguments));
        }
        std::set<KeyText> expected;
        for (auto& child : children) {
            LedgerModel model;
            for (const auto& line : child->rest())
                model.apply(line);
            EXPECT_EQ(child->wait(), 0);
            EXPECT_EQ(model.failures, std::vector<std::string>{});
            // A reconciliation's reply also lists the other processes' rows;
            // only this process's own agents are its to judge.
            for (const auto& key : model.present) {
                for (const auto& slug : owned[&child - &children[0]])
                    if (key.starts_with(slug + " "))
                        expected.insert(key);
            }
        }
        auto ledger = install::load_ledger(data);
        ASSERT_TRUE(ledger) << ledger.error().display();
        const auto keys = ledger_keys(*ledger);
        for (const auto& key : expected) {
            EXPECT_TRUE(keys.contains(key)) << "lost " << key;
            lost += keys.contains(key) ? 0 : 1;
        }
        for (const auto& key : keys) {
            EXPECT_TRUE(expected.contains(key)) << "resurrected " << key;
            resurrected += expected.contains(key) ? 0 : 1;
        }
        EXPECT_EQ(ledger->size(), keys.size()) << "a key recorded twice";
    }
    std::cout << "two-process: " << rounds << " runs (2 and 4 processes, " << commands << " commands each), " << lost
              << " rows lost, " << resurrected << " resurrected\n";
    ::unsetenv("DUZOZA_TEST_PROJECT");
}

} // namespace
} // namespace duzoza::test_support
