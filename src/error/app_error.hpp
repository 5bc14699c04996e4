// The one error type of the back end. Every fallible operation returns
// Result<T>; every command replies with its result or one AppError.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace duzoza {

class AppError {
public:
    // Declaration order matters: it is the order of the error vocabulary the
    // interface knows. A new kind comes last, with its row in app_error.cpp
    // (whose check names the last kind) and its display text; the interface's
    // list of codes is checked against the rows.
    enum class Kind {
        JsonParse,
        Io,
        Network,
        HttpStatus,
        InvalidArgument,
        Internal,
        ParanoidModeBlocked,
        GithubRateLimited,
        KeychainUnavailable,
        AuthRequired,
        ScopeRequired,
        HashMismatch,
        SignatureVerificationFailed,
        DowngradeRejected,
    };

    // The members a kind may carry; each kind names its own in its row.
    enum class Field : std::uint8_t {
        Command,
        Message,
        RawExcerpt,
        Url,
        Status,
        Feature,
        ResetAt,
        Scope,
        Expected,
        Actual,
        Current,
        Target,
    };

    // A kind as it is declared once (app_error.cpp): its "code", its name in
    // the debug form and its fields in declaration order, which is the order
    // of its factory's parameters. The JSON form, the debug form and the
    // headless runner's list of kinds are all read from these rows.
    struct KindRow {
        Kind kind;
        std::string_view code;
        std::string_view name;
        std::span<const Field> fields;
    };

    // Every kind's row, in declaration order.
    static std::span<const KindRow> kind_rows();
    // A field's JSON key ("rawExcerpt").
    static std::string_view json_key(Field field);

    // One factory per kind; messages are already formatted by the caller.
    // When to use each:
    // A document or reply that does not parse or read as its record.
    static AppError json_parse(std::string command, std::string message, std::string raw_excerpt);
    // A local file, folder, child process or archive step failed, or the
    // command's own documented refusal names Io.
    static AppError io(std::string message);
    // No answer from a remote end: connection, TLS, time-out, cut body.
    static AppError network(std::string url, std::string message);
    // A remote end answered outside 2xx.
    static AppError http_status(std::string url, std::uint16_t status);
    // The caller asked for something this command refuses: a bad value, an
    // unknown name, a state that forbids it.
    static AppError invalid_argument(std::string message);
    // A fault of the program itself, or a state the caller cannot change.
    static AppError internal(std::string message);
    // Offline Mode (or unreadable settings) refuses a network feature.
    static AppError paranoid_mode_blocked(std::string feature);
    // GitHub's rate limit; the reset time in seconds since the epoch.
    static AppError github_rate_limited(std::uint64_t reset_at);
    // The system keychain cannot be reached or refused the operation.
    static AppError keychain_unavailable(std::string message);
    // A GitHub feature needs a sign-in that is missing or was revoked.
    static AppError auth_required();
    // The stored sign-in lacks a scope the feature needs.
    static AppError scope_required(std::string scope);
    // Downloaded bytes differ from the digest they were announced with.
    static AppError hash_mismatch(std::string expected, std::string actual);
    // A release signature is missing, malformed or does not verify.
    static AppError signature_verification_failed(std::string message);
    // An update would install the same or an older version.
    static AppError downgrade_rejected(std::string current, std::string target);

    Kind kind() const
    {
        return m_kind;
    }

    // "io", "http_status", ...: the "code" the interface reads.
    std::string_view code() const;

    // The JSON object sent to the page: "code" plus the kind's fields, keys
    // written in ascending byte order (so "actual" comes before "code"), not
    // in declaration order. The page reads it by key; the sorted order keeps
    // the bytes every earlier build wrote.
    nlohmann::ordered_json to_json() const;

    // The display text used in log lines and fatal messages.
    std::string display() const;

    // The structural form: Kind { field: "value", ... }.
    std::string debug() const;

    // Field accessors; a field the kind does not have reads as empty / 0.
    const std::string& message() const
    {
        return m_message;
    }
    const std::string& url() const
    {
        return m_url;
    }
    const std::string& command() const
    {
        return m_command;
    }
    const std::string& raw_excerpt() const
    {
        return m_raw_excerpt;
    }
    const std::string& feature() const
    {
        return m_feature;
    }
    const std::string& scope() const
    {
        return m_scope;
    }
    const std::string& expected() const
    {
        return m_expected;
    }
    const std::string& actual() const
    {
        return m_actual;
    }
    const std::string& current() const
    {
        return m_current;
    }
    const std::string& target() const
    {
        return m_target;
    }
    std::uint16_t status() const
    {
        return m_status;
    }
    std::uint64_t reset_at() const
    {
        return m_reset_at;
    }

    bool operator==(const AppError&) const = default;

private:
    struct FieldRow;
    static const FieldRow& field_row(Field field);
    const KindRow& row() const;

    explicit AppError(Kind kind) : m_kind(kind) { }
    AppError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) { }

    Kind m_kind;
    std::string m_message;
    std::string m_url;
    std::string m_command;
    std::string m_raw_excerpt;
    std::string m_feature;
    std::string m_scope;
    std::string m_expected;
    std::string m_actual;
    std::string m_current;
    std::string m_target;
    std::uint16_t m_status = 0;
    std::uint64_t m_reset_at = 0;
};

// Text in its structural (debug) form: double quotes, with quotes,
// backslashes and control characters (C0, DEL and the two-byte C1 range)
// escaped as \", \\, \n, \r, \t, \0 or \u{hex}. Every message that quotes
// outside input this way uses it, so a newline in a label cannot forge a
// second line of a log or an error.
std::string debug_quoted(std::string_view text);

template <class T> using Result = std::expected<T, AppError>;

// Shorthand for the error branch: `return fail(AppError::io(...));`
inline std::unexpected<AppError> fail(AppError error)
{
    return std::unexpected<AppError>(std::move(error));
}

} // namespace duzoza

// Error propagation: `auto value = TRY(read());` leaves the enclosing
// function with the error of a failed std::expected (whatever its error
// type), else yields its value (nothing for std::expected<void, E>). The
// enclosing function must return a std::expected the error converts to.
// A GNU statement expression, which g++ and clang both accept.
#define TRY(...)                                                                                                       \
    ({                                                                                                                 \
        auto&& duzoza_try_result_ = (__VA_ARGS__);                                                                     \
        if (!duzoza_try_result_)                                                                                       \
            return std::unexpected(std::move(duzoza_try_result_).error());                                             \
        std::move(duzoza_try_result_).value();                                                                         \
    })
