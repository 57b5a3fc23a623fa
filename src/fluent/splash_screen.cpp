/*
 * Covers the parent widget with a plain background and a centred icon until `finish()` is called.
 * An event filter on the parent keeps the cover at its full size. No layout is used, so the title
 * bar is stretched by hand after each change of geometry.
 */
#include "fluent/splash_screen.h"

#include <QEvent>
#include <QPainter>

#include "fluent/kit_colors.h"
#include "fluent/title_bar.h"

namespace kv::fluent {

SplashScreen::SplashScreen(const QIcon& icon, QWidget* parent)
    : QWidget(parent), icon_(icon), titleBar_(new TitleBar(this)) {
    setObjectName(QStringLiteral("splashScreen"));
    setAttribute(Qt::WA_StyledBackground, false);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    titleBar_->setGeometry(0, 0, width(), titleBar_->height());
    colors::onThemeChanged(this, [this] { update(); });
    raise();
    show();
}

void SplashScreen::setIcon(const QIcon& icon) {
    icon_ = icon;
    update();
}

void SplashScreen::setIconSize(const QSize& size) {
    iconSize_ = size;
    update();
}

QRect SplashScreen::iconRect() const {
    QRect r(QPoint(0, 0), iconSize_);
    // In a 400 by 300 splash the 96 pixel icon lands at (152, 102).
    r.moveCenter(rect().center());
    return r;
}

void SplashScreen::finish() {
    // The splash lives on until the event loop deletes it, so it stops following the parent first.
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    hide();
    deleteLater();
}

bool SplashScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        titleBar_->setGeometry(0, 0, width(), titleBar_->height());
        // Puts the cover back above siblings that were added or raised since.
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), colors::windowBackground());
    icon_.paint(&p, iconRect());
}

}  // namespace kv::fluent
