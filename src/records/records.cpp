/*
 * Turns the catalog, agent and install records into JSON and reads a few of them back. One
 * constexpr table per record ties key names to members; to_json builds a Json value from it,
 * write_json sends the same fields to a JsonWriter, and the readers that take a record go by the
 * same kind of table. CatalogSource differs: its "kind" text chooses which table applies, in both
 * directions. Readers work on json::Node and return a ReadResult, and the overloads for Json
 * values and bytes wrap them and turn the error into text. The functions keep no state between
 * calls, so they may be called in any order.
 */
#include "records/records.hpp"

#include <optional>
#include <span>

#include "error/app_error.hpp"
#include "records/install_record_fields.hpp"
#include "util/json_record.hpp"

namespace duzoza {

// The two words are also the ones read_scope accepts, so a change here must be made there too or a
// written scope could not be read back. Any value other than User gives "project".
std::string_view to_text(Scope scope)
{
    return scope == Scope::User ? "user" : "project";
}

std::string_view to_text(InstallState state)
{
    // There is no default case, so a compiler with switch warnings on can point out an enumerator
    // added without a text.
    switch (state) {
    case InstallState::Current: return "current";
    case InstallState::Outdated: return "outdated";
    case InstallState::Modified: return "modified";
    case InstallState::Removed: return "removed";
    case InstallState::Foreign: return "foreign";
    case InstallState::NotInCatalog: return "notInCatalog";
    }
    // Reached only by a value that matches no enumerator, such as one cast from a stray integer.
    // It keeps the function from running off its end, which would be undefined behaviour.
    return "current";
}

std::string_view to_text(UpdateKind kind)
{
    return kind == UpdateKind::Cosmetic ? "cosmetic" : "substantive";
}

// These texts are the "kind" tag that to_json writes for a source and that read_catalog_source
// compares against, letter for letter, so both places have to change together.
std::string_view to_text(CatalogSource::Kind kind)
{
    switch (kind) {
    case CatalogSource::Kind::Bundled: return "bundled";
    case CatalogSource::Kind::Managed: return "managed";
    case CatalogSource::Kind::UserClone: return "userClone";
    }
    return "bundled";
}

// Compares only what the kind gives a meaning to, which is also what to_json writes for it. Two
// bundled sources are equal even when their paths differ, and two managed ones with the same path
// are equal whatever their manage says.
bool CatalogSource::operator==(const CatalogSource& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::Bundled: return true;
    case Kind::Managed: return path == other.path;
    case Kind::UserClone: return path == other.path && manage == other.manage;
    }
    // Only for a kind outside the enumerators: such a source is equal to nothing, itself included.
    return false;
}

// The view from to_text is copied into a std::string, so the Json value holds its own text. The
// two overloads below do the same.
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

// ---- Written forms ---------------------------------------------------------
//
// Each record's fields in the order they are written; to_json and the text
// writers both go by the table. The ledger row's is in
// install_record_fields.hpp, the catalog source's beside its reader.

