#pragma once

#include <QString>

#include "fluent/message_box_base.h"

namespace kv {

namespace fluent {
class LineEdit;
}

// Asks for one line of text (a workflow's name): the yes button does nothing while the text is
// blank; Enter in the field presses it.
class InputDialog : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    InputDialog(const QString& title, const QString& placeholder, const QString& defaultText,
                QWidget* parent = nullptr);

    bool validate() override;
    // The trimmed text.
    QString text() const;

    fluent::LineEdit* lineEdit;
};

}  // namespace kv
