/*
 * Draws synthetic pictures with Qt and hands them over as OpenCV images. Both renderers first make
 * sure a Qt application exists, paint on a QImage, end the painter and convert through to_bgr.
 * Without KV_HAVE_QT_GUI the same functions exist but the renderers throw, so callers ask
 * can_render_scenes first.
 */
#include "support/scene_render.h"

#include <random>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#ifdef KV_HAVE_QT_GUI
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#endif

namespace kv::test {

#ifdef KV_HAVE_QT_GUI
namespace {

// Qt needs an application object before fonts can be used. The static is initialised once, on the
// first render, and the object is never deleted.
void ensure_scene_app() {
    static QGuiApplication* app = [] {
        // Has to happen before the constructor, which picks the platform plugin. A value already
        // set in the environment is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QGuiApplication holds argc by reference and expects argv to stay alive as long as it
        // does, hence the statics.
        static int argc = 1;
        static char name[] = "kv_tests";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

cv::Mat to_bgr(const QImage& image) {
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // A view on the QImage's memory, not a copy. The row length is passed because QImage pads rows
    // to four bytes: 5 pixels take 15 bytes but a row occupies 16.
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                 static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    // Writes into a buffer of its own, so the result outlives the QImage that the view points
    // into.
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// render_scene picks from this list with uni(0, 11), so that bound has to follow when entries are
// added or removed.
const char* const kLabels[] = {"崩坏：星穹铁道", "开始游戏", "每日实训", "委托", "邮件", "领取",
                               "模拟宇宙", "忘却之庭", "差分宇宙", "货币战争", "确认", "取消"};

}  // namespace

bool can_render_scenes() { return true; }

// Every random value comes from one generator, so inserting or removing a uni call changes all
// that is drawn after it. The same seed and size repeat the picture within one build; the
// distribution's algorithm and the order of argument evaluation are left to the toolchain.
cv::Mat render_scene(int width, int height, unsigned seed) {
    ensure_scene_app();
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(uni(10, 60), uni(20, 70), uni(50, 110)));
    g.setColorAt(1, QColor(uni(60, 120), uni(30, 90), uni(20, 80)));
    p.fillRect(image.rect(), g);
    // Thin stripes give the background texture, so flat areas are rare, as in a real frame.
    for (int i = 0; i < 60; ++i) {
        // An alpha of 60 out of 255 lets the gradient show through the stripes.
        p.setPen(QPen(QColor(uni(0, 255), uni(0, 255), uni(0, 255), 60), uni(1, 3)));
        p.drawLine(uni(0, width), uni(0, height), uni(0, width), uni(0, height));
    }
    QFont font("Noto Sans CJK SC");
    for (int i = 0; i < 24; ++i) {
        // At 1920x1080 a panel is 160 to 384 wide and 60 to 135 high; the position below is
        // limited so that it lies wholly inside the picture.
        int w = uni(width / 12, width / 5), h = uni(height / 18, height / 8);
        int x = uni(0, width - w), y = uni(0, height - h);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(uni(30, 230), uni(30, 230), uni(30, 230)));
        p.drawRoundedRect(x, y, w, h, 12, 12);
        // Half the panel's height, but at least 12 so that labels stay legible: h = 60 gives 30, h
        // = 20 gives 12.
        font.setPixelSize(std::max(12, h / 2));
        p.setFont(font);
        p.setPen(QColor(uni(0, 255), uni(0, 255), uni(0, 255)));
        p.drawText(QRect(x, y, w, h), Qt::AlignCenter, QString::fromUtf8(kLabels[uni(0, 11)]));
    }
    for (int i = 0; i < 30; ++i) {
        // The radius is 18 to 54 at a height of 1080, and the centre stays at least r from each
        // edge.
        int r = uni(height / 60, height / 20);
        p.setBrush(QColor(uni(0, 255), uni(0, 255), uni(0, 255)));
        p.setPen(QPen(QColor(uni(0, 255), uni(0, 255), uni(0, 255)), 3));
        p.drawEllipse(QPoint(uni(r, width - r), uni(r, height - r)), r, r);
    }
    // Painting has to be finished before the pixels are read.
    p.end();
    return to_bgr(image);
}

cv::Mat render_label(const std::string& text, int width, int height, cv::Scalar bgr_background) {
    ensure_scene_app();
    QImage image(width, height, QImage::Format_RGB32);
    // The scalar is in BGR order while QColor takes red first, so the channels are passed in
    // reverse.
    image.fill(QColor(static_cast<int>(bgr_background[2]), static_cast<int>(bgr_background[1]),
                      static_cast<int>(bgr_background[0])));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font("Noto Sans CJK SC");
    font.setPixelSize(std::max(10, height / 2));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8(text.c_str()));
    p.end();
    return to_bgr(image);
}

#else

// Lets tests skip rendering instead of meeting the exceptions below.
bool can_render_scenes() { return false; }
cv::Mat render_scene(int, int, unsigned) { throw std::runtime_error("built without Qt"); }
cv::Mat render_label(const std::string&, int, int, cv::Scalar) { throw std::runtime_error("built without Qt"); }

#endif

}  // namespace kv::test
