#pragma once

#include <QDialog>
#include <QPointer>

class QScrollArea;
class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kv::fluent {

class PrimaryPushButton;
class PushButton;

// A dialog drawn over a translucent mask that covers its parent window, centred on it. The panel
// holds a title label, a content label (removable), the text block `textLayout` (add widgets
// there) and the bottom bar `buttonGroup` with `buttonLayout` = [yesButton, cancelButton]; the bar's
// minimum width sets the panel's width. Yes asks validate() and accepts; cancel rejects. Escape
// rejects and Enter presses yes unless a subclass refuses (setEscapeRejects / setEnterAccepts).
// exec() runs it modally (QDialog::Accepted when accepted); show() shows it without waiting.
// Without a parent (or once the parent is gone) it runs as a small window of its own, unmasked.
// A text block taller than the window leaves the dialog as tall as the window and scrolls.
// Keyboard: on show the first field of the text block takes the focus (or yes, or the first control;
// cancel in a dialog whose yes destroys data);
// Tab and Shift+Tab cycle through the dialog's own controls only; Enter presses a focused push button,
// else yes. While shown inside its window, nothing else of that window takes the focus or keys (Esc
// there still cancels); a dialog shown over it takes them instead. On hide the focus returns to
// where it was.
class MessageBoxBase : public QDialog {
    Q_OBJECT
public:
    explicit MessageBoxBase(QWidget* parent = nullptr);
    MessageBoxBase(const QString& title, const QString& content, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return titleLabel_; }
    // Null once removed.
    QLabel* contentLabel() const { return contentLabel_; }
    QVBoxLayout* textLayout() const { return textLayout_; }
    QVBoxLayout* viewLayout() const { return viewLayout_; }
    QFrame* buttonGroup() const { return buttonGroup_; }
    QHBoxLayout* buttonLayout() const { return buttonLayout_; }
    PrimaryPushButton* yesButton() const { return yesButton_; }
    PushButton* cancelButton() const { return cancelButton_; }
    // The panel (everything but the mask).
    QWidget* widget() const { return panel_; }
    QWidget* windowMask() const { return mask_; }

    void setTitle(const QString& title);
    void setContent(const QString& content);
    // Deletes the content label; the text block closes up under the title.
    void removeContentLabel();
    void hideYesButton();
    void hideCancelButton();
    void hideButtonGroup();

    // Consulted when yes is pressed; false keeps the dialog open.
    virtual bool validate() { return true; }

    // Yes destroys data (deletes, clears): the dialog opens on cancel, so Enter keeps the data.
    void setDestructive(bool destructive) { destructive_ = destructive; }
    bool isDestructive() const { return destructive_; }

    void setEscapeRejects(bool rejects) { escapeRejects_ = rejects; }
    void setEnterAccepts(bool accepts) { enterAccepts_ = accepts; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Yes button: validate(), then accept().
    virtual void onYes();

private:
    class WindowGuard;
    void build();
    void fitToParent();
    // The controls Tab visits, in the window's focus order.
    QList<QWidget*> tabChain() const;
    // The control that takes the focus when the dialog opens.
    QWidget* firstControl() const;
    void focusInside();
    // Whether this is the last kit dialog shown inside its window (the one that takes the keys).
    bool onTop() const;
    // Keys and focus meant for the rest of the window while the dialog is shown there.
    bool guardWindow(QWidget* target, QEvent* event);

    QPointer<QWidget> host_;
    QPointer<QWidget> focusBefore_;
    QPointer<QWidget> lastFocus_;
    WindowGuard* guard_ = nullptr;
    QWidget* mask_;
    QWidget* panel_;
    QVBoxLayout* viewLayout_;
    QLabel* titleLabel_;
    QLabel* contentLabel_;
    QVBoxLayout* textLayout_;
    // The text block's scroll area and the widget holding `textLayout_`.
    QScrollArea* textArea_;
    QWidget* textBox_;
    QFrame* buttonGroup_;
    QHBoxLayout* buttonLayout_;
    PrimaryPushButton* yesButton_;
    PushButton* cancelButton_;
    bool destructive_ = false;
    bool escapeRejects_ = true;
    bool enterAccepts_ = true;
};

}  // namespace kv::fluent
