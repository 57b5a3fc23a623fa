#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

#include "fluent/setting_card.h"

namespace kv {

namespace fluent {
class PrimaryPushButton;
class PushButton;
}  // namespace fluent

// The push family's base: the value as the content line, and one push button that the subclasses
// and users connect.
class CustomPushSettingCard : public fluent::SettingCard {
    Q_OBJECT
public:
    CustomPushSettingCard(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                          const QString& configvalue, QWidget* parent = nullptr);

    QString title;
    QString configname;
    fluent::PushButton* button;
};

// A text edited in MessageBoxEdit. The content line shows the value (`empty_content` while it is
// empty); a secret key is never shown and is edited masked; a proxy address is shown with its
// user information masked.
class PushSettingCardStr : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardStr(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                       QWidget* parent = nullptr, const QString& empty_content = {});

    // The card's copy of the value (what the dialog opens with).
    const QString& value() const { return value_; }

private:
    void edit();
    void showValue();
    QString value_;
    QString empty_content_;
};

// A literal value (list, number, text, boolean) edited as its literal text; a text that is no
// literal writes nothing.
class PushSettingCardEval : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardEval(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                        QWidget* parent = nullptr);

    const QString& value() const { return value_; }

private:
    void edit();
    QString value_;
};

// Seconds since the epoch edited as a local date and time in MessageBoxDate; the picked moment
// is converted with the local zone's offset at that date.
class PushSettingCardDate : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardDate(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                        QWidget* parent = nullptr);

    // Local "%Y-%m-%d %H:%M" of a timestamp.
    static QString formatSeconds(long long seconds);

private:
    void edit();
    long long seconds_ = 0;
};

// The mirror service's key: feedback and key pages, and the edit button. The key is never shown
// on the card; its dialog opens masked; a confirmed key is written and a release check runs on
// the window given.
class PushSettingCardMirrorchyan : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardMirrorchyan(const QString& text, const QIcon& icon, const QString& title, QWidget* main_window,
                               const QString& configname, QWidget* parent = nullptr);

    fluent::PrimaryPushButton* feedbackButton;
    fluent::PrimaryPushButton* cdkButton;

private:
    void edit();
    QWidget* main_window_;
    QString value_;
};

// Two accent buttons passed on as leftClicked and rightClicked.
class DualPushSettingCard : public fluent::SettingCard {
    Q_OBJECT
public:
    DualPushSettingCard(const QString& left_text, const QString& right_text, const QIcon& icon, const QString& title,
                        const QString& content, QWidget* parent = nullptr);

    fluent::PrimaryPushButton* leftButton;
    fluent::PrimaryPushButton* rightButton;

signals:
    void leftClicked();
    void rightClicked();
};

// A button that runs an action, then shows the content source's text again.
class PushSettingCardAction : public fluent::SettingCard {
    Q_OBJECT
public:
    PushSettingCardAction(const QString& text, const QIcon& icon, const QString& title,
                          std::function<QString()> content_source, std::function<void()> action,
                          QWidget* parent = nullptr);

    void refreshContent();
    fluent::PushButton* button;

private:
    std::function<QString()> content_;
    std::function<void()> action_;
};

// The text form of a stored value: a text as it is, nothing as empty, anything else as JSON.
QString stored_text(const nlohmann::json& value);

}  // namespace kv
