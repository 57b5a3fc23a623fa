// The start-up announcement: the document's rules against a loopback server, the QR code picture
// read back by an independent decoder, the interrupted request and the dialog over the window.
#include "app/common/announcement.h"

#include "../qt_wait.h"
#include "app/components/message_box_image.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "support/http_server.h"
#include "utils/http_client.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::LoopbackServer;
using test::qt_wait_until;
using test::ScriptedResponse;

// Encodes a plain red picture as PNG in memory: QBuffer writes into the byte array, which is then
// copied into a string usable as a response body.
std::string png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Builds a valid announcement around the given image value. A discarded value leaves the "image"
// key out, whereas null is written as "image": null, so both forms can be tested. The "other" key
// stands for an unknown field that the reader has to tolerate.
std::string document(const nlohmann::json& image) {
    nlohmann::json announcement = {{"title", "维护公告"}, {"content", "今晚 22:00 维护\n请提前下线"}};
    if (!image.is_discarded()) announcement["image"] = image;
    return nlohmann::json{{"hasAnnouncement", true}, {"announcement", announcement}, {"other", 1}}.dump();
}

// Marks "no image key" for document(). It must not be put into the object itself, since a
// discarded value does not serialise to valid JSON.
const nlohmann::json kNoImage = nlohmann::json::value_t::discarded;

// The matrix only wraps the picture's memory, so the row length has to be passed: QImage pads rows
// to 4 bytes, and a picture 203 pixels wide takes 204 bytes per row. Without it each row would be
// read one byte further off. The clone gives the decoder a buffer of its own.
std::string decode(const QImage& picture) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat mat(gray.height(), gray.width(), CV_8UC1, const_cast<uchar*>(gray.constBits()),
                static_cast<std::size_t>(gray.bytesPerLine()));
    return CloudGameController::decode_qr_image(mat.clone());
}

