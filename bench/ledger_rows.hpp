// Ledger rows of real lengths for the benchmarks that fill a ledger.
#pragma once

#include <string>
#include <vector>

#include "records/records.hpp"
#include "tool_registry/registry.hpp"
#include "util/hash.hpp"

namespace duzoza::bench {

// Rows of "ledger-agent-N" slugs in project folders, none with a
// benchmark's own "bench-agent" key.
inline std::vector<InstallRecord> synthetic_rows(int count)
{
    const std::vector<std::string> tools = registry::supported();
    std::vector<InstallRecord> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        InstallRecord row;
        row.slug = "ledger-agent-" + std::to_string(i % 400);
        row.tool = tools[static_cast<std::size_t>(i / 400) % tools.size()];
        row.scope = Scope::Project;
        row.project_path = "/home/someone/projects/p" + std::to_string(i / (400 * static_cast<int>(tools.size())));
        row.dest = *row.project_path + "/." + row.tool + "/agents/" + row.slug + ".md";
        row.source_hash = sha256_hex("source " + std::to_string(i));
        row.body_hash = sha256_hex("body " + std::to_string(i));
        row.rendered_hash = sha256_hex("rendered " + std::to_string(i));
        row.installed_at = "2026-12-15T22:10:07.123456+00:00";
        row.corpus_version = "baseline";
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace duzoza::bench
