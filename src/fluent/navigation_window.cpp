#include "fluent/navigation_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <stdexcept>

#include "fluent/fluent_log.h"
#include "fluent/focus_mark.h"
#include "fluent/kit_colors.h"
#include "fluent/navigation_item.h"
#include "fluent/title_bar.h"
#include "fluent/tool_tip.h"
#include "fluent/window_effect.h"

namespace kv::fluent {

NavigationWindow::NavigationWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      titleBar_(new TitleBar(this)),
      navigationBar_(new NavigationBar(this)),
      stack_(new QStackedWidget(this)) {
    // The kit's focus marks and tool tips serve the whole application of the window.
    installFocusMarks();
    installToolTips();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleBar_);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(navigationBar_);
    row->addWidget(stack_, 1);
    column->addLayout(row, 1);
    stack_->setObjectName(QStringLiteral("stackedWidget"));
    connect(stack_, &QStackedWidget::currentChanged, this, &NavigationWindow::onCurrentChanged);
    colors::onThemeChanged(this, [this] { update(); });
}

NavigationWindow::~NavigationWindow() {
    // Override cursors belong to the whole application, so one left pushed here would outlive the
    // window.
    if (edgeCursor_) QGuiApplication::restoreOverrideCursor();
    // Everything below this window dies after this object's members, when the base class deletes
    // its children: nothing there may call back into them. That includes a page taken out of the
    // navigation whose deferred deletion has not run yet, which `pages_` no longer holds.
    for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

// The adding methods call this before they change anything, so a throw leaves the window as it
// was. The bar is searched too because button items have a key there but no entry in `pages_`.
void NavigationWindow::checkNewKey(const QString& routeKey) const {
    if (routeKey.isEmpty())
        throw std::invalid_argument("a navigation page needs an object name to serve as its route key");
    if (pages_.contains(routeKey) || navigationBar_->contains(routeKey))
        throw std::invalid_argument("the route key \"" + routeKey.toStdString() + "\" is already registered");
}

NavigationItem* NavigationWindow::addSubInterface(QWidget* page, const QIcon& icon, const QString& text,
                                                  NavigationPosition position) {
    if (!page) throw std::invalid_argument("no page to add to the navigation");
    const QString key = page->objectName();
    checkNewKey(key);
    QPointer<QWidget> guard(page);
    // The item has to exist before registerPage: the first page becomes current as soon as it
    // enters the stack, and its item is then looked up by key to be selected.
    NavigationItem* item = navigationBar_->addItem(
        key, icon, text, true,
        [this, guard] {
            if (guard) switchTo(guard.data());
        },
        position);
    registerPage(key, page);
    return item;
}

NavigationItem* NavigationWindow::addLazySubInterface(const QString& routeKey, PageBuilder build, const QIcon& icon,
                                                      const QString& text, NavigationPosition position) {
    if (!build) throw std::invalid_argument("no builder for the page \"" + routeKey.toStdString() + "\"");
    checkNewKey(routeKey);
    NavigationItem* item = navigationBar_->addItem(
        routeKey, icon, text, true, [this, routeKey] { switchTo(routeKey); }, position);
    auto* standIn = new QWidget(this);
    standIn->setObjectName(routeKey);
    pending_.insert(routeKey, std::move(build));
    registerPage(routeKey, standIn);
    return item;
}

void NavigationWindow::registerPage(const QString& key, QWidget* page) {
    pages_.insert(key, QPointer<QWidget>(page));
    stack_->addWidget(page);
    watchPage(key, page);
    if (stack_->count() == 1) navigationBar_->setCurrentItem(key);
}

void NavigationWindow::watchPage(const QString& key, QWidget* page) {
    // A page deleted by someone else takes its item (and a build still waiting) with it.
    // (QWidget signals `destroyed` before its QPointers clear, so the pointer is compared.)
    connect(page, &QObject::destroyed, this, [this, key, page] {
        if (pages_.contains(key) && pages_.value(key).data() == page) {
            pages_.remove(key);
            pending_.remove(key);
            navigationBar_->removeItem(key);
        }
    });
}

// A key that is not pending yields whatever is registered under it, or null, so callers need not
// check first.
QWidget* NavigationWindow::buildPending(const QString& key) {
    const auto found = pending_.find(key);
    if (found == pending_.end()) return pages_.value(key).data();
    const PageBuilder build = found.value();
    pending_.erase(found);
    QWidget* standIn = pages_.value(key).data();
    QWidget* page = nullptr;
    QString why;
    try {
        page = build(this);
        if (!page) why = QStringLiteral("no page was built");
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    } catch (...) {
        why = QStringLiteral("the build failed");
    }
    // Read after the build, since the builder may itself have switched pages, and before the stack
    // is changed below.
    const bool shown = standIn && stack_->currentWidget() == standIn;
    if (!page) {
        qCWarning(lcFluent) << "the page" << key << "could not be built:" << why;
        pages_.remove(key);
        navigationBar_->removeItem(key);
        if (standIn) {
            stack_->removeWidget(standIn);
            standIn->deleteLater();
        }
        emit interfaceFailed(key, why);
        return nullptr;
    }
    page->setObjectName(key);
    const int index = standIn ? stack_->indexOf(standIn) : -1;
    pages_.insert(key, QPointer<QWidget>(page));
    stack_->insertWidget(index, page);
    watchPage(key, page);
    if (shown) stack_->setCurrentWidget(page);
    if (standIn) {
        stack_->removeWidget(standIn);
        standIn->hide();
        standIn->deleteLater();
    }
    emit interfaceBuilt(key, page);
    return page;
}

QWidget* NavigationWindow::ensureInterface(const QString& routeKey) {
    return buildPending(routeKey);
}

NavigationItem* NavigationWindow::addNavigationButton(const QString& routeKey, const QIcon& icon, const QString& text,
                                                      std::function<void()> onClick, NavigationPosition position) {
    checkNewKey(routeKey);
    return navigationBar_->addItem(routeKey, icon, text, false, std::move(onClick), position);
}

// Compares pointers and not object names, so a page renamed after its registration is still found
// under its original key.
QString NavigationWindow::keyOf(const QWidget* page) const {
    for (auto it = pages_.cbegin(); it != pages_.cend(); ++it)
        if (it.value() == page) return it.key();
    return {};
}

bool NavigationWindow::removeInterface(QWidget* page) {
    const QString key = page ? keyOf(page) : QString();
    if (key.isEmpty()) {
        qCWarning(lcFluent) << "removing a page that is not in the window:"
                            << (page ? page->objectName() : QStringLiteral("(none)"));
        return false;
    }
    // All records of the key are dropped before the widget leaves the stack, because removing the
    // shown page makes a neighbour current and runs onCurrentChanged, which may in turn build that
    // neighbour. The `destroyed` handler later finds no entry and does nothing.
    pages_.remove(key);
    pending_.remove(key);
    navigationBar_->removeItem(key);
    stack_->removeWidget(page);
    page->hide();
    page->deleteLater();
    return true;
}

bool NavigationWindow::switchTo(QWidget* page) {
    const QString key = page ? keyOf(page) : QString();
    if (key.isEmpty()) {
        qCWarning(lcFluent) << "switching to a page that is not in the window:"
                            << (page ? page->objectName() : QStringLiteral("(none)"));
        return false;
    }
    if (pending_.contains(key)) {
        page = buildPending(key);
        if (!page) return false;
    }
    stack_->setCurrentWidget(page);
    return true;
}

bool NavigationWindow::switchTo(const QString& routeKey) {
    QWidget* page = interface(routeKey);
    if (!page) {
        qCWarning(lcFluent) << "switching to an unknown route key:" << routeKey;
        return false;
    }
    return switchTo(page);
}

QWidget* NavigationWindow::currentInterface() const {
    return stack_->currentWidget();
}

QWidget* NavigationWindow::interface(const QString& routeKey) const {
    return pages_.value(routeKey).data();
}

void NavigationWindow::setMicaEffectEnabled(bool enabled) {
    // Keeps the result of the call rather than `enabled`, so a request that has no effect is not
    // reported as active.
    mica_ = fluent::setMicaEffectEnabled(this, enabled);
}

void NavigationWindow::onCurrentChanged(int index) {
    // When the stack runs empty the index is -1 and the page is null; that change is reported too.
    QWidget* page = stack_->widget(index);
    const QString key = keyOf(page);
    // A stand-in that came to the front (its neighbour removed): its page is built in its place,
    // which shows that page and reports the change again.
    if (!key.isEmpty() && pending_.contains(key)) {
        if (buildPending(key)) return;
        page = stack_->currentWidget();
        const QString shownKey = keyOf(page);
        if (!shownKey.isEmpty()) navigationBar_->setCurrentItem(shownKey);
        emit currentInterfaceChanged(page);
        return;
    }
    if (!key.isEmpty()) navigationBar_->setCurrentItem(key);
    emit currentInterfaceChanged(page);
}

void NavigationWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), colors::windowBackground());
}

