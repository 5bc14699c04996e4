// Turning the text of one agent file into its two records: the Agent that the
// interface shows and the installer renders, and the CorpusEntry that the
// index keeps with the three hashes of the file's parts.
//
// Frontmatter is read strictly: a quick reader of one-line `key: value`
// entries (frontmatter_quick.cpp) and yaml-cpp for the rest
// (frontmatter_library.cpp), which must agree wherever the quick one answers.
// The strict reading takes only what every YAML reader takes alike: yaml-cpp
// also reads a quote left open to the end of the block, tabs, raw control
// characters and a plain value continued at its key's depth, which stricter
// readers refuse, so those fail it, as does a block libyaml does not read to
// its end. Only when it fails is the block read leniently, the way the tools'
// own loaders read it (frontmatter_lenient.cpp). A block read any way but
// strictly (leniently, or closed by a longer line of hyphens) has every entry
// written anew (yaml_write.cpp) in a form every reader takes, never as it
// stood; the renderer writes values again in each tool's syntax from what
// these readers hand out and keeps the body byte for byte.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/records.hpp"

namespace duzoza::corpus {

// One top-level value of the YAML block as the reader took it.
struct FrontmatterValue {
    enum class Kind {
        Null, // empty, "~", "null", ... unquoted
        Scalar,
        Collection, // a sequence or a mapping
    };
    Kind kind = Kind::Null;
    std::string text; // a scalar's text as read: unquoted, block scalars folded
    // A scalar written as a plain scalar (no quotes, no block indicator, no
    // tag): only then can a number or a boolean stand for itself.
    bool plain = false;
    bool operator==(const FrontmatterValue&) const = default;
};

struct FrontmatterEntry {
    std::string key;
    FrontmatterValue value;
    bool operator==(const FrontmatterEntry&) const = default;
};

// What the YAML block of an agent file may say about the agent.
struct Frontmatter {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> emoji;
    std::optional<std::string> color;
    std::optional<std::string> vibe;
    // Every top-level entry with a text key, in document order. The renderer
    // writes the same values into other syntaxes (and reads keys such as
    // "tools" that the catalog does not keep), so it takes them from here
    // rather than reading the YAML a second way.
    std::vector<FrontmatterEntry> entries;
    bool operator==(const Frontmatter&) const = default;