namespace {

constexpr json::Field<Agent> agent_fields[] = {
    json::written<&Agent::slug>("slug"),
    json::written<&Agent::name>("name"),
    json::written<&Agent::description>("description"),
    json::written<&Agent::category>("category"),
    json::written<&Agent::emoji>("emoji"),
    json::written<&Agent::color>("color"),
    json::written<&Agent::vibe>("vibe"),
    // Last: a list may write it empty (AgentBody::Empty).
    json::written<&Agent::body>("body"),
};
// write_json relies on this when it leaves the body out: it cuts off the last entry and writes
// that key with an empty text. With another field at the end, that field would be blanked and the
// full body written. The size is tested before the subtraction, so the index cannot wrap around.
static_assert(json::writes_every_field(agent_fields) && json::writes_every_field(agent_fields, true) &&
              std::size(agent_fields) > 0 && agent_fields[std::size(agent_fields) - 1].key == "body");

// The key texts stand apart from the member names: source_hash goes out as "sourceHash". Renaming
// a member leaves the JSON alone, while changing a key or moving a line changes what is written.
constexpr json::Field<CorpusEntry> corpus_entry_fields[] = {
    json::written<&CorpusEntry::slug>("slug"),
    json::written<&CorpusEntry::name>("name"),
    json::written<&CorpusEntry::category>("category"),
    json::written<&CorpusEntry::emoji>("emoji"),
    json::written<&CorpusEntry::color>("color"),
    json::written<&CorpusEntry::vibe>("vibe"),
    json::written<&CorpusEntry::description>("description"),
    json::written<&CorpusEntry::source_hash>("sourceHash"),
    json::written<&CorpusEntry::frontmatter_hash>("frontmatterHash"),
    json::written<&CorpusEntry::body_hash>("bodyHash"),
};
static_assert(json::writes_every_field(corpus_entry_fields) && json::writes_every_field(corpus_entry_fields, true));

// Built with json::field rather than json::written because read_corpus_meta reads by this table as
// well. Only "commit" is marked Optional and may be left out of the input.
constexpr json::Field<CorpusMeta> corpus_meta_fields[] = {
    json::field<&CorpusMeta::version>("version"),
    json::field<&CorpusMeta::commit>("commit", json::Optional),
    json::field<&CorpusMeta::fetched_at>("fetchedAt"),
    json::field<&CorpusMeta::count>("count"),
};

constexpr json::Field<Category> category_fields[] = {
    json::written<&Category::slug>("slug"),   json::written<&Category::label>("label"),
    json::written<&Category::icon>("icon"),   json::written<&Category::color>("color"),
    json::written<&Category::count>("count"),
};

constexpr json::Field<CatalogCandidate> candidate_fields[] = {
    json::written<&CatalogCandidate::path>("path"),
    json::written<&CatalogCandidate::kind>("kind"),
    json::written<&CatalogCandidate::has_git>("hasGit"),
    json::written<&CatalogCandidate::agent_count>("agentCount"),
};

constexpr json::Field<CatalogDetection> detection_fields[] = {
    json::written<&CatalogDetection::git_available>("gitAvailable"),
    json::written<&CatalogDetection::scanned>("scanned"),
    json::written<&CatalogDetection::candidates>("candidates"),
};

constexpr json::Field<SkippedFile> skipped_file_fields[] = {
    json::written<&SkippedFile::path>("path"),
    json::written<&SkippedFile::reason>("reason"),
};

// "divisionsError" follows, and only when there is one.
constexpr json::Field<CatalogStatus> status_fields[] = {
    json::written<&CatalogStatus::source>("source"),
    json::written<&CatalogStatus::root>("root"),
    json::written<&CatalogStatus::is_git>("isGit"),
    json::written<&CatalogStatus::branch>("branch"),
    json::written<&CatalogStatus::commit>("commit"),
    json::written<&CatalogStatus::last_commit_subject>("lastCommitSubject"),
    json::written<&CatalogStatus::last_commit_date>("lastCommitDate"),
    json::written<&CatalogStatus::dirty_count>("dirtyCount"),
    json::written<&CatalogStatus::remote_url>("remoteUrl"),
    json::written<&CatalogStatus::repo_slug>("repoSlug"),
    json::written<&CatalogStatus::version>("version"),
    json::written<&CatalogStatus::fetched_at>("fetchedAt"),
    json::written<&CatalogStatus::agent_count>("agentCount"),
    json::written<&CatalogStatus::skipped>("skipped"),
};

constexpr json::Field<CatalogUpdateCheck> update_check_fields[] = {
    json::written<&CatalogUpdateCheck::is_git>("isGit"),
    json::written<&CatalogUpdateCheck::behind>("behind"),
    json::written<&CatalogUpdateCheck::ahead>("ahead"),
    json::written<&CatalogUpdateCheck::changed_files>("changedFiles"),
    json::written<&CatalogUpdateCheck::diffstat>("diffstat"),
    json::written<&CatalogUpdateCheck::up_to_date>("upToDate"),
};

constexpr json::Field<ToolInfo> tool_info_fields[] = {
    json::written<&ToolInfo::tool>("tool"),
    json::written<&ToolInfo::label>("label"),
    json::written<&ToolInfo::detected>("detected"),
    json::written<&ToolInfo::scope>("scope"),
    json::written<&ToolInfo::user_dest>("userDest"),
    json::written<&ToolInfo::installed_count>("installedCount"),
    json::written<&ToolInfo::custom_path>("customPath"),
    json::written<&ToolInfo::refusals>("refusals"),
    json::written<&ToolInfo::namesakes>("namesakes"),
};

constexpr json::Field<ToolVersion> tool_version_fields[] = {
    json::written<&ToolVersion::tool>("tool"),
    json::written<&ToolVersion::version>("version"),
};

constexpr json::Field<ProjectInfo> project_fields[] = {
    json::written<&ProjectInfo::path>("path"),
    json::written<&ProjectInfo::label>("label"),
    json::written<&ProjectInfo::installed_count>("installedCount"),
    json::written<&ProjectInfo::exists>("exists"),
};

constexpr json::Field<InstalledAgent> installed_fields[] = {
    json::written<&InstalledAgent::slug>("slug"),
    json::written<&InstalledAgent::name>("name"),
    json::written<&InstalledAgent::tool>("tool"),
    json::written<&InstalledAgent::scope>("scope"),
    json::written<&InstalledAgent::project_path>("projectPath"),
    json::written<&InstalledAgent::dest>("dest"),
    json::written<&InstalledAgent::state>("state"),
    json::written<&InstalledAgent::update_kind>("updateKind"),
    json::written<&InstalledAgent::tracked>("tracked"),
};

constexpr json::Field<AgentDiff> diff_fields[] = {
    json::written<&AgentDiff::slug>("slug"),
    json::written<&AgentDiff::tool>("tool"),
    json::written<&AgentDiff::project_path>("projectPath"),
    json::written<&AgentDiff::dest>("dest"),
    json::written<&AgentDiff::on_disk>("onDisk"),
    json::written<&AgentDiff::proposed>("proposed"),
    json::written<&AgentDiff::differs>("differs"),
};

// "manage" is a field of the user clone only; a managed source skips it like
// any other key. Both follow "kind".
constexpr json::Field<CatalogSource> managed_source_fields[] = {
    json::field<&CatalogSource::path>("path"),
};
// Neither key is marked Optional, so a user clone is expected to bring both its path and its
// manage setting.
constexpr json::Field<CatalogSource> clone_source_fields[] = {
    json::field<&CatalogSource::path>("path"),
    json::field<&CatalogSource::manage>("manage"),
};

// Checked while compiling, so a table that does not pass stops the build. A new table has to be
// added to this list by hand; the agent and corpus entry tables have their own checks beside them.
static_assert(json::writes_every_field(corpus_meta_fields) && json::writes_every_field(category_fields) &&
              json::writes_every_field(candidate_fields) && json::writes_every_field(detection_fields) &&
              json::writes_every_field(skipped_file_fields) && json::writes_every_field(status_fields) &&
              json::writes_every_field(update_check_fields) && json::writes_every_field(tool_info_fields) &&
              json::writes_every_field(tool_version_fields) && json::writes_every_field(project_fields) &&
              json::writes_every_field(installed_fields) && json::writes_every_field(diff_fields) &&
              json::writes_every_field(managed_source_fields) && json::writes_every_field(clone_source_fields));

} // namespace

