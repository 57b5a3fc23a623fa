#pragma once

#include <QComboBox>
#include <QVariant>

namespace kv::fluent {

// A non-editable combo box whose entries carry a display text and a stored value (item data).
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);

    // Appends an entry showing `text` and storing `value`.
    void addItem(const QString& text, const QVariant& value = QVariant());
    using QComboBox::addItem;
    // The stored value of the current entry (invalid when none is current).
    QVariant currentValue() const { return currentData(); }
    // The index of the first entry storing `value`, -1 when none does.
    int findValue(const QVariant& value) const;
    // Makes the entry storing `value` current; false (and nothing changed) when none stores it.
    bool setCurrentValue(const QVariant& value);
    // The list as wide as its widest entry needs (fitComboPopup).
    void showPopup() override;
};

}  // namespace kv::fluent
