#pragma once

class QComboBox;

namespace kv::fluent {

// Makes a combo box's drop-down list a window of its own, styled by the kit's ComboPopup sheet.
// Left as the combo's child, the list (about ten widgets) is restyled with every theme change of
// the combo, which made a settings page's theme switch several times slower; as a window of its
// own it is restyled when it is next shown. The list is deleted with the combo box.
void detachComboPopup(QComboBox* combo);

// Widens a combo box's shown drop-down list until its widest entry fits beside the list's own
// paddings and scroll bar (the list is as wide as the combo box otherwise, and a long entry of a
// narrow combo box would be cut short); it stays within the screen. Called after showing it.
void fitComboPopup(QComboBox* combo);

}  // namespace kv::fluent
