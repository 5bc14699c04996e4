#include "install/commit_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "install/ledger.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace duzoza::install {
namespace {

// A record names a handful of folders; anything far larger is none of ours.
constexpr std::uint64_t k_record_cap = 1024 * 1024;

Result<void> write_record(const std::filesystem::path& record, const std::vector<std::string>& folders)
{
    if (folders.empty()) {
        clear_commit_record(record);
        return {};
    }
    Json list = Json::array();
    for (const std::string& folder : folders)
        list.push_back(folder);
    return atomic_write(record, dump_pretty(list));
}

} // namespace

std::filesystem::path commit_record_path(const std::filesystem::path& data_dir)
{
    return data_dir / "state" / "commits-in-flight.json";
}

RecordedCommits read_commit_record(const std::filesystem::path& record)
{
    auto bytes = read_whole_file(record, {.cap = k_record_cap});
    if (!bytes || !*bytes)
        return {.unknown = true, .folders = {}};
    if ((*bytes)->empty())
        return {};
    auto folders = json::read_document(**bytes, json::read_string_list);
    if (!folders)
        return {.unknown = true, .folders = {}};
    return {.unknown = false, .folders = std::move(*folders)};
}

Result<void> add_to_commit_record(const std::filesystem::path& record, const std::vector<std::string>& folders)
{
    RecordedCommits recorded = read_commit_record(record);
    // Without a record the next start looks at every folder anyway; one
    // made now would hide the commits an earlier version left.
    if (folders.empty() || recorded.unknown)
        return {};
    recorded.folders.insert(recorded.folders.end(), folders.begin(), folders.end());
    return write_record(record, recorded.folders);
}

void remove_from_commit_record(const std::filesystem::path& record, const std::vector<std::string>& folders)
{
    RecordedCommits recorded = read_commit_record(record);
    if (folders.empty() || recorded.unknown)
        return;
    std::vector<std::string>& all = recorded.folders;
    for (const std::string& folder : folders) {
        if (auto found = std::ranges::find(all, folder); found != all.end())
            all.erase(found);
    }
    (void)write_record(record, all);
}

void clear_commit_record(const std::filesystem::path& record)
{
    // Truncated in place: a crash leaves the old list or the empty one.
    const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

} // namespace duzoza::install
