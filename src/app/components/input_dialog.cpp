/*
 * Builds a one-field text prompt on the message box base and refuses blank input through the
 * validate() override.
 */
#include "app/components/input_dialog.h"

#include <QVBoxLayout>

#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"

namespace kv {

InputDialog::InputDialog(const QString& title, const QString& placeholder, const QString& defaultText, QWidget* parent)
    : fluent::MessageBoxBase(title, QString(), parent) {
    // The content text is passed empty, and the field stands in its place.
    removeContentLabel();
    lineEdit = new fluent::LineEdit(widget());
    lineEdit->setPlaceholderText(placeholder);
    lineEdit->setText(defaultText);
    lineEdit->setClearButtonEnabled(true);
    textLayout()->addWidget(lineEdit);
    // The field leaves Enter to the dialog, whose Enter presses the yes button.
    widget()->setMinimumWidth(380);
    yesButton()->setText(QString::fromStdString(kv::tr("确定")));
    cancelButton()->setText(QString::fromStdString(kv::tr("取消")));
}

bool InputDialog::validate() {
    // The check sees trimmed text, so three spaces count as empty, while " a " passes and text()
    // hands out "a".
    return !text().isEmpty();
}

QString InputDialog::text() const {
    return lineEdit->text().trimmed();
}

}  // namespace kv
