#include "error/app_error.hpp"

#include <cstdio>

namespace duzoza {

AppError AppError::json_parse(std::string command, std::string message, std::string raw_excerpt)
{
    AppError e(Kind::JsonParse, std::move(message));
    e.m_command = std::move(command);
    e.m_raw_excerpt = std::move(raw_excerpt);
    return e;
}

AppError AppError::io(std::string message)
{
    return AppError(Kind::Io, std::move(message));
}

AppError AppError::network(std::string url, std::string message)
{
    AppError e(Kind::Network, std::move(message));
    e.m_url = std::move(url);
    return e;
}

AppError AppError::http_status(std::string url, std::uint16_t status)
{
    AppError e(Kind::HttpStatus);
    e.m_url = std::move(url);
    e.m_status = status;
    return e;
}

AppError AppError::invalid_argument(std::string message)
{
    return AppError(Kind::InvalidArgument, std::move(message));
}

AppError AppError::internal(std::string message)
{
    return AppError(Kind::Internal, std::move(message));
}

AppError AppError::paranoid_mode_blocked(std::string feature)
{
    AppError e(Kind::ParanoidModeBlocked);
    e.m_feature = std::move(feature);
    return e;
}

AppError AppError::github_rate_limited(std::uint64_t reset_at)
{
    AppError e(Kind::GithubRateLimited);
    e.m_reset_at = reset_at;
    return e;
}

AppError AppError::keychain_unavailable(std::string message)
{
    return AppError(Kind::KeychainUnavailable, std::move(message));
}

AppError AppError::auth_required()
{
    return AppError(Kind::AuthRequired);
}

AppError AppError::scope_required(std::string scope)
{
    AppError e(Kind::ScopeRequired);
    e.m_scope = std::move(scope);
    return e;
}

AppError AppError::hash_mismatch(std::string expected, std::string actual)
{
    AppError e(Kind::HashMismatch);
    e.m_expected = std::move(expected);
    e.m_actual = std::move(actual);
    return e;
}

AppError AppError::signature_verification_failed(std::string message)
{
    return AppError(Kind::SignatureVerificationFailed, std::move(message));
}

AppError AppError::downgrade_rejected(std::string current, std::string target)
{
    AppError e(Kind::DowngradeRejected);
    e.m_current = std::move(current);
    e.m_target = std::move(target);
    return e;
}

std::string_view AppError::code() const
{
    switch (m_kind) {
    case Kind::JsonParse: return "json_parse";
    case Kind::Io: return "io";
    case Kind::Network: return "network";
    case Kind::HttpStatus: return "http_status";
    case Kind::InvalidArgument: return "invalid_argument";
    case Kind::Internal: return "internal";
    case Kind::ParanoidModeBlocked: return "paranoid_mode_blocked";
    case Kind::GithubRateLimited: return "github_rate_limited";
    case Kind::KeychainUnavailable: return "keychain_unavailable";
    case Kind::AuthRequired: return "auth_required";
    case Kind::ScopeRequired: return "scope_required";
    case Kind::HashMismatch: return "hash_mismatch";
    case Kind::SignatureVerificationFailed: return "signature_verification_failed";
    case Kind::DowngradeRejected: return "downgrade_rejected";
    }
    return "internal";
}

nlohmann::json AppError::to_json() const
{
    nlohmann::json object = nlohmann::json::object();
    object["code"] = std::string(code());
    switch (m_kind) {
    case Kind::JsonParse:
        object["command"] = m_command;
        object["message"] = m_message;
        object["rawExcerpt"] = m_raw_excerpt;
        break;
    case Kind::Io:
    case Kind::InvalidArgument:
    case Kind::Internal:
    case Kind::KeychainUnavailable:
    case Kind::SignatureVerificationFailed: object["message"] = m_message; break;
    case Kind::Network:
        object["url"] = m_url;
        object["message"] = m_message;
        break;
    case Kind::HttpStatus:
        object["url"] = m_url;
        object["status"] = m_status;
        break;
    case Kind::ParanoidModeBlocked: object["feature"] = m_feature; break;
    case Kind::GithubRateLimited: object["resetAt"] = m_reset_at; break;
    case Kind::AuthRequired: break;
    case Kind::ScopeRequired: object["scope"] = m_scope; break;
    case Kind::HashMismatch:
        object["expected"] = m_expected;
        object["actual"] = m_actual;
        break;
    case Kind::DowngradeRejected:
        object["current"] = m_current;
        object["target"] = m_target;
        break;
    }
    return object;
}

std::string AppError::display() const
{
    switch (m_kind) {
    case Kind::JsonParse: return "failed to parse JSON output: " + m_message;
    case Kind::Io: return "I/O error: " + m_message;
    case Kind::Network: return "network error fetching " + m_url + ": " + m_message;
    case Kind::HttpStatus: return "HTTP " + std::to_string(m_status) + " fetching " + m_url;
    case Kind::InvalidArgument: return "invalid argument: " + m_message;
    case Kind::Internal: return "internal error: " + m_message;
    case Kind::ParanoidModeBlocked: return "paranoid mode is enabled; outbound feature " + m_feature + " is blocked";
    case Kind::GithubRateLimited: return "github rate limit exceeded; resets at " + std::to_string(m_reset_at);
    case Kind::KeychainUnavailable: return "keychain unavailable: " + m_message;
    case Kind::AuthRequired: return "github authentication required";
    case Kind::ScopeRequired: return "github scope required: " + m_scope;
    case Kind::HashMismatch: return "update artifact hash mismatch: expected " + m_expected + ", got " + m_actual;
    case Kind::SignatureVerificationFailed: return "update signature verification failed: " + m_message;
    case Kind::DowngradeRejected: return "update would downgrade " + m_current + " to " + m_target + "; refusing";
    }
    return {};
}

namespace {

struct Field {
    const char* name;
    std::string value; // already rendered (quoted text or plain number)
};

std::string structure(const char* kind, std::initializer_list<Field> fields)
{
    std::string out = kind;
    if (fields.size() == 0)
        return out;
    out += " { ";
    bool first = true;
    for (const auto& field : fields) {
        if (!first)
            out += ", ";
        first = false;
        out += field.name;
        out += ": ";
        out += field.value;
    }
    out += " }";
    return out;
}

} // namespace

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        char32_t code = c;
        std::size_t length = 1;
        bool control = c < 0x20 || c == 0x7F;
        // C1 controls arrive as two UTF-8 bytes (U+0080..U+009F); every
        // other byte above ASCII is part of a character written as it is.
        if (c == 0xC2 && at + 1 < text.size()) {
            unsigned char next = static_cast<unsigned char>(text[at + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                code = next;
                length = 2;
                control = true;
            }
        }
        switch (code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (control) {
                char escape[16];
                std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(code));
                out += escape;
            } else {
                out.append(text.substr(at, length));
            }
        }
        at += length;
    }
    out += '"';
    return out;
}

