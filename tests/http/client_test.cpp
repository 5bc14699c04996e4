/*
 * Drives the HTTP client against scripted servers on the loopback interface and checks both sides
 * of the exchange: the response or failure the caller gets, and the requests the server recorded.
 * A typical test starts a ScriptedServer with a handler, builds a client through loopback_client,
 * sends a Request and inspects the result. Failures are told apart by stage: Prepare when nothing
 * was sent, Send when no usable final answer came, Body when the body broke off, OverCap when it
 * grew too large. The HttpsTest fixture repeats the pattern over TLS with certificates made once
 * for its suite.
 */
#include "http/client.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "http/scripted_server.hpp"
#include "process/process.hpp"
#include "support/temp_home.hpp"

namespace duzoza::http {
namespace {

namespace fs = std::filesystem;
using test_support::RecordedRequest;
using test_support::ScriptedReply;
using test_support::ScriptedServer;

// Builds a client that may talk to the scripted servers, whose addresses are plain http unless
// they were given TLS files. EXPECT_TRUE is used since the ASSERT macros return void and cannot
// stand in a function that returns a value. The test of a hung server passes a shorter timeout
// than the default 20 seconds.
Client loopback_client(std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    ClientOptions options;
    options.user_agent = "duzoza-test/1.0 (+https://example.invalid/project)";
    options.timeout = timeout;
    options.allow_plain_http = true;
    auto client = Client::create(options);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

ReceiveOptions capped(std::uint64_t cap, bool check_declared = true)
{
    ReceiveOptions receive;
    // The lambda copies cap because it outlives this call inside the returned options. The length
    // it receives is the one the client reports, which lets the cap test check that number through
    // the message text.
    receive.cap = BodyCap{cap, check_declared, [cap](std::uint64_t length) {
                              return AppError::io("tarball " + std::to_string(length) + " bytes exceeds " +
                                                  std::to_string(cap) + " cap");
                          }};
    return receive;
}

TEST(HttpClient, GetSendsUserAgentAndHeadersAndReadsTheReply)
{
    ScriptedServer server([](const RecordedRequest&) {
        return ScriptedReply::json(200, R"({"ok":true})").header("X-RateLimit-Remaining", "41");
    });
    const auto client = loopback_client();
    const auto response = client.send(Request::get(server.base_url() + "/repos/a/b?x=1")
                                          .header("Accept", "application/vnd.github+json")
                                          .header("X-GitHub-Api-Version", "2022-11-28"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->body, R"({"ok":true})");
    EXPECT_TRUE(response->body_read);
    EXPECT_EQ(response->header("x-ratelimit-remaining"), "41");
    EXPECT_EQ(response->head.content_length(), 11u);

    // The server stores a request before it answers, so once send has returned the record is
    // complete and needs no waiting.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/repos/a/b?x=1");
    EXPECT_EQ(requests[0].header("user-agent"), "duzoza-test/1.0 (+https://example.invalid/project)");
    EXPECT_EQ(requests[0].header("accept"), "application/vnd.github+json");
    EXPECT_EQ(requests[0].header("x-github-api-version"), "2022-11-28");
    // The client must not add credentials or ask for a compressed body by itself.
    EXPECT_FALSE(requests[0].has_header("authorization"));
    EXPECT_FALSE(requests[0].has_header("accept-encoding"));
}

TEST(HttpClient, MethodsAndBodies)
{
    // One server takes five requests in a row. Each send finishes before the next starts, so the
    // record keeps the order of the calls and can be read by index.
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(204); });
    const auto client = loopback_client();
    const std::string base = server.base_url();

    ASSERT_TRUE(client
                    .send(Request::post_form(base + "/login/device/code",
                                             {{"client_id", "abc123"}, {"scope", "read:user public_repo"}}))
                    .has_value());
    ASSERT_TRUE(client.send(Request::with_json(Method::Post, base + "/issues", R"({"title":"t"})")).has_value());
    ASSERT_TRUE(client.send(Request::put(base + "/user/starred/a/b")).has_value());
    ASSERT_TRUE(
        client.send(Request::with_json(Method::Put, base + "/subscription", R"({"subscribed":true})")).has_value());
    ASSERT_TRUE(client.send(Request::del(base + "/user/starred/a/b")).has_value());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);

    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
    // The colon becomes %3A and the blank a plus sign, while the underscore stays: read:user
    // public_repo turns into read%3Auser+public_repo.
    EXPECT_EQ(requests[0].body, "client_id=abc123&scope=read%3Auser+public_repo");
    // libcurl can announce a POST body with Expect: 100-continue and wait for an interim answer,
    // which the scripted server does not send; the header must be absent.
    EXPECT_FALSE(requests[0].has_header("expect"));

    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].body, R"({"title":"t"})");

    // A PUT without a body must still say how long it is.
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_EQ(requests[2].header("content-length"), "0");
    EXPECT_FALSE(requests[2].has_header("content-type"));
    EXPECT_EQ(requests[2].body, "");

    EXPECT_EQ(requests[3].method, "PUT");
    EXPECT_EQ(requests[3].header("content-type"), "application/json");
    EXPECT_EQ(requests[3].body, R"({"subscribed":true})");

    EXPECT_EQ(requests[4].method, "DELETE");
    EXPECT_EQ(requests[4].body, "");
}

