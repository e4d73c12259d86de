// A loopback TCP port of the test's own: bound and never accepting, so that connections to it
// are refused, or (with listen) completed by the kernel and never answered. Header only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace orvtest {

class LoopbackPort {
public:
    explicit LoopbackPort(bool listen = false) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            (listen && ::listen(m_fd, 8) != 0)) {
            if (m_fd >= 0)
                close(m_fd);
            throw std::runtime_error("cannot bind a loopback port");
        }
        m_port = ntohs(addr.sin_port);
    }
    ~LoopbackPort() { close(m_fd); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

// An http URL on a loopback port of this process that refuses connections, for the life of the
// process (an OCSP responder or distribution point that is down).
inline const std::string& refusedLoopbackUrl() {
    static const LoopbackPort port;
    static const std::string url = "http://127.0.0.1:" + std::to_string(port.port()) + "/";
    return url;
}

} // namespace orvtest
