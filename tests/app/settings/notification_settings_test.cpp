// The notification tab's cards: which channels it shows and in what order, their titles and
// parameter cards, how a typed parameter is stored, and that every change sets the launcher's
// channels up again.
#include "../card/card_test_support.h"
#include "app/card/combo_box_setting_card.h"
#include "app/card/dialog_setting_card.h"
#include "app/card/expandable_setting_card.h"
#include "app/card/push_setting_card.h"
#include "app/card/switch_setting_card.h"
#include "app/common/signal_bus.h"
#include "app/components/message_box_edit.h"
#include "app/setting_notification.h"
#include "app/setting_notification_meta.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "fluent/push_setting_card.h"
#include "fluent/setting_card_group.h"
#include "fluent/switch_button.h"
#include "module/localization/localization.h"
#include "module/notification/notification.h"
#include "module/notification/notify_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::CardStore;
using Names = std::vector<std::string>;

// Checks the notification tab from its data up to its widgets: which channel names a configuration
// yields, the table describing them, how typed text becomes a stored value, and the cards built
// from these. The widget tests create a CardStore, then a Tab, click switches and answer parameter
// boxes, and read results from the stored keys or the hub behind notif(). That hub lives outside
// the store, so the test comparing its channels empties it before and after. The helper below
// keeps keys in the order given, so cases can show that file order does not decide.
ordered_json keys(std::initializer_list<const char*> names) {
    ordered_json doc = ordered_json::object();
    for (const char* name : names) doc[name] = false;
    return doc;
}

