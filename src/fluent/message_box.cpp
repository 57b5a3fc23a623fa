/*
 * Builds on the base dialog, giving its button row a minimum width of 360 and handing new texts to
 * the base's two buttons.
 */
#include "fluent/message_box.h"

#include <QFrame>

#include "fluent/push_button.h"

namespace kv::fluent {

MessageBox::MessageBox(const QString& title, const QString& content, QWidget* parent)
    : MessageBoxBase(title, content, parent) {
    buttonGroup()->setMinimumWidth(360);
}

void MessageBox::setYesText(const QString& text) {
    yesButton()->setText(text);
}
void MessageBox::setCancelText(const QString& text) {
    cancelButton()->setText(text);
}

}  // namespace kv::fluent
