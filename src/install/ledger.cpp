#include "install/ledger.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "install/ledger_cache.hpp"
#include "records/ledger_reader.hpp"
#include "util/fs.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace duzoza::install {

std::filesystem::path ledger_lock_path(const std::filesystem::path& data_dir)
{
    return data_dir / "state" / "installs.json.lock";
}

Result<LedgerLock> lock_ledger(const std::filesystem::path& data_dir)
{
    static std::mutex ledger_mutex;
    std::unique_lock thread_lock(ledger_mutex);
    const std::filesystem::path path = ledger_lock_path(data_dir);
    TRY(create_state_dir(path.parent_path()));
    auto file_lock = TRY(FileLock::acquire(path));
    return LedgerLock(std::move(thread_lock), std::move(file_lock));
}

std::filesystem::path ledger_path(const std::filesystem::path& data_dir)
{
    return data_dir / "state" / "installs.json";
}

Result<std::vector<InstallRecord>> load_ledger(const std::filesystem::path& data_dir)
{
    const std::filesystem::path path = ledger_path(data_dir);
    // The rows this process last read or wrote, while the file is that one.
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0) {
        if (auto rows = cached_ledger(path, ledger_stamp(status)))
            return std::move(*rows);
    }
    // Room for the rows a command adds: the first save then makes its
    // text in these bytes (ledger_cache.cpp) without a second buffer.
    auto bytes = read_whole_file(path, {.cap = k_ledger_file_cap, .status = &status, .headroom = 64 * 1024});
    if (!bytes || !*bytes)
        forget_ledger(path);
    if (!bytes)
        return fail(AppError::io("read installs.json: " + bytes.error().text(path, FileReadFailure::Numbers::Omitted)));
    if (!*bytes)
        return std::vector<InstallRecord>{};
    std::vector<ByteSpan> spans;
    std::vector<FieldPlaces> places;
    auto rows = parse_install_records(**bytes, spans, places);
    if (!rows) {
        forget_ledger(path);
        return fail(AppError::io("parse installs.json: " + rows.error()));
    }
    remember_loaded_ledger(path, ledger_stamp(status), *rows, std::move(**bytes), spans, std::move(places));
    return std::move(*rows);
}

std::string ledger_text(const std::vector<InstallRecord>& rows)
{
    std::string text;
    JsonWriter writer(text, JsonWriter::Layout::Pretty);
    writer.begin_array();
    for (const InstallRecord& row : rows)
        write_json(writer, row);
    writer.end_array();
    return text;
}

Result<void> save_ledger(const std::filesystem::path& data_dir, const std::vector<InstallRecord>& rows)
{
    return save_ledger(data_dir, std::vector<InstallRecord>(rows));
}

Result<void> save_ledger(const std::filesystem::path& data_dir, std::vector<InstallRecord>&& rows)
{
    const std::filesystem::path path = ledger_path(data_dir);
    if (auto created = create_state_dir(path.parent_path()); !created)
        return created;
    LedgerText text = prepare_ledger_text(path, rows);
    if (text.text().size() > k_ledger_file_cap) {
        // The cached text was handed to this one; the next save writes every row.
        forget_ledger(path);
        return fail(AppError::io("serialized installs.json is " + std::to_string(text.text().size()) +
                                 " bytes, exceeds cap of " + std::to_string(k_ledger_file_cap)));
    }
    TRY(atomic_write(path, text.text()));
    // Taken under the ledger lock that every writer holds: the file at the
    // path is the one just written.
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0) {
        forget_ledger(path);
        return {};
    }
    remember_saved_ledger(path, ledger_stamp(status), std::move(rows), std::move(text));
    return {};
}

