/*
 * Sends mail through the "smtp" notifier to a local test server and checks what arrives, once for
 * each connection mode and once with a certificate the client was not told to accept. Each test
 * makes a certificate, starts the server with it, builds the channel from JSON parameters and
 * sends. The received message is then taken apart as raw text by two small helpers, one for header
 * values and one for base64 bodies.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "module/notification/notifier.h"
#include "support/smtp_server.h"
#include "support/tls_cert.h"
#include "support/notify_env.h"

namespace kv {
namespace {

using nlohmann::json;

// Takes the text between the first "name: " and the next CRLF, so a folded header yields only its
// first line. A header that is absent gives an empty string, which makes the caller's comparison
// fail instead of throwing.
std::string header(const std::string& mail, const std::string& name) {
    auto at = mail.find(name + ": ");
    if (at == std::string::npos) return {};
    auto end = mail.find("\r\n", at);
    return mail.substr(at + name.size() + 2, end - at - name.size() - 2);
}

std::string unbase64_parts(const std::string& mail) {
    // Decodes every base64 body of the message, joined, for content checks.
    std::string out;
    std::size_t at = 0;
    while ((at = mail.find("Content-Transfer-Encoding: base64\r\n", at)) != std::string::npos) {
        auto start = mail.find("\r\n\r\n", at) + 4;
        // The base64 alphabet has no '-', so the first "--" after the blank line is the boundary
        // that closes the part.
        auto end = mail.find("--", start);
        std::string b64;
        // EVP_DecodeBlock rejects line breaks inside the data, so the wrapped lines are joined
        // first.
        for (char c : mail.substr(start, end - start))
            if (c != '\r' && c != '\n') b64 += c;
        std::string bytes(b64.size(), '\0');
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
        // The count includes padding as zero bytes: "YQ==" gives 3 bytes, 'a' and two zeros.
        // Callers therefore search the result for a substring rather than compare it whole. A
        // failed decode returns -1 and adds nothing.
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        out += bytes;
        at = end;
    }
    return out;
}

TEST(MailChannel, DeliversOverStartTlsImplicitTlsAndPlain) {
    test::ChannelEnv env;
    auto cert = test::make_tls_cert(env.dir.path());
    struct Case {
        test::SmtpTestServer::Mode mode;
        json params;
        const char* tls;
    } cases[] = {
        // STARTTLS wins over ssl when both are set.
        {test::SmtpTestServer::Mode::StartTls, {{"ssl", true}, {"starttls", true}}, "yes"},
        {test::SmtpTestServer::Mode::ImplicitTls, {{"ssl", true}}, "yes"},
        {test::SmtpTestServer::Mode::Plain, {{"ssl", false}}, "no"},
    };
    std::string jpeg = test::jpeg_of(6, 6);
    for (auto& c : cases) {
        test::TempDir dir("korvell-smtp");
        test::SmtpTestServer server(c.mode, dir.path(), cert.cert, cert.key, "bot@example.test", "PASS");
        json params = c.params;
        params.update({{"host", "localhost"}, {"port", server.port()}, {"user", "bot@example.test"},
                       {"password", "PASS"}, {"To", "me@example.test"}});
        // The certificate's path goes in as the last argument; the other test leaves it out and
        // expects a refusal. The non-ASCII title and the "<" and "&" in the text exercise the
        // subject encoding and the HTML escaping checked below.
        env.make("smtp", params, {}, cert.cert.string())->send("日报 <1>", "a < b & c", jpeg);
        auto mails = server.wait_for_messages(1);
        ASSERT_EQ(mails.size(), 1u);
        const std::string& m = mails[0];
        EXPECT_EQ(header(m, "X-TLS"), c.tls);
        EXPECT_EQ(header(m, "X-Auth-User"), "bot@example.test");
        EXPECT_EQ(header(m, "X-Mail-From"), "bot@example.test");
        EXPECT_EQ(header(m, "X-Rcpt-To"), "me@example.test");
        EXPECT_EQ(header(m, "From"), "bot@example.test");
        EXPECT_NE(header(m, "Content-Type").find("multipart/related"), std::string::npos);
        EXPECT_EQ(header(m, "Subject").rfind("=?utf-8?b?", 0), 0u);
        EXPECT_NE(m.find("Content-ID: <image1>"), std::string::npos);
        std::string decoded = unbase64_parts(m);
        EXPECT_NE(decoded.find(jpeg), std::string::npos);
        EXPECT_NE(decoded.find("<p>a &lt; b &amp; c<br><img src=\"cid:image1\"></br></p>"), std::string::npos);
    }
}

TEST(MailChannel, RefusesAnUntrustedCertificateUnlessToldAndKeepsThePasswordOutOfErrors) {
    test::ChannelEnv env;
    auto cert = test::make_tls_cert(env.dir.path());
    test::SmtpTestServer server(test::SmtpTestServer::Mode::ImplicitTls, env.dir.path(), cert.cert, cert.key, "u",
                                "PASS");
    json params = {{"host", "localhost"}, {"port", server.port()}, {"user", "u"}, {"password", "PASS"}, {"To", "t@x.test"}};
    try {
        env.make("smtp", params)->send("T", "c");
        FAIL() << "untrusted certificate accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("PASS"), std::string::npos) << e.what();
    }
    // Same server and certificate as the refused attempt, so this flag alone accounts for the
    // different result.
    params["ssl_unverified"] = true;
    env.make("smtp", params)->send("T", "c");
    EXPECT_EQ(server.wait_for_messages(1).size(), 1u);
}

}  // namespace
}  // namespace kv
