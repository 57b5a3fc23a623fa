#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "app/card/push_setting_card.h"

namespace kv {

// A team of four [character key, technique action] pairs, shown as its line-up text.
class PushSettingCardTeam : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardTeam(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                        QWidget* parent = nullptr);

private:
    void edit();
    nlohmann::json value_;
};

// The support list of six [character key or "None", friend name] pairs.
class PushSettingCardFriends : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardFriends(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                           QWidget* parent = nullptr);

private:
    void edit();
    nlohmann::json value_;
};

// Two teams of a challenge mode: edit either, or swap them. Every action reads both keys afresh.
class PushSettingCardTeamWithSwap : public fluent::SettingCard {
    Q_OBJECT
public:
    PushSettingCardTeamWithSwap(const QIcon& icon, const QString& title, const QString& team1_configname,
                                const QString& team2_configname, QWidget* parent = nullptr);

    QString team1_configname;
    QString team2_configname;
    fluent::PushButton* team1Button;
    fluent::PushButton* team2Button;
    fluent::PushButton* swapButton;

private:
    void editTeam(const QString& configname, const QString& dialog_title);
    void swapTeams();
    void refreshContent();
};

}  // namespace kv
