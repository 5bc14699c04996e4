// Shared helpers of the catalog tests: log capture, agent file texts, an
// application state over a temporary data folder, and a fixture with the
// program's folders under a private home, and one over a temporary catalog
// folder.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "state/app_state.hpp"
#include "support/temp_home.hpp"
#include "util/log.hpp"

namespace duzoza::test_support {

// Collects the lines the catalog logs while it lives, at every level.
class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<Sink>()), m_logger(log_for("corpus"))
    {
        m_saved_level = m_logger.level();
        m_logger.set_level(spdlog::level::trace);
        m_logger.sinks().push_back(m_sink);
    }
    ~LogCapture()
    {
        auto& sinks = m_logger.sinks();
        std::erase(sinks, m_sink);
        m_logger.set_level(m_saved_level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };
    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_sink->lines_mutex);
        return m_sink->lines;
    }
    // Lines at `level` that contain `fragment`.
    std::size_t count(spdlog::level::level_enum level, std::string_view fragment) const
    {
        std::size_t found = 0;
        for (const auto& line : lines())
            if (line.level == level && line.text.find(fragment) != std::string::npos)
                ++found;
        return found;
    }
    std::size_t warnings() const
    {
        std::size_t found = 0;
        for (const auto& line : lines())
            if (line.level == spdlog::level::warn)
                ++found;
        return found;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lines_mutex;
        std::vector<Line> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override
        {
            std::lock_guard lock(lines_mutex);
            lines.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
        }
        void flush_() override { }
    };

    std::shared_ptr<Sink> m_sink;
    spdlog::logger& m_logger;
    spdlog::level::level_enum m_saved_level;
};

// An agent file with the given name and body.
inline std::string agent_file(const std::string& name, const std::string& body = "Body\n",
                              const std::string& extra_frontmatter = "")
{
    return "---\nname: " + name + "\ndescription: About " + name + "\n" + extra_frontmatter + "---\n" + body;
}

inline std::shared_ptr<AppState> make_state(const std::filesystem::path& data_dir)
{
    std::filesystem::create_directories(data_dir);
    return AppState::create(data_dir, SettingsLoadState::missing());
}

// The program's folders under a private home: its data folder with the
// application's own catalog copy, and a resources folder (empty until a test
// fills it), with a state over the data folder.
class AppFoldersTest : public ::testing::Test {
protected:
    TempHome m_home;
    std::filesystem::path m_data = m_home.data_home() / "com.zavuvuzed.duzoza-agents-app";
    std::filesystem::path m_resources = m_home.root() / "share/duzoza-agents";
    std::filesystem::path m_own = m_data / "corpus";
    std::shared_ptr<AppState> m_state = make_state(m_data);
};

// A temporary folder of the test's own, removed after it, with a catalog
// folder `m_root` created in it under the given name.
class CatalogFolderTest : public ::testing::Test {
protected:
    CatalogFolderTest(const std::string& prefix, const std::string& root_name)
        : m_base(make_temp_dir(prefix)), m_root(m_base / root_name)
    {
    }
    void SetUp() override
    {
        std::filesystem::create_directories(m_root);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_base);
    }

    std::filesystem::path m_base;
    std::filesystem::path m_root;
};

} // namespace duzoza::test_support
