#include "corpus/corpus.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <thread>

#include "corpus/catalog.hpp"
#include "corpus/files.hpp"
#include "corpus/parse.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

// The name of an agent file: "x.md" (a name of only ".md" has no extension,
// like a path's extension() says).
bool has_md_extension(std::string_view name)
{
    return name.size() > 3 && name.ends_with(".md");
}

// Walks a folder tree in the order of a component-wise sort of the paths:
// entries of each folder sorted by name, and a folder's content at the place
// of its name. Links to folders are not entered, so a cycle of links cannot
// make the walk run without end. `visit(folder, entry)` gets the folder's
// path text and the entry, and returns false to stop.
template <class Visit> void walk_sorted(const std::filesystem::path& top, Visit&& visit)
{
    struct Level {
        std::string folder;
        std::vector<FolderName> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({top.native(), list_sorted_names(top.c_str()), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const FolderName& entry = level.entries[level.next++];
        if (entry.is_folder) {
            std::string inner = join_path_text(level.folder, entry.name);
            std::vector<FolderName> entries = list_sorted_names(inner.c_str());
            stack.push_back({std::move(inner), std::move(entries), 0});
            continue;
        }
        if (!visit(std::string_view(level.folder), entry))
            return;
    }
}

std::vector<std::filesystem::path> find_all_named(const std::filesystem::path& folder, std::string_view file_name)
{
    std::vector<std::filesystem::path> found;
    walk_sorted(folder, [&](std::string_view in, const FolderName& entry) {
        if (entry.name == file_name)
            found.emplace_back(join_path_text(in, entry.name));
        return true;
    });
    return found;
}

// Where the first ill-formed sequence starts, for the error message.
std::size_t first_invalid_utf8_offset(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > bytes.size() || !is_valid_utf8(bytes.substr(i, length)))
            return i;
        i += length;
    }
    return bytes.size();
}

bool is_agent_text(std::string_view slug, std::string_view category, std::string_view text)
{
    return std::holds_alternative<ParsedAgent>(parse_agent(slug, category, text));
}

} // namespace

void TextStore::open_block(std::size_t at_least, std::size_t carried)
{
    // 64 KiB, then 512 KiB, then whole huge pages doubling up to 16 MiB: a
    // catalog of a few dozen agents never maps a huge page, and one of
    // thousands takes a handful of blocks.
    constexpr std::size_t largest = 8 * huge_page_size;
    std::size_t size = 64 * 1024;
    if (!m_blocks.empty()) {
        const std::size_t last = m_blocks.back().size();
        size = last < 512 * 1024 ? last * 8 : std::min(std::max(last * 2, huge_page_size), largest);
    }
    BigBlock block(std::max(size, at_least));
    if (carried > 0)
        std::memcpy(block.data(), m_free, carried);
    m_free = block.data();
    m_left = block.size();
    m_blocks.push_back(std::move(block));
}

std::string_view TextStore::keep(std::string_view text)
{
    if (text.empty())
        return {};
    char* kept = space(text.size());
    std::memcpy(kept, text.data(), text.size());
    m_free += text.size();
    m_left -= text.size();
    return {kept, text.size()};
}

char* TextStore::space(std::size_t size, std::size_t filled)
{
    if (size > m_left)
        open_block(size, filled);
    return m_free;
}

void TextStore::adopt(TextStore&& other)
{
    // Blocks are moved, never their bytes: what `other` kept stays where it
    // is. The space left in its last block is given up.
    for (BigBlock& block : other.m_blocks)
        m_blocks.push_back(std::move(block));
    other.m_blocks.clear();
    other.m_free = nullptr;
    other.m_left = 0;
}

std::string_view TextStore::keep_written(std::string_view text)
{
    if (text.empty())
        return {};
    char* kept = m_free;
    std::memmove(kept, text.data(), text.size());
    m_free += text.size();
    m_left -= text.size();
    return {kept, text.size()};
}

namespace {

// The positions 0 .. count - 1 sorted by their keys, and equal keys by
// position.
template <class KeyOf> std::vector<std::size_t> sorted_by(std::size_t count, KeyOf&& key_of)
{
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int order_of_keys = key_of(a).compare(key_of(b));
        return order_of_keys < 0 || (order_of_keys == 0 && a < b);
    });
    return order;
}

// The first position in `sorted` (see sorted_by) whose key is `key`.
template <class KeyOf>
std::optional<std::size_t> find_first(const std::vector<std::size_t>& sorted, std::string_view key, KeyOf&& key_of)
{
    auto found = std::lower_bound(sorted.begin(), sorted.end(), key,
                                  [&](std::size_t i, std::string_view wanted) { return key_of(i) < wanted; });
    if (found == sorted.end() || key_of(*found) != key)
        return std::nullopt;
    return *found;
}

} // namespace

const Agent* Corpus::agent(std::string_view slug) const
{
    auto found = find_first(m_by_slug, slug, [&](std::size_t i) { return std::string_view(agents[i].slug); });
    return found ? &agents[*found] : nullptr;
}

std::optional<Agent> Corpus::agent_with_body(std::string_view slug) const
{
    const Agent* found = agent(slug);
    if (!found)
        return std::nullopt;
    Agent copy = *found;
    copy.body = std::string(body(static_cast<std::size_t>(found - agents.data())));
    return copy;
}

std::string_view Corpus::body(std::size_t index) const
{
    return index < m_bodies.size() ? m_bodies[index] : std::string_view(agents[index].body);
}

void Corpus::keep_bodies(std::shared_ptr<const TextStore> store, std::vector<std::string_view> bodies)
{
    m_body_store = std::move(store);
    m_bodies = std::move(bodies);
}

std::optional<CorpusEntry> Corpus::entry(std::string_view slug) const
{
    auto found = index.find(slug);
    if (found == index.end())
        return std::nullopt;
    return found->second;
}

