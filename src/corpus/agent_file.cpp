// Reading one agent file of a catalog build (see agent_file.hpp).
#include "corpus/agent_file.hpp"

#include <algorithm>
#include <expected>
#include <map>
#include <utility>
#include <variant>

#include "corpus/folder_walk.hpp"
#include "corpus/parse.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

// Whether a file whose frontmatter does not read as YAML still names an
// agent, the way the tools' own loaders read it.
bool frontmatter_names_an_agent(std::string_view bytes)
{
    auto parts = split_agent_text(bytes);
    if (!parts)
        return false;
    auto rewritten = lenient_frontmatter_text(parts->frontmatter);
    if (!rewritten)
        return false;
    auto values = read_frontmatter(*rewritten);
    return values && values->name && !trim_white_space(*values->name).empty();
}

// A file passed over, with `logged` in its log line and `reason` in the
// catalog's list of skipped files.
FileOutcome skipped_file(std::string_view path, std::string_view logged, std::string reason)
{
    FileOutcome outcome;
    outcome.warning = "corpus: skip " + log_quoted(path) + " (" + log_escaped(logged) + ")";
    outcome.skipped = std::move(reason);
    return outcome;
}

// Why a file's stem cannot be a slug; none when it can.
std::optional<std::string_view> refused_stem(std::string_view slug)
{
    if (!is_safe_component(slug))
        return "unusable slug";
    // A name holding an escape sequence or a line break would become a file
    // of that name in a tool's folder, and a line of its own in a log.
    if (!is_valid_slug(slug))
        return "the file name holds a control character";
    return std::nullopt;
}

// The UTF-8 text of file `i`, read into `store`; what the file comes to
// when it cannot be read.
std::expected<std::string_view, FileOutcome> read_into_store(const FileList& files, std::size_t i,
                                                             const std::filesystem::path& inside, TextStore& store)
{
    // A link is read only when it leads to a file inside the catalog, and
    // then by its resolved path; any other file is opened without following
    // a link that might have taken its place since the listing.
    std::string resolved;
    const char* path = files.c_path(i);
    if (files.file(i).is_link) {
        auto target = file_inside(path, inside);
        if (!target)
            return std::unexpected(skipped_file(files.path(i), target.error(), target.error()));
        resolved = target->native();
        path = resolved.c_str();
    }
    // Read straight into the body store: what the file keeps is its body,
    // moved down over its frontmatter, and a file that makes no agent leaves
    // the space to the next one.
    auto read = read_capped_text_to(
        path, agent_file_cap, [&](std::size_t size, std::size_t filled) { return store.space(size, filled); },
        FinalLink::Refuse);
    // The reader's message names the path as it stands.
    if (!read)
        return std::unexpected(skipped_file(files.path(i), read.error().display(), read.error().message()));
    if (!is_valid_utf8(*read))
        return std::unexpected(skipped_file(files.path(i), "non-utf8", "not UTF-8"));
    return *read;
}

constexpr std::string_view k_no_name = "no name in its frontmatter";

// What file `i`, read as `bytes`, comes to. Every file with a frontmatter
// that gives no agent is named with the reason (READMEs apart, which are a
// folder's notes); one without a frontmatter is named in an agents folder,
// and elsewhere only once its folder turns out to hold an agent.
FileOutcome outcome_of_text(const FileList& files, std::size_t i, const std::string& category, std::string_view bytes,
                            TextStore& store, AgentTest test)
{
    FileOutcome outcome;
    const std::string_view slug = files.slug(i);
    const bool readme = files.name(i) == k_readme;
    // Most documents of a clone name no agent: without the word "name" in
    // its frontmatter (or without one) a file can be none, by any reading.
    if (test == AgentTest::NamedAndDescribed) {
        auto parts = split_agent_text(bytes);
        if (!parts) {
            outcome.without_frontmatter = !readme;
            return outcome;
        }
        if (parts->frontmatter.find("name") == std::string_view::npos) {
            if (!readme)
                outcome.skipped = k_no_name;
            return outcome;
        }
    }
    std::string_view body;
    auto parsed = parse_agent_without_body(slug, category, bytes, body);
    if (auto* error = std::get_if<FrontmatterError>(&parsed)) {
        // The message begins with the slug, which the list's path names.
        std::string reason = error->message.substr(std::min(error->message.size(), slug.size() + 2));
        // A document's frontmatter that does not read is named, without the
        // warning of one that names an agent.
        if (test == AgentTest::NamedAndDescribed && !frontmatter_names_an_agent(bytes)) {
            if (!readme)
                outcome.skipped = std::move(reason);
            return outcome;
        }
        outcome.warning = "corpus: " + log_escaped(error->message);
        outcome.skipped = std::move(reason);
        return outcome;
    }
    if (auto* agent = std::get_if<ParsedAgent>(&parsed)) {
        if (test == AgentTest::NamedAndDescribed && trim_white_space(agent->agent.description).empty()) {
            if (!readme)
                outcome.skipped = "no description in its frontmatter";
            return outcome;
        }
        std::map<std::string, CorpusEntry, std::less<>> row;
        row.try_emplace(std::string(slug), std::move(agent->entry));
        outcome.row = row.extract(row.begin());
        outcome.agent.emplace(std::move(agent->agent));
        outcome.body = store.keep_written(body);
        outcome.lenient = agent->lenient;
        outcome.declared_category = std::move(agent->declared_category);
        return outcome;
    }
    if (!readme)
        outcome.skipped = split_agent_text(bytes) ? k_no_name : "no frontmatter";
    return outcome;
}

} // namespace

FileOutcome read_agent_file(const FileList& files, std::size_t i, const std::string& category,
                            const std::filesystem::path& inside, TextStore& store)
{
    const std::string_view slug = files.slug(i);
    if (!is_valid_utf8(slug)) {
        FileOutcome outcome;
        outcome.skipped = "the file name is not UTF-8";
        return outcome;
    }
    if (auto refused = refused_stem(slug))
        return skipped_file(files.path(i), *refused, std::string(*refused));
    auto bytes = read_into_store(files, i, inside, store);
    if (!bytes)
        return std::move(bytes).error();
    return outcome_of_text(files, i, category, *bytes, store, files.file(i).test);
}

} // namespace duzoza::corpus
