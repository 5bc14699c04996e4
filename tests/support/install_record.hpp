// A ledger row made up in a test, for the tests of the records and of the
// ledger.
#pragma once

#include <optional>
#include <string>

#include "records/records.hpp"

namespace duzoza::test_support {

// A row of `slug` for `tool`, for the user or for the `project` folder, with
// the hashes "s", "b" and "r" and the catalog version "baseline".
inline InstallRecord install_record(std::string slug, std::string tool, std::optional<std::string> project,
                                    std::string dest, std::string installed_at)
{
    InstallRecord record;
    record.slug = std::move(slug);
    record.tool = std::move(tool);
    record.scope = project ? Scope::Project : Scope::User;
    record.project_path = std::move(project);
    record.dest = std::move(dest);
    record.source_hash = "s";
    record.body_hash = "b";
    record.rendered_hash = "r";
    record.installed_at = std::move(installed_at);
    record.corpus_version = "baseline";
    return record;
}

} // namespace duzoza::test_support
