/*
 * Runs a small HTTP/1.1 server on a loopback port for tests, with or without TLS. An accept thread
 * hands a new connection to a thread of its own, which reads one request, records it, asks the
 * handler for a ScriptedReply, sends that and closes. A mutex guards the record, the list of open
 * sockets, the connection threads and the stop flag, and a condition variable wakes replies that
 * hang or are delayed. The destructor calls stop, which winds the threads down in a fixed order.
 * make_test_certificates produces the files a TLS server needs, along with the CA that signed
 * them.
 */
#include "http/scripted_server.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "process/process.hpp"
#include "support/temp_home.hpp"

namespace duzoza::test_support {
namespace {

bool iequals(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many characters from b as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string reason_for(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// One accepted connection, plain or TLS.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    long read_some(char* buffer, std::size_t size)
    {
        if (ssl != nullptr) {
            const int got = SSL_read(ssl, buffer, static_cast<int>(size));
            return got > 0 ? got : -1;
        }
        const ssize_t got = ::recv(fd, buffer, size, 0);
        return got > 0 ? got : -1;
    }

    bool write_all(std::string_view bytes)
    {
        while (!bytes.empty()) {
            long sent = 0;
            if (ssl != nullptr) {
                sent = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE
                // could end the test program.
                sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
};

std::optional<RecordedRequest> read_request(Connection& connection)
{
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    // Reads until the blank line that ends the head. A peer that closes earlier yields nullopt,
    // and serve then records no request. The last read may already hold part of the body, which is
    // picked up from data further down.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const long got = connection.read_some(buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_blank = request_line.find(' ');
    const auto second_blank = request_line.find(' ', first_blank + 1);
    request.method = request_line.substr(0, first_blank);
    // For GET /repos/a/b?x=1 HTTP/1.1 the blanks are at 3 and 18, so the target starts at 4 and
    // has 18 - 3 - 1 = 14 characters.
    request.target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
    // line_end is the CRLF before the next header line, hence the step of 2. The last header has
    // no CRLF in head, so find gives npos there and the loop ends after that line.
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    std::size_t length = 0;
    if (auto declared = request.header("content-length"))
        length = std::stoul(*declared);
    request.body = data.substr(head_end + 4);
    // Content-Length alone decides how much to wait for; without it the length is 0. If the peer
    // closes early the request is kept with the shorter body.
    while (request.body.size() < length) {
        const long got = connection.read_some(buffer, sizeof buffer);
        if (got <= 0)
            break;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

std::string build_reply(const ScriptedReply& reply)
{
    if (reply.raw.has_value())
        return *reply.raw;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? reason_for(reply.status) : reply.reason) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (!reply.omit_content_length) {
        out += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
    }
    // One request per connection: serve closes after this reply, and that close marks the end of
    // the body when Content-Length was left out.
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    return out;
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

std::string RecordedRequest::path() const
{
    return target.substr(0, target.find('?'));
}

ScriptedReply ScriptedReply::with_status(int status, std::string body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::json(int status, std::string body)
{
    ScriptedReply reply = with_status(status, std::move(body));
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

ScriptedReply ScriptedReply::redirect(int status, std::string location)
{
    ScriptedReply reply = with_status(status);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

ScriptedReply& ScriptedReply::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

ScriptedServer::Handler ScriptedServer::routes(std::map<std::string, ScriptedReply> table)
{
    // The table is moved into the handler and read by the connection threads without a lock, which
    // works because nothing changes it. Keys are method and path without the query, as in GET
    // /final.
    return [table = std::move(table)](const RecordedRequest& request) {
        const auto found = table.find(request.method + " " + request.path());
        if (found != table.end())
            return found->second;
        return ScriptedReply::with_status(404, "{\"message\":\"Not Found\"}");
    };
}

ScriptedServer::ScriptedServer(Handler handler, std::optional<TlsFiles> tls)
    : m_handler(std::move(handler)), m_tls(std::move(tls))
{
    // A proxy from the developer's environment must not see loopback tests.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    if (m_tls.has_value()) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, m_tls->certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, m_tls->private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (context != nullptr)
                SSL_CTX_free(context);
            throw std::runtime_error("scripted server: cannot load the TLS files");
        }
        m_tls_context = context;
    }
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0)
        throw std::runtime_error("scripted server: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers can run side by side; getsockname reads
    // the choice back for base_url.
    address.sin_port = 0;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 64) != 0) {
        throw std::runtime_error("scripted server: bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the listening socket and the TLS context. Clients may
    // connect from listen onward and wait in the backlog.
    m_acceptor = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer()
{
    // The connection threads use the TLS context, so they have to be joined before it is freed.
    stop();
    if (m_tls_context != nullptr)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_tls_context));
}

std::string ScriptedServer::base_url() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string ScriptedServer::base_url_as_localhost() const
{
    return std::string(m_tls ? "https" : "http") + "://localhost:" + std::to_string(m_port);
}

std::vector<RecordedRequest> ScriptedServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t ScriptedServer::request_count() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void ScriptedServer::stop()
{
    std::vector<std::thread> connections;
    {
        // Flag and sockets are handled under one lock: a connection is either already in
        // m_open_fds and gets shut down here, or accept_loop sees the flag and closes it.
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        for (int fd : m_open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_stopped_signal.notify_all();
    ::shutdown(m_listen_fd, SHUT_RDWR);
    // The acceptor goes first, as it could still add to m_connections. The threads are then joined
    // outside the lock, because serve needs m_mutex to finish and would otherwise wait for ever.
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& thread : connections)
        thread.join();
    ::close(m_listen_fd);
}

void ScriptedServer::accept_loop()
{
    while (true) {
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // accept4 blocks without the lock; it is taken afterwards and held until the new socket
        // and its thread are both on record.
        std::lock_guard lock(m_mutex);
        if (m_stopped) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0)
            continue;
        m_open_fds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedServer::serve(int fd)
{
    Connection connection{fd, nullptr};
    bool ready = true;
    if (m_tls_context != nullptr) {
        connection.ssl = SSL_new(static_cast<SSL_CTX*>(m_tls_context));
        SSL_set_fd(connection.ssl, fd);
        ready = SSL_accept(connection.ssl) == 1;
    }
    if (ready) {
        if (auto request = read_request(connection)) {
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(*request);
            }
            const ScriptedReply reply = m_handler(*request);
            std::unique_lock lock(m_mutex);
            bool stopped = false;
            if (reply.hang) {
                m_stopped_signal.wait(lock, [this] { return m_stopped; });
                stopped = true;
            } else if (reply.delay.count() > 0) {
                // wait_for gives back the flag: false once the delay has passed, true when stop
                // came first, in which case no reply is sent.
                stopped = m_stopped_signal.wait_for(lock, reply.delay, [this] { return m_stopped; });
            }
            // The lock must be free while writing, or a slow reader would block stop and the other
            // connections.
            lock.unlock();
            if (!stopped) {
                connection.write_all(build_reply(reply));
                if (connection.ssl != nullptr)
                    SSL_shutdown(connection.ssl);
            }
        }
    }
    if (connection.ssl != nullptr)
        SSL_free(connection.ssl);
    // The lock is held until the function returns, so the descriptor leaves the list and is closed
    // in one step; otherwise stop could shut down a number already reused for another connection.
    std::lock_guard lock(m_mutex);
    std::erase(m_open_fds, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

TestCertificates make_test_certificates(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const auto run_openssl = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "openssl");
        process::RunOptions options;
        options.working_dir = folder;
        options.deadline = std::chrono::seconds(60);
        const auto result = process::run(arguments, options);
        if (!result.has_value() || !result->success()) {
            throw std::runtime_error("openssl " + arguments.at(1) + " failed: " +
                                     (result.has_value() ? result->standard_error : result.error().message));
        }
    };
    write_file(folder / "server.ext", "basicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage=serverAuth\n"
                                      "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Duzoza Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
                 "-out", "server.csr", "-subj", "/CN=localhost"});
    // Comes after the two runs above because it needs their CA key and request. The extensions are
    // passed by file, since x509 -req does not take them from the request by default.
    run_openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                 "server.pem", "-days", "2", "-extfile", "server.ext"});
    TestCertificates certificates;
    // The CA goes back as text for ClientOptions, the server files as paths that ScriptedServer
    // opens, so the folder must exist until the servers are constructed.
    certificates.ca_pem = read_file(folder / "ca.pem");
    certificates.server = TlsFiles{folder / "server.pem", folder / "server.key"};
    return certificates;
}

} // namespace duzoza::test_support
