/*
 * Builds the back end's errors and renders each one as a JSON object, a display sentence or a
 * debug string. Two constant tables drive this: a row per kind lists the fields it carries, and a
 * row per field ties its names to the member that holds it. The factories fill the members their
 * kind lists; to_json() and debug() then walk that list and read each member through its pointer,
 * while display() spells out its text kind by kind. Both tables are indexed by enum value, so
 * compile-time checks hold them to the order of the enums.
 */
#include "error/app_error.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <type_traits>
#include <variant>

namespace duzoza {

namespace {

using Field = AppError::Field;
using Kind = AppError::Kind;

// Gives each field list static storage, so the span kept in a KindRow stays valid for the whole
// run. Rows that write the same list share one array, and fields<> yields an empty span.
template <Field... list> inline constexpr std::array<Field, sizeof...(list)> fields{list...};

// Every kind once, in declaration order. A kind's fields are listed in the
// order of its factory's parameters; the debug form writes them so.
constexpr AppError::KindRow k_kinds[] = {
    {Kind::JsonParse, "json_parse", "JsonParse", fields<Field::Command, Field::Message, Field::RawExcerpt>},
    {Kind::Io, "io", "Io", fields<Field::Message>},
    {Kind::Network, "network", "Network", fields<Field::Url, Field::Message>},
    {Kind::HttpStatus, "http_status", "HttpStatus", fields<Field::Url, Field::Status>},
    {Kind::InvalidArgument, "invalid_argument", "InvalidArgument", fields<Field::Message>},
    {Kind::Internal, "internal", "Internal", fields<Field::Message>},
    {Kind::ParanoidModeBlocked, "paranoid_mode_blocked", "ParanoidModeBlocked", fields<Field::Feature>},
    {Kind::GithubRateLimited, "github_rate_limited", "GithubRateLimited", fields<Field::ResetAt>},
    {Kind::KeychainUnavailable, "keychain_unavailable", "KeychainUnavailable", fields<Field::Message>},
    {Kind::AuthRequired, "auth_required", "AuthRequired", fields<>},
    {Kind::ScopeRequired, "scope_required", "ScopeRequired", fields<Field::Scope>},
    {Kind::HashMismatch, "hash_mismatch", "HashMismatch", fields<Field::Expected, Field::Actual>},
    {Kind::SignatureVerificationFailed, "signature_verification_failed", "SignatureVerificationFailed",
     fields<Field::Message>},
    {Kind::DowngradeRejected, "downgrade_rejected", "DowngradeRejected", fields<Field::Current, Field::Target>},
};

// The rows are read by position: one per kind, in the enum's order, the
// last naming the enum's last kind.
constexpr bool rows_in_kind_order()
{
    // Catches swapped or misplaced rows: row 1 must hold Kind::Io, because row() turns a kind's
    // value straight into an index.
    for (std::size_t i = 0; i < std::size(k_kinds); ++i) {
        if (k_kinds[i].kind != static_cast<Kind>(i))
            return false;
    }
    // The loop alone would accept a table that stops too early. DowngradeRejected has the value
    // 13, so 14 rows are required.
    return std::size(k_kinds) == static_cast<std::size_t>(Kind::DowngradeRejected) + 1;
}
static_assert(rows_in_kind_order(), "one row per kind, in the enum's order");

} // namespace

// A field's two names and the member that holds it.
struct AppError::FieldRow {
    Field field;
    std::string_view name; // snake_case, as the debug form writes it
    std::string_view key; // the JSON key
    // One alternative per value type a field can have. A field of a fourth type needs its own
    // alternative here and a look at debug(), which hands whatever is not a string to
    // std::to_string.
    std::variant<std::string AppError::*, std::uint16_t AppError::*, std::uint64_t AppError::*> member;
};

// Finds the row by enum value, without a search. The table sits inside a member function because
// it takes the addresses of private members, which a table at namespace scope could not name.
const AppError::FieldRow& AppError::field_row(Field field)
{
    static constexpr FieldRow rows[] = {
        {Field::Command, "command", "command", &AppError::m_command},
        {Field::Message, "message", "message", &AppError::m_message},
        {Field::RawExcerpt, "raw_excerpt", "rawExcerpt", &AppError::m_raw_excerpt},
        {Field::Url, "url", "url", &AppError::m_url},
        {Field::Status, "status", "status", &AppError::m_status},
        {Field::Feature, "feature", "feature", &AppError::m_feature},
        {Field::ResetAt, "reset_at", "resetAt", &AppError::m_reset_at},
        {Field::Scope, "scope", "scope", &AppError::m_scope},
        {Field::Expected, "expected", "expected", &AppError::m_expected},
        {Field::Actual, "actual", "actual", &AppError::m_actual},
        {Field::Current, "current", "current", &AppError::m_current},
        {Field::Target, "target", "target", &AppError::m_target},
    };
    // Target has the value 11, so 12 rows are required; the next check then makes sure that each
    // sits at its own index.
    static_assert(std::size(rows) == static_cast<std::size_t>(Field::Target) + 1);
    static_assert([] {
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            if (rows[i].field != static_cast<Field>(i))
                return false;
        }
        return true;
    }());
    return rows[static_cast<std::size_t>(field)];
}

