/*
 * Pins the three text forms an AppError can take (JSON, display and debug) to strings written out
 * by hand. One shared table holds a sample error of each kind; the first test compares its
 * strings, and the second walks it in step with AppError::kind_rows(), so a new kind needs a row
 * in both at the same position. The remaining tests cover quoting, where the forms differ: JSON
 * and debug escape special characters, while display passes them through.
 */
#include "error/app_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

using duzoza::AppError;

namespace {

struct Case {
    AppError error;
    const char* json;
    const char* display;
    const char* debug;
};

// The order of these rows is part of the test, because they are matched to AppError::kind_rows()
// by index. The JSON text is compared as dumped, so its keys must stand in alphabetical order:
// hash_mismatch gives "actual", "code", "expected", although its factory takes the expected value
// first.
const Case cases[] = {
    {AppError::json_parse("https://x/y", "bad", "{oops"),
     R"({"code":"json_parse","command":"https://x/y","message":"bad","rawExcerpt":"{oops"})",
     "failed to parse JSON output: bad",
     R"(JsonParse { command: "https://x/y", message: "bad", raw_excerpt: "{oops" })"},
    {AppError::io("read a: denied"), R"({"code":"io","message":"read a: denied"})", "I/O error: read a: denied",
     R"(Io { message: "read a: denied" })"},
    {AppError::network("https://h/", "refused"), R"({"code":"network","message":"refused","url":"https://h/"})",
     "network error fetching https://h/: refused", R"(Network { url: "https://h/", message: "refused" })"},
    {AppError::http_status("https://h/", 404), R"({"code":"http_status","status":404,"url":"https://h/"})",
     "HTTP 404 fetching https://h/", R"(HttpStatus { url: "https://h/", status: 404 })"},
    {AppError::invalid_argument("no"), R"({"code":"invalid_argument","message":"no"})", "invalid argument: no",
     R"(InvalidArgument { message: "no" })"},
    {AppError::internal("boom"), R"({"code":"internal","message":"boom"})", "internal error: boom",
     R"(Internal { message: "boom" })"},
    {AppError::paranoid_mode_blocked("update_check"), R"({"code":"paranoid_mode_blocked","feature":"update_check"})",
     "paranoid mode is enabled; outbound feature update_check is blocked",
     R"(ParanoidModeBlocked { feature: "update_check" })"},
    {AppError::github_rate_limited(0), R"({"code":"github_rate_limited","resetAt":0})",
     "github rate limit exceeded; resets at 0", "GithubRateLimited { reset_at: 0 }"},
    {AppError::keychain_unavailable("no bus"), R"({"code":"keychain_unavailable","message":"no bus"})",
     "keychain unavailable: no bus", R"(KeychainUnavailable { message: "no bus" })"},
    {AppError::auth_required(), R"({"code":"auth_required"})", "github authentication required", "AuthRequired"},
    {AppError::scope_required("public_repo"), R"({"code":"scope_required","scope":"public_repo"})",
     "github scope required: public_repo", R"(ScopeRequired { scope: "public_repo" })"},
    {AppError::hash_mismatch("aa", "bb"), R"({"actual":"bb","code":"hash_mismatch","expected":"aa"})",
     "update artifact hash mismatch: expected aa, got bb", R"(HashMismatch { expected: "aa", actual: "bb" })"},
    {AppError::signature_verification_failed("bad sig"),
     R"({"code":"signature_verification_failed","message":"bad sig"})", "update signature verification failed: bad sig",
     R"(SignatureVerificationFailed { message: "bad sig" })"},
    {AppError::downgrade_rejected("0.3.0", "0.2.0"),
     R"({"code":"downgrade_rejected","current":"0.3.0","target":"0.2.0"})",
     "update would downgrade 0.3.0 to 0.2.0; refusing", R"(DowngradeRejected { current: "0.3.0", target: "0.2.0" })"},
};

} // namespace

TEST(AppError, EveryKindHasItsThreeForms)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.to_json().dump(), c.json);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// The rows the three forms are read from: one per kind in the enum's order,
// each naming the fields its factory fills, so the JSON object holds exactly
// "code" and those keys.
TEST(AppError, EachKindsRowNamesItsCodeAndTheKeysItsFactoryFills)
{
    const auto rows = AppError::kind_rows();
    // This has to stop the test on failure, since the loop below uses one index for both lists and
    // would read past the end of cases if kind_rows() were longer.
    ASSERT_EQ(rows.size(), std::size(cases));
    std::set<std::string_view> codes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AppError& error = cases[i].error;
        SCOPED_TRACE(rows[i].code);
        EXPECT_EQ(error.kind(), rows[i].kind);
        EXPECT_EQ(error.code(), rows[i].code);
        // insert() reports false in .second when the code is already in the set, so two kinds
        // sharing one code fail here.
        EXPECT_TRUE(codes.insert(rows[i].code).second);
        std::set<std::string> keys;
        for (const auto field : rows[i].fields)
            keys.insert(std::string(AppError::json_key(field)));
        // "code" is added by hand because it comes from the kind itself and not from the row's
        // fields. AuthRequired has no fields, so its whole expected set is {"code"}.
        keys.insert("code");
        std::set<std::string> written;
        const auto object = error.to_json();
        for (const auto& [key, value] : object.items())
            written.insert(key);
        EXPECT_EQ(written, keys);
    }
}

TEST(AppError, QuotesAreEscapedInJsonAndDebugButNotInDisplay)
{
    auto error = AppError::io("path \"a\"\nnext");
    EXPECT_EQ(error.to_json().dump(), R"({"code":"io","message":"path \"a\"\nnext"})");
    EXPECT_EQ(error.display(), "I/O error: path \"a\"\nnext");
    // The raw string holds a backslash followed by n, the escaped form, whereas the display check
    // just above expects a real line break and bare quotes.
    EXPECT_EQ(error.debug(), R"(Io { message: "path \"a\"\nnext" })");
}

TEST(AppError, DebugQuotingEscapesControlsIncludingC1)
{
    // Each text and its quoted form.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        // U+0085 (NEL) is a control; U+00E9 is written as it is.
        {"\xc2\x85\xc3\xa9", "\"\\u{85}\xc3\xa9\""},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(duzoza::debug_quoted(text), quoted) << text;
    EXPECT_EQ(duzoza::debug_quoted(std::string_view("\0", 1)), "\"\\0\"");
}
