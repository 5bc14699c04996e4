// The runbooks document "strategy/runbooks.json" of a catalog root, handed to
// the interface as read; no value is interpreted.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "util/json.hpp"

namespace duzoza::corpus {

struct RunbookGroup {
    std::string group;
    std::string activation;
    std::vector<std::string> agents;
    bool operator==(const RunbookGroup&) const = default;
};

struct Runbook {
    std::string slug;
    std::string title;
    std::string mode;
    std::string duration;
    std::string summary;
    std::string doc;
    std::vector<RunbookGroup> roster;
    bool operator==(const Runbook&) const = default;
};

Json to_json(const RunbookGroup& group);
Json to_json(const Runbook& runbook);

// The document: {"runbooks": [...]} ("runbooks" optional). Every key of a
// runbook and a group is required; unknown keys are ignored; a repeated key,
// a missing key or a wrong type refuses the whole document. The error is the
// reader's text with the position where it stopped.
std::expected<std::vector<Runbook>, std::string> parse_runbooks(std::string_view text);

// The runbooks of a catalog root: empty when the document is missing,
// unreadable, larger than 8 MiB or not UTF-8; Io
// "parse strategy/runbooks.json: {}" when it does not parse.
Result<std::vector<Runbook>> load_runbooks(const std::filesystem::path& root);

} // namespace duzoza::corpus
