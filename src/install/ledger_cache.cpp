#include "install/ledger_cache.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "util/json_writer.hpp"

namespace duzoza::install {

namespace {

struct CachedLedger {
    LedgerStamp stamp;
    // The rows, unless `places` hold them: then they are in `text` only.
    std::vector<InstallRecord> rows;
    std::vector<FieldPlaces> places;
    // The rows a save replaced, for their memory: the next load copies the
    // cached rows into them, so that a command on a ledger of thousands of
    // rows neither allocates nor frees a string per field (at 10,000 rows
    // the copy and the freeing took half as long as the atomic write).
    // The price is a second set of rows held between commands.
    std::vector<InstallRecord> spare_rows;
    // The file's bytes and each row's place in them, when this process wrote
    // the file or read one laid out exactly as it writes it; empty otherwise.
    std::string text;
    std::vector<std::size_t> row_starts;
    std::vector<std::size_t> row_ends;
    // The text before, for its memory: the next save writes into it, so a
    // ledger of megabytes does not take fresh memory on every save.
    std::string spare;
};

std::mutex g_mutex;
std::map<std::filesystem::path, CachedLedger>& cache()
{
    static std::map<std::filesystem::path, CachedLedger> entries;
    return entries;
}

// Past this many rows that the cached ledger does not hold, the rest are
// written afresh without looking for them: a save that changes everything
// must not search the old rows once per new row.
constexpr int k_searches = 32;

std::int64_t nanoseconds(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::size_t row_count(const CachedLedger& entry)
{
    return entry.places.empty() ? entry.rows.size() : entry.places.size();
}

bool same_row(const CachedLedger& entry, std::size_t at, const InstallRecord& row)
{
    return entry.places.empty() ? entry.rows[at] == row : record_is_at(row, entry.text, entry.places[at]);
}

} // namespace

LedgerStamp ledger_stamp(const struct stat& status)
{
    return {status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim)};
}

std::optional<std::vector<InstallRecord>> cached_ledger(const std::filesystem::path& path, const LedgerStamp& stamp)
{
    std::lock_guard lock(g_mutex);
    auto found = cache().find(path);
    if (found == cache().end() || !(found->second.stamp == stamp))
        return std::nullopt;
    CachedLedger& entry = found->second;
    std::vector<InstallRecord> rows = std::move(entry.spare_rows);
    entry.spare_rows.clear();
    // Element by element: each string keeps the buffer it has when that
    // is large enough.
    if (entry.places.empty()) {
        rows = entry.rows;
    } else {
        rows.resize(entry.places.size());
        for (std::size_t at = 0; at < rows.size(); ++at)
            read_record_at(entry.text, entry.places[at], rows[at]);
    }
    return rows;
}

void forget_ledger(const std::filesystem::path& path)
{
    std::lock_guard lock(g_mutex);
    cache().erase(path);
}

void remember_loaded_ledger(const std::filesystem::path& path, const LedgerStamp& stamp,
                            const std::vector<InstallRecord>& rows, std::string bytes,
                            const std::vector<ByteSpan>& spans, std::vector<FieldPlaces> places)
{
    const bool reusable = !rows.empty() && spans.size() == rows.size() && places.size() == rows.size();
    std::lock_guard lock(g_mutex);
    CachedLedger& entry = cache()[path];
    entry.stamp = stamp;
    entry.row_starts.clear();
    entry.row_ends.clear();
    if (reusable) {
        // The rows stay in the bytes: at 10,000 rows a copy of them cost a
        // fifth of a command that reads the ledger first.
        if (entry.spare_rows.empty())
            entry.spare_rows = std::move(entry.rows);
        entry.rows.clear();
        entry.places = std::move(places);
        entry.text = std::move(bytes);
        entry.row_starts.reserve(spans.size());
        entry.row_ends.reserve(spans.size());
        for (const ByteSpan& span : spans) {
            entry.row_starts.push_back(span.start);
            entry.row_ends.push_back(span.end);
        }
    } else {
        entry.rows = rows;
        entry.places.clear();
        entry.text.clear();
    }
}

namespace {

constexpr std::size_t k_fresh = static_cast<std::size_t>(-1);

// For each row, the cached row it is, or k_fresh.
std::vector<std::size_t> match_rows(const CachedLedger& previous, const std::vector<InstallRecord>& rows)
{
    std::vector<std::size_t> same(rows.size(), k_fresh);
    const std::size_t old_count = row_count(previous);
    std::size_t next = 0; // the first cached row not yet matched
    int searches_left = k_searches;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows are replaced by removing and appending, so the unchanged
        // ones come in the old order: the next old row usually matches.
        if (next < old_count && same_row(previous, next, rows[i])) {
            same[i] = next++;
        } else if (searches_left > 0) {
            --searches_left;
            for (std::size_t k = next + 1; k < old_count; ++k) {
                if (same_row(previous, k, rows[i])) {
                    same[i] = k;
                    next = k + 1;
                    break;
                }
            }
        }
    }
    return same;
}

std::string_view separator(std::size_t row)
{
    return row == 0 ? "\n  " : ",\n  ";
}

std::string_view closing(const std::vector<InstallRecord>& rows)
{
    return rows.empty() ? "]" : "\n]";
}

// The text made in the cached text's own buffer, when it can be: each kept
// row moves only towards the start (and not at all before the first change)
// and nothing is written over a kept row not yet moved, which holds while
// the output has not overtaken the next kept row's old place. Answers
// whether it was done; otherwise nothing is changed.
// `fresh` holds the texts of the rows the cached text does not hold, each
// ending at the next of `fresh_ends`.
bool make_in_place(CachedLedger& previous, const std::vector<InstallRecord>& rows, const std::vector<std::size_t>& same,
                   std::string_view fresh, const std::vector<std::size_t>& fresh_ends, std::string& text,
                   std::vector<std::size_t>& row_starts, std::vector<std::size_t>& row_ends)
{
    std::size_t size = 1; // "["
    for (std::size_t i = 0, f = 0; i < rows.size(); ++i) {
        size += separator(i).size();
        if (same[i] == k_fresh) {
            size += fresh_ends[f] - (f == 0 ? 0 : fresh_ends[f - 1]);
            ++f;
        } else {
            if (size > previous.row_starts[same[i]])
                return false;
            size += previous.row_ends[same[i]] - previous.row_starts[same[i]];
        }
    }
    size += closing(rows).size();

    text = std::move(previous.text);
    if (text.size() < size)
        text.resize(size);
    char* data = text.data();
    const auto put = [&](std::size_t at, std::string_view bytes) {
        std::memcpy(data + at, bytes.data(), bytes.size());
        return at + bytes.size();
    };
    std::size_t at = put(0, "[");
    row_starts.reserve(rows.size());
    row_ends.reserve(rows.size());
    for (std::size_t i = 0, f = 0; i < rows.size(); ++i) {
        at = put(at, separator(i));
        row_starts.push_back(at);
        if (same[i] == k_fresh) {
            const std::size_t from = f == 0 ? 0 : fresh_ends[f - 1];
            at = put(at, fresh.substr(from, fresh_ends[f] - from));
            ++f;
        } else {
            const std::size_t from = previous.row_starts[same[i]];
            const std::size_t length = previous.row_ends[same[i]] - from;
            if (from != at)
                std::memmove(data + at, data + from, length);
            at += length;
        }
        row_ends.push_back(at);
    }
    at = put(at, closing(rows));
    text.resize(at);
    return true;
}

} // namespace

