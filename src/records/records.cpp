#include "records/records.hpp"

#include "error/app_error.hpp"
#include "util/json_record.hpp"

#include <cstring>
#include <optional>

namespace duzoza {

namespace {

Json optional_text(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

std::string_view to_text(Scope scope)
{
    return scope == Scope::User ? "user" : "project";
}

std::string_view to_text(InstallState state)
{
    switch (state) {
    case InstallState::Current: return "current";
    case InstallState::Outdated: return "outdated";
    case InstallState::Modified: return "modified";
    case InstallState::Removed: return "removed";
    case InstallState::Foreign: return "foreign";
    }
    return "current";
}

std::string_view to_text(UpdateKind kind)
{
    return kind == UpdateKind::Cosmetic ? "cosmetic" : "substantive";
}

std::string_view to_text(CatalogSource::Kind kind)
{
    switch (kind) {
    case CatalogSource::Kind::Bundled: return "bundled";
    case CatalogSource::Kind::Managed: return "managed";
    case CatalogSource::Kind::UserClone: return "userClone";
    }
    return "bundled";
}

bool CatalogSource::operator==(const CatalogSource& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::Bundled: return true;
    case Kind::Managed: return path == other.path;
    case Kind::UserClone: return path == other.path && manage == other.manage;
    }
    return false;
}

Json to_json(Scope value)
{
    return Json(std::string(to_text(value)));
}
Json to_json(InstallState value)
{
    return Json(std::string(to_text(value)));
}
Json to_json(UpdateKind value)
{
    return Json(std::string(to_text(value)));
}

Json to_json(const Agent& value)
{
    Json object = Json::object();
    object["slug"] = value.slug;
    object["name"] = value.name;
    object["description"] = value.description;
    object["category"] = value.category;
    object["emoji"] = optional_text(value.emoji);
    object["color"] = optional_text(value.color);
    object["vibe"] = optional_text(value.vibe);
    object["body"] = value.body;
    return object;
}

Json to_json(const CorpusEntry& value)
{
    Json object = Json::object();
    object["slug"] = value.slug;
    object["name"] = value.name;
    object["category"] = value.category;
    object["emoji"] = optional_text(value.emoji);
    object["color"] = optional_text(value.color);
    object["vibe"] = optional_text(value.vibe);
    object["description"] = value.description;
    object["sourceHash"] = value.source_hash;
    object["frontmatterHash"] = value.frontmatter_hash;
    object["bodyHash"] = value.body_hash;
    return object;
}

void write_json(JsonWriter& writer, const Agent& value, AgentBody body)
{
    writer.begin_object();
    writer.key("slug");
    writer.string(value.slug);
    writer.key("name");
    writer.string(value.name);
    writer.key("description");
    writer.string(value.description);
    writer.key("category");
    writer.string(value.category);
    writer.key("emoji");
    writer.optional_string(value.emoji);
    writer.key("color");
    writer.optional_string(value.color);
    writer.key("vibe");
    writer.optional_string(value.vibe);
    writer.key("body");
    writer.string(body == AgentBody::Included ? std::string_view(value.body) : std::string_view());
    writer.end_object();
}

void write_json(JsonWriter& writer, const CorpusEntry& value)
{
    writer.begin_object();
    writer.key("slug");
    writer.string(value.slug);
    writer.key("name");
    writer.string(value.name);
    writer.key("category");
    writer.string(value.category);
    writer.key("emoji");
    writer.optional_string(value.emoji);
    writer.key("color");
    writer.optional_string(value.color);
    writer.key("vibe");
    writer.optional_string(value.vibe);
    writer.key("description");
    writer.string(value.description);
    writer.key("sourceHash");
    writer.string(value.source_hash);
    writer.key("frontmatterHash");
    writer.string(value.frontmatter_hash);
    writer.key("bodyHash");
    writer.string(value.body_hash);
    writer.end_object();
}

Json to_json(const CorpusMeta& value)
{
    Json object = Json::object();
    object["version"] = value.version;
    object["commit"] = optional_text(value.commit);
    object["fetchedAt"] = value.fetched_at;
    object["count"] = value.count;
    return object;
}

Json to_json(const Category& value)
{
    Json object = Json::object();
    object["slug"] = value.slug;
    object["label"] = value.label;
    object["icon"] = value.icon;
    object["color"] = value.color;
    object["count"] = value.count;
    return object;
}

Json to_json(const CatalogSource& value)
{
    Json object = Json::object();
    object["kind"] = std::string(to_text(value.kind));
    if (value.kind != CatalogSource::Kind::Bundled)
        object["path"] = value.path;
    if (value.kind == CatalogSource::Kind::UserClone)
        object["manage"] = value.manage;
    return object;
}

Json to_json(const CatalogCandidate& value)
{
    Json object = Json::object();
    object["path"] = value.path;
    object["kind"] = value.kind;
    object["hasGit"] = value.has_git;
    object["agentCount"] = value.agent_count;
    return object;
}

Json to_json(const CatalogDetection& value)
{
    Json object = Json::object();
    object["gitAvailable"] = value.git_available;
    object["scanned"] = value.scanned;
    object["candidates"] = to_json(value.candidates);
    return object;
}

Json to_json(const SkippedFile& value)
{
    Json object = Json::object();
    object["path"] = value.path;
    object["reason"] = value.reason;
    return object;
}

Json to_json(const CatalogStatus& value)
{
    Json object = Json::object();
    object["source"] = to_json(value.source);
    object["root"] = optional_text(value.root);
    object["isGit"] = value.is_git;
    object["branch"] = optional_text(value.branch);
    object["commit"] = optional_text(value.commit);
    object["lastCommitSubject"] = optional_text(value.last_commit_subject);
    object["lastCommitDate"] = optional_text(value.last_commit_date);
    object["dirtyCount"] = value.dirty_count;
    object["remoteUrl"] = optional_text(value.remote_url);
    object["repoSlug"] = optional_text(value.repo_slug);
    object["version"] = value.version;
    object["fetchedAt"] = value.fetched_at;
    object["agentCount"] = value.agent_count;
    Json skipped = Json::array();
    for (const SkippedFile& file : value.skipped)
        skipped.push_back(to_json(file));
    object["skipped"] = std::move(skipped);
    if (value.divisions_error)
        object["divisionsError"] = *value.divisions_error;
    return object;
}

Json to_json(const CatalogUpdateCheck& value)
{
    Json object = Json::object();
    object["isGit"] = value.is_git;
    object["behind"] = value.behind;
    object["ahead"] = value.ahead;
    object["changedFiles"] = value.changed_files;
    object["diffstat"] = value.diffstat;
    object["upToDate"] = value.up_to_date;
    return object;
}

Json to_json(const ToolInfo& value)
{
    Json object = Json::object();
    object["tool"] = value.tool;
    object["label"] = value.label;
    object["detected"] = value.detected;
    object["scope"] = to_json(value.scope);
    object["userDest"] = optional_text(value.user_dest);
    object["installedCount"] = value.installed_count;
    object["customPath"] = optional_text(value.custom_path);
    Json refusals = Json::object();
    for (const auto& [slug, reason] : value.refusals)
        refusals[slug] = reason;
    object["refusals"] = std::move(refusals);
    Json namesakes = Json::object();
    for (const auto& [slug, others] : value.namesakes)
        namesakes[slug] = others;
    object["namesakes"] = std::move(namesakes);
    return object;
}

Json to_json(const ToolVersion& value)
{
    Json object = Json::object();
    object["tool"] = value.tool;
    object["version"] = optional_text(value.version);
    return object;
}

Json to_json(const ProjectInfo& value)
{
    Json object = Json::object();
    object["path"] = value.path;
    object["label"] = value.label;
    object["installedCount"] = value.installed_count;
    object["exists"] = value.exists;
    return object;
}

Json to_json(const InstallRecord& value)
{
    Json object = Json::object();
    object["slug"] = value.slug;
    object["tool"] = value.tool;
    object["scope"] = to_json(value.scope);
    object["projectPath"] = optional_text(value.project_path);
    object["dest"] = value.dest;
    object["sourceHash"] = value.source_hash;
    object["bodyHash"] = value.body_hash;
    object["renderedHash"] = value.rendered_hash;
    object["installedAt"] = value.installed_at;
    object["corpusVersion"] = value.corpus_version;
    object["sourcePath"] = optional_text(value.source_path);
    return object;
}

void write_json(JsonWriter& writer, const InstallRecord& value)
{
    writer.begin_object();
    writer.key("slug");
    writer.string(value.slug);
    writer.key("tool");
    writer.string(value.tool);
    writer.key("scope");
    writer.string(to_text(value.scope));
    writer.key("projectPath");
    writer.optional_string(value.project_path);
    writer.key("dest");
    writer.string(value.dest);
    writer.key("sourceHash");
    writer.string(value.source_hash);
    writer.key("bodyHash");
    writer.string(value.body_hash);
    writer.key("renderedHash");
    writer.string(value.rendered_hash);
    writer.key("installedAt");
    writer.string(value.installed_at);
    writer.key("corpusVersion");
    writer.string(value.corpus_version);
    writer.key("sourcePath");
    writer.optional_string(value.source_path);
    writer.end_object();
}

Json to_json(const InstalledAgent& value)
{
    Json object = Json::object();
    object["slug"] = value.slug;
    object["name"] = value.name;
    object["tool"] = value.tool;
    object["scope"] = to_json(value.scope);
    object["projectPath"] = optional_text(value.project_path);
    object["dest"] = value.dest;
    object["state"] = to_json(value.state);
    object["updateKind"] = value.update_kind ? to_json(*value.update_kind) : Json(nullptr);
    object["tracked"] = value.tracked;
    return object;
}

Json to_json(const AgentDiff& value)
{
    Json object = Json::object();
    object["slug"] = value.slug;
    object["tool"] = value.tool;
    object["projectPath"] = optional_text(value.project_path);
    object["dest"] = value.dest;
    object["onDisk"] = optional_text(value.on_disk);
    object["proposed"] = value.proposed;
    object["differs"] = value.differs;
    return object;
}

// ---- Readers ---------------------------------------------------------------

json::ReadResult<Scope> read_scope(const json::Node& node)
{
    if (!node.is_string())
        return std::unexpected(json::invalid_type(node, "enum Scope"));
    if (node.text == "user")
        return Scope::User;
    if (node.text == "project")
        return Scope::Project;
    return std::unexpected(json::unknown_variant(node, {"user", "project"}));
}

namespace {

json::ReadResult<Scope> read_scope_node(const json::Node& node)
{
    return read_scope(node);
}

// projectPath, bodyHash and sourcePath have defaults (none, the empty text,
// none): rows written before sourcePath was recorded read as they did.
constexpr json::Field<InstallRecord> install_record_fields[] = {
    json::field<&InstallRecord::slug>("slug"),
    json::field<&InstallRecord::tool>("tool"),
    json::field<&InstallRecord::scope, read_scope_node>("scope"),
    json::field<&InstallRecord::project_path>("projectPath", json::Optional),
    json::field<&InstallRecord::dest>("dest"),
    json::field<&InstallRecord::source_hash>("sourceHash"),
    json::field<&InstallRecord::body_hash>("bodyHash", json::Optional),
    json::field<&InstallRecord::rendered_hash>("renderedHash"),
    json::field<&InstallRecord::installed_at>("installedAt"),
    json::field<&InstallRecord::corpus_version>("corpusVersion"),
    json::field<&InstallRecord::source_path>("sourcePath", json::Optional),
};
constexpr std::string_view install_record_expected = "struct InstallRecord";

// "manage" is a field of the user clone only; a managed source skips it like
// any other key.
constexpr json::Field<CatalogSource> managed_source_fields[] = {
    json::field<&CatalogSource::path>("path"),
};
constexpr json::Field<CatalogSource> clone_source_fields[] = {
    json::field<&CatalogSource::path>("path"),
    json::field<&CatalogSource::manage>("manage"),
};

} // namespace

json::ReadResult<InstallRecord> read_install_record(const json::Node& node)
{
    return json::read_record(node, install_record_fields, install_record_expected);
}

json::ReadResult<std::vector<InstallRecord>> read_install_records(const json::Node& node)
{
    return json::read_list(node, [](const json::Node& item) { return read_install_record(item); });
}

json::ReadResult<CatalogSource> read_catalog_source(const json::Node& node)
{
    if (!node.is_object())
        return std::unexpected(json::invalid_type(node, "internally tagged enum CatalogSource"));

    // The tag may stand anywhere among the keys, so find it first.
    const json::Node* kind = nullptr;
    for (const auto& member : node.members) {
        if (member.key != "kind")
            continue;
        if (kind)
            return std::unexpected(json::duplicate_field(member));
        kind = &member.value;
    }
    if (!kind)
        return std::unexpected(json::missing_field("kind", node));
    if (!kind->is_string())
        return std::unexpected(json::invalid_type(*kind, "variant identifier"));

    CatalogSource source;
    if (kind->text == "bundled")
        return CatalogSource::bundled();
    if (kind->text == "managed") {
        source.kind = CatalogSource::Kind::Managed;
        TRY(json::read_fields<CatalogSource>(node, managed_source_fields, source));
    } else if (kind->text == "userClone") {
        source.kind = CatalogSource::Kind::UserClone;
        TRY(json::read_fields<CatalogSource>(node, clone_source_fields, source));
    } else {
        return std::unexpected(json::unknown_variant(*kind, {"bundled", "managed", "userClone"}));
    }
    return source;
}

namespace {

// The ledger as the program writes it, read straight into rows without a
// tree in between: an array of objects whose members are the row's known
// fields, each a string that needs no unescaping (projectPath and
// sourcePath may also be null), every required one present and none twice. Anything else (an
// escape, an unknown or repeated key, a missing field, a value of another
// type, a syntax error) answers nothing, and the general reader reads the
// bytes again, accepting them or saying where they go wrong in its own
// words. The rows this reader accepts are the ones the general reader
// gives for the same bytes.
//
// On the way it notes whether the bytes are exactly what ledger_text writes
// for the rows: every key in the written order, the written white space.
// A string that needs no unescaping is written as it stands, since it is
// valid UTF-8 with no quote, backslash or control character.
class PlainLedgerReader {
public:
    explicit PlainLedgerReader(std::string_view bytes) : m_bytes(bytes) { }

