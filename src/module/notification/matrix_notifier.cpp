// Matrix rooms through the client-server API, with a stored access token (no login exchange).
#include <atomic>
#include <chrono>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "module/notification/channel_support.h"
#include "module/notification/channels.h"
#include "module/notification/notifier.h"
#include "module/notification/notify_text.h"
#include "utils/image_codec.h"
#include "utils/pac_proxy.h"

namespace kv::channels {

namespace {

// Posts text and pictures to one Matrix room. send() first sets `homeserver_` and `proxy_`, which
// the private methods rely on, so these must be reached through send(), and calls on the same
// object must not overlap.
class MatrixNotifier final : public Notifier {
public:
    MatrixNotifier(const Params& p, LogSink& log, const NotifierServices& s) : Notifier(p, log, true), s_(s) {
        // An empty or null value is refused like a missing one. Later code dereferences text() for
        // the homeserver, token and room without checking, and depends on this loop for it.
        for (const char* key : {"homeserver", "device_id", "user_id", "access_token", "room_id"})
            if (!channel::text(params_, key)) throw std::invalid_argument(std::string("Matrix ") + key + " is required");
        // Only the presence of the key is checked here; send() interprets its value through
        // flag().
        if (!params_.contains("separately_text_media"))
            throw std::invalid_argument("Matrix separately_text_media is required");
    }

    void send(const std::string& title, const std::string& content, const std::optional<std::string>& image) override {
        homeserver_ = *channel::text(params_, "homeserver");
        while (!homeserver_.empty() && homeserver_.back() == '/') homeserver_.pop_back();
        if (homeserver_.find("://") == std::string::npos) homeserver_ = "https://" + homeserver_;
        proxy_ = match_proxy_url(channel::text(params_, "proxy"), homeserver_, s_.http, s_.registry, s_.timeout_s);
        std::string text = channel::join_text(title, content);
        // In separate mode the text goes first and the picture follows without a caption.
        // Otherwise a picture and its text share a single event.
        if (image && channel::flag(params_, "separately_text_media", false)) {
            send_text(text);
            send_image(*image, "");
        } else if (image) {
            send_image(*image, text);
        } else {
            send_text(text);
        }
    }

private:
    HttpRequest authed(const std::string& method, const std::string& url) {
        HttpRequest req = channel::request(s_, method, url);
        req.headers.emplace_back("Authorization", "Bearer " + *channel::text(params_, "access_token"));
        // Without a matched proxy the request keeps its default proxy setting.
        if (proxy_) req.proxy = {ProxySetting::Mode::Manual, *proxy_};
        return req;
    }

    void send_event(const nlohmann::json& body) {
        // Shared by all Matrix notifiers in the process, so two events created in the same clock
        // tick still get different transaction ids. A Matrix server treats a repeated id as a
        // resend and does not post it again.
        static std::atomic<unsigned> counter{0};
        std::string txn = "kv" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "_" +
                          std::to_string(counter++);
        HttpRequest req = authed("PUT", homeserver_ + "/_matrix/client/v3/rooms/" +
                                            url_encode(*channel::text(params_, "room_id")) +
                                            "/send/m.room.message/" + txn);
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = body.dump();
        // Sent directly and not through send_checked(), so the error can quote the start of the
        // server's answer. A success status without an `event_id` counts as a failure too.
        HttpResponse res = s_.http.send(req);
        if (res.status >= 400 || !channel::json_body(res).contains("event_id"))
            throw std::runtime_error("message send error : " + res.body.substr(0, 300));
    }

    void send_text(const std::string& text) {
        // With title and content both empty there is no text to post; in separate mode the picture
        // is still sent afterwards.
        if (text.empty()) return;
        send_event({{"msgtype", "m.text"}, {"body", text}});
    }

    void send_image(const std::string& bytes, const std::string& caption) {
        // Decoding supplies the width and height for the event and stops a broken picture before
        // the upload. The bytes sent are the original ones, not re-encoded.
        const cv::Mat decoded = ImageCodec::decode(bytes);
        if (decoded.empty()) throw std::runtime_error("message img upload error : undecodable image");
        // The hub delivers JPEG; it is declared as what it is.
        const std::string mime = "image/jpeg", name = "img.jpg";
        HttpRequest up = authed("POST", homeserver_ + "/_matrix/media/v3/upload?filename=" + name);
        up.headers.emplace_back("Content-Type", mime);
        up.body = bytes;
        HttpResponse res = s_.http.send(up);
        // json_body() returns an object even for an unreadable answer, which value() requires; a
        // missing address then becomes an empty string and is rejected below.
        std::string uri = channel::json_body(res).value("content_uri", "");
        if (res.status >= 400 || uri.empty()) throw std::runtime_error("message img upload error : " + res.body.substr(0, 300));
        // The event carries only the address of the picture, so it can be built only after the
        // upload has returned one.
        nlohmann::json event = {{"msgtype", "m.image"},
                                {"info",
                                 {{"size", bytes.size()}, {"mimetype", mime}, {"thumbnail_info", nullptr},
                                  {"w", decoded.cols}, {"h", decoded.rows}, {"thumbnail_url", nullptr}}},
                                {"url", uri}};
        // With a caption, `body` holds the caption and the file name moves to `filename`; without
        // one, `body` is the file name itself.
        if (!caption.empty()) {
            event["body"] = caption;
            event["filename"] = name;
        } else {
            event["body"] = name;
        }
        send_event(event);
    }

    NotifierServices s_;
    // Has a scheme and no trailing slash once send() has set it.
    std::string homeserver_;
    std::optional<std::string> proxy_;
};

}  // namespace

std::unique_ptr<Notifier> matrix(const Params& p, LogSink& l, const NotifierServices& s) {
    return std::make_unique<MatrixNotifier>(p, l, s);
}

}  // namespace kv::channels
