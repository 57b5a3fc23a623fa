#pragma once

#include <QPushButton>

#include "fluent/icon.h"

namespace kv::fluent {

// A push button in the kit's look, with an optional kit icon drawn left of the text.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(QWidget* parent = nullptr);
    explicit PushButton(const QString& text, QWidget* parent = nullptr);
    PushButton(FluentIcon icon, const QString& text, QWidget* parent = nullptr);

    using QPushButton::setIcon;
    void setIcon(FluentIcon icon);
};

// The accent-styled push button: theme-colour background.
class PrimaryPushButton : public PushButton {
    Q_OBJECT
public:
    explicit PrimaryPushButton(QWidget* parent = nullptr) : PushButton(parent) {}
    explicit PrimaryPushButton(const QString& text, QWidget* parent = nullptr) : PushButton(text, parent) {}
    PrimaryPushButton(FluentIcon icon, const QString& text, QWidget* parent = nullptr)
        : PushButton(icon, text, parent) {}
};

// Gives a kit button (push or tool) of a small fixed size the padding `padding` ("0px",
// "3px 12px") in both themes in place of the sheet's, so its text or icon keeps its room.
void setButtonPadding(QAbstractButton* button, const QString& padding);

}  // namespace kv::fluent
