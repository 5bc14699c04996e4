// What every benchmark here needs: a steady clock, medians, a scratch
// folder of its own under the system's temporary folder, a private home, and
// the plain file reads and writes they set their trees up with and measure
// against.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace duzoza::bench {

using Clock = std::chrono::steady_clock;

// Ends a benchmark that cannot go on: its name and what failed, on standard
// error.
[[noreturn]] inline void die(std::string_view bench, const std::string& what)
{
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(bench.size()), bench.data(), what.c_str());
    std::exit(1);
}

inline double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value (the upper one of an even count); 0 for no values.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// A fresh folder "duzoza-bench-XXXXXX"; the benchmark ends when none can be made.
inline std::filesystem::path make_temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "duzoza-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Points HOME and the XDG data, config and cache folders of this process
// into `home`, so that the real ones are never touched.
inline void set_home(const std::filesystem::path& home)
{
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
}

// Writes `bytes` to `path`, making the folders above it.
inline void write_plain(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A plain whole-file read: the size, then one read into a string of it; a
// file that does not open reads as empty.
inline std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Appends lines of words drawn from `random` until `text` holds at least
// `size` bytes: the body of a generated agent or other file.
inline void pad_with_words(std::string& text, std::size_t size, std::mt19937& random)
{
    static const std::string words = "agent reviews code plans tests ships documents designs measures ";
    while (text.size() < size)
        text += words.substr(static_cast<std::size_t>(random() % 8) * 8, 40) + "\n";
}

} // namespace duzoza::bench