TEST(HttpClient, FormEncoding)
{
    // Letters, digits and *-._ pass through, a blank becomes +, and other bytes become % with two
    // upper-case hex digits. UTF-8 text is encoded byte by byte, so the two bytes C3 A9 give
    // %C3%A9. A field with an empty value keeps its equals sign, and an empty list gives an empty
    // string.
    const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
        {{{"a", "b"}}, "a=b"},
        {{{"k", "x y"}, {"z", ""}}, "k=x+y&z="},
        {{{"safe", "AZaz09*-._"}}, "safe=AZaz09*-._"},
        {{{"odd", "&=+/:?#%\n"}}, "odd=%26%3D%2B%2F%3A%3F%23%25%0A"},
        {{{"utf8", "\xC3\xA9"}}, "utf8=%C3%A9"},
        {{}, ""},
    };
    for (const auto& [fields, expected] : cases)
        EXPECT_EQ(duzoza::http::form_encode(fields), expected);
}

// Anything that ends a header line early could add headers or split the
// request: nothing may be sent, and the refusal must not echo the value.
TEST(HttpClient, HeaderValuesWithLineBreaksAreRefusedBeforeSending)
{
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(200); });
    const auto client = loopback_client();
    // CRLF, a lone LF, a lone CR and an embedded NUL. The last value needs its length of 7 spelled
    // out, since a string built from the bare literal would stop at the NUL after two characters.
    const std::string bad_values[] = {"secret\r\nX-Injected: 1", "secret\nX: 1", "secret\rX",
                                      std::string("se\0cret", 7)};
    for (const auto& value : bad_values) {
        const auto response =
            client.send(Request::get(server.base_url() + "/").header("Authorization", "Bearer " + value));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().stage, Failure::Stage::Prepare);
        // A Prepare failure carries no address, unlike the later stages, where tests below compare
        // it with the requested URL.
        EXPECT_TRUE(response.error().url.empty());
        EXPECT_EQ(response.error().message.find("secret"), std::string::npos) << response.error().message;
    }
    const auto bad_name = client.send(Request::get(server.base_url() + "/").header("Bad Name", "x"));
    ASSERT_FALSE(bad_name.has_value());
    EXPECT_EQ(bad_name.error().stage, Failure::Stage::Prepare);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, PlainHttpOnlyWithTheTestOption)
{
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(200); });
    ClientOptions options;
    // allow_plain_http is left at its default here, so the loopback address that works in the
    // other tests must be refused along with ftp and file.
    options.user_agent = "duzoza-test";
    const auto production = Client::create(options);
    ASSERT_TRUE(production.has_value());
    for (const std::string& url :
         {server.base_url() + "/", std::string("ftp://127.0.0.1/"), std::string("file:///etc/passwd")}) {
        const auto response = production->send(Request::get(url));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(response.error().stage, Failure::Stage::Prepare) << url;
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(ClientOptions{}.allow_plain_http);
}