Json to_json(const Agent& value)
{
    return json::to_object(agent_fields, value);
}

Json to_json(const CorpusEntry& value)
{
    return json::to_object(corpus_entry_fields, value);
}

// Writes an agent with its body or with an empty text in its place. The keys and their order are
// the same either way, so a consumer of a list finds "body" present but empty.
void write_json(JsonWriter& writer, const Agent& value, AgentBody body)
{
    if (body == AgentBody::Included)
        return json::write_object(writer, agent_fields, value);
    // The span gives first() and back() over the table. Of its 8 entries, first(7) covers "slug"
    // to "vibe" and back() is "body", whose key is still taken from the table so that the two
    // forms cannot drift apart.
    const auto fields = std::span<const json::Field<Agent>>(agent_fields);
    writer.begin_object();
    json::write_fields(writer, fields.first(fields.size() - 1), value);
    writer.key(fields.back().key);
    writer.string("");
    writer.end_object();
}

void write_json(JsonWriter& writer, const CorpusEntry& value)
{
    json::write_object(writer, corpus_entry_fields, value);
}

Json to_json(const CorpusMeta& value)
{
    return json::to_object(corpus_meta_fields, value);
}

// The caller passes `expected`, the description of the wanted type that read_record is given
// alongside the table, as install_record_expected is for ledger rows.
json::ReadResult<CorpusMeta> read_corpus_meta(const json::Node& node, std::string_view expected)
{
    return json::read_record(node, corpus_meta_fields, expected);
}

Json to_json(const Category& value)
{
    return json::to_object(category_fields, value);
}

// The tag is set first, then the fields of that kind alone. A bundled source becomes just {"kind":
// "bundled"}, even if its path or manage happens to be set, and a managed one leaves out manage.
Json to_json(const CatalogSource& value)
{
    Json object = Json::object();
    object["kind"] = std::string(to_text(value.kind));
    switch (value.kind) {
    case CatalogSource::Kind::Bundled: break;
    case CatalogSource::Kind::Managed: json::add_fields<CatalogSource>(object, managed_source_fields, value); break;
    case CatalogSource::Kind::UserClone: json::add_fields<CatalogSource>(object, clone_source_fields, value); break;
    }
    return object;
}

Json to_json(const CatalogCandidate& value)
{
    return json::to_object(candidate_fields, value);
}

Json to_json(const CatalogDetection& value)
{
    return json::to_object(detection_fields, value);
}

Json to_json(const SkippedFile& value)
{
    return json::to_object(skipped_file_fields, value);
}

