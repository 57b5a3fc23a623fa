/*
 * Replaces Qt's tool tips through an event filter on the application. A help event is turned into
 * text by tipFor and shown in one shared panel, which is built on first use and then reused. The
 * panel goes away when its timer ends, when the pointer leaves the widget it belongs to, or on a
 * click, key, wheel turn or loss of the active window. Tips that code shows through QToolTip only
 * get their palette set, again at each theme change.
 */
#include "fluent/tool_tip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include "fluent/app_event_filter.h"
#include "fluent/font.h"
#include "fluent/kit_colors.h"

namespace kv::fluent {

namespace {

// Used for both the window mask and the painted outline, which have to agree or the border is cut
// at the corners.
constexpr int kRadius = 6;
// How long a tip stays while the pointer rests.
constexpr int kShownMs = 10000;

QColor tipBackground() {
    return colors::dark() ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xf9, 0xf9, 0xf9);
}
QColor tipBorder() {
    return colors::dark() ? QColor(0x48, 0x48, 0x48) : QColor(0xd8, 0xd8, 0xd8);
}

// Qt's own tips (QToolTip::showText) in the theme's colours.
void colourQtTips() {
    QPalette p = QToolTip::palette();
    p.setColor(QPalette::ToolTipBase, tipBackground());
    p.setColor(QPalette::ToolTipText, colors::text());
    p.setColor(QPalette::Window, tipBackground());
    p.setColor(QPalette::WindowText, colors::text());
    QToolTip::setPalette(p);
}

class ToolTipPanel : public QWidget {
public:
    // Showing the panel must not activate it: the window below would get WindowDeactivate, and the
    // filter would hide the tip at once.
    ToolTipPanel() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setObjectName(QStringLiteral("kitToolTip"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        label_ = new QLabel(this);
        label_->setObjectName(QStringLiteral("kitToolTipLabel"));
        label_->setTextFormat(Qt::AutoText);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 6, 10, 7);
        layout->addWidget(label_);
        hideTimer_.setSingleShot(true);
        QObject::connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
    }

    // Font and text are set before the width is measured, and wrapping before adjustSize, since
    // each step depends on the one before. Colours are read at each call, so a tip follows the
    // theme in effect when it is shown.
    void showText(const QString& text, const QPoint& at, QWidget* owner) {
        owner_ = owner;
        label_->setFont(getFont(12));
        QPalette p = label_->palette();
        p.setColor(QPalette::WindowText, colors::text());
        label_->setPalette(p);
        label_->setText(text);
        // A long tip wraps at a readable width.
        const int plain = label_->fontMetrics().horizontalAdvance(text);
        label_->setWordWrap(plain > 420);
        // Above the wrap limit of 420, so an unwrapped line fits: 300 pixels of text stay on one
        // line, while 900 wrap.
        label_->setMaximumWidth(440);
        adjustSize();
        // On a 1920 x 1080 screen with no panels, a 200 x 30 tip for (1900, 1060) would start at
        // (1912, 1080). It is moved left until its right edge is 1919, and up until its bottom is
        // 1052, just above the pointer. The left edge is checked last, so a tip wider than the
        // screen still shows its beginning.
        QRect r(at + QPoint(12, 20), size());
        if (const QScreen* screen = QGuiApplication::screenAt(at)) {
            const QRect room = screen->availableGeometry();
            if (r.right() > room.right()) r.moveRight(room.right());
            if (r.bottom() > room.bottom()) r.moveBottom(at.y() - 8);
            if (r.left() < room.left()) r.moveLeft(room.left());
        }
        // The size has to be final here, as the mask below is cut from rect().
        setGeometry(r);
        // Round corners on every X server, a compositing one or not.
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
        show();
        raise();
        update();
        hideTimer_.start(kShownMs);
    }

    QWidget* owner() const { return owner_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tipBorder(), 1));
        p.setBrush(tipBackground());
        // A pen one pixel wide lies half on each side of its path; the inset of 0.5 keeps the
        // whole line inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }

private:
    QLabel* label_;
    QTimer hideTimer_;
    // Becomes null when the widget is destroyed, so the filter never compares against a stale
    // address.
    QPointer<QWidget> owner_;
};

// The one panel of the process. The pointer turns null if the panel is deleted, and the next help
// event then builds another.
QPointer<ToolTipPanel>& panel() {
    static QPointer<ToolTipPanel> p;
    return p;
}

// The tip for a help event on `w`: its own tool tip, or the tip of the item under the pointer when
// `w` is an item view's viewport.
QString tipFor(QWidget* w, const QPoint& pos) {
    if (!w->toolTip().isEmpty()) return w->toolTip();
    // `pos` is relative to `w`, and indexAt expects viewport coordinates, so the view is asked
    // only when `w` is its viewport.
    if (auto* view = qobject_cast<QAbstractItemView*>(w->parentWidget()); view && view->viewport() == w) {
        const QModelIndex index = view->indexAt(pos);
        if (index.isValid()) return index.data(Qt::ToolTipRole).toString();
    }
    return {};
}

class ToolTips : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ToolTip: {
                // An application filter also sees objects that are not widgets, so the cast below
                // needs this check.
                if (!watched->isWidgetType()) return false;
                auto* w = static_cast<QWidget*>(watched);
                auto* help = static_cast<QHelpEvent*>(event);
                const QString text = tipFor(w, help->pos());
                if (text.isEmpty()) {
                    // The tip of the previous place must not stay up over a place that has none.
                    hide();
                    // An item view without a tip here: Qt's path (a delegate may still answer).
                    return false;
                }
                if (!panel()) panel() = new ToolTipPanel;
                panel()->showText(text, help->globalPos(), w);
                // Consumes the event; otherwise Qt would show its own tip as well.
                return true;
            }
            case QEvent::Leave:
            case QEvent::Hide:
                // Only the tip's own widget counts: a Leave or Hide of some other widget, the
                // panel included, does not end it.
                if (panel() && panel()->isVisible() && watched == panel()->owner()) hide();
                return false;
            case QEvent::MouseButtonPress:
            case QEvent::KeyPress:
            case QEvent::Wheel:
            case QEvent::WindowDeactivate:
                hide();
                return false;
            default:
                return false;
        }
    }

private:
    static void hide() {
        if (panel() && panel()->isVisible()) panel()->hide();
    }
};

}  // namespace

void installToolTips() {
    ToolTips* tips = installApplicationFilter<ToolTips>();
    // Without a new filter there is nothing to bind the theme callback to, so the colouring is
    // skipped too.
    if (!tips) return;
    colourQtTips();
    colors::onThemeChanged(tips, [] { colourQtTips(); });
}

QWidget* shownToolTip() {
    return panel() && panel()->isVisible() ? panel().data() : nullptr;
}

}  // namespace kv::fluent
