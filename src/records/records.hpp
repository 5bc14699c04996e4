// The records shared with the interface and kept in the application's own
// files. Each is written with its keys in declaration order and every key
// present (an absent optional as null); `to_json` gives the value, and
// dump_compact / dump_pretty (util/json.hpp) give the two layouts. The keys
// are those of each record's field table (records.cpp; the ledger row's in
// install_record_fields.hpp), which the writers and readers go by.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/json_writer.hpp"

namespace duzoza {

enum class Scope {
    User,
    Project
};
enum class InstallState {
    Current,
    Outdated,
    Modified,
    Removed,
    Foreign,
    // A recorded file as it was installed whose agent has left the catalog
    // (neither its slug nor its file is there): nothing to be in sync with.
    NotInCatalog
};
enum class UpdateKind {
    Cosmetic,
    Substantive
};

std::string_view to_text(Scope scope); // "user", "project"
std::string_view to_text(InstallState state); // "current", ...
std::string_view to_text(UpdateKind kind); // "cosmetic", "substantive"

struct Agent {
    std::string slug;
    std::string name;
    std::string description;
    std::string category;
    std::optional<std::string> emoji;
    std::optional<std::string> color;
    std::optional<std::string> vibe;
    std::string body;
    bool operator==(const Agent&) const = default;
};

struct CorpusEntry {
    std::string slug;
    std::string name;
    std::string category;
    std::optional<std::string> emoji;
    std::optional<std::string> color;
    std::optional<std::string> vibe;
    std::string description;
    std::string source_hash;
    std::string frontmatter_hash;
    std::string body_hash;
    bool operator==(const CorpusEntry&) const = default;
};

struct CorpusMeta {
    std::string version;
    std::optional<std::string> commit;
    std::string fetched_at;
    std::uint32_t count = 0;
    bool operator==(const CorpusMeta&) const = default;
};

struct Category {
    std::string slug;
    std::string label;
    std::string icon;
    std::string color;
    std::uint32_t count = 0;
    bool operator==(const Category&) const = default;
};

// Where the active catalog lives; written tagged by "kind".
struct CatalogSource {
    enum class Kind {
        Bundled,
        Managed,
        UserClone
    };

    Kind kind = Kind::Bundled;
    std::string path; // Managed, UserClone
    bool manage = false; // UserClone

    static CatalogSource bundled()
    {
        return {};
    }
    static CatalogSource managed(std::string path)
    {
        return {Kind::Managed, std::move(path), false};
    }
    // Whether the program may pull into and refresh a user's own clone
    // ("manage" on disk).
    enum class CloneAccess {
        ReadOnly,
        Manage,
    };
    static CatalogSource user_clone(std::string path, CloneAccess access)
    {
        return {Kind::UserClone, std::move(path), access == CloneAccess::Manage};
    }

