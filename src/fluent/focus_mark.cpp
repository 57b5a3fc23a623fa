#include "fluent/focus_mark.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "fluent/app_event_filter.h"
#include "fluent/kit_colors.h"

namespace kv::fluent {

namespace {

// How far the ring stands outside the marked control: it frames the control without covering
// any of its own drawing (a check box's box starts at its left edge).
constexpr int kRingGap = 3;

// The ring, a sibling of the marked control drawn over the gap around it (a window's own
// control is ringed inside it); it takes no clicks and no focus.
class FocusRing : public QWidget {
public:
    FocusRing() {
        setObjectName(QStringLiteral("kitFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colors::text(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
};

class FocusMarks : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusIn: {
                if (!watched->isWidgetType()) break;
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                // Only a move by the keyboard shows the mark (a dialog's first field or the focus
                // coming back after a dialog does not).
                auto* widget = static_cast<QWidget*>(watched);
                if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                    reason == Qt::ShortcutFocusReason)
                    mark(widget);
                else if ((reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) && marked_ &&
                         (marked_ == widget || marked_->isAncestorOf(widget)))
                    mark(widget);  // back from its own list or another window: still marked
                else
                    unmark();
                break;
            }
            case QEvent::FocusOut:
                if (target_ && (watched == target_ || target_->isAncestorOf(qobject_cast<QWidget*>(watched)))) {
                    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                    // Lost to a list or another window for a while: marked again when it comes back.
                    marked_ = (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) ? target_ : nullptr;
                    if (ring_) ring_->hide();
                    target_ = nullptr;
                }
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                unmark();
                break;
            case QEvent::Resize:
            case QEvent::Move:
                if (watched == target_ && ring_) place();
                break;
            case QEvent::Hide:
                if (watched == target_ && ring_) ring_->hide();
                break;
            case QEvent::Show:
                if (watched == target_ && ring_) {
                    place();
                    ring_->show();
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    void mark(QWidget* focus) {
        // A field that is the focus proxy of its control (a combo box's line) marks the control.
        QWidget* target = focus;
        while (target->parentWidget() && target->parentWidget()->focusProxy() == target && !target->isWindow())
            target = target->parentWidget();
        if (!ring_) ring_ = new FocusRing;
        QWidget* holder = target->isWindow() || !target->parentWidget() ? target : target->parentWidget();
        if (ring_->parentWidget() != holder) {
            ring_->hide();
            ring_->setParent(holder);
        }
        target_ = target;
        place();
        ring_->raise();
        ring_->show();
        ring_->update();
    }
    void place() {
        if (ring_->parentWidget() == target_)
            ring_->setGeometry(target_->rect());
        else
            ring_->setGeometry(target_->geometry().adjusted(-kRingGap, -kRingGap, kRingGap, kRingGap));
    }
    void unmark() {
        if (ring_) ring_->hide();
        target_ = nullptr;
        marked_ = nullptr;
    }

    QPointer<FocusRing> ring_;
    QPointer<QWidget> target_;
    // The control that was marked when a list or another window took the focus.
    QPointer<QWidget> marked_;
};

}  // namespace

void installFocusMarks() {
    installApplicationFilter<FocusMarks>();
}

}  // namespace kv::fluent
