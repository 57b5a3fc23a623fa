/*
 * Builds the notification cards of the settings page from the configuration's keys and carries
 * edits back to the launcher's channels. addNotificationCards lists the channels through
 * getNotifyProviderNames, takes their texts from the presentation table and their parameter cards
 * from createNotifyParamCards. The configuration decides which cards exist: a channel the table
 * lacks still gets a plain switch, and an unlisted parameter of a listed channel a text card. A
 * typed value passes through parseNotifyValue and write_setting; stored edits and channel switches
 * end in refreshNotifiers, which sets the channels up again.
 */
#include "app/setting_notification.h"

#include <QPushButton>

#include <algorithm>
#include <exception>

#include "app/card/card_config.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/dialog_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/card/switch_setting_card.h"
#include "app/common/secret_settings.h"
#include "app/common/signal_bus.h"
#include "app/components/message_box_challenge_count.h"
#include "app/components/message_box_edit.h"
#include "app/setting_notification_meta.h"
#include "fluent/icon.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/setting_card_group.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "utils/literal.h"

namespace kv {

namespace {

constexpr std::string_view kPrefix = "notify_";
constexpr std::string_view kEnable = "_enable";

// The reverse of the cut in getNotifyProviderNames: "telegram" becomes "notify_telegram_enable".
std::string enable_key(const std::string& name) {
    return std::string(kPrefix) + name + std::string(kEnable);
}

// Only names flagged as translated go through kv::tr; the others, such as "Telegram", read the
// same in each language. A channel without a table entry shows its capitalised configuration name.
QString display_name(const std::string& name, const NotifyProviderMeta* meta) {
    if (!meta) return capitalized(qs(name));  // "Foo" from "foo" or "FOO"
    return meta->translated ? qs(kv::tr(meta->display_name)) : qs(meta->display_name);
}

QString channel_content(const NotifyProviderMeta* meta) {
    if (!meta) return {};
    QString content = qs(kv::tr(meta->description));
    if (meta->support_image) content += QStringLiteral(" ") + qs(kv::tr("（支持图片）"));
    // With an empty description the picture note would begin with the joining space; trimming
    // removes it.
    return content.trimmed();
}

}  // namespace

std::vector<std::string> getNotifyProviderNames(const nlohmann::ordered_json& config) {
    std::vector<std::string> names;
    // A document that is not an object, null for instance, has no named keys and so no channels.
    if (!config.is_object()) return names;
    for (const auto& item : config.items()) {
        const std::string& key = item.key();
        // Prefix and suffix are 7 characters each, so a key needs at least 15. "notify_enable" has
        // 13 and passes both text tests because they share its underscore; without the length test
        // the subtraction below would wrap around and yield the channel "enable".
        if (key.size() <= kPrefix.size() + kEnable.size() || !key.starts_with(kPrefix) || !key.ends_with(kEnable))
            continue;
        // For "notify_telegram_enable", 22 characters long, this takes 22 - 7 - 7 = 8 characters
        // from position 7: "telegram".
        std::string name = key.substr(kPrefix.size(), key.size() - kPrefix.size() - kEnable.size());
#ifndef _WIN32
        if (name == "winotify") continue;
#endif
        names.push_back(std::move(name));
    }
    // Unknown channels all have position 999, past the table's last index, and so come last. Two
    // entries at the same known position count as equal, which keeps the comparison a strict order
    // as the sort demands.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int pa = notifyProviderPosition(a), pb = notifyProviderPosition(b);
        if (pa != pb) return pa < pb;
        return pa == 999 && a < b;  // unknown ones by code point (UTF-8 bytes keep that order)
    });
    return names;
}

std::vector<std::string> getNotifyProviderNames() {
    return getNotifyProviderNames(card_config().config_ordered());
}

QList<QWidget*> createNotifyParamCards(const std::string& notifier_name, QWidget* parent) {
    QList<QWidget*> cards;
    // The closing underscore keeps similar names apart: channel "foo" does not pick up
    // "notify_foobar_token".
    const std::string prefix = std::string(kPrefix) + notifier_name + "_";
    const std::string enable = enable_key(notifier_name);
    const NotifyProviderMeta* provider = findNotifyProvider(notifier_name);
    const nlohmann::ordered_json config = card_config().config_ordered();
    for (const auto& item : config.items()) {
        const std::string& key = item.key();
        // The enable key belongs to the channel's own switch, and a key that is just the prefix
        // names no parameter.
        if (!key.starts_with(prefix) || key == enable || key.size() == prefix.size()) continue;
        const std::string parameter = key.substr(prefix.size());
        const NotifyParamMeta* meta = provider ? findNotifyParam(*provider, parameter) : nullptr;
        // Three outcomes: a parameter the table lacks gets the general sentence, one listed with
        // an empty description stays blank, and the others show their own hint.
        QString description;
        if (!meta)
            description = qs(kv::tr("该参数用于配置该通知方式的请求字段"));
        else if (meta->description && *meta->description)
            description = qs(kv::tr(meta->description));
        const QString title = meta ? qs(kv::tr(meta->title)) : qs(parameter);
        if (meta && meta->is_bool) {
            auto* card =
                new SwitchSettingCard1(fluent::icon(fluent::FluentIcon::CheckBox), title, description, qs(key), parent);
            QObject::connect(card->switchButton, &fluent::SwitchButton::checkedChanged, card,
                             [] { refreshNotifiers(); });
            cards << card;
        } else {
            auto* card = new CustomPushSettingCard(qs(kv::tr("修改")), fluent::icon(fluent::FluentIcon::Edit), title,
                                                   qs(key), description, parent);
            // The card is also the connection's context object, so the connection ends with it and
            // the captured pointer is not used after its deletion.
            QObject::connect(card->button, &QPushButton::clicked, card, [card] { onNotifyParamCardClicked(card); });
            cards << card;
        }
    }
    return cards;
}