    // With `spans` and `places` filled when the bytes are the written form.
    std::optional<std::vector<InstallRecord>> rows(std::vector<ByteSpan>& spans, std::vector<FieldPlaces>& places)
    {
        m_places = &places;
        if (m_bytes.size() >= FieldPlaces::k_null)
            m_as_written = false;
        std::vector<InstallRecord> rows;
        if (!next('[', ""))
            return std::nullopt;
        if (!next(']', "")) {
            // A written row takes about 600 bytes.
            rows.reserve(m_bytes.size() / 512 + 1);
            spans.reserve(rows.capacity());
            places.reserve(rows.capacity());
            do {
                if (!next('{', "\n  "))
                    return std::nullopt;
                const std::size_t start = m_index - 1;
                if (!row(rows.emplace_back()))
                    return std::nullopt;
                spans.push_back({start, m_index});
            } while (next(',', ""));
            if (!next(']', "\n"))
                return std::nullopt;
        }
        if (m_index != m_bytes.size())
            m_as_written = false;
        skip_white_space();
        if (m_index != m_bytes.size())
            return std::nullopt;
        if (!m_as_written) {
            spans.clear();
            places.clear();
        }
        return rows;
    }

private:
    enum FieldIndex {
        Slug,
        Tool,
        ScopeField,
        ProjectPath,
        Dest,
        SourceHash,
        BodyHash,
        RenderedHash,
        InstalledAt,
        CorpusVersion,
        SourcePath,
        FieldCount
    };
    // In the order of install_record_fields, which is the written order.
    static constexpr std::string_view k_keys[FieldCount] = {"slug",        "tool",          "scope",     "projectPath",
                                                            "dest",        "sourceHash",    "bodyHash",  "renderedHash",
                                                            "installedAt", "corpusVersion", "sourcePath"};
    // What comes before each value in the written form, from the line break
    // that ends the member before.
    static constexpr std::string_view k_heads[FieldCount] = {
        "\n    \"slug\": ",        "\n    \"tool\": ",          "\n    \"scope\": ",     "\n    \"projectPath\": ",
        "\n    \"dest\": ",        "\n    \"sourceHash\": ",    "\n    \"bodyHash\": ",  "\n    \"renderedHash\": ",
        "\n    \"installedAt\": ", "\n    \"corpusVersion\": ", "\n    \"sourcePath\": "};
    static constexpr unsigned k_optional = (1u << ProjectPath) | (1u << BodyHash) | (1u << SourcePath);
    // The fields that may be null; a null one reads as none.
    static constexpr bool nullable(int index)
    {
        return index == ProjectPath || index == SourcePath;
    }
    static std::optional<std::string>& optional_field(InstallRecord& row, int index)
    {
        return index == ProjectPath ? row.project_path : row.source_path;
    }
    static constexpr unsigned k_all = (1u << FieldCount) - 1;
    static_assert(FieldCount == FieldPlaces::k_count);

