#include "fluent/focus_mark.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "fluent/kit_colors.h"

namespace kv::fluent {

namespace {

// The ring, a child of the marked control drawn over it; it takes no clicks and no focus.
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
                if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                    reason == Qt::ShortcutFocusReason)
                    keyboard_ = true;
                else if (reason == Qt::MouseFocusReason)
                    keyboard_ = false;
                if (keyboard_)
                    mark(static_cast<QWidget*>(watched));
                else
                    unmark();
                break;
            }
            case QEvent::FocusOut:
                if (target_ && (watched == target_ || target_->isAncestorOf(qobject_cast<QWidget*>(watched)))) unmark();
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                keyboard_ = false;
                unmark();
                break;
            case QEvent::Resize:
                if (watched == target_ && ring_) ring_->setGeometry(target_->rect());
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
        if (ring_->parentWidget() != target) {
            ring_->hide();
            ring_->setParent(target);
        }
        target_ = target;
        ring_->setGeometry(target->rect());
        ring_->raise();
        ring_->show();
        ring_->update();
    }
    void unmark() {
        if (ring_) ring_->hide();
        target_ = nullptr;
    }

    QPointer<FocusRing> ring_;
    QPointer<QWidget> target_;
    bool keyboard_ = false;
};

}  // namespace

void installFocusMarks() {
    static QPointer<FocusMarks> marks;
    if (marks || !qApp) return;
    marks = new FocusMarks;
    marks->setParent(qApp);
    qApp->installEventFilter(marks);
}

}  // namespace kv::fluent