    bool operator==(const CatalogSource& other) const;
};

std::string_view to_text(CatalogSource::Kind kind); // "bundled", "managed", "userClone"

struct CatalogCandidate {
    std::string path;
    std::string kind; // "managed" or "userClone"
    bool has_git = false;
    std::uint32_t agent_count = 0;
    bool operator==(const CatalogCandidate&) const = default;
};

struct CatalogDetection {
    bool git_available = false;
    bool scanned = false;
    std::vector<CatalogCandidate> candidates;
    bool operator==(const CatalogDetection&) const = default;
};

// A file of the catalog that gave no agent, or a folder (its path ending in
// "/") whose files were not read, with the reason in a few words.
struct SkippedFile {
    std::string path; // relative to the catalog root
    std::string reason;
    bool operator==(const SkippedFile&) const = default;
};

struct CatalogStatus {
    CatalogSource source;
    std::optional<std::string> root;
    bool is_git = false;
    std::optional<std::string> branch;
    std::optional<std::string> commit;
    std::optional<std::string> last_commit_subject;
    std::optional<std::string> last_commit_date;
    std::uint32_t dirty_count = 0;
    std::optional<std::string> remote_url;
    std::optional<std::string> repo_slug;
    std::string version;
    std::string fetched_at;
    std::uint32_t agent_count = 0;
    std::vector<SkippedFile> skipped; // in path order
    // Why the catalog's "divisions.json" could not be read; the key is left
    // out of the JSON form when the file read or there is none.
    std::optional<std::string> divisions_error;
    bool operator==(const CatalogStatus&) const = default;
};

struct CatalogUpdateCheck {
    bool is_git = false;
    std::uint32_t behind = 0;
    std::uint32_t ahead = 0;
    std::uint32_t changed_files = 0;
    std::string diffstat;
    bool up_to_date = false;
    bool operator==(const CatalogUpdateCheck&) const = default;
};

struct ToolInfo {
    std::string tool;
    std::string label;
    bool detected = false;
    Scope scope = Scope::User;
    std::optional<std::string> user_dest;
    std::uint32_t installed_count = 0;
    std::optional<std::string> custom_path;
    // Agents of the catalog the tool would not load, each slug with the
    // reason in a few words (the same words an install of it fails with).
    std::map<std::string, std::string> refusals;
    // Agents of the catalog the tool would take for one another, because it
    // keeps agents by name and theirs are one: each slug with the others of
    // its name, in catalog order. Only one of them is installed into a tool
    // and scope at a time.
    std::map<std::string, std::vector<std::string>> namesakes = {};
    bool operator==(const ToolInfo&) const = default;
};

struct ToolVersion {
    std::string tool;
    std::optional<std::string> version;
    bool operator==(const ToolVersion&) const = default;
};

struct ProjectInfo {
    std::string path;
    std::string label;
    std::uint32_t installed_count = 0;
    // Whether the path names a folder on the disk now (a folder that was
    // moved or deleted, or a path typed wrong, does not).
    bool exists = true;
    bool operator==(const ProjectInfo&) const = default;
};

// One row of the install ledger, keyed by (slug, tool, project_path).
struct InstallRecord {
    std::string slug;
    std::string tool;
    Scope scope = Scope::User;
    std::optional<std::string> project_path;
    std::string dest;
    std::string source_hash;
    std::string body_hash;
    std::string rendered_hash;
    std::string installed_at;
    std::string corpus_version;
    // The file the agent was installed from, relative to the catalog root
    // ("engineering/reviewer.md"): what keeps the install with its agent
    // when a change of the catalog gives the slug to another file. None for
    // rows written before it was recorded, and for agents of a catalog
    // assembled without files.
    std::optional<std::string> source_path = std::nullopt;
    bool operator==(const InstallRecord&) const = default;
};

struct InstalledAgent {
    std::string slug;
    std::string name;
    std::string tool;
    Scope scope = Scope::User;
    std::optional<std::string> project_path;
    std::string dest;
    InstallState state = InstallState::Current;
    std::optional<UpdateKind> update_kind;
    bool tracked = false;
    bool operator==(const InstalledAgent&) const = default;
};

struct AgentDiff {
    std::string slug;
    std::string tool;
    std::optional<std::string> project_path;
    std::string dest;
    std::optional<std::string> on_disk;
    std::string proposed;
    bool differs = false;
    bool operator==(const AgentDiff&) const = default;
};

Json to_json(Scope value);
Json to_json(InstallState value);
Json to_json(UpdateKind value);
Json to_json(const Agent& value);
Json to_json(const CorpusEntry& value);
Json to_json(const CorpusMeta& value);
Json to_json(const Category& value);
Json to_json(const CatalogSource& value);
Json to_json(const CatalogCandidate& value);
Json to_json(const CatalogDetection& value);
Json to_json(const SkippedFile& value);
Json to_json(const CatalogStatus& value);
Json to_json(const CatalogUpdateCheck& value);
Json to_json(const ToolInfo& value);
Json to_json(const ToolVersion& value);
Json to_json(const ProjectInfo& value);
Json to_json(const InstallRecord& value);
Json to_json(const InstalledAgent& value);
// The same, its texts moved out of the row (the reconcile reply of every install).
Json to_json(InstalledAgent&& value);
Json to_json(const AgentDiff& value);

// The same JSON forms written as text straight from the record, for the
// long lists (catalog list and index, install ledger) where building the
// document first costs more than the text. A test holds them to to_json.
enum class AgentBody {
    Included,
    Empty, // the list of corpus_list: bodies travel only through corpus_get
};
void write_json(JsonWriter& writer, const Agent& value, AgentBody body = AgentBody::Included);
void write_json(JsonWriter& writer, const CorpusEntry& value);
void write_json(JsonWriter& writer, const InstallRecord& value);

// A list result: a JSON array of the records in list order.
template <class T> Json to_json(const std::vector<T>& values)
{
    Json array = Json::array();
    for (const auto& value : values)
        array.push_back(to_json(value));
    return array;
}

// Readers. Errors are the reader's message; those read from bytes end with
// " at line L column C". Nothing partial is ever returned. The ledger itself
// is read by records/ledger_reader.hpp.

// One ledger row from an already parsed value (no positions).
std::expected<InstallRecord, std::string> read_install_record(const Json& value);

// The catalog source file.
std::expected<CatalogSource, std::string> parse_catalog_source(std::string_view bytes);
// The "source" argument of catalog_source_set.
std::expected<CatalogSource, std::string> read_catalog_source(const Json& value);

std::expected<Scope, std::string> read_scope(const Json& value);

// The same readers over a parsed node, for callers that embed these records
// in documents of their own.
json::ReadResult<InstallRecord> read_install_record(const json::Node& node);
// The whole ledger through the tree; the reference the direct ledger reader
// is checked against.
json::ReadResult<std::vector<InstallRecord>> read_install_records(const json::Node& node);
json::ReadResult<CatalogSource> read_catalog_source(const json::Node& node);
// A corpus's meta as a stored record holds it; `expected` names the record in
// a type error.
json::ReadResult<CorpusMeta> read_corpus_meta(const json::Node& node, std::string_view expected);
json::ReadResult<Scope> read_scope(const json::Node& node);

} // namespace duzoza