    void skip_white_space()
    {
        while (m_index < m_bytes.size()) {
            const char c = m_bytes[m_index];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
                break;
            ++m_index;
        }
    }

    // Whether `text` comes at `at`.
    bool comes_at(std::size_t at, std::string_view text) const
    {
        return at <= m_bytes.size() && m_bytes.size() - at >= text.size() &&
               std::memcmp(m_bytes.data() + at, text.data(), text.size()) == 0;
    }

    // next(',', "") for the common case of the comma right there.
    bool comma()
    {
        if (m_index < m_bytes.size() && m_bytes[m_index] == ',') {
            ++m_index;
            return true;
        }
        return next(',', "");
    }

    // Skips white space, then takes `c` if it comes next; otherwise leaves
    // the white space for the next try. `gap` is the white space the
    // written form has before `c`.
    bool next(char c, std::string_view gap)
    {
        const std::size_t start = m_index;
        skip_white_space();
        if (m_index == m_bytes.size() || m_bytes[m_index] != c) {
            m_index = start;
            return false;
        }
        if (m_as_written && m_bytes.substr(start, m_index - start) != gap)
            m_as_written = false;
        ++m_index;
        return true;
    }

    // A string whose bytes all stand for themselves.
    bool plain_string(std::string_view& out, std::string_view gap)
    {
        return next('"', gap) && string_body(out);
    }
    // The same after its opening quote.
    bool string_body(std::string_view& out)
    {
        const std::size_t end = json::plain_string_run(m_bytes, m_index);
        if (end == m_bytes.size() || m_bytes[end] != '"')
            return false;
        out = m_bytes.substr(m_index, end - m_index);
        m_index = end + 1;
        return true;
    }

