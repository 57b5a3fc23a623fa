#pragma once

#include "app/components/infobar_cleanup.h"

namespace kv {

namespace fluent {
class LineEdit;
class PlainTextEdit;
class PushButton;
}  // namespace fluent

// Edits one value in a one-line field that replaces the content text. `getText` is the text as
// typed, surrounding spaces included.
class MessageBoxEdit : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    MessageBoxEdit(const QString& title, const QString& content, QWidget* parent = nullptr);

    fluent::LineEdit* lineEdit() const { return lineEdit_; }
    QString getText() const;

    // Masked mode for a secret: the field shows dots until the reveal button is checked.
    void setMasked(bool masked);
    bool isMasked() const;
    fluent::PushButton* revealButton() const { return revealButton_; }

private:
    fluent::LineEdit* lineEdit_;
    fluent::PushButton* revealButton_;
};

// Edits a list of codes, one per line, in a 250 px high field under a row of three buttons that
// the caller connects.
class MessageBoxEditCode : public InfoBarClearingMessageBox {
    Q_OBJECT
public:
    MessageBoxEditCode(const QString& title, const QString& content, QWidget* parent = nullptr);

    fluent::PushButton* fetchButton() const { return fetchButton_; }
    fluent::PushButton* viewUsedButton() const { return viewUsedButton_; }
    fluent::PushButton* clearUsedButton() const { return clearUsedButton_; }
    fluent::PlainTextEdit* textEdit() const { return textEdit_; }
    QString getText() const;


private:
    fluent::PushButton* fetchButton_;
    fluent::PushButton* viewUsedButton_;
    fluent::PushButton* clearUsedButton_;
    fluent::PlainTextEdit* textEdit_;
};

}  // namespace kv
