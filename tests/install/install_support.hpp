// Helpers of the installer tests: the folders of one program run in a
// temporary home, the seed catalog it copies on first use, and a catalog
// agent made up in the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "install/install.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"
#include "util/hash.hpp"

namespace duzoza::testing {

// The reviewer agent as the seed catalog and the made-up agents give it.
inline const std::string k_reviewer_source = "---\nname: Code Reviewer\ndescription: Reviews code\n---\nBe thorough.\n";
// The same agent with a colour, as the command tests seed it.
inline const std::string k_teal_reviewer_source =
    "---\nname: Code Reviewer\ndescription: Reviews code\ncolor: teal\n---\n\nBe thorough.\n";

// A temporary home with the program's data folder (not created), a resource
// folder for the seed catalog and the state over them.
class InstallerTest : public ::testing::Test {
protected:
    TempHome temp;
    std::filesystem::path data = temp.data_home() / "app";
    std::filesystem::path resources = temp.root() / "share";
    std::filesystem::path home = temp.home();
    std::shared_ptr<AppState> state = AppState::create(data, SettingsLoadState::missing());

    // Creates the data folder and puts `text` in the seed catalog at
    // `relative` (e.g. "engineering/x.md").
    void seed(const std::string& relative, const std::string& text)
    {
        std::filesystem::create_directories(data);
        write_file(resources / "resources/corpus-baseline" / relative, text);
    }
};

// A catalog agent of the engineering category that no catalog was read for.
inline install::CatalogAgent catalog_agent(const std::string& slug = "engineering-code-reviewer",
                                           const std::string& source = k_reviewer_source)
{
    install::CatalogAgent agent;
    agent.agent.slug = slug;
    agent.agent.name = "Code Reviewer";
    agent.agent.category = "engineering";
    agent.entry.slug = slug;
    agent.entry.source_hash = sha256_hex(source);
    agent.entry.body_hash = "body-hash";
    agent.source = source;
    agent.corpus_version = "v1";
    return agent;
}

} // namespace duzoza::testing