std::optional<Agent> Corpus::get_by_conversion_slug(std::string_view text) const
{
    auto found =
        find_first(m_by_conversion_slug, text, [&](std::size_t i) { return std::string_view(m_conversion_slugs[i]); });
    if (!found)
        return std::nullopt;
    Agent copy = agents[*found];
    copy.body = std::string(body(*found));
    return copy;
}

TextPieces Corpus::index_pieces() const
{
    // Written as text straight from the rows: an ordered JSON object looks
    // keys up linearly on insertion, which would make the document quadratic
    // in the number of agents, and the text is all that is needed.
    struct Round {
        const std::map<std::string, CorpusEntry, std::less<>>* index;
        std::map<std::string, CorpusEntry, std::less<>>::const_iterator next;
        std::shared_ptr<JsonWriter> writer; // bound to the round's piece
        bool operator()(std::string& piece)
        {
            // A piece of about this size is written at a time.
            constexpr std::size_t piece_size = 256 * 1024;
            if (!writer) {
                writer = std::make_shared<JsonWriter>(piece, JsonWriter::Layout::Pretty);
                writer->begin_object();
            }
            piece.reserve(piece_size + 4096);
            for (; next != index->end() && piece.size() < piece_size; ++next) {
                writer->key(next->first);
                write_json(*writer, next->second);
            }
            if (next != index->end())
                return true;
            writer->end_object();
            return false;
        }
    };
    return Round{&index, index.begin(), nullptr};
}

Result<std::string> Corpus::index_json() const
{
    try {
        std::string text;
        std::string piece;
        const TextPieces next = index_pieces();
        for (bool more = true; more;) {
            piece.clear();
            more = next(piece);
            text += piece;
        }
        return text;
    } catch (const std::exception& error) {
        return fail(AppError::internal(std::string("serialize corpus-index.json: ") + error.what()));
    }
}

std::vector<Category> Corpus::categories() const
{
    std::map<std::string_view, std::uint32_t> counts;
    for (const auto& [slug, row] : index)
        ++counts[row.category];
    std::vector<Category> result;
    result.reserve(category_slugs.size());
    for (const auto& slug : category_slugs) {
        CategoryMetaRow meta = category_meta_from(division_meta, slug);
        auto count = counts.find(slug);
        result.push_back({slug, std::move(meta.label), std::move(meta.icon), std::move(meta.color),
                          count == counts.end() ? 0u : count->second});
    }
    return result;
}

namespace {

std::string write_list(const std::vector<Agent>& agents, const std::string_view* category)
{
    std::string text;
    // About what an agent without its body takes.
    text.reserve(agents.size() * 256 + 2);
    advise_huge_pages(text.data(), text.capacity());
    JsonWriter writer(text, JsonWriter::Layout::Compact);
    writer.begin_array();
    for (const auto& agent : agents)
        if (!category || agent.category == *category)
            write_json(writer, agent, AgentBody::Empty);
    writer.end_array();
    return text;
}

} // namespace

std::string Corpus::list_json(std::string_view category) const
{
    return write_list(agents, &category);
}

void Corpus::build_lookups()
{
    m_list_json = std::make_shared<const std::string>(write_list(agents, nullptr));
    m_by_slug = sorted_by(agents.size(), [&](std::size_t i) { return std::string_view(agents[i].slug); });
    m_conversion_slugs.clear();
    m_conversion_slugs.reserve(agents.size());
    for (const Agent& agent : agents)
        m_conversion_slugs.push_back(slugify(agent.name));
    m_by_conversion_slug =
        sorted_by(agents.size(), [&](std::size_t i) { return std::string_view(m_conversion_slugs[i]); });
}

std::vector<std::filesystem::path> collect_md_files(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    walk_sorted(folder, [&](std::string_view in, const FolderName& entry) {
        if (has_md_extension(entry.name))
            files.emplace_back(join_path_text(in, entry.name));
        return true;
    });
    return files;
}

std::optional<std::filesystem::path> find_md_under(const std::filesystem::path& folder, std::string_view file_name)
{
    std::optional<std::filesystem::path> found;
    walk_sorted(folder, [&](std::string_view in, const FolderName& entry) {
        if (entry.name != file_name)
            return true;
        found.emplace(join_path_text(in, entry.name));
        return false;
    });
    return found;
}

namespace {

// The agent files of a build, in build order, with their paths kept in one
// text (each ended by a NUL, so it can be opened as it is) rather than a
// path object of parsed components per file.
class FileList {
public:
    struct File {
        std::size_t start; // of the path in m_texts
        std::size_t length;
        std::size_t name_start; // of the file name inside the path
        std::size_t category; // into the build's category list
        bool is_link;
    };

    void add(std::string_view folder, const FolderName& entry, std::size_t category)
    {
        const std::size_t start = m_texts.size();
        m_texts.append(folder);
        if (!folder.empty() && folder.back() != '/')
            m_texts += '/';
        const std::size_t name_start = m_texts.size() - start;
        m_texts.append(entry.name);
        m_files.push_back({start, m_texts.size() - start, name_start, category, entry.is_link});
        m_texts += '\0';
    }
    std::size_t size() const
    {
        return m_files.size();
    }
    const File& file(std::size_t i) const
    {
        return m_files[i];
    }
    const char* c_path(std::size_t i) const
    {
        return m_texts.data() + m_files[i].start;
    }
    std::string_view path(std::size_t i) const
    {
        return {m_texts.data() + m_files[i].start, m_files[i].length};
    }
    std::string_view name(std::size_t i) const
    {
        return path(i).substr(m_files[i].name_start);
    }
    // The file name without ".md".
    std::string_view slug(std::size_t i) const
    {
        const File& file = m_files[i];
        return path(i).substr(file.name_start, file.length - file.name_start - 3);
    }

private:
    std::string m_texts;
    std::vector<File> m_files;
};

// What one agent file comes to on its own: everything but what depends on
// the files before it (whether its slug is taken already).
struct FileOutcome {
    using Row = std::map<std::string, CorpusEntry, std::less<>>::node_type;

