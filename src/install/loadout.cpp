#include "install/loadout.hpp"

#include "install/install.hpp"
#include "install/ledger.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace duzoza::install {
namespace {

using json::Node;
using json::ReadResult;

ReadResult<LoadoutEntry> read_entry(const Node& node)
{
    if (!node.is_object())
        return std::unexpected(json::invalid_type(node, "struct LoadoutEntry"));
    LoadoutEntry entry;
    bool has_slug = false;
    bool has_tool = false;
    auto walked = json::walk_fields(node, {"slug", "tool", "projectPath"},
                                    [&](std::size_t index, const Node& value) -> ReadResult<void> {
                                        if (index == 2) {
                                            auto path = TRY(json::read_optional_string(value));
                                            entry.project_path = std::move(path);
                                            return {};
                                        }
                                        auto text = TRY(json::read_string(value));
                                        (index == 0 ? entry.slug : entry.tool) = std::move(text);
                                        (index == 0 ? has_slug : has_tool) = true;
                                        return {};
                                    });
    if (!walked)
        return std::unexpected(walked.error());
    if (!has_slug)
        return std::unexpected(json::missing_field("slug", node));
    if (!has_tool)
        return std::unexpected(json::missing_field("tool", node));
    return entry;
}

ReadResult<Agentfile> read_agentfile(const Node& node)
{
    if (!node.is_object())
        return std::unexpected(json::invalid_type(node, "struct Agentfile"));
    Agentfile file;
    bool has_version = false;
    bool has_installs = false;
    auto walked = json::walk_fields(node, {"agentfile", "installs"},
                                    [&](std::size_t index, const Node& value) -> ReadResult<void> {
                                        if (index == 0) {
                                            auto number = TRY(json::read_u32(value));
                                            file.agentfile = number;
                                            has_version = true;
                                            return {};
                                        }
                                        if (!value.is_array())
                                            return std::unexpected(json::invalid_type(value, "a sequence"));
                                        for (const Node& item : value.items) {
                                            auto entry = TRY(read_entry(item));
                                            file.installs.push_back(std::move(entry));
                                        }
                                        has_installs = true;
                                        return {};
                                    });
    if (!walked)
        return std::unexpected(walked.error());
    if (!has_version)
        return std::unexpected(json::missing_field("agentfile", node));
    if (!has_installs)
        return std::unexpected(json::missing_field("installs", node));
    return file;
}

} // namespace

std::string agentfile_text(const Agentfile& file)
{
    Json installs = Json::array();
    for (const LoadoutEntry& entry : file.installs) {
        Json item = Json::object();
        item["slug"] = entry.slug;
        item["tool"] = entry.tool;
        item["projectPath"] = entry.project_path ? Json(*entry.project_path) : Json(nullptr);
        installs.push_back(std::move(item));
    }
    Json root = Json::object();
    root["agentfile"] = file.agentfile;
    root["installs"] = std::move(installs);
    return dump_pretty(root);
}

std::expected<Agentfile, std::string> parse_agentfile(std::string_view bytes)
{
    auto node = json::parse_node(bytes);
    if (!node)
        return std::unexpected(node.error().text());
    auto file = read_agentfile(*node);
    if (!file)
        return std::unexpected(file.error().text());
    return std::move(*file);
}

Result<std::uint32_t> export_loadout(const std::filesystem::path& data_dir, const std::filesystem::path& path)
{
    auto ledger = TRY(load_ledger(data_dir));
    Agentfile file;
    for (const InstallRecord& row : ledger)
        file.installs.push_back({row.slug, row.tool, row.project_path});
    std::string text;
    try {
        text = agentfile_text(file);
    } catch (const std::exception& failure) {
        return fail(AppError::io(std::string("serialize Agentfile: ") + failure.what()));
    }
    TRY(atomic_write(path, text));
    return static_cast<std::uint32_t>(file.installs.size());
}

Result<std::vector<InstallRecord>> import_loadout(AppState& state, const std::filesystem::path& resource_dir,
                                                  const std::filesystem::path& path)
{
    auto bytes = TRY(read_capped(path, k_loadout_file_cap));
    auto file = parse_agentfile(bytes);
    if (!file)
        return fail(AppError::io("parse Agentfile: " + file.error()));
    std::vector<InstallRecord> installed;
    installed.reserve(file->installs.size());
    // One entry after the other; each install takes the ledger lock for its
    // own load and save, so a failing entry costs only itself.
    for (const LoadoutEntry& entry : file->installs) {
        if (auto row = do_install(state, resource_dir, entry.slug, entry.tool, entry.project_path))
            installed.push_back(std::move(*row));
    }
    return installed;
}

} // namespace duzoza::install
