/*
 * Builds the launcher's window and keeps its title bar, badge and tray current. The constructor
 * puts the window on screen with a splash before it does the slow work, then builds the home page
 * and the task console, registers the navigation and ends with the tray, the configuration watch
 * and the start-up work. Outside parts are reached through hooks_, where an empty hook skips its
 * step or falls back to a default. The other pages are only registered here and get built on first
 * use, so hooks_ has to stay in place as long as the window does.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <functional>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "app/common/disclaimer.h"
#include "app/common/launcher_exit.h"
#include "app/common/qt_text.h"
#include "app/common/signal_bus.h"
#include "app/components/clickable_label.h"
#include "app/components/message_box_image.h"
#include "app/config_watcher.h"
#include "app/task_console.h"
#include "app/window_geometry.h"
#include "fluent/fluent_translator.h"
#include "fluent/icon.h"
#include "fluent/info_bar.h"
#include "fluent/round_menu.h"
#include "fluent/scroll_area.h"
#include "fluent/splash_screen.h"
#include "fluent/theme.h"
#include "fluent/title_bar.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"

namespace kv {

namespace {

// Also the tray tooltip; refreshTitleBar adds a space and the version for the title bar.
const QString kWindowTitle = QStringLiteral("Korvell Rurodavir");

// Calls `exposed` when the watched window is shown on the screen.
class ExposeWatcher : public QObject {
public:
    // The window is held as a plain pointer and used again in the destructor, so it must outlive
    // the watcher.
    ExposeWatcher(QWindow* window, std::function<void()> exposed) : window_(window), exposed_(std::move(exposed)) {
        window_->installEventFilter(this);
    }
    ~ExposeWatcher() override { window_->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends Expose when a window gets covered or hidden too, hence the isExposed check.
        // With the watcher as the timer's context, a call still pending when the watcher dies is
        // dropped.
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed())
            QTimer::singleShot(0, this, exposed_);  // after the expose (and its paint) is handled
        // The event must go on to the window, whose own handling of it does the first paint.
        return false;
    }

private:
    QWindow* window_;
    std::function<void()> exposed_;
};
const QString kIconPath = QStringLiteral("./assets/logo/Korvell.ico");

}  // namespace

// Throws when the home page or the task console cannot be built; main catches that and ends with
// status 1. The hooks are moved into hooks_ first because every later step reads them from there.
MainWindow::MainWindow(std::optional<QString> task, bool exitOnComplete, MainWindowHooks hooks)
    : hooks_(std::move(hooks)) {
    // 1. Start-up request; the title bar follows the kit's theme.
    startup_task = task;
    exit_on_complete = exitOnComplete;
    // Connected before setUpWindow, which itself sets the theme colour and the theme.
    connect(&fluent::ThemeManager::instance(), &fluent::ThemeManager::themeChanged, this,
            [this] { refreshTitleBar(); });
    // The badge's style sheet holds the colour as text, so it has to be written again when the
    // colour changes.
    connect(&fluent::ThemeManager::instance(), &fluent::ThemeManager::themeColorChanged, this,
            [this] { refreshTitleBar(); });

    // 2. The window itself, shown with its splash.
    setUpWindow();

    // 3. Pages, then the connections that reach them.
    buildPages();
    SignalBus& bus = signalBus();
    connect(&bus, &SignalBus::startTaskSignal, this, &MainWindow::onStartTask);
    connect(&bus, &SignalBus::hotkeyChangedSignal, this, &MainWindow::onHotkeyChanged);
    connect(&bus, &SignalBus::uiLanguageChanged, this, &MainWindow::onUiLanguageChanged);
    // The console keeps this callback; the QPointer turns null when the window is destroyed, so a
    // late finish is ignored.
    QPointer<MainWindow> self(this);
    logInterface->onTaskFinished([self](int code) {
        if (self) self->onTaskFinished(code);
    });

    // 4. Navigation, splash gone, listener and disclaimer. A page that cannot be built when first
    // shown is left out of the navigation, and the log says why.
    connect(this, &fluent::NavigationWindow::interfaceFailed, this, [](const QString& key, const QString& why) {
        // Logging is best effort: an exception must not escape into the signal that called this
        // slot.
        try {
            log().warning("launcher: the page " + key.toStdString() + " could not be built: " + why.toStdString());
        } catch (...) {
        }
    });
    buildNavigation();
    if (splash_) {
        splash_->finish();
        splash_ = nullptr;
    }
    if (hooks_.startThemeListener) hooks_.startThemeListener(*this);
    // A configuration that cannot be read is reported, and the window works on the defaults; the
    // first-run notice waits for a file that can record its answer.
    if (!cfg().problem().empty()) {
        showConfigProblem();
    } else if (cfg().get_value(disclaimer_flag_key(), false) != nlohmann::json(true) && hooks_.runDisclaimer) {
        hooks_.runDisclaimer(*this);
    }
    // On this path tray_icon, trayMenu and config_watcher stay null and no start-up task is
    // scheduled.
    if (requested_launcher_exit()) return;  // declined: main ends the program before its event loop

    // 5. Tray icon.
    buildTray();

    // 6. The configuration file watch.
    config_watcher = new ConfigWatcher(cfg(), QFileInfo(QString::fromStdString(cfg().config_path())).absoluteFilePath(),
                                       this, hooks_.configDebounceMs);
    connect(config_watcher, &ConfigWatcher::config_changed, this, &MainWindow::onConfigChanged);

    // 7. The start-up task, else the quiet release check and the announcement.
    if (startup_task) {
        // The request is tested again when the timer fires, since startup_task is a public member
        // and may have been cleared during the delay. Destroying the window cancels the timer.
        QTimer::singleShot(hooks_.startupTaskDelayMs, this, [this] {
            if (startup_task) start_task(*startup_task);
        });
    } else {
        // True marks the start-up check; a click on the badge passes false.
        if (hooks_.checkUpdate) hooks_.checkUpdate(*this, true);
        if (hooks_.checkAnnouncement) hooks_.checkAnnouncement(*this);
    }
}

// Defined here because the header only forward-declares FluentTranslator, and the unique_ptr
// member needs the complete type to delete it.
MainWindow::~MainWindow() = default;

// A failure to log is swallowed so that the bar still appears.
void MainWindow::showConfigProblem() {
    const std::string& problem = cfg().problem();
    try {
        log().error(problem);
    } catch (const std::exception&) {
    }
    fluent::InfoBar::error(t("配置文件无法使用"), q(problem), this, -1, true);
}

void MainWindow::setUpWindow() {
    fluent::setThemeColor(QColor(QStringLiteral("#f18cb9")), true);
    // The splash is painted in the theme the window starts in: the desktop's answer first.
    if (hooks_.readSystemTheme)
        if (const std::optional<fluent::Theme> system = hooks_.readSystemTheme())
            fluent::ThemeManager::instance().setSystemTheme(*system, true);
    // Comes after the desktop's answer has been handed over; without a hook or an answer the
    // manager keeps the system theme it had.
    fluent::setTheme(fluent::Theme::Auto, true);

    const StoredWindow stored = read_stored_window(cfg());
    // Without a primary screen the placement is worked out in an area of just the minimum size at
    // 0,0.
    QRect area(0, 0, kMinWindowWidth, kMinWindowHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    const WindowPlacement placement = place_window(stored, area);

    setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    resize(placement.size);
    setWindowIcon(QIcon(kIconPath));
    setWindowTitle(kWindowTitle);
    // Called after setWindowTitle so that the title bar ends with the text that carries the
    // version.
    refreshTitleBar();

    // Made as a child before the window is shown, so that it is part of the first paint.
    splash_ = new fluent::SplashScreen(windowIcon(), this);
    splash_->setIconSize(QSize(128, 128));
    splash_->titleBar()->maxBtn()->hide();
    splash_->raise();

    // Size and position are set even for a maximized start, which gives the window a normal
    // geometry to return to.
    move(placement.position);
    if (placement.maximized)
        showMaximized();
    else
        show();
    waitUntilExposed();
}

void MainWindow::waitUntilExposed() {
    // The window server maps the window a little later: until then nothing can be drawn, and
    // building the pages next would keep the splash from being painted at all. The first paint
    // happens while the expose is handled.
    QWindow* handle = windowHandle();
    // Without a native window, or with one already exposed, no expose is worth waiting for: one
    // pass over the pending events is enough.
    if (!handle || handle->isExposed()) {
        QApplication::processEvents();
        return;
    }
    // Whichever comes first ends the loop, the expose or the timeout of exposeWaitMs, so a window
    // that is never exposed delays the start but cannot block it.
    QEventLoop loop;
    // Declared after the loop and so destroyed before it, because the callback holds a reference
    // to the loop.
    ExposeWatcher watcher(handle, [&loop] { loop.quit(); });
    QTimer::singleShot(hooks_.exposeWaitMs, &loop, &QEventLoop::quit);
    // User input is held back because the constructor is still running and logInterface is null
    // until buildPages.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::processEvents();
}

// The page gets the window as its parent. A null result becomes an exception: for the home page it
// leaves the constructor, for a lazy page it leaves the factory given to addLazySubInterface.
QWidget* MainWindow::makePage(const MainWindowHooks::PageFactory& factory, const char* objectName) {
    QWidget* page = nullptr;
    if (factory) {
        page = factory(this);
    } else {
        // A page whose part is not built yet: an empty scroll area under its route key.
        page = new fluent::ScrollArea(this);
    }
    if (!page) throw std::runtime_error(std::string("page ") + objectName + " was not built");
    // A name the page gave itself wins. It should equal the key, since accessors such as
    // homeInterface() look pages up by that text.
    if (page->objectName().isEmpty()) page->setObjectName(QString::fromLatin1(objectName));
    return page;
}

// May build the page during the call, and the result can be null, so callers have to test it.
QWidget* MainWindow::page(const char* key) {
    return ensureInterface(QString::fromLatin1(key));
}

void MainWindow::addLazyPage(const MainWindowHooks::PageFactory& factory, const char* key, const QIcon& icon,
                             const QString& text, fluent::NavigationPosition position) {
    // Only the addresses of the factory and the key are kept until the page is first shown. Pass a
    // member of hooks_ and a string literal; a temporary would be gone by then.
    const MainWindowHooks::PageFactory* made = &factory;
    addLazySubInterface(
        QString::fromLatin1(key), [this, made, key](QWidget*) { return makePage(*made, key); }, icon, text, position);
}

void MainWindow::buildPages() {
    // Only what the window shows first is built now: the other pages are built when first shown.
    homePage_ = makePage(hooks_.createHomeInterface, "homeInterface");
    logInterface = hooks_.createTaskConsole ? hooks_.createTaskConsole(this) : createTaskConsole(this);
    // Checked here because the constructor and buildNavigation use the console and its page
    // without testing them.
    if (!logInterface || !logInterface->page()) throw std::runtime_error("the task console was not built");
    if (logInterface->page()->objectName().isEmpty()) logInterface->page()->setObjectName("logInterface");
}

void MainWindow::buildNavigation() {
    using fluent::FluentIcon;
    using fluent::NavigationPosition;
    addSubInterface(homePage_, fluent::icon(FluentIcon::Home), q(kv::tr("主页")));
    // Registered now, so the page is reached through homeInterface() from here on.
    homePage_ = nullptr;
    addLazyPage(hooks_.createHelpInterface, "helpInterface", fluent::icon(FluentIcon::BookShelf), q(kv::tr("帮助")));
    addLazyPage(hooks_.createWarpInterface, "warpInterface", fluent::icon(FluentIcon::Share), q(kv::tr("抽卡记录")));
    addLazyPage(hooks_.createToolsInterface, "toolsInterface", fluent::icon(FluentIcon::DeveloperTools),
                q(kv::tr("工具箱")));
    addLazyPage(hooks_.createWorkflowInterface, "workflowInterface", fluent::icon(FluentIcon::Code),
                q(kv::tr("流程编排")));
    addNavigationButton(
        QStringLiteral("startGameButton"), fluent::icon(FluentIcon::Play), q(kv::tr("启动游戏")),
        [this] {
            // The hook is tested at the click: without one the button is still there but does
            // nothing.
            if (hooks_.launchGame) hooks_.launchGame(*this);
        },
        NavigationPosition::Bottom);
    addSubInterface(logInterface->page(), fluent::icon(FluentIcon::CommandPrompt), q(kv::tr("日志")),
                    NavigationPosition::Bottom);
    addNavigationButton(
        QStringLiteral("avatar"), fluent::icon(FluentIcon::Heart), q(kv::tr("赞赏")), [this] { showSupportDialog(); },
        NavigationPosition::Bottom);
    addLazyPage(hooks_.createSettingInterface, "settingInterface", fluent::icon(FluentIcon::Setting),
                q(kv::tr("设置")), NavigationPosition::Bottom);
}

void MainWindow::showSupportDialog() {
    MessageBoxSupport box(q(kv::tr("支持作者🥰")),
                          q(kv::tr("此程序为免费开源项目，如果你付了钱请立刻退款\n"
                                   "如果喜欢本项目，可以微信赞赏送作者一杯咖啡☕\n"
                                   "您的支持就是作者开发和维护项目的动力🚀")),
                          QStringLiteral("./assets/app/images/sponsor.jpg"), this);
    // Modal: returns when the box is closed, and the box on the stack goes with it.
    box.exec();
}

void MainWindow::buildTray() {
    tray_icon = new QSystemTrayIcon(QIcon(kIconPath), this);
    tray_icon->setToolTip(kWindowTitle);
    trayMenu = new fluent::SystemTrayMenu(this);
    // Each entry keeps its source text for a language change (retranslateTray).
    const auto entry = [this](const char* source) {
        QAction* action = trayMenu->addAction(q(kv::tr(source)));
        // The untranslated text is stored, as a translated one could not be looked up again in the
        // next language.
        action->setProperty("kvSourceText", QString::fromUtf8(source));
        return action;
    };
    QAction* showAction = entry(tr_noop("显示主界面"));
    connect(showAction, &QAction::triggered, this, [this] { showNormalAndActivate(); });
    QAction* full = entry(tr_noop("完整运行"));
    connect(full, &QAction::triggered, this, [this] { startFullTask(); });
    trayMenu->addSeparator();
    QAction* settings = entry(tr_noop("设置"));
    connect(settings, &QAction::triggered, this, [this] {
        showNormalAndActivate();
        // Asking for the page builds it if needed; when that fails, the window is shown on the
        // page it already had.
        if (QWidget* settings = settingInterface()) switchTo(settings);
    });
    QAction* quit = entry(tr_noop("退出"));
    connect(quit, &QAction::triggered, this, [this] { quitApp(); });
    // Activating the window first lets a click elsewhere close the menu.
    connect(trayMenu, &QMenu::aboutToShow, this, [this] { activateWindow(); });
    tray_icon->setContextMenu(trayMenu);
#ifdef Q_OS_WIN
    connect(tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click, which toggles the window; other activations, such as the
        // right click that opens the menu, are left alone.
        if (reason != QSystemTrayIcon::Trigger) return;
        if (isVisible())
            hide();
        else
            showNormalAndActivate();
    });
#endif
    tray_icon->show();
}

// Needs the menu made by buildTray.
void MainWindow::retranslateTray() {
    for (QAction* action : trayMenu->actions()) {
        const QString source = action->property("kvSourceText").toString();
        // The separator has no stored source, reads as an empty string and is skipped.
        if (!source.isEmpty()) action->setText(q(kv::tr(source.toStdString())));
    }
}

void MainWindow::showNormalAndActivate() {
    // Brings back a hidden or minimized window, and also takes a maximized one to its normal size.
    showNormal();
    raise();
    activateWindow();
}

// Does nothing when the badge exists or the title bar has no layout yet, so it can be called on
// every refresh; the caller tests the pointer afterwards.
void MainWindow::ensureBadge() {
    if (updateVersionBadge || !titleBar() || !titleBar()->hBoxLayout()) return;
    updateVersionBadge = new ClickableLabel(titleBar());
    updateVersionBadge->setObjectName(QStringLiteral("updateVersionBadge"));
    updateVersionBadge->hide();
    updateVersionBadge->setCursor(Qt::PointingHandCursor);
    // The index 4 depends on what the title bar's layout already holds; a change to its items
    // moves the badge.
    titleBar()->insertWidget(4, updateVersionBadge, 0, Qt::AlignVCenter);
    connect(updateVersionBadge, &ClickableLabel::clicked, this, &MainWindow::onBadgeClicked);
}

void MainWindow::refreshTitleBar() {
    if (!titleBar()) return;
    titleBar()->setTitle(kWindowTitle + QLatin1Char(' ') + QString::fromStdString(cfg().version()));
    ensureBadge();
    if (!updateVersionBadge) return;
    // HexRgb leaves out the alpha part: a theme colour of #f18cb9 gives "color: #f18cb9;
    // font-weight: 700;".
    updateVersionBadge->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 700;").arg(fluent::themeColor().name(QColor::HexRgb)));
    if (detected_update_version) {
        QString text = q(kv::tr("检测到新版本：{version}"));
        // Filled in after translation, so each translation must keep {version} literally. With
        // 1.2.3 the source text becomes 检测到新版本：1.2.3.
        text.replace(QStringLiteral("{version}"), *detected_update_version);
        updateVersionBadge->setText(text);
        updateVersionBadge->show();
    } else {
        updateVersionBadge->hide();
    }
}

void MainWindow::onBadgeClicked() {
    if (detected_update_version && hooks_.checkUpdate) hooks_.checkUpdate(*this, false);
}

// An empty version clears the stored one, which hides the badge. Call it only once buildPages has
// made the console.
void MainWindow::setDetectedUpdateVersion(const QString& version) {
    if (version.isEmpty())
        detected_update_version.reset();
    else
        detected_update_version = version;
    refreshTitleBar();
    // The badge is already up to date here, so an exception from the console is dropped and does
    // not reach the caller.
    try {
        logInterface->setDetectedUpdateVersion(version);
    } catch (...) {
    }
}

void MainWindow::startFullTask() {
    // Takes the same path as a start-up task whose id is "main".
    start_task(QStringLiteral("main"));
}

}  // namespace kv
