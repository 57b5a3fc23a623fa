#include "fluent/combo_popup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>

#include "fluent/fluent_style_sheet.h"
#include "fluent/kit_colors.h"

namespace kv::fluent {

namespace {

// A child of the combo box that deletes the detached list when the combo box goes (unless the
// combo box's own destructor already did).
class PopupKeeper : public QObject {
public:
    PopupKeeper(QComboBox* combo, QWidget* popup) : QObject(combo), popup_(popup) {}
    ~PopupKeeper() override { delete popup_.data(); }

private:
    QPointer<QWidget> popup_;
};

// The list's entries as the kit draws them: the entry under the pointer (or the keyboard) on a faint
// fill, the combo box's chosen entry on a stronger one with an accent stroke at its left, the text
// always in the theme's text colour.
class ComboEntryDelegate : public QStyledItemDelegate {
public:
    ComboEntryDelegate(QComboBox* combo, QObject* parent) : QStyledItemDelegate(parent), combo_(combo) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const bool dark = colors::dark();
        const bool hover = opt.state & (QStyle::State_MouseOver | QStyle::State_Selected);
        const bool chosen = combo_ && index.row() == combo_->currentIndex();
        const QRectF r = QRectF(opt.rect).adjusted(2, 1, -2, -1);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        int alpha = 0;
        if (chosen) alpha = dark ? 26 : 15;
        if (hover) alpha = chosen ? (dark ? 34 : 22) : (dark ? 14 : 9);
        if (alpha > 0) {
            p->setPen(Qt::NoPen);
            p->setBrush(dark ? QColor(255, 255, 255, alpha) : QColor(0, 0, 0, alpha));
            p->drawRoundedRect(r, 4, 4);
        }
        if (chosen) {
            p->setBrush(colors::accent());
            p->drawRoundedRect(QRectF(r.left(), r.center().y() - 8, 3, 16), 1.5, 1.5);
        }
        QRect text = opt.rect.adjusted(12, 0, -8, 0);
        if (!opt.icon.isNull()) {
            const QSize icon = opt.decorationSize.isValid() ? opt.decorationSize : QSize(16, 16);
            opt.icon.paint(p, QRect(QPoint(text.left(), opt.rect.center().y() - icon.height() / 2), icon));
            text.setLeft(text.left() + icon.width() + 8);
        }
        const bool enabled = (opt.state & QStyle::State_Enabled) && (index.flags() & Qt::ItemIsEnabled);
        p->setPen(enabled ? colors::text() : colors::secondaryText());
        p->setFont(opt.font);
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, text.width()));
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(size.width() + 24);
        size.setHeight(std::max(size.height(), 32));
        return size;
    }

private:
    QPointer<QComboBox> combo_;
};

constexpr qreal kPopupRadius = 7;

// Round corners for the list's window on every X server (a mask: no compositor needed).
void roundPopup(QWidget* popup) {
    QPainterPath path;
    path.addRoundedRect(QRectF(popup->rect()), kPopupRadius, kPopupRadius);
    popup->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// The list's window painted by the kit: a rounded panel with a hairline border in the theme's
// colours (Qt's frame drew a dark ring inside the rounded window).
class PopupFrame : public QObject {
public:
    explicit PopupFrame(QWidget* popup) : QObject(popup), popup_(popup) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != popup_ || event->type() != QEvent::Paint) return false;
        QPainter p(popup_);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = colors::dark();
        p.fillRect(popup_->rect(), dark ? QColor(0x2c, 0x2c, 0x2c) : QColor(0xf9, 0xf9, 0xf9));
        p.setPen(QPen(dark ? QColor(0x4a, 0x4a, 0x4a) : QColor(0xd0, 0xd0, 0xd0), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(popup_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPopupRadius - 0.5,
                          kPopupRadius - 0.5);
        return true;
    }

private:
    QWidget* popup_;
};

}  // namespace

void detachComboPopup(QComboBox* combo) {
    QWidget* popup = combo->view() ? combo->view()->window() : nullptr;
    if (!popup || popup == combo->window() || popup->parentWidget() != combo) return;
    popup->setParent(nullptr, popup->windowFlags() | Qt::NoDropShadowWindowHint);
    new PopupKeeper(combo, popup);
    combo->view()->setItemDelegate(new ComboEntryDelegate(combo, combo->view()));
    if (auto* frame = qobject_cast<QFrame*>(popup)) frame->setFrameShape(QFrame::NoFrame);
    popup->installEventFilter(new PopupFrame(popup));
    combo->view()->setMouseTracking(true);
    FluentStyleSheet(FluentStyleSheet::ComboPopup).apply(popup);
}

void fitComboPopup(QComboBox* combo) {
    QAbstractItemView* view = combo->view();
    QWidget* popup = view ? view->window() : nullptr;
    if (!popup || popup == combo->window() || !popup->isVisible()) return;
    const int missing = view->sizeHintForColumn(0) - view->viewport()->width();
    if (missing <= 0) return roundPopup(popup);
    QRect geometry = popup->geometry();
    geometry.setWidth(geometry.width() + missing);
    if (const QScreen* screen = popup->screen()) {
        const QRect room = screen->availableGeometry();
        if (geometry.right() > room.right()) geometry.moveRight(room.right());
        if (geometry.left() < room.left()) geometry.moveLeft(room.left());
        geometry = geometry.intersected(room);
    }
    popup->setGeometry(geometry);
    roundPopup(popup);
}

}  // namespace kv::fluent