Json to_json(const CatalogStatus& value)
{
    Json object = json::to_object(status_fields, value);
    // Without an error the key is absent, not null, which is why it cannot be a line of
    // status_fields. It has to be added after to_object has built the rest.
    if (value.divisions_error)
        object["divisionsError"] = *value.divisions_error;
    return object;
}

Json to_json(const CatalogUpdateCheck& value)
{
    return json::to_object(update_check_fields, value);
}

Json to_json(const ToolInfo& value)
{
    return json::to_object(tool_info_fields, value);
}

Json to_json(const ToolVersion& value)
{
    return json::to_object(tool_version_fields, value);
}

Json to_json(const ProjectInfo& value)
{
    return json::to_object(project_fields, value);
}

Json to_json(const InstallRecord& value)
{
    return json::to_object(install_record_fields, value);
}

// Goes by the same table as to_json above, so both give the same keys in the same order. The
// direct ledger reader builds the key texts it looks for from that table too, and only bytes in
// that order count as the written form for it.
void write_json(JsonWriter& writer, const InstallRecord& value)
{
    json::write_object(writer, install_record_fields, value);
}

Json to_json(const InstalledAgent& value)
{
    return json::to_object(installed_fields, value);
}

// Chosen for a temporary or a moved row. take_object is handed the row to take from, so the caller
// must not count on its texts afterwards.
Json to_json(InstalledAgent&& value)
{
    return json::take_object(installed_fields, std::move(value));
}

Json to_json(const AgentDiff& value)
{
    return json::to_object(diff_fields, value);
}

// ---- Readers ---------------------------------------------------------------

json::ReadResult<Scope> read_scope(const json::Node& node)
{
    // Anything but a string is a type error, while a string with another text is an unknown
    // variant. The match is exact: "User" is refused just as "global" is.
    if (!node.is_string())
        return std::unexpected(json::invalid_type(node, "enum Scope"));
    if (node.text == "user")
        return Scope::User;
    if (node.text == "project")
        return Scope::Project;
    return std::unexpected(json::unknown_variant(node, {"user", "project"}));
}

json::ReadResult<InstallRecord> read_install_record(const json::Node& node)
{
    return json::read_record(node, install_record_fields, install_record_expected);
}

json::ReadResult<std::vector<InstallRecord>> read_install_records(const json::Node& node)
{
    // The lambda names the Node overload, since read_install_record also has one for Json and the
    // bare name would be ambiguous as an argument.
    return json::read_list(node, [](const json::Node& item) { return read_install_record(item); });
}

// Reads in two passes over the same node: the first finds the tag, the second reads the fields the
// tag calls for. For {"path": "/a", "kind": "managed"} the first pass stops at no value before
// "kind", and the second then picks up "/a".
json::ReadResult<CatalogSource> read_catalog_source(const json::Node& node)
{
    if (!node.is_object())
        return std::unexpected(json::invalid_type(node, "internally tagged enum CatalogSource"));

    // The tag may stand anywhere among the keys, so find it first.
    const json::Node* kind = nullptr;
    // The loop goes on after a match so that a second "kind" is reported as a duplicate instead of
    // one of the two silently winning. The pointer refers into the node, which outlives this call.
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
    // Returns before any field is read, so other keys beside a bundled tag are ignored: {"kind":
    // "bundled", "path": "/a"} is still the bundled source.
    if (kind->text == "bundled")
        return CatalogSource::bundled();
    if (kind->text == "managed") {
        source.kind = CatalogSource::Kind::Managed;
        // TRY leaves the function with the error when a field cannot be read, so a half-filled
        // source is not returned.
        TRY(json::read_fields<CatalogSource>(node, managed_source_fields, source));
    } else if (kind->text == "userClone") {
        source.kind = CatalogSource::Kind::UserClone;
        TRY(json::read_fields<CatalogSource>(node, clone_source_fields, source));
    } else {
        return std::unexpected(json::unknown_variant(*kind, {"bundled", "managed", "userClone"}));
    }
    return source;
}

// The node made from the value is a temporary that lives until the end of the full expression,
// long enough for both the reader and with_text, which turns a failure into its text. The Json
// overloads below work the same way.
std::expected<InstallRecord, std::string> read_install_record(const Json& value)
{
    return json::with_text(read_install_record(json::node_from_json(value)));
}

// Starts from raw bytes, so a syntax error and a wrong field both come back to the caller as a
// text through the one error type.
std::expected<CatalogSource, std::string> parse_catalog_source(std::string_view bytes)
{
    return json::read_document(bytes, [](const json::Node& node) { return read_catalog_source(node); });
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