namespace {
// The band along the window's border, in pixels, where a press resizes the window.
constexpr int kResizeBand = 6;

// Expects at least one edge; with none it would fall through to the vertical cursor. Opposite
// corners share a diagonal, so the corners are tested before the single edges.
Qt::CursorShape cursorFor(Qt::Edges edges) {
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    if ((left && top) || (right && bottom)) return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom)) return Qt::SizeBDiagCursor;
    if (left || right) return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}
}  // namespace

Qt::Edges NavigationWindow::resizeEdgesAt(const QPoint& pos) const {
    if (isMaximized() || isFullScreen() || !rect().contains(pos)) return {};
    if (minimumSize() == maximumSize()) return {};
    Qt::Edges edges;
    // In a window 800 by 600, x from 0 to 5 is the left band and x from 794 to 799 the right one.
    // The point (797, 3) lies in both the right and the top band and so gives the top right
    // corner.
    if (pos.x() < kResizeBand) edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeBand) edges |= Qt::RightEdge;
    if (pos.y() < kResizeBand) edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeBand) edges |= Qt::BottomEdge;
    return edges;
}

void NavigationWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window's own mouse events, before any child widget sees them: the border resizes.
    if (QWindow* handle = windowHandle(); handle && handle != resizeWatched_) {
        if (resizeWatched_) resizeWatched_->removeEventFilter(this);
        resizeWatched_ = handle;
        handle->installEventFilter(this);
    }
}

