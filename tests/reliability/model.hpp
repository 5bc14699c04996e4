// What the state child's output says the ledger must hold: for every install
// key, the outcome of the last command on it that was acknowledged, and the
// command (if any) that was running when the child died.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child.hpp"
#include "util/json.hpp"

namespace duzoza::test_support {

// "slug tool projectPath" with "-" for a user install: the child's key text.
using KeyText = std::string;

struct LedgerModel {
    std::set<KeyText> present; // rows an acknowledged command left in place
    std::optional<std::string> running_name;
    std::optional<KeyText> running_key;
    int acknowledged = 0;
    std::vector<std::string> failures;
    std::optional<int> settings_days; // last acknowledged settings_set
    std::optional<int> running_settings_days;

    // Applies one line of the child's output.
    void apply(const std::string& line)
    {
        const auto parts = words(line, 4);
        if (parts[0] == "begin" && parts.size() == 4) {
            running_name = parts[2];
            running_key = parts[3];
            if (parts[2] == "settings_set")
                running_settings_days = std::stoi(parts[3]);
            return;
        }
        if (parts[0] == "fail") {
            failures.push_back(line);
            running_name.reset();
            running_key.reset();
            return;
        }
        if (parts[0] != "ack" || !running_name)
            return;
        ++acknowledged;
        if (*running_name == "install_agent") {
            present.insert(*running_key);
        } else if (*running_name == "uninstall_agent") {
            present.erase(*running_key);
        } else if (*running_name == "installs_reconcile") {
            // Adoption may have added rows: the reply says which rows are in
            // the ledger now.
            present = tracked_keys(words(line, 3).back());
        } else if (*running_name == "settings_set") {
            settings_days = running_settings_days;
        }
        running_name.reset();
        running_key.reset();
    }

    static std::set<KeyText> tracked_keys(const std::string& reply)
    {
        std::set<KeyText> keys;
        auto rows = parse_json_strict(reply);
        if (!rows || !rows->is_array())
            return keys;
        for (const auto& row : *rows) {
            if (!row.value("tracked", false))
                continue;
            const auto& project = row["projectPath"];
            keys.insert(row["slug"].get<std::string>() + " " + row["tool"].get<std::string>() + " " +
                        (project.is_string() ? project.get<std::string>() : std::string("-")));
        }
        return keys;
    }
};

// The keys of the ledger rows as the child would write them.
template <class Rows> std::set<KeyText> ledger_keys(const Rows& rows)
{
    std::set<KeyText> keys;
    for (const auto& row : rows)
        keys.insert(row.slug + " " + row.tool + " " + (row.project_path ? *row.project_path : std::string("-")));
    return keys;
}

} // namespace duzoza::test_support
