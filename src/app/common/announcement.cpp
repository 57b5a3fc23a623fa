/*
 * Fetches an announcement document over HTTP on a worker thread and shows it in a dialog over the
 * window. The document is JSON; its picture is either drawn here as a QR code or downloaded by a
 * second request through the same size-limited helper. The thread copies the result into its
 * public fields and then emits its signal, and the slot on the window reads those fields. A
 * failure on the way ends the run without a signal, so no dialog appears.
 */
#include "app/common/announcement.h"
#include "utils/json_depth.h"

#include <QByteArray>
#include <QWidget>

#include <qrencode.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "app/components/message_box_image.h"
#include "module/config/config.h"
#include "utils/http_client.h"

namespace kv {

namespace {

constexpr std::size_t kDocumentLimit = 1u << 20;  // 1 MiB
constexpr std::size_t kPictureLimit = 10u << 20;  // 10 MiB

// GET with the announcement's time-outs and a size limit; nullopt on any failure.
std::optional<std::string> get(HttpClient& client, const std::string& url,
                               std::vector<std::pair<std::string, std::string>> headers, std::size_t limit,
                               const std::shared_ptr<HttpInterrupt>& interrupt) {
    // Only web addresses: the document names the picture's address.
    const QString scheme = QString::fromStdString(url.substr(0, url.find(':'))).toLower();
    // The test for a missing colon is needed because the substr then yields the whole text, and a
    // bare "http" would pass as a scheme.
    if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https")) return std::nullopt;
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    request.connect_timeout_s = 10;
    request.timeout_s = 20;
    request.interrupt = interrupt;
    std::string body;
    bool tooLarge = false;
    request.on_data = [&](const char* data, std::size_t size) {
        // Checked before appending, so body never grows past the limit: with 1,048,000 bytes held
        // and a limit of 1,048,576, a block of 1,000 is refused.
        if (body.size() + size > limit) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    try {
        const HttpResponse response = client.send(request);
        // tooLarge is tested beside the status so that a body cut short is not returned as
        // complete, whatever send reports after the callback stopped it.
        if (tooLarge || response.status != 200) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return body;
}

}  // namespace

QImage qr_code_image(const std::string& text) {
    // Version 1 is the lowest size to try; the library moves to a larger one when the text needs
    // it. The last argument keeps upper and lower case distinct.
    QRcode* code = QRcode_encodeString(text.c_str(), 1, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) return {};
    constexpr int kModule = 7;
    constexpr int kBorder = 4;
    const int modules = code->width;
    // The border is counted on both sides: a version 1 code has 21 modules, so the side is (21 +
    // 8) * 7 = 203 pixels.
    const int side = (modules + 2 * kBorder) * kModule;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The modules are stored row by row, one byte each, and only the lowest bit tells dark from
    // light; the other bits carry layout information and must be masked off.
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                for (int dy = 0; dy < kModule; ++dy)
                    for (int dx = 0; dx < kModule; ++dx)
                        image.setPixel((x + kBorder) * kModule + dx, (y + kBorder) * kModule + dy, qRgb(0, 0, 0));
    QRcode_free(code);
    return image;
}

// The JSON accessors throw on a missing key or a wrong type, and the catch turns that into
// nullopt, so no half-read announcement gets out.
std::optional<Announcement> fetch_announcement(HttpClient& client, const std::string& url,
                                               const std::string& user_agent,
                                               const std::shared_ptr<HttpInterrupt>& interrupt) {
    const auto body = get(client, url, {{"User-Agent", user_agent}}, kDocumentLimit, interrupt);
    if (!body) return std::nullopt;
    try {
        require_json_depth(*body);
        const nlohmann::json document = nlohmann::json::parse(*body);
        if (!document.at("hasAnnouncement").get<bool>()) return std::nullopt;
        const nlohmann::json& entry = document.at("announcement");
        Announcement result;
        result.title = QString::fromStdString(entry.at("title").get<std::string>());
        result.content = QString::fromStdString(entry.at("content").get<std::string>());
        const auto image = entry.find("image");
        // An image that is absent, null or an empty object means an announcement with text only,
        // not a failure.
        if (image != entry.end() && !image->is_null() && !image->empty()) {
            result.hasImage = true;
            const std::string type = image->at("type").get<std::string>();
            const std::string address = image->at("url").get<std::string>();
            if (type == "qrCode") {
                result.image = qr_code_image(address);
                // Without its code the announcement is dropped altogether, unlike a downloaded
                // file that is not a picture.
                if (result.image.isNull()) return std::nullopt;
            } else if (type == "normal") {
                const auto picture = get(client, address, {}, kPictureLimit, interrupt);
                if (!picture) return std::nullopt;
                // Not a picture: the dialog shows an empty picture area.
                result.image = QImage::fromData(QByteArray::fromStdString(*picture));
            } else {
                return std::nullopt;
            }
        }
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AnnouncementThread::AnnouncementThread(std::string url, std::string user_agent, HttpClient* client, QObject* parent)
    : QThread(parent),
      url_(std::move(url)),
      userAgent_(std::move(user_agent)),
      client_(client),
      interrupt_(std::make_shared<HttpInterrupt>()) {}

// The interrupt comes first so that the wait is short. The wait must happen here, while the
// members that run uses still exist; destroying a running QThread is fatal.
AnnouncementThread::~AnnouncementThread() {
    interrupt();
    wait();
}

void AnnouncementThread::interrupt() {
    interrupt_->interrupt();
}

// The fields are filled before the signal is emitted and not touched afterwards, which is what
// lets the slot read them from the window's thread without a lock.
void AnnouncementThread::run() {
    auto found = fetch_announcement(client_ ? *client_ : http_client(), url_, userAgent_, interrupt_);
    if (!found) return;
    title = found->title;
    content = found->content;
    hasImage = found->hasImage;
    image = found->image;
    emit announcementSignal(AnnouncementStatus::SUCCESS);
}

AnnouncementThread* checkAnnouncement(QWidget& window, HttpClient* client) {
    const std::string url = cfg().get_string("announcement_url");
    std::string agent;
    const auto& headers = cfg().useragent();
    // Without a configured User-Agent entry the agent stays empty and is still passed on.
    if (const auto found = headers.find("User-Agent"); found != headers.end()) agent = found->second;
    auto* thread = new AnnouncementThread(url, agent, client, &window);
    thread->setObjectName(QStringLiteral("announcement_thread"));
    // With the window as context, the slot runs in the window's thread and the connection ends
    // with the window. The connection is made before start, so a quick result cannot be missed.
    QObject::connect(thread, &AnnouncementThread::announcementSignal, &window, [thread, &window] {
        MessageBoxPicture picture;
        if (thread->hasImage) picture = QPixmap::fromImage(thread->image);
        MessageBoxAnnouncement box(thread->title, thread->content, picture, &window);
        box.exec();
    });
    thread->start();
    return thread;
}

}  // namespace kv
