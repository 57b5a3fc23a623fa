#include "fluent/combo_box.h"

#include "fluent/combo_popup.h"
#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    setCursor(Qt::PointingHandCursor);
    FluentStyleSheet(FluentStyleSheet::ComboBox).apply(this);
    detachComboPopup(this);
}

void ComboBox::addItem(const QString& text, const QVariant& value) {
    QComboBox::addItem(text, value);
}

int ComboBox::findValue(const QVariant& value) const {
    // QComboBox::findData compares with Qt::MatchExactly on the variant; compare values ourselves so
    // that an int 1 and a qlonglong 1 (or a text "1" and 1) are not confused.
    for (int i = 0; i < count(); ++i) {
        const QVariant stored = itemData(i);
        if (stored.metaType() == value.metaType() && stored == value) return i;
    }
    for (int i = 0; i < count(); ++i) {
        const QVariant stored = itemData(i);
        if (stored.typeId() != QMetaType::QString && value.typeId() != QMetaType::QString && stored == value) return i;
    }
    return -1;
}

bool ComboBox::setCurrentValue(const QVariant& value) {
    const int index = findValue(value);
    if (index < 0) return false;
    setCurrentIndex(index);
    return true;
}

void ComboBox::showPopup() {
    QComboBox::showPopup();
    fitComboPopup(this);
}

}  // namespace kv::fluent
