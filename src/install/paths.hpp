// Small facts about paths that the installer's files share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace duzoza::install {

// A project folder given as text, as a path.
inline std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::filesystem::path(*text);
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
    std::vector<std::string_view> parts = split_at(path, '/');
    std::erase_if(parts, [](std::string_view part) { return part.empty(); });
    return parts;
}

} // namespace duzoza::install
