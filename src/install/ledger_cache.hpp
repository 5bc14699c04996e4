// The ledger as this process last read or wrote it, so that a command does
// not parse the whole file again when nobody changed it, and a save writes
// afresh only the rows that changed. The file stays the truth: the cached
// rows are used only while the file on disk is the very one they came from
// (same device, inode, size, modification and change times), so a change
// made by another process, or by hand, is read afresh.
//
// Writers hold the ledger lock (ledger.hpp) from their load to their save,
// which is what makes the stamp taken right after a save name the file this
// process wrote.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/ledger_reader.hpp"
#include "records/records.hpp"

namespace duzoza::install {

// What tells one ledger file from another without reading it.
struct LedgerStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const LedgerStamp&) const = default;
};
LedgerStamp ledger_stamp(const struct stat& status);

// The cached rows when the file with this stamp is the one they came from.
std::optional<std::vector<InstallRecord>> cached_ledger(const std::filesystem::path& path, const LedgerStamp& stamp);

// Forgets what is cached for the path.
void forget_ledger(const std::filesystem::path& path);

// Remembers rows just read from the file with this stamp. When `spans` and
// `places` say where each row and each of its fields stand in `bytes` (the
// file), which are then exactly ledger_text(rows), only the bytes are kept,
// without a copy of the rows: the first save takes over the text of every
// unchanged row as later saves do, and a load before it reads the rows from
// the places.
void remember_loaded_ledger(const std::filesystem::path& path, const LedgerStamp& stamp,
                            const std::vector<InstallRecord>& rows, std::string bytes,
                            const std::vector<ByteSpan>& spans, std::vector<FieldPlaces> places);

// The file text of one save: exactly ledger_text(rows), with the text of
// every row that the cached ledger holds unchanged taken over rather than
// written again.
class LedgerText {
public:
    std::string_view text() const
    {
        return m_text;
    }

private:
    friend LedgerText prepare_ledger_text(const std::filesystem::path&, const std::vector<InstallRecord>&);
    friend void remember_saved_ledger(const std::filesystem::path&, const LedgerStamp&, std::vector<InstallRecord>,
                                      LedgerText&&);

    std::string m_text;
    std::vector<std::size_t> m_row_starts; // row i is m_text[m_row_starts[i], m_row_ends[i])
    std::vector<std::size_t> m_row_ends;
    std::string m_previous; // the text it was made from, kept for its memory
};
LedgerText prepare_ledger_text(const std::filesystem::path& path, const std::vector<InstallRecord>& rows);

// Once the text is the file with this stamp.
void remember_saved_ledger(const std::filesystem::path& path, const LedgerStamp& stamp, std::vector<InstallRecord> rows,
                           LedgerText&& text);

} // namespace duzoza::install
