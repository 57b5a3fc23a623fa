#pragma once

#include <QMenu>

namespace kv::fluent {

// A context menu with rounded corners in the kit's look. exec()/popup() at a global position open
// it with a short slide-down animation. Actions, separators and removeAction are QMenu's own.
class RoundMenu : public QMenu {
    Q_OBJECT
public:
    explicit RoundMenu(QWidget* parent = nullptr) : RoundMenu(QString(), parent) {}
    explicit RoundMenu(const QString& title, QWidget* parent = nullptr);

    // Opens at `pos` (global) and waits for a choice; the chosen action or nullptr.
    QAction* exec(const QPoint& pos, bool animate = true);
    void popup(const QPoint& pos, bool animate = true);

    static int animationDuration() { return 150; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void animateFrom(const QPoint& pos);
};

// The tray icon's menu, in the same look (QSystemTrayIcon::setContextMenu).
class SystemTrayMenu : public RoundMenu {
    Q_OBJECT
public:
    explicit SystemTrayMenu(QWidget* parent = nullptr);
};

}  // namespace kv::fluent
