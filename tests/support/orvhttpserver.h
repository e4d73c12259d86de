// The loopback HTTP(S) test server (tests/support/http/orv_http_test_server.py) as a child
// process of the test program: started with the given arguments, its port read from the first
// line it prints, stopped (SIGTERM, then reaped) on destruction; and the certificate files an
// https server and its clients use. Header only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvfixtures.h"

extern char** environ;

namespace orvtest {

class HttpTestServer {
public:
    // scheme is what url() puts in front ("http" or "https"); args go to the server script.
    // Another loopback script of tests/support that prints its port the same way (the fake
    // LDAP server, "ldap/orv_ldap_fake_server.py") is started in its place when named.
    explicit HttpTestServer(std::string scheme, std::vector<std::string> args = {},
                            const std::string& scriptInSupport = "http/orv_http_test_server.py")
        : m_scheme(std::move(scheme)) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        std::string script = std::string(ORV_SOURCE_DIR) + "/tests/support/" + scriptInSupport;
        std::vector<std::string> argv = {"python3", script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start python3");
        }
        std::string line = readLine(fds[0]);
        close(fds[0]);
        if (line.rfind("PORT ", 0) != 0) {
            stop();
            throw std::runtime_error("test server did not start: '" + line + "'");
        }
        m_port = std::stoi(line.substr(5));
    }
    ~HttpTestServer() { stop(); }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return m_port; }
    std::string url(std::string_view path) const {
        return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

private:
    // The first line the server prints; a guard against a server that never starts.
    static std::string readLine(int fd) {
        std::string line;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 20000) > 0 && read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    std::string m_scheme;
    pid_t m_pid = -1;
    int m_port = 0;
};

// The PEM files of an https test server: its certificate for 127.0.0.1 and key, and the CA
// file that its clients trust.
struct TlsServerFiles {
    std::string caFile, certFile, keyFile;

    // The server's arguments that make it serve https with these files.
    std::vector<std::string> serverArgs() const { return {"--cert", certFile, "--key", keyFile}; }
};

// A CA of its own (named caCommonName) and the server certificate it issues, written into dir.
inline TlsServerFiles makeTlsServerFiles(const TempDir& dir, const std::string& caCommonName,
                                         const Key& caKey, const Key& serverKey) {
    CertTemplate ca;
    ca.subject = dn({{"CN", caCommonName}});
    ca.subjectKey = &caKey;
    ca.add(ext::basicConstraints(true)).add(ext::keyUsage(kuKeyCertSign | kuCrlSign));
    CertTemplate server;
    server.serial = {0x02};
    server.subject = dn({{"CN", "127.0.0.1"}});
    server.issuer = ca.subject;
    server.subjectKey = &serverKey;
    server.issuerKey = &caKey;
    server.add(ext::subjectAltName({GeneralName::ip("127.0.0.1")}))
        .add(ext::extendedKeyUsage({"serverAuth"}));
    TlsServerFiles files;
    files.caFile = dir.write("ca.pem", pemEncode(makeCert(ca), "CERTIFICATE"));
    files.certFile = dir.write("server.pem", pemEncode(makeCert(server), "CERTIFICATE"));
    files.keyFile = dir.write("server.key", serverKey.pem());
    return files;
}

} // namespace orvtest
