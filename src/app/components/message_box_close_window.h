#pragma once

#include <QString>

#include "fluent/message_box_base.h"

namespace kv {

namespace fluent {
class CheckBox;
}

// Asks what the close button should do: "最小化到托盘" (accepted, action "minimize") or "关闭程序"
// (rejected, action "close"). Any other rejection (Esc, closing the dialog) cancels: no action,
// nothing stored. With the remember box checked the chosen button is stored as
// `close_window_action` at once; unchecked, the setting is left alone.
class MessageBoxCloseWindow : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    explicit MessageBoxCloseWindow(QWidget* parent = nullptr);

    fluent::CheckBox* rememberCheckBox() const { return rememberCheckBox_; }
    // "minimize", "close", or empty while the dialog has not ended through either.
    QString action() const { return action_; }

    void accept() override;
    void reject() override;

private:
    void chooseClose();
    void remember(const char* value);

    fluent::CheckBox* rememberCheckBox_;
    QString action_;
};

}  // namespace kv
