/*
 * Cards that show team or support line-ups from the config as text and open a dialog to change
 * them. The two single-key cards keep the stored value in value_ and replace it only after a
 * successful write, so card and config stay in step. The two-team card keeps just the key names
 * and reads the config for each edit, swap and refresh. Both kinds turn the stored value into text
 * with lineup_text and a character table fetched at that moment.
 */
#include "app/card/team_setting_card.h"

#include <QHBoxLayout>

#include "app/card/card_config.h"
#include "app/components/message_box_team.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

CharacterTable characters(bool include_none) {
    return localization().get_character_names(include_none);
}

}  // namespace

// The value is read once here; edit works from this copy, so a change made to the key elsewhere
// does not show on an existing card.
PushSettingCardTeam::PushSettingCardTeam(const QString& text, const QIcon& icon, const QString& title,
                                         const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent),
      value_(card_config().get_value(configname.toStdString())) {
    setContent(lineup_text(value_, characters(false)));
    connect(button, &QPushButton::clicked, this, &PushSettingCardTeam::edit);
}

// A cancelled dialog or a failed write returns before value_ changes, so the next edit starts
// again from the line-up still shown.
void PushSettingCardTeam::edit() {
    MessageBoxTeam box(title, value_, characters(false), window());
    if (box.exec() != QDialog::Accepted) return;
    // Held apart from value_ until the write has succeeded; moving it in earlier would leave the
    // card showing an unsaved team.
    nlohmann::json next = box.team();
    if (!write_setting(this, configname.toStdString(), next)) return;
    value_ = std::move(next);
    setContent(lineup_text(value_, characters(false)));
}

// The table includes the none entry here, unlike the team card's, because a support slot may hold
// "None" instead of a character.
PushSettingCardFriends::PushSettingCardFriends(const QString& text, const QIcon& icon, const QString& title,
                                               const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname, QString(), parent),
      value_(card_config().get_value(configname.toStdString())) {
    setContent(lineup_text(value_, characters(true)));
    connect(button, &QPushButton::clicked, this, &PushSettingCardFriends::edit);
}

// Follows the same order as the team card: dialog, write, then value_ and the text, with the table
// that includes the none entry.
void PushSettingCardFriends::edit() {
    MessageBoxFriends box(title, value_, characters(true), window());
    if (box.exec() != QDialog::Accepted) return;
    nlohmann::json next = box.friends();
    if (!write_setting(this, configname.toStdString(), next)) return;
    value_ = std::move(next);
    setContent(lineup_text(value_, characters(true)));
}

PushSettingCardTeamWithSwap::PushSettingCardTeamWithSwap(const QIcon& icon, const QString& title, const QString& team1,
                                                         const QString& team2, QWidget* parent)
    : fluent::SettingCard(icon, title, QString(), parent), team1_configname(team1), team2_configname(team2) {
    team1Button = new fluent::PushButton(qs(kv::tr("修改队伍1")), this);
    team2Button = new fluent::PushButton(qs(kv::tr("修改队伍2")), this);
    swapButton = new fluent::PushButton(qs(kv::tr("交换队伍")), this);
    hBoxLayout()->addWidget(team1Button, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(10);
    hBoxLayout()->addWidget(team2Button, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(10);
    hBoxLayout()->addWidget(swapButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    refreshContent();
    // The lambdas look the key name up in the member at click time, and editTeam then reads the
    // current team, so a swap made before the click is seen by the dialog.
    connect(team1Button, &QPushButton::clicked, this, [this] { editTeam(team1_configname, qs(kv::tr("队伍1"))); });
    connect(team2Button, &QPushButton::clicked, this, [this] { editTeam(team2_configname, qs(kv::tr("队伍2"))); });
    connect(swapButton, &QPushButton::clicked, this, &PushSettingCardTeamWithSwap::swapTeams);
}

// Fills the two placeholders of the translated text by hand, from left to right. A translation
// that lacks a placeholder simply leaves out that team.
void PushSettingCardTeamWithSwap::refreshContent() {
    const CharacterTable table = characters(false);
    const QString one = lineup_text(card_config().get_value(team1_configname.toStdString()), table);
    const QString two = lineup_text(card_config().get_value(team2_configname.toStdString()), table);
    QString text = qs(kv::tr("队伍1: {}\n队伍2: {}"));
    const qsizetype first = text.indexOf(QStringLiteral("{}"));
    if (first >= 0) text.replace(first, 2, one);
    // The search resumes behind the inserted text, so a "{}" inside the first line-up is not
    // filled by mistake. With the first placeholder at 5 and a line-up of 4 characters, it starts
    // at 9.
    const qsizetype second = text.indexOf(QStringLiteral("{}"), first >= 0 ? first + one.size() : 0);
    if (second >= 0) text.replace(second, 2, two);
    setContent(text);
}

void PushSettingCardTeamWithSwap::editTeam(const QString& configname, const QString& dialog_title) {
    MessageBoxTeam box(dialog_title, card_config().get_value(configname.toStdString()), characters(false), window());
    if (box.exec() != QDialog::Accepted) return;
    // The result is not checked because the refresh reads both keys again and so shows the team
    // that is really stored.
    write_setting(this, configname.toStdString(), box.team());
    refreshContent();
}

// Both teams are read before the first write; reading the second key's replacement afterwards
// would give back the value just written and lose the first team.
void PushSettingCardTeamWithSwap::swapTeams() {
    const nlohmann::json one = card_config().get_value(team1_configname.toStdString());
    const nlohmann::json two = card_config().get_value(team2_configname.toStdString());
    if (write_setting(this, team1_configname.toStdString(), two)) {
        if (write_setting(this, team2_configname.toStdString(), one)) {
            refreshContent();
            fluent::InfoBar::success(qs(kv::tr("交换成功")), qs(kv::tr("队伍1和队伍2已成功交换")), window(), 2000,
                                     true);
            return;
        }
        // The second write failed: put the first team back rather than lose it.
        write_setting(this, team1_configname.toStdString(), one);
    }
    // Reached when either write failed; the text is taken from the config, so it shows the actual
    // state even if putting the first team back failed too.
    refreshContent();
}

}  // namespace kv