LedgerText prepare_ledger_text(const std::filesystem::path& path, const std::vector<InstallRecord>& rows)
{
    LedgerText result;
    // Held while the text is made: readers wait a few milliseconds rather
    // than the cached rows being copied for the comparison. A save that
    // fails leaves the entry without its text, and the next save writes
    // every row.
    std::lock_guard lock(g_mutex);
    CachedLedger* previous = nullptr;
    if (auto found = cache().find(path); found != cache().end()) {
        previous = &found->second;
        result.m_text = std::move(previous->spare);
        if (previous->text.empty() || previous->row_starts.size() != row_count(*previous))
            previous = nullptr;
    }
    const std::vector<std::size_t> same =
        previous ? match_rows(*previous, rows) : std::vector<std::size_t>(rows.size(), k_fresh);

    // The layout of ledger_text: "[", each row on its own lines two spaces
    // in, "]"; an empty ledger is "[]". Where the cached text's buffer
    // serves, no second buffer of the ledger's size is touched (at 10,000
    // rows its fresh pages cost more than the copying).
    // With any row kept, the others are written aside first.
    const bool aside = std::ranges::any_of(same, [](std::size_t k) { return k != k_fresh; });
    std::string fresh;
    std::vector<std::size_t> fresh_ends;
    for (std::size_t i = 0; aside && i < rows.size(); ++i) {
        if (same[i] == k_fresh) {
            JsonWriter writer(fresh, JsonWriter::Layout::Pretty, 1);
            write_json(writer, rows[i]);
            fresh_ends.push_back(fresh.size());
        }
    }
    std::string in_place;
    if (aside &&
        make_in_place(*previous, rows, same, fresh, fresh_ends, in_place, result.m_row_starts, result.m_row_ends)) {
        result.m_previous = std::move(result.m_text);
        result.m_text = std::move(in_place);
    } else {
        std::string& text = result.m_text;
        text.clear();
        text.reserve((previous ? previous->text.size() : rows.size() * 600) + 1024);
        text += '[';
        for (std::size_t i = 0, f = 0; i < rows.size(); ++i) {
            text += separator(i);
            result.m_row_starts.push_back(text.size());
            if (same[i] != k_fresh) {
                const std::size_t start = previous->row_starts[same[i]];
                text.append(previous->text, start, previous->row_ends[same[i]] - start);
            } else if (aside) {
                const std::size_t from = f == 0 ? 0 : fresh_ends[f - 1];
                text.append(fresh, from, fresh_ends[f] - from);
                ++f;
            } else {
                JsonWriter writer(text, JsonWriter::Layout::Pretty, 1);
                write_json(writer, rows[i]);
            }
            result.m_row_ends.push_back(text.size());
        }
        text += closing(rows);
        if (previous)
            result.m_previous = std::move(previous->text);
    }
    if (previous) {
        // Rows that stood only in the text go with it: the entry goes too,
        // so that a save that fails leaves the next load to read the file.
        if (!previous->places.empty()) {
            cache().erase(path);
        } else {
            previous->text.clear();
            previous->row_starts.clear();
            previous->row_ends.clear();
        }
    }
    return result;
}

void remember_saved_ledger(const std::filesystem::path& path, const LedgerStamp& stamp, std::vector<InstallRecord> rows,
                           LedgerText&& text)
{
    std::lock_guard lock(g_mutex);
    CachedLedger& entry = cache()[path];
    entry.stamp = stamp;
    // The rows this save replaces are the next load's spare ones; a spare
    // that no load took since the last save is freed here.
    entry.spare_rows = std::move(entry.rows);
    entry.rows = std::move(rows);
    entry.places.clear();
    entry.text = std::move(text.m_text);
    entry.row_starts = std::move(text.m_row_starts);
    entry.row_ends = std::move(text.m_row_ends);
    entry.spare = std::move(text.m_previous);
}

} // namespace duzoza::install
