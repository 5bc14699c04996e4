// A private HOME / XDG tree for one test, removed afterwards. Tests never
// touch the real home folder.
#pragma once

#include <filesystem>
#include <string>

namespace duzoza::test_support {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const
    {
        return m_root;
    }
    std::filesystem::path home() const
    {
        return m_root / "home";
    }
    std::filesystem::path data_home() const
    {
        return m_root / "home/.local/share";
    }
    std::filesystem::path config_home() const
    {
        return m_root / "home/.config";
    }

private:
    std::filesystem::path m_root;
    std::string m_saved_home;
    std::string m_saved_data;
    std::string m_saved_config;
    std::string m_saved_cache;
};

// A fresh empty folder in this test process's own folder under the system
// temp folder, which goes when the process ends.
std::filesystem::path make_temp_dir(const std::string& prefix = "duzoza-test");

// Write a file (creating parent folders); throws on failure, fine in tests.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

} // namespace duzoza::test_support
