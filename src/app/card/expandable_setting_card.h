#pragma once

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/card/switch_combo_setting_card.h"
#include "fluent/expand_setting_card.h"

namespace kv {

namespace fluent {
class ComboBox;
class PrimaryPushButton;
class PushButton;
class SwitchButton;
}  // namespace fluent

// The launcher's fold-out cards. Whether a call opens or closes is judged from the state before
// it: opening emits expandStateChanged(true) before the fold-out grows; closing emits
// expandStateChanged(false) once, after the close animation has ended. Opening while a close is
// still animating drops that close's pending notification, so a card that is open never hears a
// false that belongs to an earlier close.
class ExpandableSettingCard : public fluent::ExpandSettingCard {
    Q_OBJECT
public:
    using fluent::ExpandSettingCard::ExpandSettingCard;

    void setExpand(bool isExpand) override;

signals:
    void expandStateChanged(bool expanded);

private:
    QMetaObject::Connection pending_close_;
};

// A switch on a boolean key in the header; a toggle writes, then emits switchChanged.
class ExpandableSwitchSettingCard : public ExpandableSettingCard {
    Q_OBJECT
public:
    using ConfirmHook = std::function<bool(bool checked)>;

    ExpandableSwitchSettingCard(const QString& configname, const QIcon& icon, const QString& title,
                                const QString& content = {}, QWidget* parent = nullptr);

    void setValue(bool isChecked);
    bool getSwitchState() const;
    // Asked before a toggle is written; false puts the switch back without a write or a signal.
    void setConfirmHook(ConfirmHook hook) { confirm_ = std::move(hook); }

    QString configname;
    fluent::SwitchButton* switchButton;

signals:
    void switchChanged(bool checked);

protected:
    void onCheckedChanged(bool checked);

private:
    ConfirmHook confirm_;
};

// The switch card with a completion time on its content line and a "重置时间" button.
class ExpandableTimestampSwitchSettingCard : public ExpandableSwitchSettingCard {
    Q_OBJECT
public:
    ExpandableTimestampSwitchSettingCard(const QString& configname, const QString& timestamp_configname,
                                         const QIcon& icon, const QString& title, const QString& time_title,
                                         const QString& content = {}, QWidget* parent = nullptr);

    void refreshTimestampContent();

    QString timestamp_configname;
    QString time_title;
    QString base_content;
    fluent::PushButton* resetButton;
};

// A combo on one key; a change writes the entry's stored value, then emits currentIndexChanged.
class ExpandableComboBoxSettingCard : public ExpandableSettingCard {
    Q_OBJECT
public:
    ExpandableComboBoxSettingCard(const QString& configname, const QIcon& icon, const QString& title,
                                  const QString& content, ComboEntries entries, QWidget* parent = nullptr);

    // The entries in the combo's order: the text shown and the value stored.
    const ComboEntries& comboEntries() const { return entries_; }

    QString configname;
    fluent::ComboBox* comboBox;

signals:
    void currentIndexChanged(int index);

private:
    ComboEntries entries_;
};

// The update source and (optionally) the release channel; each change writes its key, then runs
// the release check on the window given.
class ExpandableComboBoxSettingCardUpdateSource : public ExpandableSettingCard {
    Q_OBJECT
public:
    ExpandableComboBoxSettingCardUpdateSource(const QString& configname, const QIcon& icon, const QString& title,
                                              QWidget* main_window, const QString& content, ComboEntries entries,
                                              const QString& second_configname = {}, ComboEntries second_entries = {},
                                              QWidget* parent = nullptr);

    QString configname;
    QString second_configname;
    fluent::ComboBox* comboBox;
    fluent::ComboBox* secondaryComboBox = nullptr;

private:
    QWidget* main_window_;
};

// An instance type: entries are shown translated; a change stores the raw Chinese type.
class ExpandableComboBoxSettingCardInstanceType : public ExpandableSettingCard {
    Q_OBJECT
public:
    // Entries as display texts.
    ExpandableComboBoxSettingCardInstanceType(const QString& configname, const QIcon& icon, const QString& title,
                                              const QString& content, const QStringList& texts,
                                              QWidget* parent = nullptr);
    // Entries as display text to value (the value is matched against the translated stored type).
    ExpandableComboBoxSettingCardInstanceType(const QString& configname, const QIcon& icon, const QString& title,
                                              const QString& content, ComboEntries entries, QWidget* parent = nullptr);

    QString configname;
    fluent::ComboBox* comboBox;

signals:
    void currentIndexChanged(int index);

private:
    void build(const ComboEntries& entries, bool by_value);
};

// The echo-of-war switch with the weekday it starts on (1..7 in echo_of_war_start_day_of_week).
class ExpandableSwitchSettingCardEchoofwar : public ExpandableSwitchSettingCard {
    Q_OBJECT
public:
    ExpandableSwitchSettingCardEchoofwar(const QString& configname, const QIcon& icon, const QString& title,
                                         const QString& content = {}, QWidget* parent = nullptr);

    fluent::ComboBox* comboBox;

signals:
    void currentIndexChanged(int index);
};

// One accent button in the header, passed on as clicked().
class ExpandablePushSettingCard : public ExpandableSettingCard {
    Q_OBJECT
public:
    ExpandablePushSettingCard(const QString& title, const QIcon& icon, const QString& content = {},
                              const QString& button_text = QStringLiteral("Click"), QWidget* parent = nullptr);

    fluent::PrimaryPushButton* button;

signals:
    void clicked();
};

}  // namespace kv
