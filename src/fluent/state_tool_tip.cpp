/*
 * Shows a task's state in a small box near the parent's top right corner: a turning arc while it
 * runs, a check mark once it is done. The `spin_` timer advances `angle_` and repaints;
 * `setState(true)` stops it and schedules `leave()`, which the close button calls too. The box is
 * placed again when it is shown, when its text changes and when the parent is resized.
 */
#include "fluent/state_tool_tip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "fluent/fluent_style_sheet.h"
#include "fluent/icon.h"
#include "fluent/theme.h"
#include "fluent/transparent_tool_button.h"

namespace kv::fluent {

namespace {
constexpr int kMarkSize = 16;
constexpr int kRightMargin = 24;
constexpr int kToolTipTopMargin = 48;
}  // namespace

StateToolTip::StateToolTip(const QString& title, const QString& content, QWidget* parent)
    : QWidget(parent),
      titleLabel_(new QLabel(title, this)),
      contentLabel_(new QLabel(content, this)),
      closeButton_(new TransparentToolButton(FluentIcon::Close, this)),
      spin_(new QTimer(this)) {
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    contentLabel_->setObjectName(QStringLiteral("contentLabel"));
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setFixedSize(24, 24);
    closeButton_->setIconSize(QSize(10, 10));
    closeButton_->setIcon(coloredIcon(FluentIcon::Close, QColor(255, 255, 255)));

    auto* layout = new QHBoxLayout(this);
    // The left margin of 38 keeps the texts clear of the mark, which is painted and so unknown to
    // the layout.
    layout->setContentsMargins(12 + kMarkSize + 10, 10, 8, 10);
    layout->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(titleLabel_);
    texts->addWidget(contentLabel_);
    layout->addLayout(texts, 1);
    layout->addWidget(closeButton_, 0, Qt::AlignTop);
    setMinimumWidth(240);

    connect(closeButton_, &QToolButton::clicked, this, &StateToolTip::leave);
    connect(spin_, &QTimer::timeout, this, [this] {
        // Steps of 30 degrees every 60 ms make a full turn in 720 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
    spin_->start(60);
    FluentStyleSheet(FluentStyleSheet::StateToolTip).apply(this);
    if (parent) parent->installEventFilter(this);
    adjustSize();
}

QString StateToolTip::title() const {
    return titleLabel_->text();
}
QString StateToolTip::content() const {
    return contentLabel_->text();
}

void StateToolTip::setTitle(const QString& title) {
    titleLabel_->setText(title);
    adjustSize();
    // A new text can change the width, so the box moves to keep its right edge in place.
    if (isVisible()) move(getSuitablePos());
}

void StateToolTip::setContent(const QString& content) {
    contentLabel_->setText(content);
    adjustSize();
    if (isVisible()) move(getSuitablePos());
}

void StateToolTip::setState(bool done) {
    done_ = done;
    if (done) {
        spin_->stop();
        // With `this` as context the call is dropped if the box is deleted before the delay ends.
        QTimer::singleShot(doneDelay(), this, &StateToolTip::leave);
    } else if (!spin_->isActive()) {
        spin_->start(60);
    }
    update();
}

QPoint StateToolTip::getSuitablePos() const {
    const QWidget* parent = parentWidget();
    if (!parent) return pos();
    // A parent 1000 wide and a box 240 wide give x 736; in a parent too narrow for both, x stays
    // at 0.
    return QPoint(qMax(0, parent->width() - width() - kRightMargin), kToolTipTopMargin);
}

void StateToolTip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    adjustSize();
    move(getSuitablePos());
    raise();
}

bool StateToolTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) move(getSuitablePos());
    return QWidget::eventFilter(watched, event);
}

void StateToolTip::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from reaching the parent under the box.
    event->accept();
}

void StateToolTip::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void StateToolTip::leave() {
    // The close button and the delayed call can both arrive before the deletion, and
    // `closedSignal` must go out once.
    if (leaving_) return;
    leaving_ = true;
    hide();
    emit closedSignal();
    deleteLater();
}

void StateToolTip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = themeColor();
    p.setPen(QPen(isDarkTheme() ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    // The mark is black on a light theme colour and white on a darker one, so it stays readable.
    const QColor ink = fill.lightnessF() > 0.72 ? QColor(0, 0, 0) : QColor(255, 255, 255);
    const QRectF mark(12, 12 + (titleLabel_->height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
    if (done_) {
        coloredIcon(FluentIcon::Accept, ink).paint(&p, mark.toRect());
        return;
    }
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // QPainter counts in sixteenths of a degree, anticlockwise. The negated start makes the arc
    // turn clockwise, and a span of 270 leaves a quarter open.
    p.drawArc(mark.adjusted(1, 1, -1, -1), -angle_ * 16, 270 * 16);
}

}  // namespace kv::fluent
