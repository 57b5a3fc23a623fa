/*
 * Setting cards that show a text beside one or more buttons. Those tied to a config name load the
 * value when built, open a modal box with it on a click, and pass an accepted result to
 * write_setting; the kept value changes only after that write succeeds. Masking and redacting
 * touch the displayed text alone, so editing works on the full value. Two other cards have no
 * config name: one passes its clicks on, the other runs a given action and then reads its content
 * again.
 */
#include "app/card/push_setting_card.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QUrl>
#include <QUrlQuery>

#include <ctime>
#include <memory>
#include <optional>

#include "app/card/card_config.h"
#include "app/common/desktop_opener.h"
#include "app/common/secret_settings.h"
#include "app/components/message_box_date.h"
#include "app/components/message_box_edit.h"
#include "app/update/update_thread.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/update/download_proxy.h"
#include "utils/literal.h"

namespace kv {

namespace {

constexpr const char* kSecretMask = "••••••";

// For display only, the result must not be written back. An empty value stays empty, so the mask
// does not hint at a secret that is not there, and the mask has a fixed length that tells nothing
// about the real one.
QString shown_text(const QString& configname, const QString& value) {
    if (value.isEmpty()) return value;
    if (is_secret_setting(configname.toStdString())) return QString::fromUtf8(kSecretMask);
    if (configname.contains(QLatin1String("proxy"))) {
        const auto redacted = redact_proxy_url(value.toStdString());
        return redacted ? qs(*redacted) : value;
    }
    return value;
}

std::optional<long long> stored_seconds(const nlohmann::json& value) {
    if (value.is_number() && !value.is_boolean()) {
        const double d = value.get<double>();
        // Converting a double that does not fit long long is undefined, so the limits lie just
        // inside 2^63, about 9.22e18; NaN fails both comparisons. The fraction is cut off:
        // 1700000000.9 gives 1700000000.
        if (d > -9.2e18 && d < 9.2e18) return static_cast<long long>(d);
    }
    return std::nullopt;
}

}  // namespace

// A string comes out bare, without the quotes that dump would add, and null as empty text. Other
// values appear as JSON, such as 5 or true.
QString stored_text(const nlohmann::json& value) {
    if (value.is_string()) return qs(value.get<std::string>());
    if (value.is_null()) return {};
    return qs(value.dump());
}

// Places the button but connects nothing, so a derived card has to attach its own handler. The
// configvalue text is just the first content, which a derived card may replace.
CustomPushSettingCard::CustomPushSettingCard(const QString& text, const QIcon& icon, const QString& title_,
                                             const QString& configname_, const QString& configvalue, QWidget* parent)
    : fluent::SettingCard(icon, title_, configvalue, parent), title(title_), configname(configname_) {
    button = new fluent::PushButton(text, this);
    hBoxLayout()->addWidget(button, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
}

PushSettingCardStr::PushSettingCardStr(const QString& text, const QIcon& icon, const QString& title,
                                       const QString& configname, QWidget* parent, const QString& empty_content)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent), empty_content_(empty_content) {
    value_ = stored_text(card_config().get_value(configname.toStdString()));
    showValue();
    connect(button, &QPushButton::clicked, this, &PushSettingCardStr::edit);
}

void PushSettingCardStr::showValue() {
    // The replacement text is used only when the value is empty and a replacement was given; it
    // does not go through shown_text.
    setContent(value_.isEmpty() && !empty_content_.isEmpty() ? empty_content_ : shown_text(configname, value_));
}

void PushSettingCardStr::edit() {
    // The box gets the full value and not the card's text, so accepting it unchanged writes the
    // same value back and not the mask.
    MessageBoxEdit box(title, value_, window());
    box.setMasked(is_secret_setting(configname.toStdString()));
    if (box.exec() != QDialog::Accepted) return;
    const QString typed = box.getText();
    if (!write_setting(this, configname.toStdString(), typed.toStdString())) return;
    value_ = typed;
    showValue();
}

PushSettingCardEval::PushSettingCardEval(const QString& text, const QIcon& icon, const QString& title,
                                         const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent) {
    // Kept as literal text, the notation that edit passes to parse_literal when the box is
    // accepted.
    value_ = qs(format_literal(card_config().get_value(configname.toStdString())));
    setContent(value_);
    connect(button, &QPushButton::clicked, this, &PushSettingCardEval::edit);
}

void PushSettingCardEval::edit() {
    MessageBoxEdit box(title, value_, window());
    if (box.exec() != QDialog::Accepted) return;
    const QString typed = box.getText();
    const auto literal = parse_literal(typed.toStdString());
    // Text that does not parse ends the edit before anything is written, so the setting and the
    // card keep their old value.
    if (!literal) return;
    if (!write_setting(this, configname.toStdString(), *literal)) return;
    // Keeps the text as typed, including its spacing; format_literal sets the notation again when
    // the card is next built.
    value_ = typed;
    setContent(value_);
}

QString PushSettingCardDate::formatSeconds(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char buf[32] = {0};
    // localtime_r fills the local struct and not a shared one. A result like "2024-01-05 09:30"
    // has 16 characters and fits the buffer; a failed conversion, or a strftime result of 0, gives
    // empty text.
    if (!localtime_r(&t, &local) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local) == 0) return {};
    return QString::fromLatin1(buf);
}

