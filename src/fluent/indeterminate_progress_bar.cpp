/*
 * Paints a segment that sweeps across the bar while a looping animation runs. Each animation step
 * stores a position from 0 to 1 and asks for a repaint, and paintEvent turns that position into
 * the segment's place.
 */
#include "fluent/indeterminate_progress_bar.h"

#include <QPainter>
#include <QVariantAnimation>

#include "fluent/theme.h"

namespace kv::fluent {

IndeterminateProgressBar::IndeterminateProgressBar(QWidget* parent)
    : QProgressBar(parent), animation_(new QVariantAnimation(this)) {
    setFixedHeight(4);
    setTextVisible(false);
    setRange(0, 0);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1400);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        position_ = v.toReal();
        update();
    });
    start();
}

void IndeterminateProgressBar::start() {
    if (animation_->state() != QAbstractAnimation::Running) animation_->start();
}

void IndeterminateProgressBar::stop() {
    animation_->stop();
}

bool IndeterminateProgressBar::isStarted() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void IndeterminateProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal w = width();
    const qreal seg = w * 0.35;
    // Runs from just outside the left edge to just past the right one: at width 200 seg is 70 and
    // x goes from -70 to 200, so the jump back at each loop is not seen.
    const qreal x = -seg + (w + seg) * position_;
    p.setBrush(themeColor());
    const qreal r = height() / 2.0;
    p.drawRoundedRect(QRectF(x, 0, seg, height()).intersected(QRectF(rect())), r, r);
}

}  // namespace kv::fluent
