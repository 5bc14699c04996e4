// What the types of corpus/corpus.hpp do: the text store that keeps the
// bodies of a built corpus, and the corpus's lookups (by slug, by converted
// name) and the JSON texts written from it. The build that fills a corpus
// is corpus/build.cpp; the reader of an agent's source file
// corpus/read_source.cpp.
#include "corpus/corpus.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "util/json.hpp"
#include "util/text.hpp"

namespace duzoza::corpus {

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

std::string_view Corpus::source_file(std::size_t index) const
{
    return index < source_files.size() ? std::string_view(source_files[index]) : std::string_view();
}


} // namespace duzoza::corpus
