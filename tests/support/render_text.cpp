/*
 * Draws text, marks and backdrops with Qt and returns them as BGR matrices, and normalises strings
 * for comparison. The public drawing calls first make sure a Qt application exists, as fonts need
 * one, then paint backdrop, marks and text in that order on a QImage that to_mat converts. Text is
 * placed by the top of its line box, and the font's ascent turns that into the baseline Qt wants.
 * The drawing needs KV_HAVE_QT_GUI; fold_text is built without it too.
 */
#include "support/render_text.h"

#ifdef KV_HAVE_QT_GUI

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPen>

#include <opencv2/imgproc.hpp>

namespace kv::test {

namespace {

void ensure_text_app() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QGuiApplication::instance()) return;
        // The final 0 keeps a platform that the environment has already chosen.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Qt keeps references to argc and argv, so they must outlive this call.
        static int argc = 1;
        static char name[] = "korvell-test";
        static char* argv[] = {name, nullptr};
        // Never destroyed: tearing Qt down in the exit handlers crashes.
        new QGuiApplication(argc, argv);
    });
}

// OpenCV's order is blue, green, red: Scalar(40, 120, 200) becomes red 200, green 120, blue 40.
QColor qcolor(const cv::Scalar& bgr) {
    return QColor(static_cast<int>(bgr[2]), static_cast<int>(bgr[1]), static_cast<int>(bgr[0]));
}

