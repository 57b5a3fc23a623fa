#pragma once

#include <functional>

#include "fluent/setting_card.h"

class QDialog;

namespace kv {

namespace fluent {
class PushButton;
}

// The key-settings card: "配置" opens the key dialog (built by the caller's factory, modal over the
// card's window); a confirmation emits hotkeyChangedSignal once, a cancel nothing.
class SwitchSettingCardHotkey : public fluent::SettingCard {
    Q_OBJECT
public:
    using DialogFactory = std::function<QDialog*(QWidget* parent)>;

    SwitchSettingCardHotkey(const QIcon& icon, const QString& title, const QString& content, DialogFactory factory,
                            QWidget* parent = nullptr);

    fluent::PushButton* button;

private:
    void openDialog();
    DialogFactory factory_;
};

}  // namespace kv