namespace {

// Whether a project folder's text is its normal form already, as nearly
// every one is: then it needs no copy to be compared.
bool is_normal_project_path(std::string_view path)
{
    if (path.size() <= 1)
        return true;
    if (path.back() == '/')
        return false;
    for (std::size_t start = path.front() == '/' ? 1 : 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == ".")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// The last component of a project folder as the normal form has it (none
// for the root): what two texts of one folder always share, and what tells
// most folders apart without a look at the rest.
std::string_view last_project_component(std::string_view path)
{
    while (true) {
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
        if (path == "." || path.ends_with("/."))
            path.remove_suffix(1);
        else
            break;
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string normal_project_path(std::string_view path)
{
    if (is_normal_project_path(path))
        return std::string(path);
    const bool absolute = path.starts_with('/');
    std::string out = absolute ? "/" : "";
    for (const std::string_view part : split_at(path, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (out.size() > (absolute ? 1u : 0u))
            out += '/';
        out += part;
    }
    return out.empty() ? std::string(".") : out;
}

std::optional<std::string> normal_project_path(const std::optional<std::string>& path)
{
    if (!path)
        return std::nullopt;
    return normal_project_path(*path);
}

bool same_project(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (!a || !b)
        return !a && !b;
    if (*a == *b)
        return true;
    // Ending in different characters that the normal form keeps, they are
    // different folders: most comparisons end here, at no cost.
    if (!a->empty() && !b->empty()) {
        const char x = a->back();
        const char y = b->back();
        if (x != y && x != '/' && x != '.' && y != '/' && y != '.')
            return false;
    }
    if (last_project_component(*a) != last_project_component(*b))
        return false;
    if (is_normal_project_path(*a) && is_normal_project_path(*b))
        return false;
    return normal_project_path(*a) == normal_project_path(*b);
}

InstallKey key_of(const InstallRecord& row)
{
    return {row.slug, row.tool, normal_project_path(row.project_path)};
}

bool has_key(const InstallRecord& row, const InstallKey& key)
{
    return row.slug == key.slug && row.tool == key.tool && same_project(row.project_path, key.project_path);
}

const InstallRecord* find_row(const std::vector<InstallRecord>& rows, const InstallKey& key)
{
    for (const InstallRecord& row : rows) {
        if (has_key(row, key))
            return &row;
    }
    return nullptr;
}

std::size_t remove_key(std::vector<InstallRecord>& rows, const InstallKey& key)
{
    return std::erase_if(rows, [&](const InstallRecord& row) { return has_key(row, key); });
}

void replace_row(std::vector<InstallRecord>& rows, InstallRecord row)
{
    remove_key(rows, key_of(row));
    rows.push_back(std::move(row));
}

void LedgerUndo::replace_row(std::vector<InstallRecord>& rows, InstallRecord row)
{
    Step& step = m_steps.emplace_back();
    const InstallKey key = key_of(row);
    std::size_t kept = 0;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (has_key(rows[at], key))
            step.emplace_back(at, std::move(rows[at]));
        else if (kept++ != at)
            rows[kept - 1] = std::move(rows[at]);
    }
    rows.resize(kept);
    rows.push_back(std::move(row));
}

void LedgerUndo::undo(std::vector<InstallRecord>& rows) &&
{
    for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
        if (!rows.empty())
            rows.pop_back();
        // In ascending order, each goes back before the rows that followed it.
        for (auto& [at, row] : *step)
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(at, rows.size())), std::move(row));
    }
    m_steps.clear();
}

InstallRecord record_for(const Agent& agent, const std::filesystem::path& dest, std::string_view tool,
                         const std::optional<std::string>& project_path, std::string rendered_hash,
                         std::string source_hash, std::string body_hash, std::string corpus_version,
                         std::string installed_at)
{
    InstallRecord row;
    row.slug = agent.slug;
    row.tool = std::string(tool);
    row.scope = project_path ? Scope::Project : Scope::User;
    row.project_path = project_path;
    row.dest = path_text(dest);
    row.source_hash = std::move(source_hash);
    row.body_hash = std::move(body_hash);
    row.rendered_hash = std::move(rendered_hash);
    row.installed_at = std::move(installed_at);
    row.corpus_version = std::move(corpus_version);
    return row;
}

} // namespace duzoza::install