TEST(HttpClient, BodyCapIsEnforcedWhileStreaming)
{
    constexpr std::uint64_t cap = 1000;
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool check_declared;
        bool ok;
        std::uint64_t reported_length; // when over the cap
    };
    auto body_of = [](std::size_t size) { return std::string(size, 'b'); };
    // Without a Content-Length the body runs until the connection closes, so the client cannot
    // know the size from the head and has to count bytes as they come.
    ScriptedReply undeclared_over = ScriptedReply::with_status(200, body_of(5000));
    undeclared_over.omit_content_length = true;
    ScriptedReply undeclared_at = ScriptedReply::with_status(200, body_of(cap));
    undeclared_at.omit_content_length = true;
    // A declared length over the cap is reported as declared, 70000 for instance. With no length
    // to go by, the report is the first count over the limit: 5000 bytes streamed against a cap of
    // 1000 give 1001. The last row turns the check of the declared length off, and counting must
    // still catch the one byte too many.
    const Case cases[] = {
        {"exactly the cap", ScriptedReply::with_status(200, body_of(cap)), true, true, 0},
        {"empty", ScriptedReply::with_status(200), true, true, 0},
        {"declared cap + 1", ScriptedReply::with_status(200, body_of(cap + 1)), true, false, cap + 1},
        {"declared far over", ScriptedReply::with_status(200, body_of(70000)), true, false, 70000},
        {"streamed over, no length", undeclared_over, true, false, cap + 1},
        {"streamed at cap, no length", undeclared_at, true, true, 0},
        {"declared over, declared not checked", ScriptedReply::with_status(200, body_of(cap + 1)), false, false,
         cap + 1},
    };
    const auto client = loopback_client();
    for (const auto& item : cases) {
        ScriptedServer server([&](const RecordedRequest&) { return item.reply; });
        const auto response =
            client.send(Request::get(server.base_url() + "/archive"), capped(cap, item.check_declared));
        if (item.ok) {
            ASSERT_TRUE(response.has_value()) << item.name << ": " << response.error().message;
            EXPECT_EQ(response->body, item.reply.body) << item.name;
            continue;
        }
        ASSERT_FALSE(response.has_value()) << item.name;
        EXPECT_EQ(response.error().stage, Failure::Stage::OverCap) << item.name;
        ASSERT_TRUE(response.error().error.has_value()) << item.name;
        EXPECT_EQ(response.error().error->message(),
                  "tarball " + std::to_string(item.reported_length) + " bytes exceeds 1000 cap")
            << item.name;
        EXPECT_EQ(response.error().url, server.base_url() + "/archive");
    }
}

TEST(HttpClient, DeclinedBodyIsNotReadNorCapped)
{
    ScriptedServer server(
        [](const RecordedRequest&) { return ScriptedReply::with_status(404, std::string(5000, 'x')); });
    const auto client = loopback_client();
    // The cap of 10 and the declared 5000 bytes would give an OverCap failure if the body were
    // considered; want_body refuses it on status 404 first, and the cap must not apply.
    ReceiveOptions receive = capped(10);
    receive.want_body = [](const duzoza::http::ResponseHead& head) { return head.status >= 200 && head.status < 300; };
    const auto response = client.send(Request::get(server.base_url() + "/missing"), receive);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status(), 404);
    // body_read tells a declined body from one that was read and found empty.
    EXPECT_FALSE(response->body_read);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(response->head.url, server.base_url() + "/missing");
}

TEST(HttpClient, TruncatedBodyIsABodyFailure)
{
    ScriptedServer server([](const RecordedRequest&) {
        // Ten bytes are sent, 100 are announced, and then the connection closes. The head arrived
        // whole, so the failure belongs to Body and not to Send.
        ScriptedReply reply = ScriptedReply::with_status(200, "only ten b");
        reply.declared_length = 100;
        return reply;
    });
    const auto client = loopback_client();
    const auto response = client.send(Request::get(server.base_url() + "/short"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, Failure::Stage::Body);
    EXPECT_FALSE(response.error().message.empty());
}

TEST(HttpClient, SendFailures)
{
    // The hung server answers nothing until it is destroyed, so the client's own timeout has to
    // end the wait; 400 milliseconds keep it short.
    const auto client = loopback_client(std::chrono::milliseconds(400));
    // A hung server: accepted, never answered.
    ScriptedServer hung([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.hang = true;
        return reply;
    });
    const auto timed_out = client.send(Request::get(hung.base_url() + "/slow"));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().stage, Failure::Stage::Send);
    EXPECT_EQ(timed_out.error().url, hung.base_url() + "/slow");
    EXPECT_FALSE(timed_out.error().message.empty());

    // Nothing listening.
    std::string closed_url;
    {
        // The server lives only in this block. Its destructor closes the listening socket, which
        // leaves closed_url naming a port where a connection is refused.
        ScriptedServer gone([](const RecordedRequest&) { return ScriptedReply::with_status(200); });
        closed_url = gone.base_url() + "/";
    }
    const auto refused = client.send(Request::get(closed_url));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().stage, Failure::Stage::Send);
}

