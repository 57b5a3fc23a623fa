#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "app/card/push_setting_card.h"
#include "app/card/switch_setting_card.h"

namespace kv {

// Attempts per run by instance type, edited with one slider per type; the card's content line is
// empty. Each slider's value replaces its type's count in the card's copy; other entries stay.
class PushSettingCardInstanceChallengeCount : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardInstanceChallengeCount(const QString& text, const QIcon& icon, const QString& title,
                                          const QString& configname, QWidget* parent = nullptr);

private:
    void edit();
    nlohmann::json value_;
};

// The notification templates by id, each edited on one line with "\n" for a line break.
class PushSettingCardNotifyTemplate : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardNotifyTemplate(const QString& text, const QIcon& icon, const QString& title,
                                  const QString& configname, QWidget* parent = nullptr);

private:
    void edit();
    nlohmann::ordered_json value_;
};

// The queued instance runs; the content line counts them ("暂无计划" or "已配置 {} 项计划").
class PushSettingCardPowerPlan : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardPowerPlan(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                             QWidget* parent = nullptr);

private:
    void edit();
    void showCount();
    nlohmann::json value_;
};

// A notification channel's switch, with "配置" for its parameters when the store has any. A
// confirmed parameter is stored as the literal it spells, else as the text typed (a field left as
// it opened keeps its stored value); every change sets the notification channels up again.
class SwitchSettingCardNotify : public SwitchSettingCard1 {
    Q_OBJECT
public:
    SwitchSettingCardNotify(const QIcon& icon, const QString& title, const QString& notifier_name,
                            const QString& configname, QWidget* parent = nullptr);

    QString notifier_name;
    fluent::PushButton* configButton = nullptr;

private:
    void edit();
};

// Sets the notification channels up again from the store the cards edit.
void rebuild_notifiers();

}  // namespace kv