    // Takes nothing unless the whole word is there.
    bool null()
    {
        const std::size_t start = m_index;
        if (!next('n', " "))
            return false;
        if (m_bytes.substr(m_index, 3) != "ull") {
            m_index = start;
            return false;
        }
        m_index += 3;
        return true;
    }

    // The written order first, then any other.
    static int field_index(std::string_view key, int expected)
    {
        if (expected < FieldCount && k_keys[expected] == key)
            return expected;
        for (int index = 0; index < FieldCount; ++index)
            if (k_keys[index] == key)
                return index;
        return -1;
    }

    // The value of one field into the row; false for a scope that is none.
    static bool take(InstallRecord& row, int index, std::string_view value)
    {
        switch (index) {
        case Slug: row.slug.assign(value); break;
        case Tool: row.tool.assign(value); break;
        case ScopeField:
            if (value == "user")
                row.scope = Scope::User;
            else if (value == "project")
                row.scope = Scope::Project;
            else
                return false;
            break;
        case ProjectPath: row.project_path.emplace(value); break;
        case Dest: row.dest.assign(value); break;
        case SourceHash: row.source_hash.assign(value); break;
        case BodyHash: row.body_hash.assign(value); break;
        case RenderedHash: row.rendered_hash.assign(value); break;
        case InstalledAt: row.installed_at.assign(value); break;
        case CorpusVersion: row.corpus_version.assign(value); break;
        case SourcePath: row.source_path.emplace(value); break;
        }
        return true;
    }

