/*
 * Shapes a QMenu with a rounded mask and slides it into place when it opens. `exec` and `popup`
 * leave the placing to QMenu and animate towards the position it chose, which may differ from the
 * one asked for near a screen edge.
 */
#include "fluent/round_menu.h"

#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QResizeEvent>

#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

RoundMenu::RoundMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowFlag(Qt::NoDropShadowWindowHint);
    FluentStyleSheet(FluentStyleSheet::Menu).apply(this);
}

void RoundMenu::resizeEvent(QResizeEvent* event) {
    QMenu::resizeEvent(event);
    // A mask gives real rounded corners without a compositor.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void RoundMenu::animateFrom(const QPoint& pos) {
    auto* slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(animationDuration());
    // The slide starts 12 pixels higher: a menu at (100, 200) begins at (100, 188).
    slide->setStartValue(pos - QPoint(0, 12));
    slide->setEndValue(pos);
    slide->setEasingCurve(QEasingCurve::OutQuad);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

QAction* RoundMenu::exec(const QPoint& pos, bool animate) {
    // `QMenu::exec` blocks until the menu closes, so the animation is queued beforehand and starts
    // inside the menu's own event loop.
    if (animate)
        QMetaObject::invokeMethod(
            this, [this, pos] { animateFrom(this->pos()); }, Qt::QueuedConnection);
    return QMenu::exec(pos);
}

void RoundMenu::popup(const QPoint& pos, bool animate) {
    QMenu::popup(pos);
    if (animate) animateFrom(this->pos());
}

SystemTrayMenu::SystemTrayMenu(QWidget* parent) : RoundMenu(parent) {
    setMinimumWidth(140);
}

}  // namespace kv::fluent
