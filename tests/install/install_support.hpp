// Helpers of the installer tests: the folders of one program run in a
// temporary home, the seed catalog it copies on first use, and a catalog
// agent made up in the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "install/install.hpp"
#include "state/app_state.hpp"
#include "support/temp_home.hpp"
#include "util/hash.hpp"

namespace duzoza::test_support {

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

// Whether `name` is the name of a backup copy of a file named `file`, in the
// one form every copy has: "{file}.{stamp}.bak", the stamp the file-name
// form of an install time ("2025-03-01T12-34-56.250+00-00"), with ".{n}"
// before ".bak" when the plain name was taken.
inline bool is_backup_name(const std::string& name, const std::string& file)
{
    static const std::regex form(
        R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00-00(\.[1-9]\d*)?\.bak)");
    const std::string prefix = file + ".";
    return name.starts_with(prefix) && std::regex_match(name.substr(prefix.size()), form);
}

} // namespace duzoza::test_support
