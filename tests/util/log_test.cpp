/*
 * Checks how a comma-separated directive string becomes one level per target, and how
 * install_logging applies the string found in the environment. The parsing tests query a LogFilter
 * directly. The last test changes the process environment and a live logger, so its steps depend
 * on their order.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "util/log.hpp"

namespace duzoza {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, DefaultDirectivesShowWarningsOfEveryTarget)
{
    auto filter = LogFilter::parse(default_log_directives);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->level_for("duzoza_agents_lib::state"), level_enum::warn);
    EXPECT_EQ(filter->level_for("duzoza_agents_app"), level_enum::info);
}

TEST(LogFilter, MostSpecificTargetWins)
{
    // The bare level covers targets no other directive matches, and spaces around a directive are
    // ignored.
    auto filter = LogFilter::parse("error, duzoza_agents_lib=info ,duzoza_agents_lib::corpus=debug");
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->level_for("duzoza_agents_lib::corpus"), level_enum::debug);
    EXPECT_EQ(filter->level_for("duzoza_agents_lib::state"), level_enum::info);
    EXPECT_EQ(filter->level_for("other"), level_enum::err);

    // With no bare level in the string, targets it does not name are off.
    auto target_only = LogFilter::parse("duzoza_agents_lib::github");
    ASSERT_TRUE(target_only.has_value());
    EXPECT_EQ(target_only->level_for("duzoza_agents_lib::github"), level_enum::trace);
    EXPECT_EQ(target_only->level_for("duzoza_agents_lib::corpus"), level_enum::off);
}

TEST(LogFilter, RefusesWhatDoesNotParse)
{
    for (const char* text : {"a=loud", "=info", "a b=info", "x=info=debug", "", " , "})
        EXPECT_FALSE(LogFilter::parse(text).has_value()) << text;
}

TEST(InstallLogging, FallsBackToDefaultsOnBadFilter)
{
    auto& logger = log_for("log_test");
    EXPECT_EQ(logger.name(), "duzoza_agents_lib::log_test");

    ::setenv(log_filter_variable, "info", 1);
    install_logging();
    EXPECT_EQ(logger.level(), level_enum::info);

    ::setenv(log_filter_variable, "not a filter!", 1);
    // The level is info at this point, so warn shows that a bad filter brings back the defaults
    // instead of keeping the previous level.
    install_logging();
    EXPECT_EQ(logger.level(), level_enum::warn);

    ::unsetenv(log_filter_variable);
    install_logging();
    EXPECT_EQ(log_for("log_test").level(), level_enum::warn);
}

} // namespace
} // namespace duzoza