    // The members after the row's "{", up to and with its "}".
    bool row(InstallRecord& row)
    {
        // Filled while the bytes are the written form, where every field
        // comes once and in order.
        FieldPlaces* places = m_as_written ? &m_places->emplace_back() : nullptr;
        const auto place = [&](int index, std::string_view value) {
            if (places) {
                places->start[index] = static_cast<std::uint32_t>(value.data() - m_bytes.data());
                places->size[index] = static_cast<std::uint32_t>(value.size());
            }
        };
        unsigned seen = 0;
        int expected = 0;
        do {
            // The member as written, taken in one step: its key, then a
            // string, or null where null may stand.
            if (m_as_written && expected < FieldCount && !(seen & (1u << expected)) &&
                comes_at(m_index, k_heads[expected])) {
                const std::size_t value_at = m_index + k_heads[expected].size();
                std::string_view value;
                if (nullable(expected) && comes_at(value_at, "null")) {
                    m_index = value_at + 4;
                    optional_field(row, expected).reset();
                    if (places)
                        places->start[expected] = FieldPlaces::k_null;
                    seen |= 1u << expected++;
                    continue;
                }
                if (value_at < m_bytes.size() && m_bytes[value_at] == '"') {
                    const std::size_t start = m_index;
                    m_index = value_at + 1;
                    if (!string_body(value)) {
                        m_index = start;
                    } else {
                        if (!take(row, expected, value))
                            return false;
                        place(expected, value);
                        seen |= 1u << expected++;
                        continue;
                    }
                }
            }
            std::string_view key;
            if (!next('"', "\n    "))
                return false;
            // The key the written order has next is taken as it stands.
            if (expected < FieldCount && m_bytes.substr(m_index, k_keys[expected].size()) == k_keys[expected] &&
                m_bytes.substr(m_index + k_keys[expected].size(), 1) == "\"") {
                key = k_keys[expected];
                m_index += key.size() + 1;
            } else if (!string_body(key)) {
                return false;
            }
            if (!next(':', ""))
                return false;
            const int index = field_index(key, expected);
            if (index < 0 || (seen & (1u << index)))
                return false;
            if (index != expected)
                m_as_written = false;
            seen |= 1u << index;
            expected = index + 1;
            if (nullable(index) && null()) {
                optional_field(row, index).reset();
                if (places)
                    places->start[index] = FieldPlaces::k_null;
                continue;
            }
            std::string_view value;
            if (!plain_string(value, " ") || !take(row, index, value))
                return false;
            place(index, value);
        } while (comma());
        if (seen != k_all)
            m_as_written = false;
        return next('}', "\n  ") && (seen | k_optional) == k_all;
    }