TEST(HttpClient, RedirectsAreFollowedAndCredentialsStayWithTheirHost)
{
    ScriptedServer target([](const RecordedRequest&) { return ScriptedReply::with_status(200, "landed"); });
    ScriptedServer origin(ScriptedServer::routes({
        {"GET /same", ScriptedReply::redirect(302, "/final")},
        {"GET /final", ScriptedReply::with_status(200, "same host")},
        {"GET /away", ScriptedReply::redirect(301, target.base_url_as_localhost() + "/there")},
    }));
    const auto client = loopback_client();

    const auto same = client.send(Request::get(origin.base_url() + "/same").header("Authorization", "Bearer tok"));
    ASSERT_TRUE(same.has_value()) << same.error().message;
    EXPECT_EQ(same->body, "same host");
    // The relative Location is resolved against the origin, and head.url names the last address
    // and not the one asked for.
    EXPECT_EQ(same->head.url, origin.base_url() + "/final");

    const auto away = client.send(
        Request::get(origin.base_url() + "/away").header("Authorization", "Bearer tok").header("Accept", "text/plain"));
    ASSERT_TRUE(away.has_value()) << away.error().message;
    EXPECT_EQ(away->body, "landed");
    const auto landed = target.requests();
    ASSERT_EQ(landed.size(), 1u);
    // Authorization was meant for the first host and is dropped when the host changes; an ordinary
    // header such as Accept goes along.
    EXPECT_FALSE(landed[0].has_header("authorization"));
    EXPECT_EQ(landed[0].header("accept"), "text/plain");
}

// libcurl follows every 3xx that carries a Location, so each of them is a
// hop: its head must not be offered to the caller and its body must not be
// glued in front of the final one.
TEST(HttpClient, EveryRedirectStatusWithALocationIsAHop)
{
    for (const int status : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
        ScriptedReply hop = ScriptedReply::redirect(status, "/final");
        hop.body = "hop body";
        ScriptedServer server(ScriptedServer::routes({
            {"GET /start", hop},
            {"GET /final", ScriptedReply::with_status(200, "final body")},
        }));
        const auto client = loopback_client();
        ReceiveOptions receive = capped(100);
        receive.want_body = [](const duzoza::http::ResponseHead& head) { return head.status == 200; };
        const auto response = client.send(Request::get(server.base_url() + "/start"), receive);
        ASSERT_TRUE(response.has_value()) << status << ": " << response.error().message;
        EXPECT_EQ(response->status(), 200) << status;
        EXPECT_EQ(response->body, "final body") << status;
        EXPECT_EQ(response->head.url, server.base_url() + "/final") << status;
    }
    // An empty Location leads nowhere: that answer is the response.
    ScriptedReply nowhere = ScriptedReply::redirect(302, "");
    nowhere.body = "stays here";
    ScriptedServer server(ScriptedServer::routes({{"GET /start", nowhere}}));
    const auto response = loopback_client().send(Request::get(server.base_url() + "/start"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status(), 302);
    EXPECT_EQ(response->body, "stays here");
}

TEST(HttpClient, RedirectLimitsAndSchemes)
{
    // Answers a numbered path with a redirect to the next number, so the path counts the hops.
    // Requests /0 to /10 make eleven; the redirect given to /10 would be the eleventh and is not
    // followed.
    ScriptedServer loop([](const RecordedRequest& request) {
        const int step = std::stoi(request.path().substr(1));
        return ScriptedReply::redirect(302, "/" + std::to_string(step + 1));
    });
    const auto client = loopback_client();
    const auto endless = client.send(Request::get(loop.base_url() + "/0"));
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().stage, Failure::Stage::Send);
    EXPECT_EQ(loop.request_count(), 11u); // the first request and ten redirects

    // The same chain, except that /10 answers with 200: ten redirects are still allowed, which
    // fixes the limit from below.
    ScriptedServer ten([](const RecordedRequest& request) {
        const int step = std::stoi(request.path().substr(1));
        if (step == 10)
            return ScriptedReply::with_status(200, "ten");
        return ScriptedReply::redirect(307, "/" + std::to_string(step + 1));
    });
    const auto within = client.send(Request::get(ten.base_url() + "/0"));
    ASSERT_TRUE(within.has_value()) << within.error().message;
    EXPECT_EQ(within->body, "ten");

    // Asking for ftp directly fails in Prepare, but here a request has already gone out, so the
    // refusal shows up as Send.
    ScriptedServer elsewhere(ScriptedServer::routes({{"GET /", ScriptedReply::redirect(302, "ftp://127.0.0.1/file")}}));
    const auto ftp = client.send(Request::get(elsewhere.base_url() + "/"));
    ASSERT_FALSE(ftp.has_value());
    EXPECT_EQ(ftp.error().stage, Failure::Stage::Send);
}