PushSettingCardDate::PushSettingCardDate(const QString& text, const QIcon& icon, const QString& title,
                                         const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent) {
    const nlohmann::json stored = card_config().get_value(configname.toStdString());
    if (const auto seconds = stored_seconds(stored)) {
        seconds_ = *seconds;
        setContent(formatSeconds(seconds_));
    } else {
        // A value that is not a usable number is still shown as text, but the date box then starts
        // at the epoch.
        seconds_ = 0;
        setContent(stored_text(stored));
    }
    connect(button, &QPushButton::clicked, this, &PushSettingCardDate::edit);
}

void PushSettingCardDate::edit() {
    MessageBoxDate box(title, QDateTime::fromSecsSinceEpoch(seconds_), window());
    if (box.exec() != QDialog::Accepted) return;
    const QDateTime picked = box.getDateTime();
    // The offset of the picked date, not of today: a winter date picked in summer stays right.
    const QDateTime local(picked.date(), picked.time(), Qt::LocalTime);
    // Stays 0 when the picked time cannot be converted. The edit still goes on after the warning:
    // 0 is written and the card shows the epoch in local time.
    long long seconds = 0;
    if (local.isValid()) {
        seconds = local.toSecsSinceEpoch();
    } else {
        fluent::InfoBar::warning(qs(kv::tr("时间无效")), qs(kv::tr("所选时间无法转换为时间戳，已使用默认时间")),
                                 window(), 2000, true);
    }
    // Stored as a floating-point number, which stored_seconds reads back; a double holds whole
    // seconds exactly up to 2^53.
    if (!write_setting(this, configname.toStdString(), static_cast<double>(seconds))) return;
    seconds_ = seconds;
    setContent(formatSeconds(seconds_));
}

PushSettingCardMirrorchyan::PushSettingCardMirrorchyan(const QString& text, const QIcon& icon, const QString& title,
                                                       QWidget* main_window, const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent), main_window_(main_window) {
    // Serves as the starting text of the masked box; this card does not put it into its content.
    value_ = stored_text(card_config().get_value(configname.toStdString()));
    feedbackButton = new fluent::PrimaryPushButton(qs(kv::tr("交流反馈")), this);
    cdkButton = new fluent::PrimaryPushButton(qs(kv::tr("获取 CDK")), this);
    // The base class has already placed the button, so the new items go in front of it. With the
    // button at index 3, they take 3 to 6 in the order feedback, gap, CDK, gap, and the button
    // moves to 7.
    const int at = hBoxLayout()->indexOf(button);
    hBoxLayout()->insertWidget(at, feedbackButton, 0, Qt::AlignRight);
    hBoxLayout()->insertSpacing(at + 1, 10);
    hBoxLayout()->insertWidget(at + 2, cdkButton, 0, Qt::AlignRight);
    hBoxLayout()->insertSpacing(at + 3, 10);
    // Read once and copied into both handlers, so a changed setting takes effect when the card is
    // built again.
    const QString base = qs(card_config().get_string("update_mirrorchyan_base", "https://mirrorchyan.com"));
    connect(feedbackButton, &QPushButton::clicked, this, [base] { open_url(base + QStringLiteral("/feedback")); });
    connect(cdkButton, &QPushButton::clicked, this, [base] {
        QUrl url(base);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("source"), QStringLiteral("kvl-app"));
        url.setQuery(query);
        open_url(url.toString());
    });
    connect(button, &QPushButton::clicked, this, &PushSettingCardMirrorchyan::edit);
}

void PushSettingCardMirrorchyan::edit() {
    MessageBoxEdit box(title, value_, window());
    box.setMasked(true);
    if (box.exec() != QDialog::Accepted) return;
    const QString typed = box.getText();
    if (!write_setting(this, configname.toStdString(), typed.toStdString())) return;
    value_ = typed;
    // The check comes after the write, so it starts with the new value already stored; a cancelled
    // box or a failed write does not get here.
    if (main_window_) checkUpdate(main_window_);
}

DualPushSettingCard::DualPushSettingCard(const QString& left_text, const QString& right_text, const QIcon& icon,
                                         const QString& title, const QString& content, QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent) {
    leftButton = new fluent::PrimaryPushButton(left_text, this);
    rightButton = new fluent::PrimaryPushButton(right_text, this);
    hBoxLayout()->addWidget(leftButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(10);
    hBoxLayout()->addWidget(rightButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    connect(leftButton, &QPushButton::clicked, this, &DualPushSettingCard::leftClicked);
    connect(rightButton, &QPushButton::clicked, this, &DualPushSettingCard::rightClicked);
}

// The base class is initialised before the members, so content_source is still filled when it
// gives the first content and is moved into content_ afterwards.
PushSettingCardAction::PushSettingCardAction(const QString& text, const QIcon& icon, const QString& title,
                                             std::function<QString()> content_source, std::function<void()> action,
                                             QWidget* parent)
    : fluent::SettingCard(icon, title, content_source ? content_source() : QString(), parent),
      content_(std::move(content_source)),
      action_(std::move(action)) {
    button = new fluent::PushButton(text, this);
    hBoxLayout()->addWidget(button, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    connect(button, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, hence the test. The content is read after the
        // action, so it can show what the action changed.
        if (action_) action_();
        refreshContent();
    });
}

void PushSettingCardAction::refreshContent() {
    setContent(content_ ? content_() : QString());
}

}  // namespace kv
