#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {
class Process;
}

namespace kv::test {

// A real SMTP server (Debian's aiosmtpd) on 127.0.0.1 in a child process, for one test.
class SmtpTestServer {
public:
    enum class Mode { Plain, StartTls, ImplicitTls };
    // TLS modes need the certificate and key; with `user` set, logins must match.
    SmtpTestServer(Mode mode, const std::filesystem::path& dir, const std::filesystem::path& cert = {},
                   const std::filesystem::path& key = {}, const std::string& user = {},
                   const std::string& password = {});
    ~SmtpTestServer();

    int port() const { return port_; }
    // Received messages (X- envelope headers, then the data), waiting (real time, bounded)
    // until at least `n` arrived.
    std::vector<std::string> wait_for_messages(std::size_t n, double timeout_s = 10) const;

private:
    std::filesystem::path out_;
    std::unique_ptr<platform::Process> process_;
    int port_ = 0;
};

}  // namespace kv::test
