// Structured log lines on standard output, one logger per module. A logger's
// name is its target: "duzoza_agents_lib::" + module.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace duzoza {

// The logger of one module, e.g. log_for("corpus").warn("corpus: ...").
// Created on first use; the filter in force decides its level.
spdlog::logger& log_for(std::string_view module);

// Reads the filter directives from DUZOZA_AGENTS_LOG; when it is unset or does
// not parse, "warn,duzoza_agents_app=info" applies. Safe to call again (the
// new filter replaces the old one); never fails.
void install_logging();

inline constexpr const char* log_filter_variable = "DUZOZA_AGENTS_LOG";
inline constexpr const char* default_log_directives = "warn,duzoza_agents_app=info";

// Directive filter: "level" or "target=level" or "target" (all levels),
// separated by commas. The most specific (longest) matching target prefix
// wins; without a match the bare level applies, else nothing is logged.
// A text without any directive does not parse.
class LogFilter {
public:
    static std::optional<LogFilter> parse(std::string_view directives);
    spdlog::level::level_enum level_for(std::string_view target) const;

private:
    struct Directive {
        std::string target; // empty: every target
        spdlog::level::level_enum level;
    };
    std::vector<Directive> m_directives;
};

} // namespace duzoza
