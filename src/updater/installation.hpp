// The running installation and its replacement by a verified release
// archive.
//
// A release archive is the .tar.gz that `make package` builds: one top-level
// folder holding bin/duzoza-agents, share/duzoza-agents/... and the package
// marker file. An installation is such an archive unpacked somewhere; the
// program finds it from its own executable (<prefix>/bin/duzoza-agents).
//
// Only an installation that carries the marker is ever replaced: the swap
// renames the whole prefix folder, which would be a disaster for /usr or a
// build tree.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace duzoza::updater {

// The file every release package carries at its root, and nothing else
// installs. Its presence says "this folder is ours to replace".
inline constexpr std::string_view package_marker_name = ".duzoza-agents-package";
inline constexpr std::string_view installed_executable = "bin/duzoza-agents";

// Unpacked bytes accepted from one archive.
inline constexpr std::uint64_t unpacked_size_cap = 1024ull * 1024 * 1024;

struct Installation {
    std::filesystem::path prefix; // holds bin/duzoza-agents and the marker
};

// The running program's executable, from /proc/self/exe.
std::expected<std::filesystem::path, std::string> running_executable();

// The installation of `executable`, checked for what an update needs: the
// <prefix>/bin/duzoza-agents layout, the package marker, and write access to
// the prefix and to the folder that holds it (the staging folder is made
// there so the swap is a rename on one file system).
std::expected<Installation, std::string> locate_installation(const std::filesystem::path& executable);

// Unpacks a release archive into `destination` (which must not exist yet;
// it is created). Refuses links of any kind, absolute names, ".." and
// anything but plain files and folders; the single top-level folder is
// dropped. The result must hold bin/duzoza-agents and the marker.
std::expected<void, std::string> unpack_release(std::string_view archive_bytes,
                                                const std::filesystem::path& destination);

// Unpacks into a staging folder beside the installation and swaps it in with
// one rename; the old tree stays in place until the swap has succeeded and
// is removed afterwards. On any failure the installation is as it was.
std::expected<void, std::string> replace_installation(const Installation& installation, std::string_view archive_bytes);

} // namespace duzoza::updater
