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
// the shown page's item is the selected one. A page may be registered before it exists: it is
// built when it is first shown or asked for, and until then an empty stand-in holds its place.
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
    using PageBuilder = std::function<QWidget*(QWidget* parent)>;
    // Adds an item for the page `build` makes under `routeKey` when the page is first shown or
    // asked for (ensureInterface); until then an empty stand-in widget is in the stack under the
    // key. The built page takes the route key as its object name. A build that throws or gives no
    // page removes the item and the stand-in and emits interfaceFailed; the shown page stays.
    // Throws like addSubInterface.
    NavigationItem* addLazySubInterface(const QString& routeKey, PageBuilder build, const QIcon& icon,
                                        const QString& text, NavigationPosition position = NavigationPosition::Top);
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
    // The widget registered under the route key: a page not built yet is its stand-in.
    QWidget* interface(const QString& routeKey) const;
    // The page under the route key, built now when it was waiting to be; null for an unknown key
    // or a page whose build failed.
    QWidget* ensureInterface(const QString& routeKey);
    // Whether the route key names a page that is waiting to be built.
    bool isInterfacePending(const QString& routeKey) const { return pending_.contains(routeKey); }

    TitleBar* titleBar() const { return titleBar_; }
    NavigationBar* navigationInterface() const { return navigationBar_; }
    QStackedWidget* stackedWidget() const { return stack_; }

    // The kit's Mica backdrop option for this window; X11 has no such backdrop, so it stays off
    // (isMicaEffectEnabled() reports whether an effect is active).
    void setMicaEffectEnabled(bool enabled);
    bool isMicaEffectEnabled() const { return mica_; }

signals:
    void currentInterfaceChanged(QWidget* page);
    // A page registered with addLazySubInterface was built, or its build failed (`why`).
    void interfaceBuilt(const QString& routeKey, QWidget* page);
    void interfaceFailed(const QString& routeKey, const QString& why);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkNewKey(const QString& routeKey) const;
    void onCurrentChanged(int index);
    QString keyOf(const QWidget* page) const;
    // Registers `page` under `key` in the stack; it leaves the navigation when deleted elsewhere.
    void registerPage(const QString& key, QWidget* page);
    // Takes `page`'s item out of the navigation when the page is deleted elsewhere.
    void watchPage(const QString& key, QWidget* page);
    // Builds the pending page under `key` in its stand-in's place; null when the build failed.
    QWidget* buildPending(const QString& key);

    TitleBar* titleBar_;
    NavigationBar* navigationBar_;
    QStackedWidget* stack_;
    // The border's edges under `pos` (window coordinates); none while maximised or of fixed size.
    Qt::Edges resizeEdgesAt(const QPoint& pos) const;

    QHash<QString, QPointer<QWidget>> pages_;
    QHash<QString, PageBuilder> pending_;
    bool mica_ = false;
    // The native window whose mouse events resize it by its border, and whether the resize cursor shows.
    QPointer<QWindow> resizeWatched_;
    bool edgeCursor_ = false;
};

}  // namespace kv::fluent