    // The entry of `key`, or nullptr.
    const FrontmatterValue* find(std::string_view key) const;
};

// The frontmatter YAML nests at most this deep. Real files stay within two or
// three levels; the bound keeps a hostile file from exhausting the stack of
// the worker that parses it.
inline constexpr int max_frontmatter_depth = 64;

// Reads the frontmatter text as one YAML document. The error is the reader's
// description of the problem (without the slug prefix). A text is read only
// when every YAML reader would read it the same way; the YAML library takes
// more than that, and these are refused although it reads them: a quoted
// scalar left open, which the library closes by itself at the end of the
// text (it then holds every line after its opening), a tab (not every reader
// takes one where YAML allows it), a character outside YAML's printable
// set or one that YAML 1.1 reads as a line break or a byte-order mark, and
// any text that libyaml, which keeps to YAML more closely, does not read to
// its end (the library takes a plain value continued on a line no deeper
// than its key, for one).
std::expected<Frontmatter, std::string> read_frontmatter(std::string_view yaml);

// The two ways read_frontmatter takes, visible for the tests that hold them
// to the same results: the YAML library, and a reader of the one-line
// "key: value" subset that most agent files use, which declines (none) any
// text outside that subset.
std::expected<Frontmatter, std::string> read_frontmatter_with_library(std::string_view yaml);
std::optional<Frontmatter> read_simple_frontmatter(std::string_view yaml);

// A collection value of the YAML block, item by item, as the library reads
// it: the renderer writes it again when its source text does not fit on the
// one line other syntaxes give it (a block list, a flow list over lines).
struct FrontmatterNode {
    enum class Kind {
        Null,
        Scalar,
        Sequence,
        Mapping
    };
    Kind kind = Kind::Null;
    std::string text; // a scalar's text as read
    bool plain = false; // a scalar written without quotes, block indicator or tag
    // A sequence's items; a mapping's keys and values, each key before its value.
    std::vector<FrontmatterNode> items;
    bool operator==(const FrontmatterNode&) const = default;
};

// The value of the top-level `key` when it is a sequence or a mapping; none
// when the text cannot be read, the key holds anything else, or the value
// passes 10,000 nodes or the nesting bound (aliases can name a list many
// times over, or inside itself).
std::optional<FrontmatterNode> read_collection(std::string_view yaml, std::string_view key);

// The frontmatter as the tools' own loaders take a block that is not YAML
// (a one-line description holding ": ", say), written anew as YAML that
// read_frontmatter takes and every YAML reader takes alike. Each top-level
// "key:" line starts an entry, and the first entry of a key wins. A value
// that opens a quote runs on to the line that closes it, whatever those
// lines begin with; a quote left open to the end of the block holds only
// its own line. An entry whose lines (its key line, the lines of its quoted
// value, the indented lines under it) read as YAML by themselves gives the
// value YAML reads; any other gives the rest of its lines, trimmed, joined
// by blanks and without surrounding matching quotes, as a text. Either is
// written anew, never as it stood: a text plain only where every reader
// takes it back as itself, else double-quoted; a collection on one line.
// Lines that are neither ("<example>", text under a broken line) are left
// out. None when no line starts an entry.
std::optional<std::string> lenient_frontmatter_text(std::string_view yaml);

// The length of the character at `at` when YAML cannot take it as it
// stands (outside its printable set, or read as a line break or a
// byte-order mark), else 0.
std::size_t yaml_special_length(std::string_view text, std::size_t at);

// A YAML double-quoted scalar holding `text`: quotes, backslashes and every
// character outside YAML's printable set escaped, so any text reads back as
// itself.
std::string yaml_double_quoted(std::string_view text);

// Where a scalar is written.
enum class YamlPlace {
    Value, // a key's value on its own line
    InFlow // an item of a one-line collection
};

// A scalar written so that every YAML reader takes it back as `text`:
// unchanged when it reads back as itself written plain, which keeps the
// bytes of ordinary agents; a plain number or boolean of the source (`plain`)
// stands for itself; anything else double-quoted. Inside a flow collection
// a plain scalar holds no punctuation at all: its own would end it, and
// readers differ on indicators inside one ("a?b").
std::string yaml_scalar(std::string_view text, bool plain, YamlPlace place);

// A collection on one line, in YAML's flow style ("[Read, Grep]"), each
// scalar written by yaml_scalar.
std::string yaml_flow(const FrontmatterNode& node);

// The frontmatter of an agent file as the catalog reads it: the strict
// reading, or, only when that fails, the lenient one when it gives a name and
// a description that are not blank. A block the YAML library reads although
// the strict reading refuses it for a tab, a character outside YAML's
// printable set or what libyaml refuses (but not for a quote left open), and
// that the lenient reading cannot take, keeps the values the library reads. `rewritten` is set for all but the strict
// reading: the YAML the values were read from, every entry written anew, which renders write in place of the source's
// block. The error is the strict reader's. `closed_by_long_line` (see AgentText) skips the strict reading: the block is
// read as the tools' loaders read it.
struct AgentFrontmatter {
    Frontmatter values;
    std::optional<std::string> rewritten;
};
std::expected<AgentFrontmatter, std::string> read_agent_frontmatter(std::string_view yaml,
                                                                    bool closed_by_long_line = false);

// The parts of an agent file: a leading byte-order mark passed over, the
// frontmatter text between the opening and the closing delimiter line, and
// the body after the closing one. The opening line is three hyphens; the
// block closes at the first line of three or more, each followed by nothing
// but white space (a carriage return included). A block closed by more than
// three (a line of 56, say, which Claude Code reads as a close) is no YAML
// document of its own: it is read leniently. None when the text has no such
// block.
struct AgentText {
    std::string_view frontmatter;
    std::string_view body;
    bool closed_by_long_line = false;
};
std::optional<AgentText> split_agent_text(std::string_view text);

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
    // The strict reading failed and the values come from the lenient one.
    bool lenient = false;
    // The text of a "category" entry, which some collections give each
    // agent: what a clone read by its folders may be divided by.
    std::optional<std::string> declared_category;
    bool operator==(const ParsedAgent&) const = default;
};
using ParseOutcome = std::variant<NotAnAgent, FrontmatterError, ParsedAgent>;

// Pure: reads no file, logs nothing. `text` must already be valid UTF-8.
ParseOutcome parse_agent(std::string_view slug, std::string_view category, std::string_view text);
// The same with the agent's body left empty and handed out as a view into
// `text` instead (for an agent only), for a caller that keeps bodies apart.
ParseOutcome parse_agent_without_body(std::string_view slug, std::string_view category, std::string_view text,
                                      std::string_view& body);

} // namespace duzoza::corpus