    std::string warning; // logged as it is when not empty
    // Why the file gave no agent, for the catalog's list of skipped files;
    // empty for an agent and for a file passed over without a word.
    std::string skipped;
    std::optional<Agent> agent;
    // The agent's index row, allocated by the thread that read the file and
    // linked into the index by the one that fills it.
    Row row;
    std::string_view body; // kept in the store the file was read into
    bool lenient = false;
};

// A catalog's folder notes are no agents, and every folder may have one.
constexpr std::string_view k_readme = "README.md";
// A skill's definition, which a plugin keeps beside its agents.
constexpr std::string_view k_skill = "SKILL.md";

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

// Which files of a listing are agents: those the frontmatter parses as one
// (category folders, and the "agents" folders of a clone), or only those
// whose frontmatter has a name and a description, the rest being any
// clone's documents and passed over without a word.
enum class AgentTest {
    Parses,
    NamedAndDescribed,
};

FileOutcome read_agent_file(const FileList& files, std::size_t i, const std::string& category,
                            const std::filesystem::path& inside, TextStore& store, AgentTest test)
{
    FileOutcome outcome;
    const std::string_view slug = files.slug(i);
    const auto skip = [&](std::string reason, bool logged = true) {
        if (logged)
            outcome.warning = "corpus: skip " + log_quoted(files.path(i)) + " (" + log_escaped(reason) + ")";
        outcome.skipped = std::move(reason);
        return std::move(outcome);
    };
    if (!is_valid_utf8(slug))
        return skip("the file name is not UTF-8", false);
    if (!is_safe_component(slug))
        return skip("unusable slug");
    // A name holding an escape sequence or a line break would become a file
    // of that name in a tool's folder, and a line of its own in a log.
    if (!is_valid_slug(slug))
        return skip("the file name holds a control character");

    // A link is read only when it leads to a file inside the catalog, and
    // then by its resolved path; any other file is opened without following
    // a link that might have taken its place since the listing.
    std::string resolved;
    const char* path = files.c_path(i);
    if (files.file(i).is_link) {
        auto target = file_inside(path, inside);
        if (!target)
            return skip(target.error());
        resolved = target->native();
        path = resolved.c_str();
    }
    // Read straight into the body store: what the file keeps is its body,
    // moved down over its frontmatter, and a file that makes no agent leaves
    // the space to the next one.
    auto read = read_capped_text_to(
        path, agent_file_cap, [&](std::size_t size, std::size_t filled) { return store.space(size, filled); },
        FinalLink::Refuse);
    if (!read) {
        // The reader's message names the path as it stands.
        outcome.warning =
            "corpus: skip " + log_quoted(files.path(i)) + " (" + log_escaped(read.error().display()) + ")";
        outcome.skipped = read.error().message();
        return outcome;
    }
    const std::string_view bytes = *read;
    if (!is_valid_utf8(bytes)) {
        outcome.warning = "corpus: skip " + log_quoted(files.path(i)) + " (non-utf8)";
        outcome.skipped = "not UTF-8";
        return outcome;
    }
    // Most documents of a clone name no agent: without the word "name" in
    // its frontmatter (or without one) a file can be none, by any reading.
    if (test == AgentTest::NamedAndDescribed) {
        auto parts = split_agent_text(bytes);
        if (!parts || parts->frontmatter.find("name") == std::string_view::npos)
            return outcome;
    }
    std::string_view body;
    auto parsed = parse_agent_without_body(slug, category, bytes, body);
    if (auto* error = std::get_if<FrontmatterError>(&parsed)) {
        if (test == AgentTest::NamedAndDescribed && !frontmatter_names_an_agent(bytes))
            return outcome;
        outcome.warning = "corpus: " + log_escaped(error->message);
        // The message begins with the slug, which the list's path names.
        outcome.skipped = error->message.substr(std::min(error->message.size(), slug.size() + 2));
        return outcome;
    }
    if (auto* agent = std::get_if<ParsedAgent>(&parsed)) {
        if (test == AgentTest::NamedAndDescribed && trim_white_space(agent->agent.description).empty())
            return outcome;
        std::map<std::string, CorpusEntry, std::less<>> row;
        row.try_emplace(std::string(slug), std::move(agent->entry));
        outcome.row = row.extract(row.begin());
        outcome.agent.emplace(std::move(agent->agent));
        outcome.body = store.keep_written(body);
        outcome.lenient = agent->lenient;
        return outcome;
    }
    if (test == AgentTest::Parses && files.name(i) != k_readme)
        outcome.skipped = split_agent_text(bytes) ? "no name in its frontmatter" : "no frontmatter";
    return outcome;
}

// Paths in the order of their components (a "/" before any other byte), the
// order the build walks files in.
bool component_order(std::string_view a, std::string_view b)
{
    const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return key(x) < key(y); });
}

// Folders a catalog holds besides its categories: the conversion script's,
// the runbooks', and hidden ones such as ".git".
bool is_catalog_folder(std::string_view name)
{
    return name.starts_with('.') || name == "scripts" || name == "strategy";
}

// Folders of a user's clone that hold no agent, at any depth: hidden ones
// (".git", ".github", a tool's own ".claude"), installed packages, and the
// commands, skills and hooks that plugins keep beside their agents, which
// carry a name and a description too.
bool is_never_agent_folder(std::string_view name)
{
    return name.starts_with('.') || name == "node_modules" || name == "commands" || name == "skills" || name == "hooks";
}

// Whether a folder holds an agent file anywhere below it.
bool holds_md_file(const std::filesystem::path& folder)
{
    bool found = false;
    walk_sorted(folder, [&](std::string_view, const FolderName& entry) {
        found = !entry.is_link && has_md_extension(entry.name) && entry.name != k_readme;
        return !found;
    });
    return found;
}

