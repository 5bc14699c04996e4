#include "temp_home.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace duzoza::test_support {

namespace {

std::string getenv_or_empty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void restore(const char* name, const std::string& value)
{
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

// The folder of this test process under the system temp folder, removed
// when the process ends: a test that hands a folder to a state object for its
// whole life leaves nothing behind. Only the process that made it removes it,
// never a child forked from it.
class ProcessTempRoot {
public:
    ProcessTempRoot() : m_owner(::getpid())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "duzoza-tests-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        // Each folder inside is private (mkdtemp); this one lets a test that
        // opens its own folder to another user (a child that drops root) in.
        std::filesystem::permissions(m_path, std::filesystem::perms(0755));
    }
    ~ProcessTempRoot()
    {
        std::error_code ignored;
        if (::getpid() == m_owner)
            std::filesystem::remove_all(m_path, ignored);
    }
    ProcessTempRoot(const ProcessTempRoot&) = delete;
    ProcessTempRoot& operator=(const ProcessTempRoot&) = delete;

    const std::filesystem::path& path() const
    {
        return m_path;
    }

private:
    pid_t m_owner;
    std::filesystem::path m_path;
};

const std::filesystem::path& process_temp_root()
{
    static ProcessTempRoot root;
    return root.path();
}

} // namespace

std::filesystem::path make_temp_dir(const std::string& prefix)
{
    std::string pattern = (process_temp_root() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

TempHome::TempHome()
    : m_root(make_temp_dir("duzoza-home")), m_saved_home(getenv_or_empty("HOME")),
      m_saved_data(getenv_or_empty("XDG_DATA_HOME")), m_saved_config(getenv_or_empty("XDG_CONFIG_HOME")),
      m_saved_cache(getenv_or_empty("XDG_CACHE_HOME"))
{
    std::filesystem::create_directories(data_home());
    std::filesystem::create_directories(config_home());
    std::filesystem::create_directories(m_root / "home/.cache");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_root / "home/.cache").c_str(), 1);
}

TempHome::~TempHome()
{
    restore("HOME", m_saved_home);
    restore("XDG_DATA_HOME", m_saved_data);
    restore("XDG_CONFIG_HOME", m_saved_config);
    restore("XDG_CACHE_HOME", m_saved_cache);
    std::error_code ignored;
    // Permission tests may leave read-only folders behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(m_root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }
    std::filesystem::remove_all(m_root, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace duzoza::test_support