bool NavigationWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == resizeWatched_) {
        switch (event->type()) {
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // While a button is held a drag is under way, and the cursor stays as it is.
                if (mouse->buttons() != Qt::NoButton) break;
                const Qt::Edges edges = resizeEdgesAt(mouse->position().toPoint());
                // The three branches keep at most one cursor of this window on the application's
                // stack: the first edge pushes one, moving to another edge replaces it, and
                // leaving the band pops it.
                if (edges && !edgeCursor_) {
                    QGuiApplication::setOverrideCursor(cursorFor(edges));
                    edgeCursor_ = true;
                } else if (edges && edgeCursor_) {
                    QGuiApplication::changeOverrideCursor(cursorFor(edges));
                } else if (!edges && edgeCursor_) {
                    QGuiApplication::restoreOverrideCursor();
                    edgeCursor_ = false;
                }
                break;
            }
            case QEvent::Leave:
                // Once the pointer is outside, no further move arrives to pop the cursor, so it is
                // done here.
                if (edgeCursor_) {
                    QGuiApplication::restoreOverrideCursor();
                    edgeCursor_ = false;
                }
                break;
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton) break;
                const Qt::Edges edges = resizeEdgesAt(mouse->position().toPoint());
                // The window manager resizes the window from the pressed edge or corner.
                if (edges && resizeWatched_->startSystemResize(edges)) return true;
                break;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kv::fluent
