// A loopback port a test owns, for peers that misbehave on purpose: a server that hangs, or one
// that is down.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

// A loopback port the test owns. Listening, it takes connections into the kernel's queue and
// never answers them: a server that hangs. Not listening, a connection to it is refused at once:
// a server that is down.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (listening && listen(m_fd, 16) != 0) ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackPort()
    {
        dropPeers();
        close(m_fd);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int port() const { return m_port; }
    // Waits up to seconds for a peer to connect, takes its connection and keeps it open without
    // a word; false when none came.
    bool waitForPeer(int seconds)
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, seconds * 1000) != 1)
            return false;
        const int peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return false;
        m_peers.push_back(peer);
        return true;
    }
    void dropPeers()
    {
        for (int peer : m_peers)
            close(peer);
        m_peers.clear();
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_peers;
};
