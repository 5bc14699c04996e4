// The slugs of repeated stems (see slug_rule.hpp).
#include "corpus/slug_rule.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "corpus/files.hpp"
#include "util/log.hpp"

namespace duzoza::corpus {

namespace {

// The first free slug for a file of a repeated stem (see
// give_repeated_stems_slugs). `rest` is the file's path below its
// category's folder.
std::string free_slug(const std::map<std::string, CorpusEntry, std::less<>>& taken, std::string_view category,
                      std::string_view rest, std::string_view stem)
{
    const std::string plain = std::string(category) + "-" + std::string(stem);
    if (!taken.contains(plain))
        return plain;
    // For category "design" and rest "web/ui/lead.md", inner grows to "design-web" and then
    // "design-web-ui" while rest shrinks to "lead.md".
    std::string inner = std::string(category);
    bool usable = false;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        const std::string_view folder = rest.substr(0, slash);
        // Stopping here leaves a slash in rest, so the check below drops the folder form entirely
        // rather than use part of the path.
        if (!is_valid_slug(folder))
            break;
        inner += "-" + std::string(folder);
        usable = true;
        rest.remove_prefix(slash + 1);
    }
    // Without a folder in between, inner would only repeat the plain form, already known to be
    // taken.
    if (usable && rest.find('/') == std::string_view::npos) {
        inner += "-" + std::string(stem);
        if (!taken.contains(inner))
            return inner;
    }
    // Ends because the index is finite; numbers extend the plain form, as in "design-lead-2", not
    // the folder form.
    for (std::size_t n = 2;; ++n) {
        std::string numbered = plain + "-" + std::to_string(n);
        if (!taken.contains(numbered))
            return numbered;
    }
}

} // namespace

void give_repeated_stems_slugs(Corpus& corpus, BuildOrder& order, const std::vector<std::string>& category_folders)
{
    // Each slug enters the index before the next is chosen, so the order of the repeated rows
    // decides who gets which.
    for (auto& [at, row] : order.repeated) {
        Agent& agent = corpus.agents[at];
        const std::string& folder = category_folders[order.categories[at]];
        const std::string_view relative = corpus.source_files[at];
        // The extra one skips the slash: "design/web/lead.md" under "design" leaves "web/lead.md".
        // The min keeps substr from throwing on a shorter path.
        const std::string_view rest =
            relative.substr(folder.empty() ? 0 : std::min(relative.size(), folder.size() + 1));
        std::string slug = free_slug(corpus.index, agent.category, rest, agent.slug);
        log_for("corpus").debug("corpus: {} takes the slug {}, its stem being another agent's",
                                log_quoted(corpus.source_files[at]), slug);
        agent.slug = slug;
        row.mapped().slug = slug;
        row.key() = std::move(slug);
        // The insert empties the row's node handle, so an order can be processed only once.
        corpus.index.insert(std::move(row));
    }
}

} // namespace duzoza::corpus
