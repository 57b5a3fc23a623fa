/*
 * Puts a push button at the right end of a setting card and passes its click on. Each public
 * constructor creates a button without a parent and hands it to the protected one, which stores it
 * before `place()` makes the card its owner.
 */
#include "fluent/push_setting_card.h"

#include <QHBoxLayout>

#include "fluent/push_button.h"

namespace kv::fluent {

PushSettingCard::PushSettingCard(const QString& text, const QIcon& icon, const QString& title, const QString& content,
                                 QWidget* parent)
    : PushSettingCard(new PushButton(text), icon, title, content, parent) {}

PushSettingCard::PushSettingCard(QPushButton* button, const QIcon& icon, const QString& title, const QString& content,
                                 QWidget* parent)
    : SettingCard(icon, title, content, parent), button_(button) {
    place();
}

void PushSettingCard::place() {
    button_->setParent(this);
    hBoxLayout()->addWidget(button_, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The card's layout has no right margin of its own, so this gap keeps the button off the edge.
    hBoxLayout()->addSpacing(16);
    connect(button_, &QPushButton::clicked, this, &PushSettingCard::clicked);
}

PrimaryPushSettingCard::PrimaryPushSettingCard(const QString& text, const QIcon& icon, const QString& title,
                                               const QString& content, QWidget* parent)
    : PushSettingCard(new PrimaryPushButton(text), icon, title, content, parent) {}

}  // namespace kv::fluent
