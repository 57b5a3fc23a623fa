/*
 * Draws a window's title bar and makes it act on that window: the buttons minimise, maximise or
 * close it, and the mouse drags it. Title and icon are read from the window at the start, and an
 * event filter on it keeps them and the maximise glyph current. A press only records where it
 * happened; the move handler decides later whether a drag starts and who carries it out, and the
 * release clears that state.
 */
#include "fluent/title_bar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "fluent/kit_colors.h"

namespace kv::fluent {

namespace {
constexpr int kBarHeight = 40;
constexpr int kIconSize = 20;
}  // namespace

TitleBarButton::TitleBarButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    // Eight pixels shorter than the bar, whose layout aligns the buttons to its top edge.
    setFixedSize(46, 32);
    setCursor(Qt::ArrowCursor);
    // A click on a window button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

void TitleBarButton::setMaximized(bool maximized) {
    if (maximized_ == maximized) return;
    maximized_ = maximized;
    update();
}

void TitleBarButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TitleBarButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TitleBarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor glyph = colors::text();
    // An idle button paints no background, so the bar shows through.
    if (hovered_ || isDown()) {
        if (kind_ == Kind::Close) {
            p.fillRect(rect(), isDown() ? QColor(0xc4, 0x2b, 0x1c, 230) : QColor(0xc4, 0x2b, 0x1c));
            glyph = Qt::white;
        } else {
            p.fillRect(rect(), isDown() ? colors::subtlePressed() : colors::subtleHover());
        }
    }
    QPen pen(glyph, 1.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // At the fixed size of 46 x 32 the centre is (23, 16), and the glyphs stay within 5 pixels of
    // it on each axis: the plain square runs from (18, 11) to (28, 21).
    const QPointF c = QRectF(rect()).center();
    switch (kind_) {
        case Kind::Minimize:
            p.drawLine(QPointF(c.x() - 5, c.y()), QPointF(c.x() + 5, c.y()));
            break;
        case Kind::Maximize:
            if (maximized_) {
                // The front square covers (18, 13) to (26, 21). The polyline adds a second one,
                // two pixels up and to the right, without the part that the front one hides.
                p.drawRect(QRectF(c.x() - 5, c.y() - 3, 8, 8));
                p.drawPolyline(QPolygonF({QPointF(c.x() - 3, c.y() - 3), QPointF(c.x() - 3, c.y() - 5),
                                          QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 3),
                                          QPointF(c.x() + 3, c.y() + 3)}));
            } else {
                p.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
            }
            break;
        case Kind::Close:
            p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
            p.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() - 5, c.y() + 5));
            break;
    }
}

