/*
 * Puts a button on a settings card that runs a dialog made by the caller's factory and announces
 * an accepted result on the signal bus.
 */
#include "app/card/hotkey_setting_card.h"

#include <QDialog>
#include <QHBoxLayout>

#include <memory>

#include "app/card/card_config.h"
#include "app/common/signal_bus.h"
#include "fluent/push_button.h"
#include "module/localization/localization.h"

namespace kv {

SwitchSettingCardHotkey::SwitchSettingCardHotkey(const QIcon& icon, const QString& title, const QString& content,
                                                 DialogFactory factory, QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent), factory_(std::move(factory)) {
    button = new fluent::PushButton(qs(kv::tr("配置")), this);
    hBoxLayout()->addWidget(button, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    connect(button, &QPushButton::clicked, this, &SwitchSettingCardHotkey::openDialog);
}

void SwitchSettingCardHotkey::openDialog() {
    if (!factory_) return;
    // Owned here although it has a parent: deleting it on return keeps closed dialogs from piling
    // up under the window.
    std::unique_ptr<QDialog> dialog(factory_(window()));
    if (!dialog) return;
    if (dialog->exec() == QDialog::Accepted) emit signalBus().hotkeyChangedSignal();
}

}  // namespace kv
