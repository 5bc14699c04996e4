// The catalog build itself (build_from_dir, build_from_folders): the files
// listed (file_listing.hpp), read in build order by one or two threads
// (agent_file.hpp), the slugs of repeated stems given (slug_rule.hpp), a
// clone's divisions named (division_names.hpp), and what was passed over
// noted in path order.
#include "corpus/corpus.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <set>
#include <thread>

#include "corpus/agent_file.hpp"
#include "corpus/build_order.hpp"
#include "corpus/division_names.hpp"
#include "corpus/file_listing.hpp"
#include "corpus/files.hpp"
#include "corpus/folder_walk.hpp"
#include "corpus/slug_rule.hpp"
#include "util/big_block.hpp"
#include "util/fs.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

namespace {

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
                    outcomes.push_back(
                        read_agent_file(files, i, listed.categories[files.file(i).category], inside, store));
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

// Room in every list the build fills in file order, for `count` files.
void reserve_for_files(Corpus& corpus, BuildOrder& order, std::size_t count)
{
    corpus.agents.reserve(count);
    advise_huge_pages(corpus.agents.data(), corpus.agents.capacity() * sizeof(Agent));
    order.bodies.reserve(count);
    order.categories.reserve(count);
    order.declared_categories.reserve(count);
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
    if (outcome.without_frontmatter)
        order.without_frontmatter.push_back(std::move(source_file));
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
    order.declared_categories.push_back(std::move(outcome.declared_category));
}

// The folder part of a path below the root ("" for a file at the root).
std::string_view folder_of(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// A file without a frontmatter beside agents may be one whose frontmatter
// was lost, and is named; elsewhere it is a document.
void note_without_frontmatter(Corpus& corpus, BuildOrder& order)
{
    if (order.without_frontmatter.empty())
        return;
    std::set<std::string_view> agent_folders;
    for (const std::string& file : corpus.source_files)
        agent_folders.insert(folder_of(file));
    for (std::string& path : order.without_frontmatter)
        if (agent_folders.contains(folder_of(path)))
            corpus.skipped.push_back({std::move(path), "no frontmatter"});
    order.without_frontmatter.clear();
}

// Reads every listed file into the corpus, in build order: the agents,
// their index rows under their stems, their bodies, and what was skipped.
void read_listed(Corpus& corpus, BuildOrder& order, const ListedFiles& listed, const std::filesystem::path& root,
                 unsigned threads)
{
    auto store = std::make_shared<TextStore>();
    // Links are followed only to files inside the catalog as it resolves.
    const std::filesystem::path inside = resolved_catalog_root(root);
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
        FileOutcome outcome = i < split ? read_agent_file(files, i, listed.categories[category], inside, *store)
                                        : std::move(helper.outcomes[i - split]);
        take_outcome(corpus, order, std::move(outcome), relative(files.path(i)), category);
    }
    helper.outcomes = std::vector<FileOutcome>();
    note_without_frontmatter(corpus, order);
    store->adopt(std::move(helper.store));
    corpus.keep_bodies(std::move(store), std::move(order.bodies));
    for (const SkippedFile& note : listed.notes)
        corpus.skipped.push_back(note);
}

void sort_skipped(Corpus& corpus)
{
    std::stable_sort(corpus.skipped.begin(), corpus.skipped.end(),
                     [](const SkippedFile& a, const SkippedFile& b) { return component_order(a.path, b.path); });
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
    const std::string not_read_reason = "folder is not read (" + std::string(divisions_file_name) +
                                        " names more than " + std::to_string(max_divisions) + " divisions)";
    std::set<std::string_view, std::less<>> categories(category_slugs.begin(), category_slugs.end());
    for (const FolderEntry& entry : list_sorted(root)) {
        if (!entry.is_folder || is_catalog_folder(entry.name) || categories.contains(entry.name))
            continue;
        if (rules.user_clone && is_never_agent_folder(entry.name))
            continue;
        const bool past_the_read = std::binary_search(rules.not_read.begin(), rules.not_read.end(), entry.name);
        if (past_the_read ||
            (rules.user_clone ? clone_folder_holds_md_file(root, entry.path) : holds_md_file(entry.path)))
            corpus.skipped.push_back({decode_utf8_lossy(entry.name) + "/", past_the_read ? not_read_reason : reason});
    }
    sort_skipped(corpus);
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

Corpus build_from_folders(const std::filesystem::path& root, std::string version, unsigned threads,
                          const CloneLimits& limits)
{
    Corpus corpus;
    const ListedFiles listed = list_clone_files(root, limits);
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

} // namespace duzoza::corpus
