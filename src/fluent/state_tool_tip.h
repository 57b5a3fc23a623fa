#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace kv::fluent {

class ToolButton;

// A progress note in the top-right corner of its parent window: a spinning mark while running, a
// tick once done, a title and a content (both settable later) and a close button that can be
// hidden. Some time after setState(true) it fades out and deletes itself. A subclass may override
// the mouse handlers and call these first (e.g. to add a click signal).
class StateToolTip : public QWidget {
    Q_OBJECT
public:
    StateToolTip(const QString& title, const QString& content, QWidget* parent);

    QString title() const;
    QString content() const;
    void setTitle(const QString& title);
    void setContent(const QString& content);
    // Done: the mark turns into a tick, then the tip leaves after doneDelay() ms.
    void setState(bool done);
    bool isDone() const { return done_; }
    ToolButton* closeButton() const { return closeButton_; }

    // Where the tip belongs in its parent: inside the top-right corner.
    QPoint getSuitablePos() const;
    static int doneDelay() { return 1500; }

signals:
    void closedSignal();

protected:
    // The kit's own handling: the tip takes the press and the release so that a click on it never
    // reaches the window below. A subclass calls these first, then adds its own (a click signal).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void leave();

    QLabel* titleLabel_;
    QLabel* contentLabel_;
    ToolButton* closeButton_;
    QTimer* spin_;
    int angle_ = 0;
    bool done_ = false;
    bool leaving_ = false;
};

}  // namespace kv::fluent
