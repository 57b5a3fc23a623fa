#pragma once

#include "fluent/setting_card.h"

class QPushButton;

namespace kv::fluent {

// A setting card with one push button at its right end; the button's click is the card's
// `clicked` signal.
class PushSettingCard : public SettingCard {
    Q_OBJECT
public:
    PushSettingCard(const QString& text, const QIcon& icon, const QString& title, const QString& content = {},
                    QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }

signals:
    void clicked();

protected:
    // For subclasses that bring their own kind of button.
    PushSettingCard(QPushButton* button, const QIcon& icon, const QString& title, const QString& content,
                    QWidget* parent);

private:
    void place();

    QPushButton* button_;
};

// The push setting card with the accent-coloured primary button.
class PrimaryPushSettingCard : public PushSettingCard {
    Q_OBJECT
public:
    PrimaryPushSettingCard(const QString& text, const QIcon& icon, const QString& title, const QString& content = {},
                           QWidget* parent = nullptr);
};

}  // namespace kv::fluent