// A slug of its own for a later file of a stem that an earlier agent has:
// "<category>-<stem>"; when that is taken, the folders between the category
// and the file joined in ("<category>-<folder>-<stem>"); when that is taken
// too, the first "<category>-<stem>-<n>" free from n = 2 up. `rest` is the
// file's path below its category's folder.
std::string free_slug(const std::map<std::string, CorpusEntry, std::less<>>& taken, std::string_view category,
                      std::string_view rest, std::string_view stem)
{
    const std::string plain = std::string(category) + "-" + std::string(stem);
    if (!taken.contains(plain))
        return plain;
    std::string inner = std::string(category);
    bool usable = false;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        const std::string_view folder = rest.substr(0, slash);
        if (!is_valid_slug(folder))
            break;
        inner += "-" + std::string(folder);
        usable = true;
        rest.remove_prefix(slash + 1);
    }
    if (usable && rest.find('/') == std::string_view::npos) {
        inner += "-" + std::string(stem);
        if (!taken.contains(inner))
            return inner;
    }
    for (std::size_t n = 2;; ++n) {
        std::string numbered = plain + "-" + std::to_string(n);
        if (!taken.contains(numbered))
            return numbered;
    }
}

} // namespace

std::string_view Corpus::source_file(std::size_t index) const
{
    return index < source_files.size() ? std::string_view(source_files[index]) : std::string_view();
}

namespace {

// A category folder the build passes over, reported at its place among the
// files.
struct SkippedFolder {
    std::size_t before_file;
    std::string category;
    std::string reason;
};

// The files a build reads, in build order, and what it needs to read them.
// They are listed before any is read, so the build's lists are reserved
// once.
struct ListedFiles {
    FileList files;
    // What each file's category index names: the category slugs a build of
    // category folders was given, or the folders of a clone's divisions
    // below its root ("" for the root itself) until they are named.
    std::vector<std::string> categories;
    std::vector<SkippedFolder> skipped_folders;
    AgentTest test = AgentTest::Parses;
    // Folders the listing itself passed over (limits, names no division can
    // take).
    std::vector<SkippedFile> notes;
};

// What the walk over a user's clone has used up of its limits.
struct CloneBudget {
    std::size_t entries = 0;
    std::size_t md_files = 0;
    bool exhausted = false;
};

// A folder of a user's clone the walk entered.
struct CloneFolder {
    std::string path; // as text, the catalog root's path first
    std::size_t depth; // folders below the catalog root
    bool below_agents; // it, or a folder above it, is named "agents"
    std::size_t division; // the nearest folder (this one or above) not named "agents"; 0 is the top
};

// The walk over (a folder of) a user's clone, in the order of walk_sorted:
// never into a folder that holds no agent (is_never_agent_folder), past
// every SKILL.md, no deeper than clone_max_depth and no further than the
// limits of entries and Markdown files, each limit noted where it cut the
// walk. Links to folders are not entered, except with `inside` (the
// resolved catalog root) one that resolves inside it, neither to the folder
// it lies in nor above, and not to a folder a link led to before; one that
// leads out of the catalog is noted. With `names` set, a folder whose name
// cannot be part of a division's slug is passed over and noted too.
// `visit(folder, entry)` gets each Markdown file with the index of its
// folder in `folders` (0 is the top) and returns false to stop.
class CloneWalk {
public:
    CloneWalk(std::size_t root_length, CloneBudget& budget, std::vector<SkippedFile>& notes, bool names,
              const std::filesystem::path* inside = nullptr)
        : m_root_length(root_length), m_budget(budget), m_notes(notes), m_names(names), m_inside(inside)
    {
    }

    std::vector<CloneFolder> folders;

    template <class Visit> void run(std::string top, std::size_t top_depth, Visit&& visit)
    {
        struct Level {
            std::size_t folder;
            std::vector<FolderName> entries;
            std::size_t next = 0;
        };
        folders.clear();
        std::vector<Level> stack;
        std::vector<FolderName> first = list_sorted_names(top.c_str());
        if (!take_entries(top, first.size()))
            return;
        folders.push_back({std::move(top), top_depth, false, 0});
        stack.push_back({0, std::move(first), 0});
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.entries.size()) {
                stack.pop_back();
                continue;
            }
            const std::size_t at = level.folder;
            const FolderName& entry = level.entries[level.next++];
            if (entry.is_folder || (entry.is_link && m_inside && leads_to_folder(folders[at].path, entry.name))) {
                if (is_never_agent_folder(entry.name))
                    continue;
                std::string inner = join_path_text(folders[at].path, entry.name);
                if (entry.is_link && !may_enter_link(folders[at].path, inner))
                    continue;
                if (m_names && !is_valid_utf8(entry.name)) {
                    note(inner, "the folder name is not UTF-8");
                    continue;
                }
                if (m_names && !is_valid_slug(entry.name)) {
                    note(inner, "the folder name holds a control character");
                    continue;
                }
                if (folders[at].depth + 1 > clone_max_depth) {
                    note(inner,
                         "more than " + std::to_string(clone_max_depth) + " folders below the catalog; not read");
                    continue;
                }
                std::vector<FolderName> entries = list_sorted_names(inner.c_str());
                if (!take_entries(inner, entries.size()))
                    return;
                const bool agents = entry.name == "agents";
                const std::size_t depth = folders[at].depth + 1;
                const bool below_agents = folders[at].below_agents || agents;
                const std::size_t division = agents ? folders[at].division : folders.size();
                folders.push_back({std::move(inner), depth, below_agents, division});
                stack.push_back({folders.size() - 1, std::move(entries), 0});
                continue;
            }
            if (!has_md_extension(entry.name) || entry.name == k_skill)
                continue;
            if (++m_budget.md_files > clone_max_md_files) {
                exhaust(folders[at].path,
                        "more than " + std::to_string(clone_max_md_files) + " Markdown files; the rest not read");
                return;
            }
            if (!visit(at, entry))
                return;
        }
    }

