#pragma once

#include <string>
#include <vector>

namespace kv {

// How to reach a mail server and what to hand it.
struct SmtpEnvelope {
    std::string host;
    int port = 465;
    enum class Security { Plain, StartTls, ImplicitTls } security = Security::ImplicitTls;
    bool verify_tls = true;
    std::string ca_bundle;          // empty: system default
    std::string user;               // empty: no login
    std::string password;
    std::string from;
    std::vector<std::string> to;
    double connect_timeout_s = 10;
    double timeout_s = 60;
};

class SmtpClient {
public:
    virtual ~SmtpClient() = default;
    // Delivers a complete RFC 5322 message; throws std::runtime_error on failure. Error texts
    // name the server but never the password.
    virtual void send(const SmtpEnvelope& envelope, const std::string& message) = 0;
};

// libcurl's SMTP client.
class CurlSmtpClient final : public SmtpClient {
public:
    void send(const SmtpEnvelope& envelope, const std::string& message) override;
};

SmtpClient& smtp_client();

}  // namespace kv
