// Small facts about paths that the installer's files share.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzoza::install {

// A project folder given as text, as a path.
inline std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::filesystem::path(*text);
}

// Whether something is at `path` once links are followed: a dangling link
// is nothing.
inline bool exists_following_links(const std::filesystem::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0;
}

// Whether a component of `path` is "..".
inline bool has_parent_reference(const std::filesystem::path& path)
{
    for (const auto& component : path) {
        if (component == "..")
            return true;
    }
    return false;
}

// The names between the "/" of a relative path or template, without empty
// ones: "engineering//a.md/" gives "engineering", "a.md".
inline std::vector<std::string_view> path_parts(std::string_view path)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace duzoza::install
