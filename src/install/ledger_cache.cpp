#include "install/ledger_cache.hpp"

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

    // The layout of ledger_text: "[", each row on its own lines two spaces
    // in, "]"; an empty ledger is "[]".
    std::string& text = result.m_text;
    text.clear();
    text.reserve((previous ? previous->text.size() : rows.size() * 600) + 1024);
    text += '[';
    std::size_t next = 0; // the first cached row not yet matched
    int searches_left = k_searches;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        text += i == 0 ? "\n  " : ",\n  ";
        std::optional<std::size_t> same;
        if (previous) {
            // Rows are replaced by removing and appending, so the unchanged
            // ones come in the old order: the next old row usually matches.
            const std::size_t old_count = row_count(*previous);
            if (next < old_count && same_row(*previous, next, rows[i])) {
                same = next++;
            } else if (searches_left > 0) {
                --searches_left;
                for (std::size_t k = next + 1; k < old_count; ++k) {
                    if (same_row(*previous, k, rows[i])) {
                        same = k;
                        next = k + 1;
                        break;
                    }
                }
            }
        }
        result.m_row_starts.push_back(text.size());
        if (same) {
            const std::size_t start = previous->row_starts[*same];
            text.append(previous->text, start, previous->row_ends[*same] - start);
        } else {
            JsonWriter writer(text, JsonWriter::Layout::Pretty, 1);
            write_json(writer, rows[i]);
        }
        result.m_row_ends.push_back(text.size());
    }
    text += rows.empty() ? "]" : "\n]";
    if (previous) {
        result.m_previous = std::move(previous->text);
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
