// A git remote on loopback that never finishes an answer, for the tests of
// what happens when a remote accepts the connection and then stalls.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace duzoza::test_support {

// A remote on loopback that takes every connection and then never finishes
// an answer: it either says nothing at all, or trickles a reply out a byte at
// a time, slower than any transfer limit allows.
class StallingRemote {
public:
    enum class Mode {
        Silent,
        Trickle,
    };

    explicit StallingRemote(Mode mode) : m_mode(mode)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0)
            throw std::runtime_error("stalling remote: cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StallingRemote()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    StallingRemote(const StallingRemote&) = delete;
    StallingRemote& operator=(const StallingRemote&) = delete;

    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/stalled/catalog.git";
    }
    std::size_t connections() const
    {
        return m_connections;
    }

private:
    void serve()
    {
        const std::string reply = "HTTP/1.1 200 OK\r\nX-Padding: ";
        std::vector<std::pair<int, std::size_t>> clients; // socket, bytes trickled
        auto last_trickle = std::chrono::steady_clock::now();
        while (!m_stop) {
            std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
            for (const auto& [fd, sent] : clients)
                watched.push_back({fd, POLLIN, 0});
            ::poll(watched.data(), watched.size(), 50);
            if (watched[0].revents & POLLIN) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    clients.emplace_back(client, 0);
                    ++m_connections;
                }
            }
            char sink[4096];
            for (std::size_t at = 1; at < watched.size(); ++at) {
                if (watched[at].revents & (POLLIN | POLLHUP))
                    (void)::recv(watched[at].fd, sink, sizeof sink, MSG_DONTWAIT);
            }
            const auto now = std::chrono::steady_clock::now();
            if (m_mode == Mode::Trickle && now - last_trickle >= std::chrono::milliseconds(200)) {
                last_trickle = now;
                for (auto& [fd, sent] : clients) {
                    const char next = sent < reply.size() ? reply[sent] : 'a';
                    if (::send(fd, &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                        ++sent;
                }
            }
        }
        for (const auto& [fd, sent] : clients)
            ::close(fd);
    }

    Mode m_mode;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_connections{0};
    std::thread m_thread;
};

} // namespace duzoza::test_support