TEST(Announcement, DocumentRulesAndPictures) {
    LoopbackServer server;
    server.on("GET", "/pic.png", ScriptedResponse{200, png_bytes(40, 30), "image/png", {}});
    server.on("GET", "/text.png", ScriptedResponse{200, "no picture here", "text/plain", {}});
    server.on("GET", "/gone.png", ScriptedResponse{404, "", "text/plain", {}});
    // 10 MiB plus one byte, the smallest body that breaks the limit.
    server.on("GET", "/big.png", ScriptedResponse{200, std::string((10u << 20) + 1, 'x'), "image/png", {}});

    // Nothing means that the fetch returns no value at all. NoPicture is an announcement without
    // an image, while EmptyPicture has hasImage set but a null image because the downloaded bytes
    // could not be decoded.
    enum class Want { Nothing, NoPicture, Picture, EmptyPicture, QrCode };
    struct Case {
        const char* name;
        int status;
        std::string body;
        Want want;
    };
    // A picture that cannot be fetched (404, too large, a file address) discards the whole
    // announcement, but one that arrives and does not decode keeps the text. In the case over 1
    // MiB the url alone is 1048576 characters, so the JSON around it pushes the document past the
    // limit.
    const Case cases[] = {
        {"no announcement", 200, R"({"hasAnnouncement": false, "announcement": {"title": "x", "content": "y"}})",
         Want::Nothing},
        {"not JSON", 200, "<html>oops</html>", Want::Nothing},
        {"server error", 500, document(kNoImage), Want::Nothing},
        {"not found", 404, "", Want::Nothing},
        {"flag missing", 200, R"({"announcement": {"title": "x", "content": "y"}})", Want::Nothing},
        {"flag of another type", 200, R"({"hasAnnouncement": "yes", "announcement": {"title": "x", "content": "y"}})",
         Want::Nothing},
        {"content missing", 200, R"({"hasAnnouncement": true, "announcement": {"title": "x"}})", Want::Nothing},
        {"unknown image type", 200, document({{"type", "gif"}, {"url", server.url("/pic.png")}}), Want::Nothing},
        {"image without url", 200, document({{"type", "qrCode"}}), Want::Nothing},
        {"picture not found", 200, document({{"type", "normal"}, {"url", server.url("/gone.png")}}), Want::Nothing},
        {"picture over 10 MiB", 200, document({{"type", "normal"}, {"url", server.url("/big.png")}}), Want::Nothing},
        {"picture on a file address", 200, document({{"type", "normal"}, {"url", "file:///etc/hostname"}}),
         Want::Nothing},
        {"document over 1 MiB", 200, document({{"type", "qrCode"}, {"url", std::string(1u << 20, 'a')}}),
         Want::Nothing},
        {"no image key", 200, document(kNoImage), Want::NoPicture},
        {"null image", 200, document(nullptr), Want::NoPicture},
        {"empty image", 200, document(nlohmann::json::object()), Want::NoPicture},
        {"normal picture", 200, document({{"type", "normal"}, {"url", server.url("/pic.png")}}), Want::Picture},
        {"normal but not a picture", 200, document({{"type", "normal"}, {"url", server.url("/text.png")}}),
         Want::EmptyPicture},
        {"QR code", 200, document({{"type", "qrCode"}, {"url", "https://example.org/join?id=42"}}), Want::QrCode},
    };
    CurlHttpClient client;
    ScriptedResponse answer;  // the document of the case under way
    // Registered once for the whole table: the handler captures the answer by reference and
    // returns what it holds when the request arrives, so the loop sets it before each fetch.
    server.on("GET", "/announcement.json", [&](const test::RecordedRequest&) { return answer; });
    for (const Case& c : cases) {
        answer = ScriptedResponse{c.status, c.body, "application/json", {}};
        const auto found = fetch_announcement(client, server.url("/announcement.json"), "Agent/1");
        // Adds the case name to each failure reported in the rest of this round.
        SCOPED_TRACE(c.name);
        if (c.want == Want::Nothing) {
            EXPECT_FALSE(found.has_value());
            // Leaves before the checks below, which dereference the result.
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->title, QString::fromUtf8("维护公告"));
        EXPECT_EQ(found->content, QString::fromUtf8("今晚 22:00 维护\n请提前下线"));
        // hasImage tells whether the document named an image, not whether decoding worked, so it
        // is also true for EmptyPicture.
        EXPECT_EQ(found->hasImage, c.want != Want::NoPicture);
        switch (c.want) {
            case Want::NoPicture:
            case Want::EmptyPicture:
                EXPECT_TRUE(found->image.isNull());
                break;
            case Want::Picture:
                EXPECT_EQ(found->image.size(), QSize(40, 30));
                break;
            case Want::QrCode:
                // For a QR code the url is the text to encode, not an address to download, so
                // decoding the picture must give it back.
                EXPECT_EQ(decode(found->image), "https://example.org/join?id=42");
                break;
            // Cannot be reached, because the loop has already continued for this value; it only
            // completes the switch.
            case Want::Nothing:
                break;
        }
    }
    // The document request carries the given User-Agent; the picture request none of ours.
    bool sawDocument = false;
    // The server has recorded the requests of all cases. The flag makes sure that the document
    // check ran at least once and did not pass on an empty list.
    for (const auto& request : server.requests()) {
        if (request.path == "/announcement.json") {
            sawDocument = true;
            EXPECT_EQ(request.header("User-Agent"), "Agent/1");
        } else {
            EXPECT_NE(request.header("User-Agent"), "Agent/1") << request.path;
        }
    }
    EXPECT_TRUE(sawDocument);
}

