#pragma once

#include <QLineEdit>

class QAction;

namespace kv::fluent {

// A one-line edit in the kit's look with a placeholder and a clear button (the kit's close icon at
// the right end, shown only while there is text to clear).
class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEdit(QWidget* parent = nullptr);

    void setClearButtonEnabled(bool enabled);
    bool isClearButtonEnabled() const { return clearEnabled_; }
    // The clear button's action (visible only while enabled and not empty).
    QAction* clearAction() const { return clear_; }

private:
    void updateClearButton();

    QAction* clear_;
    bool clearEnabled_ = true;
};

}  // namespace kv::fluent
