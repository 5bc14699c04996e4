// The page ⇄ shell messages: what the page posts on the "duzoza" channel,
// the reply envelope, and the script that delivers an event. GTK-free.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace duzoza::shell {

inline constexpr const char* bridge_channel = "duzoza";

struct PageMessage {
    enum class Kind {
        Invoke,
        Shell
    };
    Kind kind = Kind::Invoke;
    std::string name; // the command name, or the shell operation
    Json args = Json::object();
};

// Reads one posted message given as JSON text. A malformed message gets a
// plain-text refusal, never a crash.
std::expected<PageMessage, std::string> parse_page_message(std::string_view json_text);

// {"ok":true,"value":...} and {"ok":false,"error":...}, as compact JSON text.
std::string ok_envelope(const Json& value);
// The same envelope around a value already written as compact JSON text.
std::string ok_envelope_text(std::string_view value_text);
std::string error_envelope(const Json& error);

// The script that hands one event to the page's subscribers. The event name
// and payload go in as JSON literals only, so no outside text is ever
// spliced into code.
std::string event_script(std::string_view event_name, const Json& payload);

} // namespace duzoza::shell
