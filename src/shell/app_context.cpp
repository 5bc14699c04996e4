#include "shell/app_context.hpp"

#include <stdexcept>

#include "build_config.hpp"
#include "records/versions.hpp"
#include "shell/app_origin.hpp"
#include "shell/content_policy.hpp"
#include "ui_assets/ui_assets.hpp"

namespace duzoza::shell {

AppContext build_app_context()
{
    // The version is held as a semantic version (app_version answers it and
    // the updater compares against it); a build with a malformed one must
    // not start.
    if (!parse_semver(build::version)) {
        throw std::runtime_error(std::string("the version \"") + build::version + "\" is not a semantic version");
    }
    AppContext context;
    context.product_name = build::product_name;
    context.version = build::version;
    context.identifier = build::identifier;
    context.window.title = build::product_name;
    context.window.url = app_start_url;

    context.serve.lookup = [](std::string_view path) -> std::optional<std::string_view> {
        const auto* asset = ui_assets::find(path);
        if (asset == nullptr)
            return std::nullopt;
        return asset->brotli;
    };
    context.serve.configured_policy = std::string(configured_policy());
    for (auto digest : ui_assets::boot_script_digests())
        context.serve.script_digests.emplace_back(digest);
    for (auto digest : ui_assets::script_file_digests())
        context.serve.script_digests.emplace_back(digest);
    return context;
}

} // namespace duzoza::shell