TEST(HttpClient, EmbeddedBundleHoldsCertificates)
{
    const auto bundle = duzoza::http::embedded_ca_bundle();
    EXPECT_GT(bundle.size(), 10000u);
    EXPECT_NE(bundle.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
}

// Shares one temporary folder with a test CA and a server certificate among the TLS tests. They
// are made once per suite because a set costs several runs of openssl, and are held through static
// pointers that are valid between SetUpTestSuite and TearDownTestSuite. Tests may add files to the
// folder, as it is removed whole at the end.
class HttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new fs::path(duzoza::test_support::make_temp_dir("duzoza-tls"));
        s_certificates =
            new duzoza::test_support::TestCertificates(duzoza::test_support::make_test_certificates(*s_folder));
    }
    static void TearDownTestSuite()
    {
        // With an error_code remove_all reports a failed deletion there instead of throwing. It
        // reads *s_folder, so it has to run before the path is deleted.
        std::error_code ignored;
        fs::remove_all(*s_folder, ignored);
        delete s_certificates;
        delete s_folder;
    }
    // A client with the compiled-in roots, or with the test CA as its only
    // root when `trust_test_ca`.
    static auto make_client(bool trust_test_ca)
    {
        // allow_plain_http stays off, unlike in loopback_client. The result is returned unchecked,
        // so a caller has to assert on it before use.
        ClientOptions options;
        options.user_agent = "duzoza-test";
        options.timeout = std::chrono::seconds(20);
        if (trust_test_ca)
            options.ca_bundle_pem = s_certificates->ca_pem;
        return Client::create(options);
    }

    static fs::path* s_folder;
    static duzoza::test_support::TestCertificates* s_certificates;
};
fs::path* HttpsTest::s_folder = nullptr;
duzoza::test_support::TestCertificates* HttpsTest::s_certificates = nullptr;

TEST_F(HttpsTest, VerifiesAgainstTheGivenRootsOnly)
{
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(200, "over tls"); },
                          s_certificates->server);

    const auto client = make_client(true);
    ASSERT_TRUE(client.has_value());
    for (const auto& base : {server.base_url(), server.base_url_as_localhost()}) {
        const auto response = client->send(Request::get(base + "/secure"));
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->body, "over tls");
    }

    // The compiled-in roots do not know the test CA: the handshake fails.
    const auto strict = make_client(false);
    ASSERT_TRUE(strict.has_value());
    const auto refused = strict->send(Request::get(server.base_url() + "/secure"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().stage, Failure::Stage::Send);
}

// A redirect may not leave TLS: the plain server never hears of it.
TEST_F(HttpsTest, RedirectToPlainHttpIsRefused)
{
    ScriptedServer plain([](const RecordedRequest&) { return ScriptedReply::with_status(200, "plain"); });
    const std::string target = plain.base_url() + "/downgraded";
    ScriptedServer secure([&](const RecordedRequest&) { return ScriptedReply::redirect(302, target); },
                          s_certificates->server);
    const auto client = make_client(true);
    ASSERT_TRUE(client.has_value());
    const auto response = client->send(Request::get(secure.base_url() + "/start").header("Authorization", "Bearer t"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, Failure::Stage::Send);
    // One request proves that the TLS part worked and the failure came from the redirect; zero on
    // the plain side proves that the bearer header was not sent in the clear.
    EXPECT_EQ(secure.request_count(), 1u);
    EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(HttpsTest, RefusesAHostTheCertificateDoesNotName)
{
    // A certificate for another name, signed by the trusted CA.
    const fs::path other = *s_folder / "other";
    fs::create_directories(other);
    // The chain ends at the CA the client trusts and the dates are valid, which leaves the name as
    // the one reason to refuse.
    duzoza::test_support::write_file(other / "ext", "subjectAltName=DNS:example.invalid\n");
    const auto run = [&](std::vector<std::string> arguments) {
        duzoza::process::RunOptions options;
        options.working_dir = other;
        const auto result = duzoza::process::run(arguments, options);
        ASSERT_TRUE(result.has_value() && result->success());
    };
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "k.pem",
         "-out", "r.csr", "-subj", "/CN=example.invalid"});
    // Signs with ca.key, which make_test_certificates leaves in the folder although it returns
    // just the CA certificate and the server's files.
    run({"openssl", "x509", "-req", "-in", "r.csr", "-CA", (*s_folder / "ca.pem").string(), "-CAkey",
         (*s_folder / "ca.key").string(), "-CAcreateserial", "-out", "c.pem", "-days", "2", "-extfile", "ext"});
    ScriptedServer server([](const RecordedRequest&) { return ScriptedReply::with_status(200, "wrong name"); },
                          duzoza::test_support::TlsFiles{other / "c.pem", other / "k.pem"});

    const auto client = make_client(true);
    ASSERT_TRUE(client.has_value());
    const auto response = client->send(Request::get(server.base_url() + "/"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, Failure::Stage::Send);
}

} // namespace
} // namespace duzoza::http
