#include "fluent/combo_popup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPointer>
#include <QScreen>

#include "fluent/fluent_style_sheet.h"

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

}  // namespace

void detachComboPopup(QComboBox* combo) {
    QWidget* popup = combo->view() ? combo->view()->window() : nullptr;
    if (!popup || popup == combo->window() || popup->parentWidget() != combo) return;
    popup->setParent(nullptr, popup->windowFlags());
    new PopupKeeper(combo, popup);
    FluentStyleSheet(FluentStyleSheet::ComboPopup).apply(popup);
}

void fitComboPopup(QComboBox* combo) {
    QAbstractItemView* view = combo->view();
    QWidget* popup = view ? view->window() : nullptr;
    if (!popup || popup == combo->window() || !popup->isVisible()) return;
    const int missing = view->sizeHintForColumn(0) - view->viewport()->width();
    if (missing <= 0) return;
    QRect geometry = popup->geometry();
    geometry.setWidth(geometry.width() + missing);
    if (const QScreen* screen = popup->screen()) {
        const QRect room = screen->availableGeometry();
        if (geometry.right() > room.right()) geometry.moveRight(room.right());
        if (geometry.left() < room.left()) geometry.moveLeft(room.left());
        geometry = geometry.intersected(room);
    }
    popup->setGeometry(geometry);
}

}  // namespace kv::fluent
