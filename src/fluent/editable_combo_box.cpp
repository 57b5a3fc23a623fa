/*
 * An editable combo box with a detached list window; showPopup opens the list before fitting it,
 * because fitComboPopup ignores a hidden one.
 */
#include "fluent/editable_combo_box.h"

#include "fluent/combo_popup.h"
#include "fluent/fluent_style_sheet.h"

namespace kv::fluent {

EditableComboBox::EditableComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    FluentStyleSheet(FluentStyleSheet::ComboBox).apply(this);
    detachComboPopup(this);
}

void EditableComboBox::showPopup() {
    QComboBox::showPopup();
    fitComboPopup(this);
}

}  // namespace kv::fluent