private:
    std::string relative(std::string_view path) const
    {
        return path.size() > m_root_length ? decode_utf8_lossy(path.substr(m_root_length)) : std::string(".");
    }
    static bool leads_to_folder(const std::string& folder, const std::string& name)
    {
        std::error_code error;
        return std::filesystem::is_directory(join_path_text(folder, name), error);
    }
    // Whether the link `link` in `folder` may be entered (see the class).
    bool may_enter_link(const std::string& folder, const std::string& link)
    {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::canonical(link, error);
        if (error)
            return false;
        if (!path_is_within(target, *m_inside)) {
            std::string reason = "a link that leads outside the catalog, to " + log_quoted(path_text(target));
            log_for("corpus").warn("corpus: skip category folder {} ({})", log_quoted(link), log_escaped(reason));
            m_notes.push_back({relative(link) + "/", std::move(reason)});
            return false;
        }
        const std::filesystem::path here = std::filesystem::canonical(folder, error);
        if (error || path_is_within(here, target))
            return false;
        return m_linked.insert(target.native()).second;
    }
    void note(std::string_view folder, std::string reason)
    {
        log_for("corpus").warn("corpus: skip {} ({})", log_quoted(folder), log_escaped(reason));
        m_notes.push_back({relative(folder) + "/", std::move(reason)});
    }
    void exhaust(std::string_view folder, std::string reason)
    {
        m_budget.exhausted = true;
        note(folder, std::move(reason));
    }
    // Counts a folder's entries against the limit; false once it is passed.
    bool take_entries(std::string_view folder, std::size_t count)
    {
        if (m_budget.exhausted)
            return false;
        m_budget.entries += count;
        if (m_budget.entries <= clone_max_entries)
            return true;
        exhaust(folder, "more than " + std::to_string(clone_max_entries) + " entries; the rest not read");
        return false;
    }

    std::size_t m_root_length;
    CloneBudget& m_budget;
    std::vector<SkippedFile>& m_notes;
    bool m_names;
    const std::filesystem::path* m_inside;
    std::set<std::string> m_linked; // resolved folders links led into
};

// The catalog root as it resolves, for telling what lies inside it; the
// root as given when it does not resolve.
std::filesystem::path resolved_catalog_root(const std::filesystem::path& root)
{
    std::error_code error;
    std::filesystem::path inside = std::filesystem::canonical(root, error);
    return error ? root : inside;
}

// The length of a root's path text with the separator after it: where the
// path of what lies below the root begins.
std::size_t root_prefix_length(const std::filesystem::path& root)
{
    return join_path_text(root.native(), "").size();
}

// Every agent file of the categories, in build order; in a user's clone as
// CloneWalk lists them.
ListedFiles list_agent_files(const std::filesystem::path& root, const std::vector<std::string>& category_slugs,
                             const CategoryRules& rules)
{
    ListedFiles listed;
    listed.categories = category_slugs;
    CloneBudget budget;
    CloneWalk clone_walk(root_prefix_length(root), budget, listed.notes, false);
    for (std::size_t c = 0; c < category_slugs.size(); ++c) {
        const std::string& category = category_slugs[c];
        if (!is_safe_component(category))
            continue;
        if (rules.user_clone && is_never_agent_folder(category))
            continue;
        auto usable = category_folder(root, category);
        if (!usable) {
            listed.skipped_folders.push_back({listed.files.size(), category, usable.error()});
            continue;
        }
        const std::filesystem::path& folder = *usable;
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            continue;
        if (rules.user_clone) {
            clone_walk.run(folder.native(), 1, [&](std::size_t at, const FolderName& entry) {
                listed.files.add(clone_walk.folders[at].path, entry, c);
                return true;
            });
            continue;
        }
        walk_sorted(folder, [&](std::string_view in, const FolderName& entry) {
            if (has_md_extension(entry.name))
                listed.files.add(in, entry, c);
            return true;
        });
    }
    return listed;
}

// The Markdown files of a user's clone read by its folders (see
// build_from_folders): those below its "agents" folders when one of them
// holds any, else all of them, each with its division's folder.
ListedFiles list_clone_files(const std::filesystem::path& root)
{
    ListedFiles listed;
    const std::size_t root_length = root_prefix_length(root);
    CloneBudget budget;
    const std::filesystem::path inside = resolved_catalog_root(root);
    CloneWalk walk(root_length, budget, listed.notes, true, &inside);
    std::vector<std::pair<std::size_t, FolderName>> found;
    bool below_agents = false;
    walk.run(root.native(), 0, [&](std::size_t at, const FolderName& entry) {
        below_agents = below_agents || (walk.folders[at].below_agents && entry.name != k_readme);
        found.emplace_back(at, entry);
        return true;
    });
    listed.test = below_agents ? AgentTest::Parses : AgentTest::NamedAndDescribed;
    std::map<std::size_t, std::size_t> category_of_division;
    for (const auto& [at, entry] : found) {
        const CloneFolder& folder = walk.folders[at];
        if (below_agents && !folder.below_agents)
            continue;
        auto [division, added] = category_of_division.try_emplace(folder.division, listed.categories.size());
        if (added) {
            const std::string& path = walk.folders[folder.division].path;
            listed.categories.push_back(folder.division == 0 ? std::string() : path.substr(root_length));
        }
        listed.files.add(folder.path, entry, division->second);
    }
    return listed;
}

// The second thread of a large build: it reads the files from `split` on
// into outcomes and a store of its own. The thread is the last member, so it
// is joined before what it fills goes.
struct HelperRead {
    TextStore store;
    std::vector<FileOutcome> outcomes;
    std::exception_ptr failure;
    std::jthread thread;

    void start(const ListedFiles& listed, std::size_t split, const std::filesystem::path& inside)
    {
        thread = std::jthread([this, &listed, split, &inside] {
            try {
                const FileList& files = listed.files;
                const std::size_t count = files.size();
                outcomes.reserve(count - split);
                advise_huge_pages(outcomes.data(), outcomes.capacity() * sizeof(FileOutcome));
                for (std::size_t i = split; i < count; ++i)
                    outcomes.push_back(read_agent_file(files, i, listed.categories[files.file(i).category], inside,
                                                       store, listed.test));
            } catch (...) {
                failure = std::current_exception();
            }
        });
    }

