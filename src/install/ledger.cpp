#include "install/ledger.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "install/ledger_cache.hpp"
#include "records/ledger_reader.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/json_record.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace duzoza::install {
namespace {

json::ReadResult<Scope> read_scope_node(const json::Node& node)
{
    return read_scope(node);
}

constexpr json::Field<BackupOrigin> backup_origin_fields[] = {
    json::field<&BackupOrigin::slug>("slug"),
    json::field<&BackupOrigin::tool>("tool"),
    json::field<&BackupOrigin::scope, read_scope_node>("scope"),
    json::field<&BackupOrigin::project_path>("projectPath"),
    json::field<&BackupOrigin::dest>("dest"),
};
static_assert(json::writes_every_field(backup_origin_fields));

// Reserves a backup name that nobody holds yet: the plain name first, then
// ".1", ".2", ... before ".bak". O_EXCL makes the reservation atomic, so two
// installs that back up files of the same name with the same stamp at the
// same moment still get two names. The empty reservation is then replaced by
// atomic_write.
Result<std::filesystem::path> reserve_backup_name(const std::filesystem::path& backups, const std::string& stem)
{
    for (unsigned attempt = 0;; ++attempt) {
        const std::string name = attempt == 0 ? stem + ".bak" : stem + "." + std::to_string(attempt) + ".bak";
        const std::filesystem::path candidate = backups / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return fail(AppError::io("create " + path_text(candidate) + ": " + errno_text(errno)));
    }
}

} // namespace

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

std::filesystem::path backups_dir(const std::filesystem::path& data_dir)
{
    return data_dir / "backups";
}

std::expected<std::optional<std::string>, std::string>
read_whole_file(const std::filesystem::path& path, std::uint64_t cap, struct stat* status_out, std::size_t headroom)
{
    // O_NONBLOCK: a FIFO at the path must not hang the command in open().
    // Only a regular file is read: a FIFO or a device (or a link to
    // /dev/zero) has no end to read to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>{};
        return std::unexpected(errno_text(errno));
    }
    UniqueFd file(fd);
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        return std::unexpected(errno_text(errno));
    if (S_ISDIR(status.st_mode))
        return std::unexpected(errno_text(EISDIR));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(std::string("not a regular file"));
    const auto too_large = [&](std::uint64_t size) {
        return std::unexpected(path_text(path) + " is " + std::to_string(size) + " bytes, exceeds cap of " +
                               std::to_string(cap));
    };
    if (static_cast<std::uint64_t>(status.st_size) > cap)
        return too_large(static_cast<std::uint64_t>(status.st_size));
    if (status_out)
        *status_out = status;
    // Straight into the string up to the size the file has, without a
    // copy through a buffer of our own; the rest, should it have grown
    // since, after that.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size) + headroom);
    int read_error = 0;
    bytes.resize_and_overwrite(static_cast<std::size_t>(status.st_size), [&](char* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(file.get(), data + done, size - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                read_error = errno;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    });
    if (read_error != 0)
        return std::unexpected(errno_text(read_error));
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text(errno));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // A file that grew after the size test is not read without bound.
        if (bytes.size() > cap)
            return too_large(bytes.size());
    }
    return std::optional<std::string>(std::move(bytes));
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
    auto bytes = read_whole_file(path, k_ledger_file_cap, &status, 64 * 1024);
    if (!bytes || !*bytes)
        forget_ledger(path);
    if (!bytes)
        return fail(AppError::io("read installs.json: " + bytes.error()));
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

std::string now_iso()
{
    return rfc3339_utc_now();
}

std::string fs_stamp(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '/' || c == ':')
            c = '-';
    }
    return out;
}

BackupOrigin backup_origin(const InstallKey& key, const std::filesystem::path& dest)
{
    return {
        .slug = key.slug,
        .tool = key.tool,
        .scope = key.project_path ? Scope::Project : Scope::User,
        .project_path = key.project_path,
        .dest = path_text(dest),
    };
}

std::filesystem::path backup_origin_path(const std::filesystem::path& copy)
{
    return copy.parent_path().parent_path() / "backup-origins" / (copy.filename().native() + ".json");
}

std::optional<BackupOrigin> read_backup_origin(const std::filesystem::path& copy)
{
    // A record is a few hundred bytes; anything much larger is none of ours.
    auto bytes = read_whole_file(backup_origin_path(copy), 64 * 1024);
    if (!bytes || !*bytes)
        return std::nullopt;
    auto origin = json::read_document(**bytes, [](const json::Node& node) {
        return json::read_record(node, backup_origin_fields, "struct BackupOrigin");
    });
    // A record that contradicts itself says nothing about where the copy goes.
    if (!origin || (origin->scope == Scope::Project) != origin->project_path.has_value())
        return std::nullopt;
    return std::move(*origin);
}

Result<std::optional<std::filesystem::path>> backup_if_differs(const std::filesystem::path& path,
                                                               std::string_view new_bytes,
                                                               const std::filesystem::path& backups,
                                                               std::string_view stamp, const BackupOrigin* origin)
{
    auto existing = read_whole_file(path);
    if (!existing)
        return fail(AppError::io("read existing file " + path_text(path) + " before backup: " + existing.error()));
    return backup_if_differs(path, *existing, new_bytes, backups, stamp, origin);
}

Result<std::optional<std::filesystem::path>> backup_if_differs(const std::filesystem::path& path,
                                                               const std::optional<std::string>& existing,
                                                               std::string_view new_bytes,
                                                               const std::filesystem::path& backups,
                                                               std::string_view stamp, const BackupOrigin* origin)
{
    if (!existing || *existing == new_bytes)
        return std::optional<std::filesystem::path>{};

    std::error_code error;
    std::filesystem::create_directories(backups, error);
    if (error)
        return fail(AppError::io("create backups dir " + path_text(backups) + ": " + error.message()));

    std::filesystem::path name = path.filename();
    std::string file_name = name.empty() || name == "." || name == ".." ? std::string("agent") : path_text(name);
    auto target = TRY(reserve_backup_name(backups, file_name + "." + fs_stamp(stamp)));
    auto written = atomic_write(target, *existing);
    // The origin before the copy is answered: a copy without it could be
    // put back only where a ledger row says.
    if (written && origin) {
        const std::filesystem::path record = backup_origin_path(target);
        std::filesystem::create_directories(record.parent_path(), error);
        if (error)
            written =
                fail(AppError::io("create backups dir " + path_text(record.parent_path()) + ": " + error.message()));
        else
            written = atomic_write(record, dump_pretty(json::to_object(backup_origin_fields, *origin)));
    }
    if (!written) {
        std::filesystem::remove(backup_origin_path(target), error);
        std::filesystem::remove(target, error);
        return fail(written.error());
    }
    return std::optional<std::filesystem::path>(target);
}

} // namespace duzoza::install
