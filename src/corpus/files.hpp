// The catalog's own file reading and the rules for names that become path
// components. Everything here is synchronous and keeps no state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace duzoza::corpus {

// Agent files, seed files and the conversion script.
inline constexpr std::uint64_t agent_file_cap = 1048576;
// A catalog's "divisions.json", "strategy/runbooks.json" and the catalog's own
// state files: anything larger counts as unreadable.
inline constexpr std::uint64_t document_cap = 8 * 1024 * 1024;

// The catalog's capped reader (not the shared one of util/fs.hpp; its
// messages differ). Opens the file, checks the open descriptor is a regular
// file and reads at most cap + 1 bytes, so a FIFO, a device or a file that
// grows cannot make it block or allocate without bound. A file of exactly
// `cap` bytes is accepted. Errors are Io: "read {}: {}" and
// "{} exceeds {} byte cap".
Result<std::string> read_capped(const std::filesystem::path& path, std::uint64_t cap);
// The same read into a buffer the caller keeps: a loop over thousands of
// files then reuses one allocation instead of taking fresh memory for each.
Result<void> read_capped_into(const std::filesystem::path& path, std::uint64_t cap, std::string& bytes);
// The same for a path given as NUL-terminated text, which the catalog build
// keeps for thousands of files without a path object for each, into space
// the caller hands out: `space(size, filled)` returns at least `size`
// writable bytes that begin with the `filled` bytes read so far (asked again
// only when a file turns out larger than its size said). The text read lies
// in the last space handed out.
using ReadSpace = std::function<char*(std::size_t size, std::size_t filled)>;
// Whether the last component of the path may be a symbolic link. Refused,
// a link fails the read ("Too many levels of symbolic links"), so a file
// swapped for a link after it was listed is not followed.
enum class FinalLink {
    Follow,
    Refuse,
};
Result<std::string_view> read_capped_text_to(const char* path, std::uint64_t cap, const ReadSpace& space,
                                             FinalLink link = FinalLink::Follow);

// The file an agent-file path stands for, for reading it: the path itself
// when it is no symbolic link, else the link's resolved target, but only when
// that lies inside `inside` (the resolved catalog root). A cloned repository
// can carry a link to any file of the user's. The error is the reason the
// file is skipped.
std::expected<std::filesystem::path, std::string> file_inside(const std::filesystem::path& path,
                                                              const std::filesystem::path& inside);
// The same read as read_capped, of the file file_inside() gives.
Result<std::string> read_capped_inside(const std::filesystem::path& path, const std::filesystem::path& inside,
                                       std::uint64_t cap);

// A slug or category that is joined into a path must name exactly one entry
// inside its folder: the empty text, ".", "..", and anything holding "/" or
// NUL would name the folder itself, its parent, or a deeper path.
bool is_safe_component(std::string_view name);

// A category key from a catalog's "divisions.json", or an agent slug taken
// from a file name: a safe component that also holds no control character
// (C0, DEL or C1) and no line or paragraph separator (U+2028, U+2029), which
// would otherwise end up in the tools' folders, log lines and the interface.
bool is_valid_category_key(std::string_view key);
bool is_valid_slug(std::string_view slug);

// `text` between double quotes for a log line: quotes and backslashes
// escaped, and every character that could end the line or drive a terminal
// (controls, DEL, C1, U+2028, U+2029) and every byte that is not UTF-8
// written as an escape, so a file name cannot forge a line of its own.
std::string log_quoted(std::string_view text);
// The same escapes without the quotes, for a message that holds text of a
// file (a reader's error quoting a value).
std::string log_escaped(std::string_view text);

// The folder of a category in a catalog root, to walk for agent files. A
// category folder that is a symbolic link is followed only when it resolves
// inside the root itself: a cloned repository can carry a link to anywhere
// ("engineering -> /" would list the whole disk as agents). The error is the
// reason it is skipped; a folder that is missing is no error (the walk then
// finds nothing).
std::expected<std::filesystem::path, std::string> category_folder(const std::filesystem::path& root,
                                                                  std::string_view category);

// Entry names of one folder level, sorted by bytes; links are reported as
// links. A folder that cannot be listed gives an empty list; entries whose
// type cannot be told are left out.
struct FolderEntry {
    std::filesystem::path path;
    std::string name;
    bool is_folder = false; // by its own type: a link to a folder is not one
    bool is_link = false;
};
std::vector<FolderEntry> list_sorted(const std::filesystem::path& folder);

// The same listing without a path per entry, for walks over large trees.
struct FolderName {
    std::string name;
    bool is_folder = false;
    bool is_link = false;
};
std::vector<FolderName> list_sorted_names(const char* folder);

// The names of the entries of a folder that are folders or links (which may
// lead to one): where a category's folder can be, found by one listing
// rather than a test of each name. None when the folder cannot be listed.
std::optional<std::set<std::string, std::less<>>> folder_names(const std::filesystem::path& folder);

// Each entry of one folder as the system lists it, unsorted and one at a
// time, with its own type (a link is not followed); entries whose type
// cannot be told are left out. `visit(name, is_folder, is_link)` returns
// false to stop. False when the folder cannot be listed.
bool for_each_name(const char* folder, const std::function<bool(std::string_view, bool, bool)>& visit);

// `folder` / `name` as std::filesystem::path joins them (no separator after
// an empty folder or one that ends in "/"), as text.
std::string join_path_text(std::string_view folder, std::string_view name);

} // namespace duzoza::corpus