    std::string_view m_bytes;
    std::size_t m_index = 0;
    bool m_as_written = true;
    std::vector<FieldPlaces>* m_places = nullptr;
};

std::string_view text_at(std::string_view bytes, const FieldPlaces& places, std::size_t field)
{
    return bytes.substr(places.start[field], places.size[field]);
}

void read_optional_at(std::string_view bytes, const FieldPlaces& places, std::size_t field,
                      std::optional<std::string>& value)
{
    if (places.start[field] == FieldPlaces::k_null)
        value.reset();
    else if (value)
        value->assign(text_at(bytes, places, field));
    else
        value.emplace(text_at(bytes, places, field));
}

bool optional_is_at(const std::optional<std::string>& value, std::string_view bytes, const FieldPlaces& places,
                    std::size_t field)
{
    const bool null = places.start[field] == FieldPlaces::k_null;
    return value ? !null && *value == text_at(bytes, places, field) : null;
}

} // namespace

void read_record_at(std::string_view bytes, const FieldPlaces& places, InstallRecord& row)
{
    row.slug.assign(text_at(bytes, places, 0));
    row.tool.assign(text_at(bytes, places, 1));
    row.scope = text_at(bytes, places, 2) == "project" ? Scope::Project : Scope::User;
    read_optional_at(bytes, places, 3, row.project_path);
    row.dest.assign(text_at(bytes, places, 4));
    row.source_hash.assign(text_at(bytes, places, 5));
    row.body_hash.assign(text_at(bytes, places, 6));
    row.rendered_hash.assign(text_at(bytes, places, 7));
    row.installed_at.assign(text_at(bytes, places, 8));
    row.corpus_version.assign(text_at(bytes, places, 9));
    read_optional_at(bytes, places, 10, row.source_path);
}

bool record_is_at(const InstallRecord& row, std::string_view bytes, const FieldPlaces& places)
{
    if (!optional_is_at(row.project_path, bytes, places, 3) || !optional_is_at(row.source_path, bytes, places, 10))
        return false;
    return row.slug == text_at(bytes, places, 0) && row.tool == text_at(bytes, places, 1) &&
           to_text(row.scope) == text_at(bytes, places, 2) && row.dest == text_at(bytes, places, 4) &&
           row.source_hash == text_at(bytes, places, 5) && row.body_hash == text_at(bytes, places, 6) &&
           row.rendered_hash == text_at(bytes, places, 7) && row.installed_at == text_at(bytes, places, 8) &&
           row.corpus_version == text_at(bytes, places, 9);
}

std::expected<std::vector<InstallRecord>, std::string> parse_install_records(std::string_view bytes)
{
    std::vector<ByteSpan> spans;
    return parse_install_records(bytes, spans);
}

std::expected<std::vector<InstallRecord>, std::string> parse_install_records(std::string_view bytes,
                                                                             std::vector<ByteSpan>& spans)
{
    std::vector<FieldPlaces> places;
    return parse_install_records(bytes, spans, places);
}

std::expected<std::vector<InstallRecord>, std::string>
parse_install_records(std::string_view bytes, std::vector<ByteSpan>& spans, std::vector<FieldPlaces>& places)
{
    spans.clear();
    places.clear();
    if (auto rows = PlainLedgerReader(bytes).rows(spans, places))
        return std::move(*rows);
    spans.clear();
    places.clear();
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    // The tree is this function's own: the rows take its texts.
    return json::with_text(json::read_list(*node, [](json::Node& item) {
        return json::take_record(item, install_record_fields, install_record_expected);
    }));
}

std::expected<InstallRecord, std::string> read_install_record(const Json& value)
{
    return json::with_text(read_install_record(json::node_from_json(value)));
}

std::expected<CatalogSource, std::string> parse_catalog_source(std::string_view bytes)
{
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    return json::with_text(read_catalog_source(*node));
}

std::expected<CatalogSource, std::string> read_catalog_source(const Json& value)
{
    return json::with_text(read_catalog_source(json::node_from_json(value)));
}

std::expected<Scope, std::string> read_scope(const Json& value)
{
    return json::with_text(read_scope(json::node_from_json(value)));
}

} // namespace duzoza