    // Waits for the helper's share; what it threw is thrown here.
    void finish()
    {
        thread.join();
        if (failure)
            std::rethrow_exception(failure);
    }
};

// What the build collects in file order besides the corpus itself.
struct BuildOrder {
    std::vector<std::string_view> bodies;
    // Parallel to the corpus's agents: each one's category, as an index into
    // the listing's categories.
    std::vector<std::size_t> categories;
    // Agents whose stem an earlier agent has, with their index rows: they
    // get a slug of their own once every stem is known, so that none of them
    // takes a slug that a later file's stem gives.
    std::vector<std::pair<std::size_t, FileOutcome::Row>> repeated;
};

// Room in every list the build fills in file order, for `count` files.
void reserve_for_files(Corpus& corpus, BuildOrder& order, std::size_t count)
{
    corpus.agents.reserve(count);
    advise_huge_pages(corpus.agents.data(), corpus.agents.capacity() * sizeof(Agent));
    order.bodies.reserve(count);
    order.categories.reserve(count);
    corpus.source_files.reserve(count);
    corpus.read_leniently.reserve(count);
}

// The metadata of a fresh build (no commit, no fetch time) and the lookups.
void finish_build(Corpus& corpus, std::string version)
{
    corpus.division_meta = bundled_division_meta();
    corpus.corpus_meta.version = std::move(version);
    corpus.corpus_meta.commit = std::nullopt;
    corpus.corpus_meta.fetched_at.clear();
    corpus.corpus_meta.count = static_cast<std::uint32_t>(corpus.index.size());
    corpus.build_lookups();
}

// Takes one file's outcome into the corpus, in build order.
void take_outcome(Corpus& corpus, BuildOrder& order, FileOutcome outcome, std::string source_file, std::size_t category)
{
    if (!outcome.warning.empty())
        log_for("corpus").warn("{}", outcome.warning);
    if (!outcome.skipped.empty())
        corpus.skipped.push_back({source_file, std::move(outcome.skipped)});
    if (!outcome.agent)
        return;
    auto inserted = corpus.index.insert(std::move(outcome.row));
    if (!inserted.inserted)
        order.repeated.emplace_back(corpus.agents.size(), std::move(inserted.node));
    corpus.agents.push_back(std::move(*outcome.agent));
    order.bodies.push_back(outcome.body);
    order.categories.push_back(category);
    corpus.source_files.push_back(std::move(source_file));
    corpus.read_leniently.push_back(outcome.lenient);
}

// Reads every listed file into the corpus, in build order: the agents,
// their index rows under their stems, their bodies, and what was skipped.
void read_listed(Corpus& corpus, BuildOrder& order, const ListedFiles& listed, const std::filesystem::path& root,
                 unsigned threads)
{
    auto store = std::make_shared<TextStore>();
    // Links are followed only to files inside the catalog as it resolves.
    std::error_code resolve_error;
    std::filesystem::path inside = std::filesystem::canonical(root, resolve_error);
    if (resolve_error)
        inside = root;
    const std::size_t root_length = root_prefix_length(root);
    const auto relative = [&](std::string_view path) { return decode_utf8_lossy(path.substr(root_length)); };

    const FileList& files = listed.files;
    const std::size_t count = files.size();
    reserve_for_files(corpus, order, count);

    // A large catalog is read by two threads: this one takes the files from
    // the start, a helper those from `split` on into outcomes of their own,
    // and this thread takes the helper's outcomes in order once it is through
    // its share. Everything that depends on the order (the index, the agent
    // list, the slugs of repeated stems and the order of every warning)
    // happens here, so the result is the same as read by one thread.
    const bool helped = threads >= 2 && count >= 64;
    // The helper's share is a little larger: this thread also takes in its
    // outcomes and fills the index for both.
    const std::size_t split = helped ? count * 12 / 25 : count;
    HelperRead helper;
    if (helped)
        helper.start(listed, split, inside);

    auto next_skipped = listed.skipped_folders.begin();
    for (std::size_t i = 0; i <= count; ++i) {
        for (; next_skipped != listed.skipped_folders.end() && next_skipped->before_file == i; ++next_skipped) {
            log_for("corpus").warn("corpus: skip category folder {} ({})",
                                   log_quoted(path_text(root / next_skipped->category)),
                                   log_escaped(next_skipped->reason));
            corpus.skipped.push_back({next_skipped->category + "/", next_skipped->reason});
        }
        if (i == count)
            break;
        if (i == split)
            helper.finish();
        const std::size_t category = files.file(i).category;
        FileOutcome outcome = i < split
                                  ? read_agent_file(files, i, listed.categories[category], inside, *store, listed.test)
                                  : std::move(helper.outcomes[i - split]);
        take_outcome(corpus, order, std::move(outcome), relative(files.path(i)), category);
    }
    helper.outcomes = std::vector<FileOutcome>();
    store->adopt(std::move(helper.store));
    corpus.keep_bodies(std::move(store), std::move(order.bodies));
    for (const SkippedFile& note : listed.notes)
        corpus.skipped.push_back(note);
}

// Gives each agent of a repeated stem the first free slug of its own. The
// folders between its category's folder (`category_folders`, as the
// listing's categories name them) and its file may take part in it.
void give_repeated_stems_slugs(Corpus& corpus, BuildOrder& order, const std::vector<std::string>& category_folders)
{
    for (auto& [at, row] : order.repeated) {
        Agent& agent = corpus.agents[at];
        const std::string& folder = category_folders[order.categories[at]];
        const std::string_view relative = corpus.source_files[at];
        const std::string_view rest =
            relative.substr(folder.empty() ? 0 : std::min(relative.size(), folder.size() + 1));
        std::string slug = free_slug(corpus.index, agent.category, rest, agent.slug);
        log_for("corpus").debug("corpus: {} takes the slug {}, its stem being another agent's",
                                log_quoted(corpus.source_files[at]), slug);
        agent.slug = slug;
        row.mapped().slug = slug;
        row.key() = std::move(slug);
        corpus.index.insert(std::move(row));
    }
}

