#pragma once

#include "fluent/message_box_base.h"

namespace kv::fluent {

// The plain message box: the base with a title and a text. Yes and cancel texts are set through
// the buttons (yesButton()->setText); hideCancelButton() leaves a single button for errors and hints.
class MessageBox : public MessageBoxBase {
    Q_OBJECT
public:
    MessageBox(const QString& title, const QString& content, QWidget* parent = nullptr);

    void setYesText(const QString& text);
    void setCancelText(const QString& text);
};

}  // namespace kv::fluent
