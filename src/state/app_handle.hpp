// What the program lends to command bodies that need it. It sits beside
// AppState so that domain modules (the updater) can take it without seeing
// the command table.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace duzoza {

// Package information, the application resource folder
// (<prefix>/share/duzoza-agents, holding resources/corpus-baseline), and a
// restart of the program. It must outlive every command task.
struct AppHandle {
    std::string version;
    std::filesystem::path resource_dir;
    // Starts the (possibly just replaced) program anew and ends this process.
    std::function<void()> restart;
};

} // namespace duzoza
