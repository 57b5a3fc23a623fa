#pragma once

#include <QImage>
#include <QString>
#include <QThread>

class QWidget;

#include <memory>
#include <optional>
#include <string>

namespace kv {

class HttpClient;
class HttpInterrupt;

struct Announcement {
    QString title;
    QString content;
    bool hasImage = false;  // the document names a picture
    QImage image;           // null with hasImage: a "normal" picture that is not one
};

// The QR code picture of `text`: smallest version that fits, level L, 7 px a module, a border of
// 4 modules, black on white. Null when the text cannot be encoded.
QImage qr_code_image(const std::string& text);

// Fetches and reads the announcement document at `url`. Any failure (transport, status, not
// JSON, a missing key, an unknown image type, a failed picture download), a document without an
// announcement, or a document or picture over its size limit gives nothing.
std::optional<Announcement> fetch_announcement(HttpClient& client, const std::string& url,
                                               const std::string& user_agent,
                                               const std::shared_ptr<HttpInterrupt>& interrupt = {});

enum class AnnouncementStatus { SUCCESS };

// Fetches the announcement off the GUI thread. Its destruction breaks the request off and waits.
class AnnouncementThread : public QThread {
    Q_OBJECT
public:
    AnnouncementThread(std::string url, std::string user_agent, HttpClient* client = nullptr,
                       QObject* parent = nullptr);
    ~AnnouncementThread() override;

    QString title;
    QString content;
    bool hasImage = false;
    QImage image;

    // Breaks a running request off at once.
    void interrupt();

signals:
    void announcementSignal(kv::AnnouncementStatus status);

protected:
    void run() override;

private:
    std::string url_;
    std::string userAgent_;
    HttpClient* client_;
    std::shared_ptr<HttpInterrupt> interrupt_;
};

// Starts the announcement fetch from `announcement_url` (kept on `window` as the child
// "announcement_thread") and runs the announcement dialog over the window when one arrives.
// `client` replaces the process-wide HTTP client (tests).
AnnouncementThread* checkAnnouncement(QWidget& window, HttpClient* client = nullptr);

}  // namespace kv