// Members that a factory does not set keep their defaults, empty or 0. The accessors return those,
// and the defaulted operator== compares them along with the rest.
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

// Carries no fields, so the JSON form holds "code" alone and the debug form is the bare name.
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

// The span refers to the constant table, so callers may keep it and the views inside its rows.
std::span<const AppError::KindRow> AppError::kind_rows()
{
    return k_kinds;
}

std::string_view AppError::json_key(Field field)
{
    return field_row(field).key;
}

// Relies on rows_in_kind_order(): HttpStatus has the value 3 and so finds the fourth row.
const AppError::KindRow& AppError::row() const
{
    return k_kinds[static_cast<std::size_t>(m_kind)];
}

std::string_view AppError::code() const
{
    return row().code;
}

// An ordered_json keeps insertion order, so the entries are sorted before they are inserted. A
// hash mismatch is gathered as code, expected, actual and written as actual, code, expected.
nlohmann::ordered_json AppError::to_json() const
{
    // "code" and the fields under their keys, sorted by key: the order the
    // object has always been written in.
    struct Entry {
        std::string_view key;
        const FieldRow* field; // null for "code"
    };
    // Four slots hold "code" and the three fields of JsonParse, the longest list. A kind with four
    // fields needs a larger array, or the loop below writes past its end.
    std::array<Entry, 4> entries{};
    std::size_t count = 0;
    entries[count++] = {"code", nullptr};
    for (const Field field : row().fields) {
        const FieldRow& spec = field_row(field);
        entries[count++] = {spec.key, &spec};
    }
    // Sorts only the filled slots; unused ones have empty keys and would move to the front.
    std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });

    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = entries[i];
        if (!entry.field) {
            object["code"] = std::string(code());
            continue;
        }
        // The lambda is compiled once per member type, so strings become JSON strings while the
        // status and the reset time become numbers.
        std::visit([&](auto member) { object[std::string(entry.key)] = this->*member; }, entry.field->member);
    }
    return object;
}

std::string AppError::display() const
{
    // Without a default case, compilers that warn about unhandled enumerators can point out a new
    // kind that has no text yet.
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
    // Reached only if m_kind holds a value outside the enumerators.
    return {};
}

// Walks the text in units of one byte, or two for a C1 control, and either escapes a unit or
// copies it. Other multi-byte characters pass byte by byte: C3 A9 is copied in two rounds. UTF-8
// is not validated, so malformed bytes come out as they went in.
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
        // Steps over both bytes of a C1 control, so its second byte is not copied raw in the next
        // round.
        at += length;
    }
    out += '"';
    return out;
}

// Writes, for example, HttpStatus { url: "x", status: 404 }: strings are quoted and escaped,
// numbers are bare.
std::string AppError::debug() const
{
    const KindRow& kind = row();
    std::string out(kind.name);
    if (kind.fields.empty())
        return out;
    out += " { ";
    bool first = true;
    for (const Field field : kind.fields) {
        if (!first)
            out += ", ";
        first = false;
        const FieldRow& spec = field_row(field);
        out += spec.name;
        out += ": ";
        std::visit(
            [&](auto member) {
                const auto& value = this->*member;
                // The test must be made at compile time, since std::to_string takes no string and
                // debug_quoted() takes no number.
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>)
                    out += debug_quoted(value);
                else
                    out += std::to_string(value);
            },
            spec.member);
    }
    out += " }";
    return out;
}

} // namespace duzoza
