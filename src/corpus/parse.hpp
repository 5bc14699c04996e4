// Turning the text of one agent file into its two records: the Agent that the
// interface shows and the installer renders, and the CorpusEntry that the
// index keeps with the three hashes of the file's parts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "types/records.hpp"

namespace duzoza::corpus {

// What the YAML block of an agent file may say about the agent.
struct Frontmatter {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> emoji;
    std::optional<std::string> color;
    std::optional<std::string> vibe;
    bool operator==(const Frontmatter&) const = default;
};

// The frontmatter YAML nests at most this deep. Real files stay within two or
// three levels; the bound keeps a hostile file from exhausting the stack of
// the worker that parses it.
inline constexpr int max_frontmatter_depth = 64;

// Reads the frontmatter text as one YAML document. The error is the reader's
// description of the problem (without the slug prefix).
std::expected<Frontmatter, std::string> read_frontmatter(std::string_view yaml);

// The two ways read_frontmatter takes, visible for the tests that hold them
// to the same results: the YAML library, and a reader of the one-line
// "key: value" subset that most agent files use, which declines (none) any
// text outside that subset.
std::expected<Frontmatter, std::string> read_frontmatter_with_library(std::string_view yaml);
std::optional<Frontmatter> read_simple_frontmatter(std::string_view yaml);

// The three ways a file can come out.
struct NotAnAgent {
    bool operator==(const NotAnAgent&) const = default;
};
struct FrontmatterError {
    // "{slug}: frontmatter YAML parse error: {reader's description}"
    std::string message;
    bool operator==(const FrontmatterError&) const = default;
};
struct ParsedAgent {
    Agent agent;
    CorpusEntry entry;
    bool operator==(const ParsedAgent&) const = default;
};
using ParseOutcome = std::variant<NotAnAgent, FrontmatterError, ParsedAgent>;

// Pure: reads no file, logs nothing. `text` must already be valid UTF-8.
ParseOutcome parse_agent(std::string_view slug, std::string_view category, std::string_view text);

} // namespace duzoza::corpus
