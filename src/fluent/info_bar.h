#pragma once

#include <QFrame>

#include "fluent/status_colors.h"

class QLabel;
class QTimer;
class QPropertyAnimation;
class QGraphicsOpacityEffect;

namespace kv::fluent {

class ToolButton;

// Short feedback shown at the top of its parent: an icon of its kind, a title and a content (either
// may be empty), an optional close button. Bars of one parent stack downwards in the order shown.
// A bar is a child of its parent (findChildren<InfoBar*> finds it); after its display time (ms; -1:
// until closed) or its close button it fades out and deletes itself.
class InfoBar : public QFrame {
    Q_OBJECT
public:
    InfoBar(InfoBarKind kind, const QString& title, const QString& content, QWidget* parent, int duration = 1000,
            bool isClosable = true, Qt::Orientation orient = Qt::Horizontal);

    // Creates and shows a bar on `parent`. A null parent is refused: one warning, nullptr returned.
    static InfoBar* create(InfoBarKind kind, const QString& title, const QString& content, QWidget* parent,
                           int duration = 1000, bool isClosable = true, Qt::Orientation orient = Qt::Horizontal);
    static InfoBar* success(const QString& title, const QString& content, QWidget* parent, int duration = 1000,
                            bool isClosable = true);
    static InfoBar* warning(const QString& title, const QString& content, QWidget* parent, int duration = 3000,
                            bool isClosable = true);
    static InfoBar* error(const QString& title, const QString& content, QWidget* parent, int duration = 3000,
                          bool isClosable = true);
    static InfoBar* info(const QString& title, const QString& content, QWidget* parent, int duration = 2000,
                         bool isClosable = true);

    InfoBarKind kind() const { return kind_; }
    int duration() const { return duration_; }
    QString title() const;
    QString content() const;
    ToolButton* closeButton() const { return closeButton_; }

    // Fades out, then deletes the bar (also what the close button and the display time do).
    void fadeOut();

    // Sizes the bar to its text, at most `maxWidth` wide: past that its content wraps onto as many
    // lines as it needs (in a horizontal bar too) and the bar takes their height, so no text is cut.
    void fitWidth(int maxWidth);

signals:
    void closedSignal();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    InfoBarKind kind_;
    int duration_;
    QLabel* iconLabel_;
    QLabel* titleLabel_;
    QLabel* contentLabel_;
    ToolButton* closeButton_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* fade_ = nullptr;
    bool timerStarted_ = false;
    bool alwaysWraps_ = false;
};

}  // namespace kv::fluent