void onNotifyParamCardClicked(CustomPushSettingCard* card) {
    const std::string key = card->configname.toStdString();
    const QString shown = qs(literal_edit_text(card_config().get_value(key)));
    // The box belongs to the top-level window the card sits in, so it is modal to the whole window
    // and not just to the card.
    MessageBoxEdit box(card->title, shown, card->window());
    if (is_secret_setting(key)) box.setMasked(true);
    if (box.exec() != QDialog::Accepted) return;
    const QString typed = box.getText();
    // Unchanged: the stored value keeps its type (the text "1" would read back as a number).
    if (typed == shown) return;
    // If the value was not written there is nothing new to set up, so the channels are left as
    // they are.
    if (!write_setting(card, key, parseNotifyValue(typed.toStdString()))) return;
    refreshNotifiers();
}

nlohmann::json parseNotifyValue(const std::string& input_text) {
    // A typed 8 is stored as a number, while a word that spells no literal falls through and is
    // stored as a string.
    if (auto literal = parse_literal(input_text)) return *literal;
    return input_text;
}

void refreshNotifiers() {
    // This runs inside signal handlers, and an exception must not travel through Qt's event
    // delivery, so it is turned into a log entry.
    try {
        rebuild_notifiers();
    } catch (const std::exception& e) {
        log().error(std::string("通知方式重新加载失败: ") + e.what());
    }
}

NotificationCards addNotificationCards(fluent::SettingCardGroup* group) {
    NotificationCards c;
    c.notifyEnableCard =
        new ExpandableSwitchSettingCard("notification_enable", fluent::icon(fluent::FluentIcon::Mail),
                                        qs(kv::tr("启用消息推送")), qs(kv::tr("消息推送总开关")), group);
    c.testNotifyCard = new fluent::PrimaryPushSettingCard(
        qs(kv::tr("发送消息")), fluent::icon(fluent::FluentIcon::Play), qs(kv::tr("测试消息推送")), QString(), group);
    c.notifyLevelCard = new ComboBoxSettingCard2(
        "notify_level", fluent::icon(fluent::FluentIcon::Information), qs(kv::tr("通知级别")), QString(),
        {{qs(kv::tr("推送所有通知")), "all"}, {qs(kv::tr("仅推送错误通知")), "error"}}, group);
    c.notifyMergeCard =
        new SwitchSettingCard1(fluent::icon(fluent::FluentIcon::SaveCopy), qs(kv::tr("通知合并")),
                               qs(kv::tr("开启后，完整运行结束时将所有通知合并为一条发送")), "notify_merge", group);
    c.notifySendImagesCard =
        new SwitchSettingCard1(fluent::icon(fluent::FluentIcon::Camera), qs(kv::tr("推送图片")),
                               qs(kv::tr("关闭后推送消息时不再发送截图")), "notify_send_images", group);
    c.notifyTemplateCard = new PushSettingCardNotifyTemplate(qs(kv::tr("修改")), fluent::icon(fluent::FluentIcon::Edit),
                                                             qs(kv::tr("消息推送格式")), "notify_template", group);
    c.notifyEnableCard->addSettingCards(
        {c.testNotifyCard, c.notifyLevelCard, c.notifyMergeCard, c.notifySendImagesCard, c.notifyTemplateCard});
    QObject::connect(c.notifyEnableCard, &ExpandableSwitchSettingCard::switchChanged, c.notifyEnableCard,
                     [] { refreshNotifiers(); });
    // The test message is sent by the "notify" task and not from here, so it goes the way of any
    // other task start.
    QObject::connect(c.testNotifyCard, &fluent::PushSettingCard::clicked, c.testNotifyCard,
                     [] { start_task(QStringLiteral("notify")); });
    group->addSettingCard(c.notifyEnableCard);

    for (const std::string& name : getNotifyProviderNames()) {
        const NotifyProviderMeta* meta = findNotifyProvider(name);
        // A channel with its own enable title uses it whole. For the others the name is put into
        // the pattern, which gives "启用 Telegram 通知" for "telegram".
        const QString title = meta && meta->enable_title
                                  ? qs(kv::tr(meta->enable_title))
                                  : qs(kv::trf("启用 {} 通知", display_name(name, meta).toStdString()));
        const QString content = channel_content(meta);
        QWidget* card = nullptr;
        // "winotify" is listed without parameters and an unknown channel has no entry; both get a
        // plain switch, so parameter keys of an unknown channel get no cards.
        if (meta && !meta->params.empty()) {
            auto* expandable =
                new ExpandableSwitchSettingCard(qs(enable_key(name)), fluent::icon(meta->icon), title, content, group);
            QObject::connect(expandable, &ExpandableSwitchSettingCard::switchChanged, expandable,
                             [] { refreshNotifiers(); });
            const QList<QWidget*> params = createNotifyParamCards(name, expandable);
            // The configuration may hold none of the channel's parameter keys; the card then
            // remains without fold-out entries.
            if (!params.isEmpty()) expandable->addSettingCards(params);
            card = expandable;
        } else {
            auto* plain = new SwitchSettingCard1(fluent::icon(meta ? meta->icon : fluent::FluentIcon::Mail), title,
                                                 content, qs(enable_key(name)), group);
            QObject::connect(plain->switchButton, &fluent::SwitchButton::checkedChanged, plain,
                             [] { refreshNotifiers(); });
            card = plain;
        }
        c.notifyEnableGroup.push_back(card);
        group->addSettingCard(card);
    }
    return c;
}

}  // namespace kv
