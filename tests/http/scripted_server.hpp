// A small scripted HTTP/1.1 server on 127.0.0.1 inside the test process, for
// every test that talks to a remote endpoint. Each request is recorded and
// answered by the test's handler: status, headers, body, a delay, a head that
// declares more or fewer bytes than it sends, or no answer at all. With TLS
// files it speaks HTTPS (OpenSSL), for tests of certificate checks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace duzoza::test_support {

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First value, name compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    bool has_header(std::string_view name) const
    {
        return header(name).has_value();
    }
    // The path without the query.
    std::string path() const;
};

struct ScriptedReply {
    int status = 200;
    std::string reason; // derived from the status when empty
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length to declare instead of the body's size (a larger value
    // with a shorter body gives a truncated reply).
    std::optional<std::uint64_t> declared_length;
    // No Content-Length at all: the body ends when the connection closes.
    bool omit_content_length = false;
    // Wait this long before sending anything.
    std::chrono::milliseconds delay{0};
    // Read the request and never answer (until the server stops).
    bool hang = false;
    // Send these bytes as the whole reply instead of building one.
    std::optional<std::string> raw;

    static ScriptedReply with_status(int status, std::string body = {});
    static ScriptedReply json(int status, std::string body);
    static ScriptedReply redirect(int status, std::string location);
    ScriptedReply& header(std::string name, std::string value);
};

struct TlsFiles {
    std::filesystem::path certificate; // PEM, the server's chain
    std::filesystem::path private_key; // PEM
};

class ScriptedServer {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit ScriptedServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Answers "METHOD /path" (query ignored) from a table; 404 otherwise.
    static Handler routes(std::map<std::string, ScriptedReply> table);

    std::uint16_t port() const
    {
        return m_port;
    }
    // "http://127.0.0.1:PORT" (or https), no trailing "/".
    std::string base_url() const;
    // The same server under the name "localhost": another host to a client.
    std::string base_url_as_localhost() const;

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

    // Stops accepting, wakes hanging replies and joins every thread.
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    Handler m_handler;
    std::optional<TlsFiles> m_tls;
    void* m_tls_context = nullptr;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopped_signal;
    bool m_stopped = false;
    std::vector<RecordedRequest> m_requests;
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

// A test CA and a server certificate for 127.0.0.1 and localhost made with the
// openssl command in `folder`.
struct TestCertificates {
    std::string ca_pem; // the CA certificate, to hand to a client
    TlsFiles server; // the server's certificate and key
};
TestCertificates make_test_certificates(const std::filesystem::path& folder);

} // namespace duzoza::test_support
