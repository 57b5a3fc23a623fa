#pragma once

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "fluent/navigation_bar.h"

class QStackedWidget;
class QWindow;

namespace kv::fluent {

class NavigationItem;
class TitleBar;

// A frameless top-level window with the kit's title bar, a navigation bar on the left and a stack
// of pages of which one is shown. A press on its border (or a corner) resizes it through the
// window manager. Pages are registered under their object name (the route key);
// the shown page's item is the selected one.
class NavigationWindow : public QWidget {
    Q_OBJECT
public:
    explicit NavigationWindow(QWidget* parent = nullptr);
    ~NavigationWindow() override;

    // Adds `page` to the stack and an item for it at the end of the group. Throws
    // std::invalid_argument naming the route key when the page's object name is empty or already
    // registered; nothing is added then.
    NavigationItem* addSubInterface(QWidget* page, const QIcon& icon, const QString& text,
                                    NavigationPosition position = NavigationPosition::Top);
    // Adds a button item that is never selected and runs `onClick`; throws like addSubInterface.
    NavigationItem* addNavigationButton(const QString& routeKey, const QIcon& icon, const QString& text,
                                        std::function<void()> onClick,
                                        NavigationPosition position = NavigationPosition::Bottom);
    // Removes the page's item and the page from the window and deletes the page. An unknown page
    // is logged and left alone; false then.
    bool removeInterface(QWidget* page);

    // Shows a registered page; an unknown page or route key is logged and nothing changes.
    bool switchTo(QWidget* page);
    bool switchTo(const QString& routeKey);
    QWidget* currentInterface() const;
    QWidget* interface(const QString& routeKey) const;

    TitleBar* titleBar() const { return titleBar_; }
    NavigationBar* navigationInterface() const { return navigationBar_; }
    QStackedWidget* stackedWidget() const { return stack_; }

    // The kit's Mica backdrop option for this window; X11 has no such backdrop, so it stays off
    // (isMicaEffectEnabled() reports whether an effect is active).
    void setMicaEffectEnabled(bool enabled);
    bool isMicaEffectEnabled() const { return mica_; }

signals:
    void currentInterfaceChanged(QWidget* page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkNewKey(const QString& routeKey) const;
    void onCurrentChanged(int index);
    QString keyOf(const QWidget* page) const;

    TitleBar* titleBar_;
    NavigationBar* navigationBar_;
    QStackedWidget* stack_;
    // The border's edges under `pos` (window coordinates); none while maximised or of fixed size.
    Qt::Edges resizeEdgesAt(const QPoint& pos) const;

    QHash<QString, QPointer<QWidget>> pages_;
    bool mica_ = false;
    // The native window whose mouse events resize it by its border, and whether the resize cursor shows.
    QPointer<QWindow> resizeWatched_;
    bool edgeCursor_ = false;
};

}  // namespace kv::fluent
