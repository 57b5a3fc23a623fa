/*
 * Shows one key-capturing card per configured hotkey and can undo the edits as a whole. The
 * constructor first copies the current values into backup_config, then builds the cards from the
 * same list. Confirming just closes the dialog, while cancelling goes through reject(), which
 * writes the copies back before the base class closes it.
 */
#include "app/hotkey_interface.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/card/card_config.h"
#include "app/card/key_setting_card.h"
#include "fluent/icon.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

// Backup and cards both run over this list, so an entry added here gets both. The titles are only
// marked for translation; the constructor translates them when it makes the cards.
const std::vector<std::pair<const char*, std::string>>& HotkeyInterface::configlist() {
    static const std::vector<std::pair<const char*, std::string>> list = {
        {tr_noop("秘技（只对清体力和逐光捡金场景生效）"), "hotkey_technique"},
        {tr_noop("地图"), "hotkey_map"},
        {tr_noop("跃迁"), "hotkey_warp"},
        {tr_noop("自动战斗"), "hotkey_auto_battle"},
        {tr_noop("停止任务（全局热键，支持后台）"), "hotkey_stop_task"},
    };
    return list;
}

HotkeyInterface::HotkeyInterface(QWidget* parent) : fluent::MessageBoxBase(qs(kv::tr("按键设置")), QString(), parent) {
    // Must come before any card can be used: a copy taken after a capture would hold the new key,
    // and cancelling would restore that.
    for (const auto& [title, key] : configlist()) backup_config[key] = card_config().get_value(key);

    if (QLabel* content = contentLabel()) {
        textLayout()->removeWidget(content);
        content->clear();
    }
    yesButton()->setText(qs(kv::tr("确认")));
    cancelButton()->setText(qs(kv::tr("取消")));
    buttonGroup()->setMinimumWidth(480);
    textLayout()->setSpacing(4);

    for (const auto& [title, key] : configlist()) {
        auto* card = new PushSettingCardKey(qs(kv::tr("按住以修改")), fluent::icon(fluent::FluentIcon::Edit),
                                            qs(kv::tr(title)), qs(key), widget());
        QFont font = card->font();
        font.setPointSize(10);
        card->setFont(font);
        textLayout()->addWidget(card, 0, Qt::AlignTop);
        pushButton_dict[key] = card;
    }
    auto* hint =
        new QLabel(qs(kv::tr("注意：交互（F）和角色详细（C）按键不允许修改，请保持游戏内默认设置。")), widget());
    QFont font = hint->font();
    font.setPointSize(9);
    hint->setFont(font);
    hint->setStyleSheet(QStringLiteral("color: gray;"));
    hint->setWordWrap(true);
    textLayout()->addWidget(hint, 0, Qt::AlignTop);

    // Drops whatever connections the buttons already have to this dialog, so that a click runs
    // only the handler connected below.
    disconnect(yesButton(), nullptr, this, nullptr);
    disconnect(cancelButton(), nullptr, this, nullptr);
    connect(yesButton(), &QPushButton::clicked, this, &HotkeyInterface::_onConfirmClicked);
    connect(cancelButton(), &QPushButton::clicked, this, &HotkeyInterface::_onCancelClicked);
}

void HotkeyInterface::_onConfirmClicked() {
    accept();
}

void HotkeyInterface::_onCancelClicked() {
    reject();
}

// The restore sits in this override rather than in the button handler, so that a rejection which
// does not come from the cancel button undoes the edits too.
void HotkeyInterface::reject() {
    restoreBackup();
    fluent::MessageBoxBase::reject();
}

void HotkeyInterface::restoreBackup() {
    if (restored_) return;
    // Set before the writes, so a further reject() on the same dialog does not write the old
    // values a second time over later changes.
    restored_ = true;
    // Every key, changed or not; a failed write is shown on the dialog and the rest still run.
    for (const auto& [key, value] : backup_config) write_setting(this, key, value);
}

}  // namespace kv
