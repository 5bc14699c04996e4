/*
 * Keeps one process-wide table of named loggers that share a single standard output sink, and sets
 * their levels from a text of filter directives. The first use of the table, from log_for or
 * install_logging, builds it with the default filter, so lines can be logged before
 * install_logging runs. log_for takes a new logger's level from the stored filter; install_logging
 * replaces that filter and resets the loggers that already exist. Both work on the table under its
 * mutex.
 */
#include "util/log.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "util/text.hpp"

namespace duzoza {

namespace {

constexpr std::string_view target_prefix = "duzoza_agents_lib::";

// Gives nullopt for a word that is no level name here, which LogFilter::parse then tries as a
// target: "critical" alone becomes a target at trace. Upper and lower case count the same.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text)
{
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "trace")
        return spdlog::level::trace;
    if (lower == "debug")
        return spdlog::level::debug;
    if (lower == "info")
        return spdlog::level::info;
    if (lower == "warn" || lower == "warning")
        return spdlog::level::warn;
    if (lower == "error")
        return spdlog::level::err;
    if (lower == "off")
        return spdlog::level::off;
    return std::nullopt;
}

bool valid_target(std::string_view target)
{
    if (target.empty())
        return false;
    for (char c : target) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
                  c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::sink> sink;
    LogFilter filter;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry()
{
    // Built once, even when threads race to it, and never deleted, so loggers stay usable while
    // static objects are destroyed at exit.
    static Registry* instance = [] {
        auto* created = new Registry;
        created->sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        // The Z in the pattern is literal text; it is true because the formatter is told to use
        // UTC instead of local time.
        created->sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v",
                                                                                 spdlog::pattern_time_type::utc));
        created->filter = *LogFilter::parse(default_log_directives);
        return created;
    }();
    return *instance;
}

} // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view directives)
{
    LogFilter filter;
    std::size_t begin = 0;
    // After a trailing comma begin equals size(), and substr gives an empty piece that is skipped.
    // The last piece sets begin to size() + 1, which ends the loop.
    while (begin <= directives.size()) {
        std::size_t comma = directives.find(',', begin);
        if (comma == std::string_view::npos)
            comma = directives.size();
        std::string_view directive = trim_blanks(directives.substr(begin, comma - begin));
        begin = comma + 1;
        if (directive.empty())
            continue;
        auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = parse_level(directive)) {
                filter.m_directives.push_back({"", *level});
            } else if (valid_target(directive)) {
                filter.m_directives.push_back({std::string(directive), spdlog::level::trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        std::string_view target = trim_blanks(directive.substr(0, equals));
        auto level = parse_level(trim_blanks(directive.substr(equals + 1)));
        if (!level || !valid_target(target))
            return std::nullopt;
        filter.m_directives.push_back({std::string(target), *level});
    }
    // An empty or blank value names no filter at all; the defaults apply.
    if (filter.m_directives.empty())
        return std::nullopt;
    return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const
{
    // The bare level is stored with an empty target, a prefix of every name that loses to any
    // longer match. With "warn,duzoza_agents_app=info" the name duzoza_agents_lib::corpus matches
    // only the first directive and gets warn.
    const Directive* best = nullptr;
    for (const auto& directive : m_directives) {
        if (!target.starts_with(directive.target))
            continue;
        // Later directives of the same specificity win, as in a list read
        // left to right.
        if (!best || directive.target.size() >= best->target.size())
            best = &directive;
    }
    return best ? best->level : spdlog::level::off;
}

spdlog::logger& log_for(std::string_view module)
{
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    std::string name = std::string(target_prefix) + std::string(module);
    auto found = state.loggers.find(name);
    if (found != state.loggers.end())
        return *found->second;
    auto logger = std::make_shared<spdlog::logger>(name, state.sink);
    logger->set_level(state.filter.level_for(name));
    logger->flush_on(spdlog::level::warn);
    // Map nodes do not move on insertion and entries are never erased, so the returned reference
    // stays valid after the lock is released.
    auto& stored = state.loggers.emplace(name, std::move(logger)).first->second;
    return *stored;
}

void install_logging()
{
    auto& state = registry();
    std::optional<LogFilter> filter;
    if (const char* value = std::getenv(log_filter_variable))
        filter = LogFilter::parse(value);
    if (!filter)
        filter = LogFilter::parse(default_log_directives);
    std::lock_guard lock(state.mutex);
    state.filter = *filter;
    // Levels change in place, so references handed out earlier by log_for follow the new filter.
    for (auto& [name, logger] : state.loggers)
        logger->set_level(state.filter.level_for(name));
}

} // namespace duzoza