TEST(Announcement, QrCodePictureHasSevenPixelModulesAndAWhiteBorder) {
    struct Case {
        std::string text;
        int modules;  // 21 for version 1, 4 more per version
    };
    // The long text needs version 4: 21 + 3 * 4 = 33 modules.
    const Case cases[] = {
        {"hi", 21},
        {"https://example.org/a/rather/long/address/that/cannot/fit/into/version/one?x=1", 33},
    };
    for (const Case& c : cases) {
        const QImage picture = qr_code_image(c.text);
        ASSERT_FALSE(picture.isNull()) << c.text;
        // Four quiet modules on each side add 8, and each module is 7 pixels wide: (21 + 8) * 7 =
        // 203 and (33 + 8) * 7 = 287.
        EXPECT_EQ(picture.width(), (c.modules + 8) * 7) << c.text;
        EXPECT_EQ(picture.height(), picture.width());
        // The quiet border of 4 modules is white all round; the finder pattern's corner is black.
        for (int i = 0; i < picture.width(); ++i) {
            // The border is 4 * 7 = 28 pixels deep, so these are its outermost and innermost lines
            // on both sides; at width 203 they are 0, 27, 175 and 202. Swapping the coordinates
            // covers rows and columns alike.
            for (int edge : {0, 27, picture.width() - 1, picture.width() - 28}) {
                ASSERT_EQ(picture.pixel(i, edge), qRgb(255, 255, 255)) << c.text << " " << i << "," << edge;
                ASSERT_EQ(picture.pixel(edge, i), qRgb(255, 255, 255)) << c.text << " " << edge << "," << i;
            }
        }
        // The first module spans pixels 28 to 34 in both directions, and its two opposite corners
        // are checked.
        EXPECT_EQ(picture.pixel(28, 28), qRgb(0, 0, 0));
        EXPECT_EQ(picture.pixel(34, 34), qRgb(0, 0, 0));
        EXPECT_EQ(decode(picture), c.text);
    }
}

// A server that accepts the request and never answers must not hold the thread's owner: the
// destructor breaks the request off instead of waiting for its time-out.
TEST(AnnouncementThread, DestructionBreaksOffAStalledRequest) {
    LoopbackServer server;
    std::promise<void> release;
    // Shared, because the handler captures it by value and has to stay copyable, which a plain
    // std::future would not allow.
    std::shared_future<void> released = release.get_future().share();
    // Holds the answer back until the test releases it. The 60 seconds are only an upper bound, so
    // that a failing test cannot block the handler for good.
    server.on("GET", "/announcement.json", [released](const test::RecordedRequest&) {
        released.wait_for(std::chrono::seconds(60));
        return ScriptedResponse{200, document(kNoImage), "application/json", {}};
    });
    auto thread = std::make_unique<AnnouncementThread>(server.url("/announcement.json"), "Agent/1");
    bool signalled = false;
    QObject::connect(thread.get(), &AnnouncementThread::announcementSignal, [&] { signalled = true; });
    thread->start();
    // Without this wait the thread might be destroyed before it sent anything, and the test would
    // not cover a request under way.
    ASSERT_TRUE(server.wait_for_requests(1));
    QElapsedTimer clock;
    clock.start();
    thread.reset();
    // Milliseconds. The bound is far enough below 20 s to prove the break-off, yet leaves room for
    // a slow machine.
    EXPECT_LT(clock.elapsed(), 5000);  // the request's own time-out is 20 s
    // Lets the handler return now that the time is taken, so that it does not sit out its 60
    // seconds.
    release.set_value();
    // Gives events that are still queued a chance to run before the flag is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(signalled);
}