void sort_skipped(Corpus& corpus)
{
    std::stable_sort(corpus.skipped.begin(), corpus.skipped.end(),
                     [](const SkippedFile& a, const SkippedFile& b) { return component_order(a.path, b.path); });
}

// Whether a top-level folder of a user's clone holds a file that its walk
// would take.
bool clone_folder_holds_md_file(const std::filesystem::path& root, const std::filesystem::path& folder)
{
    CloneBudget budget;
    std::vector<SkippedFile> ignored;
    CloneWalk walk(root_prefix_length(root), budget, ignored, false);
    bool found = false;
    walk.run(folder.native(), 1, [&](std::size_t, const FolderName& entry) {
        found = !entry.is_link && entry.name != k_readme;
        return !found;
    });
    return found;
}

// Top-level folders that are no category hold files a user may take for
// agents: say so once per folder. Then every skipped entry in path order.
void note_folders_of_no_category(Corpus& corpus, const std::filesystem::path& root,
                                 const std::vector<std::string>& category_slugs, const CategoryRules& rules)
{
    // A folder may well be named in a divisions file that does not read: the
    // file is what to mend then.
    const std::string reason = rules.divisions_error ? "folder is not a category (divisions.json cannot be read)"
                                                     : "folder is not a category (add it to divisions.json)";
    std::set<std::string_view, std::less<>> categories(category_slugs.begin(), category_slugs.end());
    for (const FolderEntry& entry : list_sorted(root)) {
        if (!entry.is_folder || is_catalog_folder(entry.name) || categories.contains(entry.name))
            continue;
        if (rules.user_clone && is_never_agent_folder(entry.name))
            continue;
        if (rules.user_clone ? clone_folder_holds_md_file(root, entry.path) : holds_md_file(entry.path))
            corpus.skipped.push_back({decode_utf8_lossy(entry.name) + "/", reason});
    }
    sort_skipped(corpus);
}

// The divisions of a clone read by its folders, named once its agents are
// known: see build_from_folders.
struct NamedDivisions {
    std::vector<std::string> slugs; // ascending
    DivisionMeta rows;
};

// The names of the folders on a division folder's path, but "agents": a
// folder of that name is never a division, nor part of a division's name.
std::vector<std::string> division_folders(std::string_view path)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part != "agents")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

// The slug of the division of the agents right below the root's own
// folders: the same wherever and under whatever name the clone lies.
constexpr std::string_view k_root_division = "root";

// The name the root's own division is labelled after: the root folder's.
std::string root_division_name(const std::filesystem::path& root)
{
    std::filesystem::path normal = root.lexically_normal();
    if (!normal.has_filename())
        normal = normal.parent_path();
    std::string name = decode_utf8_lossy(normal.filename().native());
    return is_valid_category_key(name) ? name : std::string("catalog");
}

// Gives every division that holds an agent its slug, label and icon, and
// each agent and index row its division's slug.
NamedDivisions name_divisions(Corpus& corpus, BuildOrder& order, const ListedFiles& listed,
                              const std::filesystem::path& root)
{
    // Only folders that hold an agent are divisions; each with its folders'
    // names from the root down.
    const std::set<std::size_t> used(order.categories.begin(), order.categories.end());
    struct Division {
        std::size_t category;
        std::vector<std::string> folders;
        std::size_t joined = 1; // how many of the last folders the slug joins
    };
    std::vector<Division> divisions;
    for (std::size_t category : used) {
        const std::string& path = listed.categories[category];
        divisions.push_back(
            {category, path.empty() ? std::vector<std::string>{std::string(k_root_division)} : division_folders(path),
             1});
    }
    // In path order, the root first, so that the numbering below depends on
    // the tree alone.
    std::sort(divisions.begin(), divisions.end(), [&](const Division& a, const Division& b) {
        return component_order(listed.categories[a.category], listed.categories[b.category]);
    });
    const auto slug_of = [](const Division& division) {
        std::string slug;
        for (std::size_t i = division.folders.size() - division.joined; i < division.folders.size(); ++i)
            slug += (slug.empty() ? "" : "-") + division.folders[i];
        return slug;
    };
    // Folders of one name take their parents' names in, one level at a time,
    // until the slugs differ or there is no parent left to take.
    for (bool grew = true; grew;) {
        grew = false;
        std::map<std::string, std::vector<Division*>> by_slug;
        for (Division& division : divisions)
            by_slug[slug_of(division)].push_back(&division);
        for (auto& [slug, sharing] : by_slug) {
            if (sharing.size() < 2)
                continue;
            for (Division* division : sharing) {
                if (division->joined < division->folders.size()) {
                    ++division->joined;
                    grew = true;
                }
            }
        }
    }
    NamedDivisions named;
    const DivisionMeta compiled = bundled_division_meta();
    std::set<std::string> taken;
    std::map<std::string, std::string, std::less<>> slug_of_folder;
    for (const Division& division : divisions) {
        const std::string plain = slug_of(division);
        std::string slug = plain;
        std::size_t number = 1;
        while (!taken.insert(slug).second)
            slug = plain + "-" + std::to_string(++number);

        const bool at_root = listed.categories[division.category].empty();
        const std::string name = at_root ? root_division_name(root) : division.folders.back();
        auto known = compiled.find(name);
        CategoryMetaRow row = known != compiled.end()
                                  ? known->second
                                  : CategoryMetaRow{division_label(name), std::string(neutral_division_icon),
                                                    std::string(default_division_color())};
        if (division.joined > 1) {
            std::string parents;
            for (std::size_t i = division.folders.size() - division.joined; i + 1 < division.folders.size(); ++i)
                parents += (parents.empty() ? "" : " / ") + division_label(division.folders[i]);
            row.label += " (" + parents + ")";
        }
        if (number > 1)
            row.label += " (" + std::to_string(number) + ")";
        slug_of_folder.emplace(listed.categories[division.category], slug);
        named.rows.insert_or_assign(slug, std::move(row));
        named.slugs.push_back(std::move(slug));
    }
    std::sort(named.slugs.begin(), named.slugs.end());

    const auto rename = [&](std::string& category) { category = slug_of_folder.find(category)->second; };
    for (Agent& agent : corpus.agents)
        rename(agent.category);
    for (auto& [slug, row] : corpus.index)
        rename(row.category);
    for (auto& [at, row] : order.repeated)
        rename(row.mapped().category);
    return named;
}

} // namespace