std::string AppError::debug() const
{
    switch (m_kind) {
    case Kind::JsonParse:
        return structure("JsonParse", {{"command", debug_quoted(m_command)},
                                       {"message", debug_quoted(m_message)},
                                       {"raw_excerpt", debug_quoted(m_raw_excerpt)}});
    case Kind::Io: return structure("Io", {{"message", debug_quoted(m_message)}});
    case Kind::Network:
        return structure("Network", {{"url", debug_quoted(m_url)}, {"message", debug_quoted(m_message)}});
    case Kind::HttpStatus:
        return structure("HttpStatus", {{"url", debug_quoted(m_url)}, {"status", std::to_string(m_status)}});
    case Kind::InvalidArgument: return structure("InvalidArgument", {{"message", debug_quoted(m_message)}});
    case Kind::Internal: return structure("Internal", {{"message", debug_quoted(m_message)}});
    case Kind::ParanoidModeBlocked: return structure("ParanoidModeBlocked", {{"feature", debug_quoted(m_feature)}});
    case Kind::GithubRateLimited: return structure("GithubRateLimited", {{"reset_at", std::to_string(m_reset_at)}});
    case Kind::KeychainUnavailable: return structure("KeychainUnavailable", {{"message", debug_quoted(m_message)}});
    case Kind::AuthRequired: return structure("AuthRequired", {});
    case Kind::ScopeRequired: return structure("ScopeRequired", {{"scope", debug_quoted(m_scope)}});
    case Kind::HashMismatch:
        return structure("HashMismatch", {{"expected", debug_quoted(m_expected)}, {"actual", debug_quoted(m_actual)}});
    case Kind::SignatureVerificationFailed:
        return structure("SignatureVerificationFailed", {{"message", debug_quoted(m_message)}});
    case Kind::DowngradeRejected:
        return structure("DowngradeRejected",
                         {{"current", debug_quoted(m_current)}, {"target", debug_quoted(m_target)}});
    }
    return {};
}

} // namespace duzoza
