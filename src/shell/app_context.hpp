// The fixed, build-time description the shell is assembled with: package
// information, the one window, the served files with their policy, and the
// access list (shell_access.hpp). Built once on its own thread at start-up.
#pragma once

#include <string>

#include "shell/asset_server.hpp"

namespace duzoza::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url; // the origin root: the page's own path is "/"
    int width = 1100;
    int height = 720;
    int min_width = 800;
    int min_height = 500;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    ServeConfig serve;
};

// Reads nothing at run time: every value comes from the build.
AppContext build_app_context();

} // namespace duzoza::shell