// Fixture for the whole start-up path, from the configured address through the thread to the
// dialog. The address lives in the shared configuration, so it is saved before each test and put
// back afterwards, even when an assertion ended the test early.
class CheckAnnouncementTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = cfg().get_value("announcement_url"); }
    void TearDown() override { cfg().set_value("announcement_url", saved_); }

    // Holds copies of what a dialog displayed, taken while it was open, so the checks do not
    // depend on the dialog still existing. The pixmap size stays empty when there is no image
    // label.
    struct Shown {
        QString title, content;
        bool hasImageLabel = false;
        QSize pixmap;
        bool contentSelectable = false;
    };

    // Starts the check over `window` and records every announcement dialog it runs, closing it
    // with its button. Returns once the thread ended and queued signals were delivered.
    std::vector<Shown> run(QWidget& window) {
        std::vector<Shown> shown;
        QTimer poll;
        poll.setInterval(20);
        // The dialog runs its own event loop, in which timers still fire, so this poll can read
        // the dialog and press its button while it is open.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (auto* box : window.findChildren<MessageBoxAnnouncement*>()) {
                // A closed box may still be found among the window's children in a later round.
                // The property marks it as handled, so each dialog is recorded and clicked once.
                if (!box->isVisible() || box->property("seen").toBool()) continue;
                box->setProperty("seen", true);
                Shown s{box->titleLabel()->text(),
                        box->contentLabel()->text(),
                        box->imageLabel() != nullptr,
                        {},
                        box->contentLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)};
                if (box->imageLabel()) s.pixmap = box->imageLabel()->pixmap().size();
                shown.push_back(s);
                box->yesButton()->click();
            }
        });
        poll.start();
        // The poll is already running at this point, so a dialog cannot open without something
        // there to close it.
        AnnouncementThread* thread = checkAnnouncement(window);
        // As a child of the window, the thread is owned by it and goes away with it.
        EXPECT_EQ(thread->parent(), &window);
        EXPECT_EQ(thread->objectName(), "announcement_thread");
        EXPECT_TRUE(qt_wait_until([&] { return thread->isFinished(); }, 15000));
        // A dialog would be running from the queued signal by now; give the poll a few rounds.
        qt_wait_until([&] { return !shown.empty(); }, 300);
        return shown;
    }

    nlohmann::json saved_;
};

TEST_F(CheckAnnouncementTest, ShowsTheDialogOverTheWindowWithThePicture) {
    LoopbackServer server;
    server.on("GET", "/announcement.json",
              ScriptedResponse{
                  200, document({{"type", "qrCode"}, {"url", "https://example.org/q"}}), "application/json", {}});
    cfg().set_value("announcement_url", server.url("/announcement.json"));
    QWidget window;
    window.resize(900, 600);
    window.show();
    const auto shown = run(window);
    // Fatal, because the first element is read next; it also rules out a dialog shown twice.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QString::fromUtf8("维护公告"));
    EXPECT_EQ(shown[0].content, QString::fromUtf8("今晚 22:00 维护\n请提前下线"));
    EXPECT_TRUE(shown[0].contentSelectable);
    ASSERT_TRUE(shown[0].hasImageLabel);
    EXPECT_FALSE(shown[0].pixmap.isEmpty());
    // One check asks the server for the document exactly once.
    ASSERT_EQ(server.requests().size(), 1u);
    // The agent string is built from the configured version, so the test needs no change when the
    // version does.
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "KorvellRurodavir/" + cfg().version());
}

TEST_F(CheckAnnouncementTest, ShowsNothingWithoutAnAnnouncement) {
    struct Case {
        const char* name;
        std::string url;
    };
    LoopbackServer server;
    server.on("GET", "/none.json", ScriptedResponse{200, R"({"hasAnnouncement": false})", "application/json", {}});
    // Announces something but names an unknown image type, which must suppress the dialog although
    // title and content are present.
    server.on(
        "GET", "/bad.json",
        ScriptedResponse{200, document({{"type", "svg"}, {"url", "https://example.org"}}), "application/json", {}});
    // The last two addresses never reach the loopback server: port 1 normally has no listener, so
    // the connection is refused, and the other one is not an http address.
    const Case cases[] = {
        {"no announcement", server.url("/none.json")},
        {"unknown image type", server.url("/bad.json")},
        {"unreachable", "http://127.0.0.1:1/announcement.json"},
        {"not a web address", "file:///etc/hostname"},
    };
    for (const Case& c : cases) {
        cfg().set_value("announcement_url", c.url);
        // A new window for each case keeps the thread and any dialog of one case out of the child
        // search of the next.
        QWidget window;
        window.show();
        // run() also checks that the thread finished, so each failing address has to end the
        // thread as well as show nothing.
        EXPECT_TRUE(run(window).empty()) << c.name;
    }
}

}  // namespace
}  // namespace kv
