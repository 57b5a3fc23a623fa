#pragma once

#include <QString>
#include <QStringList>

#include "app/card/switch_combo_setting_card.h"
#include "fluent/setting_card.h"

namespace kv {

namespace fluent {
class ComboBox;
class PrimaryPushButton;
}  // namespace fluent

// A combo on one key; entries keep their stored value's type. Building selects the (last)
// entry equal to the stored value, numbers by value, and writes nothing.
class ComboBoxSettingCard2 : public fluent::SettingCard {
    Q_OBJECT
public:
    ComboBoxSettingCard2(const QString& configname, const QIcon& icon, const QString& title, const QString& content,
                         ComboEntries entries, QWidget* parent = nullptr);

    // The entries in the combo's order: the text shown and the value stored.
    const ComboEntries& comboEntries() const { return entries_; }

    QString configname;
    fluent::ComboBox* comboBox;

protected:
    const ComboEntries& entries() const { return entries_; }
    // Writes the entry at `index`; a failed write shows the last written entry again.
    virtual void onIndexChanged(int index);
    bool writeEntry(int index);

private:
    ComboEntries entries_;
    int written_index_ = -1;
};

// Entries given as texts, each its own stored value.
class ComboBoxSettingCard1 : public ComboBoxSettingCard2 {
    Q_OBJECT
public:
    ComboBoxSettingCard1(const QString& configname, const QIcon& icon, const QString& title, const QString& content,
                         const QStringList& texts, QWidget* parent = nullptr);
};

// With an accent button "打开日志文件夹" (the absolute `logs` folder in the file browser) left of the
// combo.
class ComboBoxSettingCardLog : public ComboBoxSettingCard2 {
    Q_OBJECT
public:
    ComboBoxSettingCardLog(const QString& configname, const QIcon& icon, const QString& title, const QString& content,
                           ComboEntries entries, QWidget* parent = nullptr);

    fluent::PrimaryPushButton* button;
};

// Writes only a language other than the stored one, then emits uiLanguageChanged.
class ComboBoxSettingCardLanguage : public ComboBoxSettingCard2 {
    Q_OBJECT
public:
    using ComboBoxSettingCard2::ComboBoxSettingCard2;

protected:
    void onIndexChanged(int index) override;
};

// After each write runs the release check on the window given.
class ComboBoxSettingCardUpdateSource : public ComboBoxSettingCard2 {
    Q_OBJECT
public:
    ComboBoxSettingCardUpdateSource(const QString& configname, const QIcon& icon, const QString& title,
                                    QWidget* main_window, const QString& content, ComboEntries entries,
                                    QWidget* parent = nullptr);

protected:
    void onIndexChanged(int index) override;

private:
    QWidget* main_window_;
};

}  // namespace kv
