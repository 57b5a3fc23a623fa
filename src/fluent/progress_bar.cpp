/*
 * Paints a thin track and, over it, the done part as a share of the full width. Colours are looked
 * up on each paint, so a theme change needs only a repaint.
 */
#include "fluent/progress_bar.h"

#include <QPainter>

#include "fluent/theme.h"

namespace kv::fluent {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setFixedHeight(4);
    setTextVisible(false);
    connect(&ThemeManager::instance(), &ThemeManager::themeColorChanged, this, qOverload<>(&QWidget::update));
    connect(&ThemeManager::instance(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = height() / 2.0;
    const QColor track = isDarkTheme() ? QColor(255, 255, 255, 60) : QColor(0, 0, 0, 40);
    p.setBrush(track);
    // At the fixed height of 4 the track is 2 pixels high with a radius of 1, thinner than the
    // done part.
    p.drawRoundedRect(QRectF(rect()).adjusted(0, height() / 4.0, 0, -height() / 4.0), r / 2, r / 2);
    const int span = maximum() - minimum();
    // An empty range would divide by zero, and a reset bar has a value below its minimum; both
    // show the bare track.
    if (span <= 0 || value() < minimum()) return;
    // With a range of 0 to 200, a value of 50 and a width of 300, 75 pixels are filled.
    const qreal done = width() * qreal(value() - minimum()) / span;
    p.setBrush(themeColor());
    p.drawRoundedRect(QRectF(0, 0, done, height()), r, r);
}

}  // namespace kv::fluent