Corpus build_from_dir(const std::filesystem::path& root, std::string version,
                      const std::vector<std::string>& category_slugs, unsigned threads)
{
    return build_from_dir(root, std::move(version), category_slugs, CategoryRules{}, threads);
}

Corpus build_from_dir(const std::filesystem::path& root, std::string version,
                      const std::vector<std::string>& category_slugs, const CategoryRules& rules, unsigned threads)
{
    Corpus corpus;
    corpus.category_slugs = category_slugs;
    const ListedFiles listed = list_agent_files(root, category_slugs, rules);
    BuildOrder order;
    read_listed(corpus, order, listed, root, threads);
    give_repeated_stems_slugs(corpus, order, listed.categories);
    note_folders_of_no_category(corpus, root, category_slugs, rules);

    finish_build(corpus, std::move(version));
    return corpus;
}

Corpus build_from_folders(const std::filesystem::path& root, std::string version, unsigned threads)
{
    Corpus corpus;
    const ListedFiles listed = list_clone_files(root);
    BuildOrder order;
    read_listed(corpus, order, listed, root, threads);
    NamedDivisions divisions = name_divisions(corpus, order, listed, root);
    give_repeated_stems_slugs(corpus, order, listed.categories);
    sort_skipped(corpus);

    finish_build(corpus, std::move(version));
    corpus.category_slugs = std::move(divisions.slugs);
    for (auto& [slug, row] : divisions.rows)
        corpus.division_meta.insert_or_assign(slug, std::move(row));
    return corpus;
}

bool reads_by_category_folders(const std::filesystem::path& root)
{
    struct stat info { };
    const std::filesystem::path divisions = root / divisions_file_name;
    if (::lstat(divisions.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return true;
    const std::filesystem::path script = root / "scripts" / "convert.sh";
    return ::stat(script.c_str(), &info) == 0;
}

Result<std::string> read_source(const AppState& state, std::string_view category, std::string_view slug)
{
    auto app_data = TRY(app_data_dir(state));
    return read_source(app_data, category, slug);
}

namespace {

std::filesystem::path resolved_root(const std::filesystem::path& root)
{
    std::error_code error;
    std::filesystem::path inside = std::filesystem::canonical(root, error);
    return error ? root : inside;
}

Result<std::string> utf8_source(std::string bytes, std::string_view slug)
{
    if (!is_valid_utf8(bytes))
        return fail(AppError::io("agent source " + decode_utf8_lossy(slug) +
                                 ".md not UTF-8: invalid utf-8 sequence from index " +
                                 std::to_string(first_invalid_utf8_offset(bytes))));
    return bytes;
}

} // namespace

Result<std::string> read_source(const std::filesystem::path& app_data, std::string_view category, std::string_view slug)
{
    // Both texts come from callers that may pass outside input; joined
    // unchecked, ".." or a "/" would read files outside the category folder.
    if (!is_safe_component(category))
        return fail(AppError::io("invalid agent path component: " + decode_utf8_lossy(category)));
    if (!is_safe_component(slug))
        return fail(AppError::io("invalid agent path component: " + decode_utf8_lossy(slug)));

    std::filesystem::path root = catalog_root(app_data, load_catalog_source(app_data));
    auto usable = category_folder(root, category);
    if (!usable)
        return fail(AppError::io("read " + path_text(root / std::string(category)) + ": " + usable.error()));
    const std::filesystem::path folder = std::move(*usable);
    const std::filesystem::path inside = resolved_root(root);
    std::string file_name = std::string(slug) + ".md";
    std::filesystem::path direct = folder / file_name;

    // The file the build takes for this slug: the first in build order that
    // reads and parses as an agent.
    std::vector<std::filesystem::path> candidates = find_all_named(folder, file_name);
    for (const auto& candidate : candidates) {
        auto bytes = read_capped_inside(candidate, inside, agent_file_cap);
        if (bytes && is_valid_utf8(*bytes) && is_agent_text(slug, category, *bytes))
            return std::move(*bytes);
    }

    // No file makes an agent: read the direct path, else the first match, so
    // the error names the file that was meant.
    struct stat info { };
    std::filesystem::path chosen = direct;
    if (::lstat(direct.c_str(), &info) != 0 && !candidates.empty())
        chosen = candidates.front();
    return utf8_source(TRY(read_capped_inside(chosen, inside, agent_file_cap)), slug);
}

Result<std::string> read_source(const AppState& state, const Corpus& corpus, std::string_view slug)
{
    auto app_data = TRY(app_data_dir(state));
    return read_source(app_data, corpus, slug);
}

Result<std::string> read_source(const std::filesystem::path& app_data, const Corpus& corpus, std::string_view slug)
{
    const Agent* agent = corpus.agent(slug);
    if (!agent)
        return fail(AppError::io("unknown agent: " + decode_utf8_lossy(slug)));
    const std::string_view file = corpus.source_file(static_cast<std::size_t>(agent - corpus.agents.data()));
    if (file.empty())
        return read_source(app_data, agent->category, agent->slug);
    // The build's own path, below the root of the catalog as the source file
    // names it now. It holds no ".." (a walk never yields one), and its
    // category folder passed the build's link rule.
    std::filesystem::path root = catalog_root(app_data, load_catalog_source(app_data));
    return utf8_source(TRY(read_capped_inside(root / std::string(file), resolved_root(root), agent_file_cap)),
                       agent->slug);
}

} // namespace duzoza::corpus
