/*
 * Translates between JSON text and the messages exchanged with the page. Incoming text passes
 * through a chain of checks in which the kind decides which key holds the name, and the first
 * failure ends the parse with a refusal text. Outgoing replies and events are put together as text
 * around compact JSON, with no state held between calls.
 */
#include "shell/bridge_messages.hpp"

namespace duzoza::shell {

std::expected<PageMessage, std::string> parse_page_message(std::string_view json_text)
{
    auto parsed = parse_json_strict(json_text);
    if (!parsed || !parsed->is_object())
        return std::unexpected(std::string("invalid bridge message"));
    const auto& message = *parsed;
    auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string())
        return std::unexpected(std::string("invalid bridge message"));

    // The arguments start as an empty object, so a message whose "args" is absent or null gives
    // the same result as one that sends {}.
    PageMessage result;
    const char* name_key = nullptr;
    if (*kind == "invoke") {
        result.kind = PageMessage::Kind::Invoke;
        name_key = "cmd";
    } else if (*kind == "shell") {
        result.kind = PageMessage::Kind::Shell;
        name_key = "op";
    } else {
        return std::unexpected(std::string("invalid bridge message"));
    }
    auto name = message.find(name_key);
    if (name == message.end() || !name->is_string())
        return std::unexpected(std::string("invalid bridge message"));
    result.name = name->get<std::string>();

    auto args = message.find("args");
    if (args != message.end() && !args->is_null()) {
        // The name is known by now, so the refusal can carry it: an array sent as arguments to "x"
        // gives "invalid args for x: expected an object".
        if (!args->is_object())
            return std::unexpected("invalid args for " + result.name + ": expected an object");
        result.args = *args;
    }
    return result;
}

std::string ok_envelope(const Json& value)
{
    return ok_envelope_text(dump_compact(value));
}

// The text goes in unchecked, so the caller must pass exactly one complete JSON value: "[1]"
// becomes {"ok":true,"value":[1]}.
std::string ok_envelope_text(std::string_view value_text)
{
    // The envelope is written around the value's text rather than built as a
    // document: a long list would otherwise be copied whole into it first.
    static constexpr std::string_view head = R"({"ok":true,"value":)";
    std::string envelope;
    envelope.reserve(head.size() + value_text.size() + 1);
    envelope += head;
    envelope += value_text;
    envelope += '}';
    return envelope;
}

std::string error_envelope(const Json& error)
{
    Json envelope = Json::object();
    envelope["ok"] = false;
    envelope["error"] = error;
    return dump_compact(envelope);
}

std::string event_script(std::string_view event_name, const Json& payload)
{
    auto name = dump_compact(Json(std::string(event_name)));
    // The typeof test makes the script do nothing when the page has not defined its receiver; such
    // an event is dropped, not queued.
    return "typeof window.__duzoza_emit === 'function' && window.__duzoza_emit(" + name + ", " + dump_compact(payload) +
           ");";
}

} // namespace duzoza::shell
