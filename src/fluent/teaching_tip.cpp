/*
 * Shows a bubble above a target widget and removes it again. The first show places it and starts
 * the countdown; an event filter on the target and its window places it again when either moves or
 * resizes. The close button, the timer and the target's destruction all end in fadeOut(), which
 * schedules the deletion.
 */
#include "fluent/teaching_tip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "fluent/fluent_log.h"
#include "fluent/fluent_style_sheet.h"
#include "fluent/status_colors.h"
#include "fluent/theme.h"
#include "fluent/transparent_tool_button.h"

namespace kv::fluent {

namespace {

QColor tipIconColor(FluentIcon icon, bool dark) {
    switch (icon) {
        case FluentIcon::Success:
            return statusIconColor(InfoBarKind::Success, dark);
        case FluentIcon::Warning:
            return statusIconColor(InfoBarKind::Warning, dark);
        case FluentIcon::Error:
            return statusIconColor(InfoBarKind::Error, dark);
        case FluentIcon::Information:
            return statusIconColor(InfoBarKind::Information, dark);
        default:
            // Icons without a status meaning use the plain icon colour of the theme.
            return iconColor(dark ? Theme::Dark : Theme::Light);
    }
}

}  // namespace

TeachingTip::TeachingTip(QWidget* target, const QString& title, const QString& content, FluentIcon icon,
                         bool isClosable, int duration)
    : QWidget(target ? target->window() : nullptr),
      target_(target),
      icon_(icon),
      iconLabel_(new QLabel(this)),
      titleLabel_(new QLabel(title, this)),
      contentLabel_(new QLabel(content, this)),
      closeButton_(new TransparentToolButton(FluentIcon::Close, this)),
      duration_(duration) {
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    contentLabel_->setObjectName(QStringLiteral("contentLabel"));
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setFixedSize(24, 24);
    closeButton_->setIconSize(QSize(10, 10));
    // The button is hidden rather than left out, so closeButton() is valid either way.
    closeButton_->setVisible(isClosable);
    titleLabel_->setVisible(!title.isEmpty());
    contentLabel_->setVisible(!content.isEmpty());
    contentLabel_->setWordWrap(true);
    contentLabel_->setMaximumWidth(320);
    iconLabel_->setFixedSize(20, 20);

    auto* layout = new QHBoxLayout(this);
    // The bottom margin is 12 + 8 = 20 px, which keeps the contents clear of the tail strip.
    layout->setContentsMargins(14, 12, 8, 12 + tailHeight());
    layout->setSpacing(10);
    layout->addWidget(iconLabel_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(titleLabel_);
    texts->addWidget(contentLabel_);
    layout->addLayout(texts, 1);
    layout->addWidget(closeButton_, 0, Qt::AlignTop);

    connect(closeButton_, &QToolButton::clicked, this, &TeachingTip::fadeOut);
    FluentStyleSheet(FluentStyleSheet::TeachingTip).apply(this);
    // The pixmap has its colour baked in, so a theme change has to render it again; a repaint
    // alone would keep the old colour.
    auto refresh = [this] {
        iconLabel_->setPixmap(coloredIcon(icon_, tipIconColor(icon_, isDarkTheme())).pixmap(20, 20));
        update();
    };
    refresh();
    connect(&ThemeManager::instance(), &ThemeManager::themeChanged, this, refresh);
    if (target) {
        target->window()->installEventFilter(this);
        target->installEventFilter(this);
        // A tip whose target goes away has nothing to point at.
        connect(target, &QObject::destroyed, this, &TeachingTip::fadeOut);
    }
}

TeachingTip* TeachingTip::create(QWidget* target, const QString& title, const QString& content, FluentIcon icon,
                                 bool isClosable, int duration) {
    if (!target) {
        warnOnce(QStringLiteral("tip-target"), QStringLiteral("a teaching tip without a target is not shown"));
        return nullptr;
    }
    // The target's window owns the tip, and the tip also deletes itself on leaving, so callers
    // must not delete it or rely on the pointer after closedSignal.
    auto* tip = new TeachingTip(target, title, content, icon, isClosable, duration);
    tip->show();
    return tip;
}

QString TeachingTip::title() const {
    return titleLabel_->text();
}
QString TeachingTip::content() const {
    return contentLabel_->text();
}

QPoint TeachingTip::tailTip() const {
    return QPoint(tailX_, height() - 1);
}

void TeachingTip::reposition() {
    QWidget* target = target_.data();
    QWidget* window = parentWidget();
    if (!target || !window) return;
    adjustSize();
    const QPoint top = target->mapTo(window, QPoint(target->width() / 2, 0));
    int x = top.x() - width() / 2;
    // The inner qMax keeps the upper bound from going negative when the bubble is wider than the
    // window; x is then 0.
    x = qBound(0, x, qMax(0, window->width() - width()));
    // Near the window's top the bubble stops at 0 and may cover the target.
    move(x, qMax(0, top.y() - height()));
    // Measured from the clamped x, so the tail still aims at the target. With an 800 px window, a
    // 200 px bubble and a target centre at 780, x drops from 680 to 600 and tailX_ is 180.
    tailX_ = top.x() - x;
    update();
}

void TeachingTip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!target_) {
        warnOnce(QStringLiteral("tip-target-gone"),
                 QStringLiteral("the target of a teaching tip was deleted before it was shown"));
        hide();
        // Deferred, because Qt is still delivering the show event to this object.
        deleteLater();
        return;
    }
    reposition();
    raise();
    // A negative duration starts no timer, and the flag keeps a later show from starting a second
    // countdown.
    if (duration_ >= 0 && !timerStarted_) {
        timerStarted_ = true;
        QTimer::singleShot(duration_, this, &TeachingTip::fadeOut);
    }
}

bool TeachingTip::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        // A hidden tip can skip this, since showEvent() places it anyway.
        if (isVisible()) reposition();
    }
    return QWidget::eventFilter(watched, event);
}

// Hides at once, without animation. Several triggers can arrive for one tip; leaving_ lets the
// first through, so closedSignal is emitted once.
void TeachingTip::fadeOut() {
    if (leaving_) return;
    leaving_ = true;
    hide();
    emit closedSignal();
    // Must be deferred: the call may come from the clicked signal of closeButton_, a child that
    // would be destroyed while still emitting.
    deleteLater();
}

void TeachingTip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkTheme();
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - tailHeight());
    QPainterPath path;
    path.addRoundedRect(body, 8, 8);
    // Keeps the tail's point at least 12 px from the body's sides, even if tailX_ lies further
    // out.
    const qreal tx = qBound(body.left() + 12, qreal(tailX_), body.right() - 12);
    QPainterPath tail;
    tail.moveTo(tx - tailHeight(), body.bottom());
    tail.lineTo(tx, body.bottom() + tailHeight());
    tail.lineTo(tx + tailHeight(), body.bottom());
    tail.closeSubpath();
    // Merging the shapes gives one outline, with no line across the tail's base.
    path = path.united(tail);
    p.setPen(QPen(dark ? QColor(0, 0, 0, 110) : QColor(0, 0, 0, 40), 1));
    p.setBrush(dark ? QColor("#2c2c2c") : QColor("#f9f9f9"));
    p.drawPath(path);
}

}  // namespace kv::fluent
