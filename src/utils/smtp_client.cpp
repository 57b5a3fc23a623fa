/*
 * Sends one mail per call through libcurl and blocks until the transfer succeeds, fails, times out
 * or is cancelled. send configures a fresh handle from the envelope; curl_easy_perform then calls
 * back into the helpers here to fetch the message, drop received data and poll for cancellation.
 * Any result other than CURLE_OK becomes an exception. smtp_client hands out one shared object
 * that keeps no state between calls.
 */
#include "utils/smtp_client.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/cancellation.h"
#include "utils/curl_api.h"

namespace kv {

namespace {

// Read position in a borrowed message, which must outlive the transfer.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

// Returns 0 once the message is used up, which tells curl the upload is complete. With room for
// 16384 bytes, a message of 20000 goes out as 16384, 3616, then 0.
size_t read_message(char* buffer, size_t size, size_t n, void* user) {
    auto* up = static_cast<Upload*>(user);
    std::size_t room = size * n;
    std::size_t left = up->data->size() - up->offset;
    std::size_t take = left < room ? left : room;
    std::memcpy(buffer, up->data->data() + up->offset, take);
    up->offset += take;
    return take;
}

// Claims every byte as consumed, since a smaller count would make curl abort with a write error.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Ends the transfer once the program's work was cancelled (Ctrl+C in the runner) instead of at
// its time-out; curl asks about once a second even while the server says nothing.
int stop_when_cancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes curl abort the transfer, so send throws.
    return platform::cancellation().cancelled() ? 1 : 0;
}

}  // namespace

void CurlSmtpClient::send(const SmtpEnvelope& env, const std::string& message) {
    const CurlApi& api = curl_api();
    static std::once_flag once;
    // Concurrent first calls wait here until the global set-up is done.
    std::call_once(once, [&api] { api.curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api.curl_easy_init(), api.curl_easy_cleanup);
    if (!curl) throw std::runtime_error("mail client could not be created");
    CURL* c = curl.get();
    bool implicit = env.security == SmtpEnvelope::Security::ImplicitTls;
    std::string where = env.host + ":" + std::to_string(env.port);
    std::string url = std::string(implicit ? "smtps://" : "smtp://") + where;
    api.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    api.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Fractions of a second survive down to a millisecond: 2.5 becomes 2500.
    api.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(env.connect_timeout_s * 1000));
    api.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(env.timeout_s * 1000));
    // CURLUSESSL_ALL fails the transfer when TLS cannot be had, rather than going on in plain
    // text. Implicit TLS needs no option here because the smtps scheme selects it.
    if (env.security == SmtpEnvelope::Security::StartTls) api.curl_easy_setopt(c, CURLOPT_USE_SSL, CURLUSESSL_ALL);
    else if (env.security == SmtpEnvelope::Security::Plain) api.curl_easy_setopt(c, CURLOPT_USE_SSL, CURLUSESSL_NONE);
    api.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, env.verify_tls ? 1L : 0L);
    api.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, env.verify_tls ? 2L : 0L);
    if (!env.ca_bundle.empty()) api.curl_easy_setopt(c, CURLOPT_CAINFO, env.ca_bundle.c_str());
    if (!env.user.empty()) {
        api.curl_easy_setopt(c, CURLOPT_USERNAME, env.user.c_str());
        api.curl_easy_setopt(c, CURLOPT_PASSWORD, env.password.c_str());
    }
    std::string from = "<" + env.from + ">";
    api.curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt(nullptr, api.curl_slist_free_all);
    // Appending returns the list's head, so ownership is released first; otherwise reset would
    // free nodes still in use. curl copies the string but not the list, which must live until the
    // transfer ends.
    for (const auto& to : env.to) rcpt.reset(api.curl_slist_append(rcpt.release(), ("<" + to + ">").c_str()));
    api.curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    Upload upload{&message};
    api.curl_easy_setopt(c, CURLOPT_READFUNCTION, read_message);
    api.curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    api.curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    api.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    api.curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stop_when_cancelled);
    // curl calls the progress function only when this is 0.
    api.curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = api.curl_easy_perform(c);
    if (rc != CURLE_OK) {
        long code = 0;
        api.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        std::string text = "mail to " + where + " failed: " + api.curl_easy_strerror(rc);
        // The code stays 0 when no server reply was received, and is then left out.
        if (code) text += " (server answered " + std::to_string(code) + ")";
        throw std::runtime_error(text);
    }
}

SmtpClient& smtp_client() {
    static CurlSmtpClient client;
    return client;
}

}  // namespace kv