TitleBar::TitleBar(QWidget* parent)
    : QWidget(parent),
      hBoxLayout_(new QHBoxLayout(this)),
      iconLabel_(new QLabel(this)),
      titleLabel_(new QLabel(this)),
      minBtn_(new TitleBarButton(TitleBarButton::Kind::Minimize, this)),
      maxBtn_(new TitleBarButton(TitleBarButton::Kind::Maximize, this)),
      closeBtn_(new TitleBarButton(TitleBarButton::Kind::Close, this)) {
    setFixedHeight(kBarHeight);
    setObjectName(QStringLiteral("titleBar"));
    iconLabel_->setFixedSize(kIconSize, kIconSize);
    iconLabel_->setObjectName(QStringLiteral("titleBarIcon"));
    titleLabel_->setObjectName(QStringLiteral("titleBarTitle"));

    hBoxLayout_->setContentsMargins(12, 0, 0, 0);
    hBoxLayout_->setSpacing(0);
    hBoxLayout_->addWidget(iconLabel_, 0, Qt::AlignVCenter);   // 0
    hBoxLayout_->addSpacing(10);                               // 1
    hBoxLayout_->addWidget(titleLabel_, 0, Qt::AlignVCenter);  // 2
    hBoxLayout_->addSpacing(10);                               // 3
    hBoxLayout_->addStretch(1);                                // 4
    hBoxLayout_->addWidget(minBtn_, 0, Qt::AlignTop);
    hBoxLayout_->addWidget(maxBtn_, 0, Qt::AlignTop);
    hBoxLayout_->addWidget(closeBtn_, 0, Qt::AlignTop);

    connect(minBtn_, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
    connect(maxBtn_, &QAbstractButton::clicked, this, &TitleBar::toggleMaximized);
    connect(closeBtn_, &QAbstractButton::clicked, this, [this] { window()->close(); });

    // The window is looked up while the bar is built, so the bar has to be created inside its
    // final window. Moved to another one later, it would still have its filter on the old window,
    // whose events eventFilter would then ignore.
    QWidget* win = window();
    // The filter sees only later changes, so the present title and icon are copied here.
    setTitle(win->windowTitle());
    setIcon(win->windowIcon());
    win->installEventFilter(this);
    applyColors();
    colors::onThemeChanged(this, [this] { applyColors(); });
}

void TitleBar::insertWidget(int index, QWidget* widget, int stretch, Qt::Alignment alignment) {
    // The finished row has 8 items, so index 12 becomes 8 and the widget lands to the right of the
    // close button, not before the buttons.
    if (index < 0 || index > hBoxLayout_->count()) index = hBoxLayout_->count();
    hBoxLayout_->insertWidget(index, widget, stretch, alignment);
}

void TitleBar::setTitle(const QString& title) {
    titleLabel_->setText(title);
    titleLabel_->adjustSize();
}

void TitleBar::setIcon(const QIcon& icon) {
    iconLabel_->setPixmap(icon.pixmap(kIconSize, kIconSize));
}

void TitleBar::applyColors() {
    // The colour is part of the style sheet text, so a theme change needs a new string. The
    // buttons read their colours while painting and need only a repaint.
    titleLabel_->setStyleSheet(
        QStringLiteral("QLabel{color: %1; background: transparent; font-size: 13px;}").arg(colors::text().name()));
    for (auto* b : {minBtn_, maxBtn_, closeBtn_}) b->update();
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window()) {
        switch (event->type()) {
            case QEvent::WindowTitleChange:
                setTitle(window()->windowTitle());
                break;
            case QEvent::WindowIconChange:
                setIcon(window()->windowIcon());
                break;
            case QEvent::WindowStateChange:
                // Read back from the window rather than set in toggleMaximized, so a change made
                // by the window manager switches the glyph too.
                maxBtn_->setMaximized(window()->isMaximized());
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TitleBar::toggleMaximized() {
    QWidget* win = window();
    if (win->isMaximized())
        win->showNormal();
    else
        win->showMaximized();
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The move starts when the pointer moves, not on the press: a window manager that takes the
    // pointer for the move would swallow the second click of a double click.
    pressed_ = true;
    manualDrag_ = false;
    pressPos_ = event->globalPosition().toPoint();
    // Measured from the outer frame, because QWidget::move places that frame. A press at (500,
    // 210) on a window at (400, 200) gives (100, 10); a pointer at (530, 260) then puts the window
    // at (430, 250).
    dragOffset_ = pressPos_ - window()->frameGeometry().topLeft();
    event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
    // A release may not reach the bar, so the buttons held during this event overrule a stale
    // press.
    if (!(event->buttons() & Qt::LeftButton)) pressed_ = false;
    const QPoint pos = event->globalPosition().toPoint();
    if (pressed_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        // The choice is made once per press; later moves go straight to the manual branch below or
        // to QWidget.
        pressed_ = false;
        // A maximised window is handed to the window manager, which restores it under the pointer.
        // Otherwise the window follows the pointer itself from the press on, so the point pressed
        // stays under the pointer (a move the window manager starts only now would lose the
        // distance the pointer went before it).
        QWidget* win = window();
        // A window without a native handle has nothing to ask, and startSystemMove returns false
        // when the platform cannot do the move; both cases fall back to the manual move.
        if (win->isMaximized() || win->isFullScreen())
            manualDrag_ = !(win->windowHandle() && win->windowHandle()->startSystemMove());
        else
            manualDrag_ = true;
    }
    if (manualDrag_ && (event->buttons() & Qt::LeftButton)) {
        window()->move(pos - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    manualDrag_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && maxBtn_->isVisibleTo(this)) {
        // No press is recorded here, so holding the button after the second click does not drag
        // the window.
        toggleMaximized();
        event->accept();
        return;
    }
    // QWidget hands a double click on to mousePressEvent, so with the maximise button hidden the
    // second press can still start a drag.
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace kv::fluent
