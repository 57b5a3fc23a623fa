/*
 * Extends an HTML message box with one card for each update channel, and derives from it a dialog
 * with its own button texts. The cards are only built and laid out here, with no click connected,
 * so a caller reaches them through the accessors.
 */
#include "app/components/message_box_update.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/common/qt_text.h"
#include "fluent/icon.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "module/localization/localization.h"

namespace kv {

MessageBoxHtmlUpdate::MessageBoxHtmlUpdate(const QString& title, const QString& content, QWidget* parent)
    : MessageBoxHtml(title, content, parent) {
    htmlLabel()->setMinimumWidth(500);
    githubUpdateCard_ =
        new fluent::PrimaryPushSettingCard(q(kv::tr("立即更新")), fluent::icon(fluent::FluentIcon::CodeHost),
                                           q(kv::tr("开源渠道")), q(kv::tr("直接从 GitHub 下载并更新")), widget());
    mirrorchyanUpdateCard_ = new fluent::PrimaryPushSettingCard(
        q(kv::tr("立即更新")), fluent::icon(fluent::FluentIcon::Cloud), q(kv::tr("Mirror酱 服务 ⚡")),
        q(kv::tr("Mirror酱 用户可以通过 CDK 高速更新（支持任意版本间增量更新）")), widget());
    textLayout()->addWidget(githubUpdateCard_);
    textLayout()->addWidget(mirrorchyanUpdateCard_);
}

MessageBoxUpdate::MessageBoxUpdate(const QString& title, const QString& content, QWidget* parent)
    : MessageBoxHtmlUpdate(title, content, parent) {
    // Only the labels change; what accepting and rejecting do is left to the base class and the
    // caller.
    yesButton()->setText(q(kv::tr("手动下载")));
    cancelButton()->setText(q(kv::tr("好的")));
}

}  // namespace kv
