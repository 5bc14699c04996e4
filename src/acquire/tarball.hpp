// The catalog without git, second step: the category list read from the
// archive's conversion script, and the agent files of those categories
// unpacked into a catalog root.
//
// The archive is outside input. Unpacking never follows a link: files are
// created with O_NOFOLLOW below category folders opened with O_NOFOLLOW, link
// and hardlink entries are passed over, and nothing is ever written outside
// root/<category> and root/scripts. The conversion script is stored as data
// (mode 0644) and never run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "records/records.hpp"

namespace duzoza::acquire {

inline constexpr std::string_view agent_dirs_marker = "AGENT_DIRS=(";

// The most that the members of one archive which the catalog build reads as
// no agent (no frontmatter, no name, a frontmatter no reader takes) may write
// into the catalog. A real catalog holds a few such files; an archive of
// hundreds of padded ones would otherwise fill the folder up to the unpack
// limit. Each counts as at least 32 KiB, about what a real agent file takes,
// so that however small they are no more than 256 are written. Agent files
// are not counted.
inline constexpr std::uint64_t non_agent_bytes_cap = 8 * 1024 * 1024;
inline constexpr std::uint64_t non_agent_least_cost = 32 * 1024;

// The words of the first "AGENT_DIRS=( ... )" list, in first-seen order,
// each made of ASCII letters, digits, "-" and "_" only; "#" starts a comment
// to the end of the line. None without the marker or without a ")".
std::optional<std::vector<std::string>> parse_agent_dirs(std::string_view script);

// The category list of the archive's top/scripts/convert.sh; none (never an
// empty list) when the archive, the script or its list gives none.
std::optional<std::vector<std::string>> categories_from_tarball(std::string_view archive);

// What one unpacking wrote, and which of the members it would have written
// it passed over, each with why. Only the first few are named; the count
// holds them all.
struct Unpacked {
    std::uint32_t written = 0;
    std::vector<SkippedFile> skipped; // `path` is the member's name in the archive
    std::uint32_t skipped_count = 0;
};

// How many skipped members an unpacking names.
inline constexpr std::size_t named_skipped_members = 16;

// Writes the agent files of the given categories (sub-folders flattened,
// README.md and non-.md passed over) and the conversion script into `root`,
// creating folders as needed; deletes nothing. A member is passed over,
// logged and named in the answer when it is larger than an agent file, when
// an earlier member of the same archive was written under its name (two
// sub-folders' files of one name, or two conversion scripts: the first is
// kept, none is replaced), and when it is no agent and would take the files
// written that are none past `non_agent_bytes_cap`. Answers the number of
// agent files written and those passed over. Errors are Io: the gunzip errors, "read tar entries:
// {}", "tar entry: {}", "tar entry path: {}", "create {}: {}", "read tar
// file {}: {}", "write {}: {}"; a failure stops the walk, earlier files stay.
Result<Unpacked> extract_categories(std::string_view archive, const std::filesystem::path& root,
                                    const std::vector<std::string>& category_slugs);

} // namespace duzoza::acquire
