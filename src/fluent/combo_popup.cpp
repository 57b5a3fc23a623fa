#include "fluent/combo_popup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPointer>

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

}  // namespace kv::fluent
