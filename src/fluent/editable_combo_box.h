#pragma once

#include <QComboBox>

namespace kv::fluent {

// An editable combo box: its value is the text typed or chosen. Typing never adds entries; a
// completer (QComboBox::setCompleter) may be given by the caller.
class EditableComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit EditableComboBox(QWidget* parent = nullptr);

    QString value() const { return currentText(); }
    void setValue(const QString& text) { setCurrentText(text); }
    // The list as wide as its widest entry needs (fitComboPopup).
    void showPopup() override;
};

}  // namespace kv::fluent
