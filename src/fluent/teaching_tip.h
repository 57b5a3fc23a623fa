#pragma once

#include <QPointer>
#include <QWidget>

#include "fluent/icon.h"

class QLabel;

namespace kv::fluent {

class ToolButton;

// A bubble that points at a target widget: it stands above the target with its tail at the bottom,
// tip on the target's top centre. Icon (Success, Warning, Error and Information in their status
// colours; any other kit icon in the text colour), title, content (may be empty), optional close
// button; it leaves after its display time in ms (-1: until closed). The bubble is a child of the
// target's window. A target deleted before the tip is shown: one warning, nothing shown.
class TeachingTip : public QWidget {
    Q_OBJECT
public:
    TeachingTip(QWidget* target, const QString& title, const QString& content, FluentIcon icon, bool isClosable = true,
                int duration = 1000);

    // Creates and shows a tip; nullptr (one warning) when the target is null.
    static TeachingTip* create(QWidget* target, const QString& title, const QString& content, FluentIcon icon,
                               bool isClosable = true, int duration = 1000);

    QWidget* target() const { return target_; }
    QString title() const;
    QString content() const;
    ToolButton* closeButton() const { return closeButton_; }
    // The tail's tip in the tip's own coordinates (bottom centre).
    QPoint tailTip() const;
    static int tailHeight() { return 8; }

    // Places the bubble above the target (kept inside the window horizontally).
    void reposition();
    void fadeOut();

signals:
    void closedSignal();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> target_;
    FluentIcon icon_;
    QLabel* iconLabel_;
    QLabel* titleLabel_;
    QLabel* contentLabel_;
    ToolButton* closeButton_;
    int duration_;
    int tailX_ = 0;
    bool timerStarted_ = false;
    bool leaving_ = false;
};

}  // namespace kv::fluent