TEST(NotificationSettings, ChannelOrderFollowsTheTableThenCodePoints) {
    struct Case {
        const char* what;
        ordered_json config;
        Names names;
    };
    // Code point order puts capitals before small letters and both before Chinese: Alpha (A is
    // 65), bravo (b is 98), zeta (z is 122), then 中文.
    const std::vector<Case> cases = {
        {"table order, whatever the file's order",
         keys({"notify_custom_enable", "notify_smtp_enable", "notify_telegram_enable", "notify_webhook_enable"}),
         {"telegram", "smtp", "webhook", "custom"}},
        {"unknown channels after every known one, by code point",
         keys({"notify_zeta_enable", "notify_中文_enable", "notify_bark_enable", "notify_Alpha_enable",
               "notify_bravo_enable", "notify_custom_enable"}),
         {"bark", "custom", "Alpha", "bravo", "zeta", "中文"}},
        {"no toasts off Windows; only notify_<name>_enable keys name a channel",
         keys({"notify_winotify_enable", "notification_enable", "notify_enable", "notify__enable", "notify_smtp_host",
               "notify_meow_enable_x", "notify_meow_enable"}),
         {"meow"}},
        {"no configuration", ordered_json(), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(getNotifyProviderNames(c.config), c.names) << c.what;

    // The shipped defaults: every channel they define, in table order.
    CardStore store;
    // Built from the table rather than written out, so a channel added to both the table and the
    // defaults needs no change here.
    Names expected;
    for (const auto& provider : notifyProviderMeta())
        if (provider.name != "winotify" && !store.config().get_value("notify_" + provider.name + "_enable").is_null())
            expected.push_back(provider.name);
    // Without this floor, defaults that define no channels would give two empty lists that compare
    // equal.
    EXPECT_GE(expected.size(), 10u);
    EXPECT_EQ(getNotifyProviderNames(), expected);
}

TEST(NotificationSettings, PresentationTable) {
    Names order;
    std::set<std::string> pictures, translated, switches;
    for (const auto& p : notifyProviderMeta()) {
        order.push_back(p.name);
        if (p.support_image) pictures.insert(p.name);
        if (p.translated) translated.insert(p.name);
        for (const auto& param : p.params)
            if (param.is_bool) switches.insert(p.name + "." + param.name);
        EXPECT_NE(std::string(p.description), "") << p.name;
        // The position is the zero-based place in the table: once telegram is appended, order
        // holds 2 names, so its position is 1.
        EXPECT_EQ(notifyProviderPosition(p.name), static_cast<int>(order.size()) - 1);
    }
    EXPECT_EQ(order, (Names{"winotify",      "telegram", "matrix",   "serverchanturbo", "serverchan3", "bark",
                            "smtp",          "onebot",   "gocqhttp", "dingtalk",        "pushplus",    "wechatworkbot",
                            "wechatworkapp", "gotify",   "discord",  "pushdeer",        "lark",        "meow",
                            "kook",          "webhook",  "custom"}));
    EXPECT_EQ(pictures, (std::set<std::string>{"telegram", "matrix", "smtp", "onebot", "gocqhttp", "wechatworkbot",
                                               "wechatworkapp", "lark", "kook", "webhook", "custom"}));
    EXPECT_EQ(translated, (std::set<std::string>{"serverchanturbo", "serverchan3", "dingtalk", "wechatworkbot",
                                                 "wechatworkapp", "lark", "custom"}));
    // Written as channel.parameter, so that equal parameter names under different channels stay
    // apart.
    EXPECT_EQ(switches, (std::set<std::string>{"matrix.separately_text_media", "smtp.ssl", "smtp.starttls",
                                               "smtp.ssl_unverified", "lark.imageenable"}));
    // An unknown name gets a position beyond the table's 0 to 20, in keeping with unknown channels
    // coming after every known one.
    EXPECT_EQ(notifyProviderPosition("foo"), 999);
}

TEST(NotificationSettings, ParseNotifyValue) {
    // Typed text is read as a Python-style literal where it is one, and otherwise kept exactly as
    // typed, spaces included. So True becomes a boolean while true stays text, quotes make 123 a
    // string, 0x3498db becomes the integer 3447003, and the call __import__('os') stays plain
    // text.
    const struct {
        std::string typed;
        json stored;
    } cases[] = {
        {"123", 123},
        {"'123'", "123"},
        {"abc", "abc"},
        {"True", true},
        {"true", "true"},
        {"None", nullptr},
        {"[1, 2]", json::array({1, 2})},
        {"0x3498db", 0x3498db},
        {"", ""},
        {"  spaced  ", "  spaced  "},
        {"__import__('os')", "__import__('os')"},
        {"/tmp/a path", "/tmp/a path"},
        {"{'k': 'v'}", {{"k", "v"}}},
    };
    for (const auto& c : cases) {
        const json got = parseNotifyValue(c.typed);
        EXPECT_EQ(got, c.stored) << c.typed;
        // Equality in nlohmann::json compares numbers by value across number types, so 123 and
        // 123.0 would pass as equal; comparing the types as well tells them apart.
        EXPECT_EQ(got.type(), c.stored.type()) << c.typed;
    }
}

struct Tab {
    // The store is not used, only asked for, so that a configuration has to exist before the cards
    // are built from it.
    explicit Tab(CardStore&) {
        group = new fluent::SettingCardGroup("推送", &window);
        cards = addNotificationCards(group);
    }
    // Relies on the cards standing in the same order as the names, so that index i means the same
    // channel in both. The names are read from the configuration at each call: adding or removing
    // an enable key after the tab is built would shift them against the cards. A name that is not
    // listed gives null.
    QWidget* channel(const std::string& name) const {
        const Names names = getNotifyProviderNames();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return cards.notifyEnableGroup.at(i);
        return nullptr;
    }
    QWidget window;
    fluent::SettingCardGroup* group;
    NotificationCards cards;
};

// An expandable card shows its title on the header card inside it, a plain one on itself; any
// other widget, or null, gives an empty string.
QString title_of(QWidget* card) {
    if (auto* e = qobject_cast<fluent::ExpandSettingCard*>(card)) return e->card()->titleLabel()->text();
    if (auto* s = qobject_cast<fluent::SettingCard*>(card)) return s->titleLabel()->text();
    return {};
}
QString content_of(QWidget* card) {
    if (auto* e = qobject_cast<fluent::ExpandSettingCard*>(card)) return e->card()->contentLabel()->text();
    if (auto* s = qobject_cast<fluent::SettingCard*>(card)) return s->contentLabel()->text();
    return {};
}

TEST(NotificationSettings, CardsOfTheTab) {
    // foo is a channel, and extra_field a telegram parameter, that the table does not know.
    // dingtalk is given only its enable key here, which the empty fold-out checked below depends
    // on.
    CardStore store(
        "notify_foo_enable: false\nnotify_foo_url: \"\"\nnotify_telegram_extra_field: \"\"\n"
        "notify_dingtalk_enable: false\n",
        "notify_dingtalk_");
    const std::string before = store.bytes();
    Tab tab(store);
    EXPECT_EQ(store.bytes(), before);  // building writes nothing

    // The master card holds the test button, level, merge, pictures and templates in its fold-out.
    ASSERT_NE(tab.cards.notifyEnableCard, nullptr);
    for (QWidget* row :
         std::initializer_list<QWidget*>{tab.cards.testNotifyCard, tab.cards.notifyLevelCard, tab.cards.notifyMergeCard,
                                         tab.cards.notifySendImagesCard, tab.cards.notifyTemplateCard})
        EXPECT_TRUE(tab.cards.notifyEnableCard->isAncestorOf(row));

    // The unknown channel: a plain switch after every known one, titled with its capitalised name.
    const Names names = getNotifyProviderNames();
    // Has to hold before going on, because the last card is taken as foo's in the next line.
    ASSERT_EQ(names.back(), "foo");
    QWidget* foo = tab.cards.notifyEnableGroup.back();
    EXPECT_NE(qobject_cast<SwitchSettingCard1*>(foo), nullptr);
    EXPECT_EQ(title_of(foo).toStdString(), trf("启用 {} 通知", "Foo"));
    EXPECT_TRUE(foo->findChildren<CustomPushSettingCard*>().isEmpty());

    // A channel of the table without parameter keys: an expandable card with an empty fold-out.
    auto* dingtalk = qobject_cast<ExpandableSwitchSettingCard*>(tab.channel("dingtalk"));
    ASSERT_NE(dingtalk, nullptr);
    EXPECT_EQ(dingtalk->viewLayout()->count(), 0);
    EXPECT_EQ(title_of(dingtalk).toStdString(), trf("启用 {} 通知", tr("钉钉")));

    // A known channel: an expandable card, content with the picture note, one card per parameter in
    // the configuration's order; switch parameters as switches, secrets edited masked.
    auto* telegram = qobject_cast<ExpandableSwitchSettingCard*>(tab.channel("telegram"));
    ASSERT_NE(telegram, nullptr);
    EXPECT_EQ(title_of(telegram).toStdString(), trf("启用 {} 通知", "Telegram"));
    // A channel whose name already says it is a notification is not called one twice.
    ASSERT_NE(tab.channel("custom"), nullptr);
    EXPECT_EQ(title_of(tab.channel("custom")).toStdString(), tr("启用自定义通知"));
    // The table's 20 channels besides winotify plus foo make 21, so the loop below cannot pass on
    // a short or empty list.
    ASSERT_GT(tab.cards.notifyEnableGroup.size(), 20u);
    for (QWidget* card : tab.cards.notifyEnableGroup) {
        const QString title = title_of(card);
        // With the usual title template, a channel name that already contains 通知 would bring the
        // count to 2.
        EXPECT_EQ(title.count(QStringLiteral("通知")), 1) << title.toStdString();
    }
    EXPECT_EQ(content_of(telegram).toStdString(), tr("通常需要可访问 Telegram 网络") + " " + tr("（支持图片）"));
    // meow takes no pictures, so its content is the description alone, without the space and note
    // that telegram has.
    EXPECT_EQ(content_of(tab.channel("meow")).toStdString(), tr("适合 鸿蒙NEXT 设备推送"));
    QStringList params;
    // Collected in the order findChildren walks the fold-out, so the comparison checks the order
    // of the cards as well as their keys.
    for (auto* card : telegram->findChildren<CustomPushSettingCard*>()) params << card->configname;
    EXPECT_EQ(params, (QStringList{"notify_telegram_token", "notify_telegram_userid", "notify_telegram_api_url",
                                   "notify_telegram_proxies", "notify_telegram_extra_field"}));
    // Titles and hints from the table; a parameter it does not know shows its name and the neutral hint.
    const auto cards = telegram->findChildren<CustomPushSettingCard*>();
    // The indexes follow the list compared above: 1 is notify_telegram_userid, which the table
    // knows, and 4 is notify_telegram_extra_field, which it does not.
    EXPECT_EQ(cards[1]->titleLabel()->text().toStdString(), tr("用户/群组 ID"));
    EXPECT_EQ(cards[1]->contentLabel()->text().toStdString(), tr("接收通知的用户 ID 或群组 ID（以 - 开头）"));
    EXPECT_EQ(cards[4]->titleLabel()->text(), "extra_field");
    EXPECT_EQ(cards[4]->contentLabel()->text().toStdString(), tr("该参数用于配置该通知方式的请求字段"));
    // A record without a description leaves the content empty.
    for (auto* card : tab.channel("smtp")->findChildren<CustomPushSettingCard*>())
        if (card->configname == "notify_smtp_host") {
            EXPECT_TRUE(card->contentLabel()->text().isEmpty());
        }
    auto* smtp = tab.channel("smtp");
    QStringList smtp_switches;
    // Finds parameter switches only: the channel's own enable switch belongs to the expandable
    // card and does not appear as a SwitchSettingCard1 here.
    for (auto* card : smtp->findChildren<SwitchSettingCard1*>()) smtp_switches << card->configname;
    EXPECT_EQ(smtp_switches, (QStringList{"notify_smtp_ssl", "notify_smtp_starttls", "notify_smtp_ssl_unverified"}));
    EXPECT_EQ(store.bytes(), before);
}

TEST(NotificationSettings, ParameterEditsAndChannelRebuilds) {
    CardStore store("notify_foo_enable: false\nnotify_foo_list: [1, 2]\nnotify_foo_text: \"1\"\n");
    // Stored before the channel is switched on, so the webhook already has an address when the hub
    // is set up.
    store.config().set_value("notify_webhook_url", "http://127.0.0.1:9/hook");
    // An empty configuration leaves the hub without channels, so the exact name lists below hold
    // only what this test switches on.
    notif().init_notifiers(json::object());
    Tab tab(store);
    auto* webhook = qobject_cast<ExpandableSwitchSettingCard*>(tab.channel("webhook"));
    ASSERT_NE(webhook, nullptr);

    // Switching the channel on creates it in the launcher's hub at once; the master switch off
    // empties the hub, on again brings the channel back.
    QTest::mouseClick(webhook->switchButton, Qt::LeftButton);
    EXPECT_EQ(store.stored("notify_webhook_enable"), json(true));
    EXPECT_EQ(notif().notifier_names(), Names{"webhook"});
    QTest::mouseClick(tab.cards.notifyEnableCard->switchButton, Qt::LeftButton);
    // The master switch has its own key. The webhook's enable key stays on meanwhile, which is why
    // the second click can bring the channel back.
    EXPECT_EQ(store.stored("notification_enable"), json(false));
    EXPECT_TRUE(notif().notifier_names().empty());
    QTest::mouseClick(tab.cards.notifyEnableCard->switchButton, Qt::LeftButton);
    EXPECT_EQ(notif().notifier_names(), Names{"webhook"});

    // A text parameter: the box opens on the value's text form and stores what was typed.
    const auto edit = [&](const std::string& key, const QString& typed, bool confirm = true) {
        // Finds the parameter's card by its key, opens its box with a click and returns the text
        // the box opened with. The box is then confirmed or, with confirm false, cancelled.
        CustomPushSettingCard* card = nullptr;
        for (auto* c : tab.group->findChildren<CustomPushSettingCard*>())
            if (c->configname.toStdString() == key) card = c;
        // A gtest ASSERT returns without a value, which a lambda returning QString cannot do, so
        // the failure is recorded here and the null case leaves by hand below.
        EXPECT_NE(card, nullptr) << key;
        if (!card) return QString();
        QString opened;
        // Must be set up before the click, which opens the box; opened is filled by the time the
        // click returns.
        test::answer_next_dialog<MessageBoxEdit>([&](MessageBoxEdit& box) {
            opened = box.getText();
            EXPECT_EQ(box.isMasked(), key == "notify_telegram_token") << key;
            // A null QString means leave the text as it is, so a confirmation without typing can
            // be tested; an empty but non-null one would clear the field.
            if (!typed.isNull()) box.lineEdit()->setText(typed);
            (confirm ? static_cast<QPushButton*>(box.yesButton()) : box.cancelButton())->click();
        });
        QTest::mouseClick(card->button, Qt::LeftButton);
        return opened;
    };
    // Changed after the tab was built, so the next check also shows that the box opens on the
    // current value and not on the one the card was created with.
    store.config().set_value("notify_telegram_token", "12345:abc");
    EXPECT_EQ(edit("notify_telegram_token", "67890:def").toStdString(), "12345:abc");
    EXPECT_EQ(store.stored("notify_telegram_token"), json("67890:def"));
    for (const auto& [typed, stored] : std::vector<std::pair<QString, json>>{
             {"123", 123}, {"'123'", "123"}, {"abc", "abc"}, {"True", true}, {"None", nullptr}, {"[1, 2]", {1, 2}}}) {
        // Each value replaces the last under the same key, and the final round leaves the list [1,
        // 2] for the checks that follow.
        edit("notify_webhook_method", typed);
        EXPECT_EQ(store.stored("notify_webhook_method"), stored) << typed.toStdString();
    }
    // The value's text form, and values confirmed unchanged keep value and type.
    EXPECT_EQ(edit("notify_webhook_method", QString()), "[1, 2]");
    // Confirming the shown text without typing leaves a list of two numbers, not the string "[1,
    // 2]".
    EXPECT_EQ(store.stored("notify_webhook_method"), json::array({1, 2}));
    // Taken just before the cancelled edit. The text typed there is a valid dict literal that
    // would be stored if confirmed, so equal bytes show that the cancel alone held it back.
    const std::string kept = store.bytes();
    EXPECT_EQ(edit("notify_webhook_headers", "{'a': 1}", false), "");  // cancelled
    EXPECT_EQ(store.bytes(), kept);

    // A parameter edit sets the hub up again: the channel now carries the new address.
    edit("notify_webhook_url", "http://127.0.0.1:10/other");
    EXPECT_EQ(store.stored("notify_webhook_url"), json("http://127.0.0.1:10/other"));
    EXPECT_EQ(notif().notifier_names(), Names{"webhook"});
    notif().init_notifiers(json::object());
}

TEST(NotificationSettings, UnchangedConfirmationsKeepTypesAndTheTestButtonStartsTheTask) {
    CardStore store("notify_foo_enable: false\n");
    // The text 1 parses as a number, so storing the box's text again would turn this string into
    // the number 1. Confirming an unchanged text therefore has to leave the value alone.
    store.config().set_value("notify_webhook_headers", "1");
    store.config().set_value("notify_webhook_body", json::array({1, 2}));
    Tab tab(store);
    // Taken after both values are set, so any later difference comes from the confirmations.
    const std::string before = store.bytes();
    for (const char* key : {"notify_webhook_headers", "notify_webhook_body"}) {
        CustomPushSettingCard* card = nullptr;
        for (auto* c : tab.group->findChildren<CustomPushSettingCard*>())
            if (c->configname == key) card = c;
        ASSERT_NE(card, nullptr);
        // Set up once per round, since each click opens a box of its own.
        test::answer_next_dialog<MessageBoxEdit>([](MessageBoxEdit& box) { box.yesButton()->click(); });
        QTest::mouseClick(card->button, Qt::LeftButton);
    }
    EXPECT_EQ(store.stored("notify_webhook_headers"), json("1"));
    EXPECT_EQ(store.stored("notify_webhook_body"), json::array({1, 2}));
    EXPECT_EQ(store.bytes(), before);

    QStringList started;
    // The lambda holds started by reference and the signal bus outlives this test, so the
    // connection has to be cut before started goes away; a later signal would otherwise write to a
    // dead list.
    const auto connection =
        QObject::connect(&signalBus(), &SignalBus::startTaskSignal, [&](const QString& task) { started << task; });
    tab.cards.testNotifyCard->button()->click();
    QObject::disconnect(connection);
    // The button is judged by the one task name it asks for on the bus; the signal is delivered
    // during the click, so no waiting is needed.
    EXPECT_EQ(started, QStringList{"notify"});
}

}  // namespace
}  // namespace kv