QFont make_font(const TextStyle& style) {
    QFont font(QString::fromStdString(style.family));
    font.setPixelSize(style.pixel_size);
    font.setBold(style.bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void paint_backdrop(QPainter& p, const QRect& area, const TextStyle& style) {
    const QColor base = qcolor(style.background);
    switch (style.backdrop) {
        case Backdrop::Plain:
            p.fillRect(area, base);
            break;
        case Backdrop::Gradient: {
            QLinearGradient g(area.topLeft(), area.bottomRight());
            g.setColorAt(0, base);
            // The far corner moves towards the middle tones: a base of lightness 230 gets darker,
            // one of 47 lighter. Going the other way would leave little visible change on a nearly
            // white base.
            g.setColorAt(1, base.lightness() > 128 ? base.darker(140) : base.lighter(220));
            p.fillRect(area, g);
            break;
        }
        case Backdrop::Picture: {
            // Soft blobs and streaks in tones near the base, like a blurred game scene.
            p.fillRect(area, base);
            p.setPen(Qt::NoPen);
            // The fixed seed starts anew on each call, so the blobs do not change from run to run.
            // Unsigned overflow wraps by definition, and the shift by 8 drops the low bits, which
            // repeat quickly in such a generator.
            unsigned seed = 12345;
            auto rnd = [&seed](int n) {
                seed = seed * 1103515245u + 12345u;
                return static_cast<int>((seed >> 8) % static_cast<unsigned>(std::max(1, n)));
            };
            for (int i = 0; i < 40; ++i) {
                QColor c = base.lightness() > 128 ? base.darker(100 + rnd(35)) : base.lighter(110 + rnd(90));
                c.setAlpha(90);
                p.setBrush(c);
                const int r = 20 + rnd(std::max(30, area.height() / 2));
                p.drawEllipse(QPoint(area.left() + rnd(area.width()), area.top() + rnd(area.height())), r, r / 2 + 5);
            }
            break;
        }
    }
}

void paint_mark(QPainter& p, const PlacedMark& m) {
    // Paired with restore() below, so pen, brush and antialiasing do not leak into what is drawn
    // next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(m.rect.x, m.rect.y, m.rect.width, m.rect.height);
    const QColor c = qcolor(m.color);
    switch (m.shape) {
        case MarkShape::Icon: {
            // A framed square with a lighter rhombus in it, like an item or currency picture.
            p.setPen(QPen(c.darker(160), std::max(1.0, r.width() / 16)));
            p.setBrush(c);
            p.drawRoundedRect(r, r.width() / 6, r.height() / 6);
            const QPointF mid = r.center();
            const QPointF rhombus[4] = {{mid.x(), r.top() + r.height() / 5}, {r.right() - r.width() / 5, mid.y()},
                                        {mid.x(), r.bottom() - r.height() / 5}, {r.left() + r.width() / 5, mid.y()}};
            p.setPen(Qt::NoPen);
            p.setBrush(c.lighter(160));
            p.drawPolygon(rhombus, 4);
            break;
        }
        case MarkShape::Badge:
            // A filled disc with a light ring.
            p.setPen(QPen(c.lighter(170), std::max(1.0, r.width() / 12)));
            p.setBrush(c);
            p.drawEllipse(r);
            break;
        case MarkShape::Bullet:
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(r);
            break;
        case MarkShape::Button:
            p.setPen(QPen(QColor(255, 255, 255), 3));
            p.setBrush(c);
            p.drawRoundedRect(r, 10, 10);
            break;
    }
    p.restore();
}

cv::Mat to_mat(const QImage& image) {
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // QImage pads rows to four bytes (101 pixels take 304 bytes, not 303), so the stride must be
    // passed or the rows would shear. The view borrows rgb's memory; cvtColor writes into a matrix
    // of its own, which stays valid after rgb is gone.
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, rgb.bits(), static_cast<std::size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

}  // namespace

int text_width(const std::string& text, const TextStyle& style) {
    ensure_text_app();
    return QFontMetrics(make_font(style)).horizontalAdvance(QString::fromUtf8(text.c_str()));
}

cv::Mat render_line(const std::string& text, const TextStyle& style, int padding) {
    ensure_text_app();
    const QFont font = make_font(style);
    const QFontMetrics fm(font);
    const QString s = QString::fromUtf8(text.c_str());
    const int w = fm.horizontalAdvance(s) + 2 * padding;
    const int h = fm.height() + 2 * padding;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint_backdrop(p, image.rect(), style);
    p.setFont(font);
    // Must follow paint_backdrop, which leaves the painter without a pen after a Picture, and text
    // drawn then would not show.
    p.setPen(qcolor(style.color));
    p.drawText(padding, padding + fm.ascent(), s);
    // The painter has to finish before the image is read.
    p.end();
    return to_mat(image);
}

cv::Mat render_screen(std::vector<PlacedText>& texts, int width, int height, const TextStyle& backdrop) {
    return render_screen(texts, {}, width, height, backdrop);
}

cv::Mat render_screen(std::vector<PlacedText>& texts, const std::vector<PlacedMark>& marks, int width, int height,
                      const TextStyle& backdrop) {
    ensure_text_app();
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint_backdrop(p, image.rect(), backdrop);
    // Marks come first so that a label lies on top of its button.
    for (const auto& m : marks) paint_mark(p, m);
    for (auto& t : texts) {
        const QFont font = make_font(t.style);
        const QFontMetrics fm(font);
        const QString s = QString::fromUtf8(t.text.c_str());
        p.setFont(font);
        p.setPen(qcolor(t.style.color));
        p.drawText(t.x, t.y + fm.ascent(), s);
        // The tight box is relative to the baseline origin, so its top is normally negative: with
        // y = 40, ascent 37 and top -28 the ink starts at 49.
        const QRect tight = fm.tightBoundingRect(s);
        t.rect = cv::Rect(t.x + tight.left(), t.y + fm.ascent() + tight.top(), tight.width(), tight.height());
    }
    p.end();
    return to_mat(image);
}

}  // namespace kv::test

#endif  // KV_HAVE_QT_GUI

namespace kv::test {

// Expects valid UTF-8 and reads a sequence's length from its first byte. A full-width bracket,
// U+FF08, less 0xFEE0 is 0x28, the ASCII "("; CJK characters are copied unchanged.
std::string fold_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // The size check keeps a sequence cut off at the end of the string from being read past
        // it.
        for (int k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (cp >= 0xFF01 && cp <= 0xFF5E)
            out += static_cast<char>(cp - 0xFEE0);
        else if (cp == ' ' || cp == 0x3000 || cp == 0x2009 || cp == 0x202F || cp == 0x00A0)
            ;  // spaces are not compared
        else
            out.append(text, i, static_cast<std::size_t>(len));
        i += static_cast<std::size_t>(len);
    }
    return out;
}

}  // namespace kv::test
