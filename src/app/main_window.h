#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "app/main_window_hooks.h"
#include "fluent/navigation_window.h"

class QCloseEvent;
class QSystemTrayIcon;

namespace kv {

namespace fluent {
class FluentTranslator;
class SplashScreen;
class SystemTrayMenu;
}  // namespace fluent

class ClickableLabel;
class ConfigWatcher;
class TaskConsole;

// The launcher's one top-level window: navigation between the pages, the task console that runs
// tasks, the tray icon, the new-version badge in the title bar, the language change without a
// restart, the reload after another program changed the configuration file, and the quit.
class MainWindow : public fluent::NavigationWindow {
    Q_OBJECT
public:
    // Builds and shows the window. With `task`, the task starts 1000 ms later.
    MainWindow(std::optional<QString> task = std::nullopt, bool exitOnComplete = false,
               MainWindowHooks hooks = launcherHooks());
    ~MainWindow() override;

    // A second start's request: shows the window normal, raised and active; with a task, starts
    // it 200 ms later; `exitOnComplete` true arms the quit after the task (false never disarms).
    void handle_external_activate(std::optional<QString> task = std::nullopt, bool exitOnComplete = false);
    // A newer release's version (empty: none): the badge and the task console follow it.
    void setDetectedUpdateVersion(const QString& version);
    void startFullTask();
    // The orderly quit: window state stored, task stopped, console cleaned up, event loop ended.
    void quitApp();

    // The title bar's text and badge, refreshed on theme, version and language changes.
    void refreshTitleBar();

    std::optional<QString> startup_task;
    bool exit_on_complete = false;
    std::optional<QString> detected_update_version;
    ClickableLabel* updateVersionBadge = nullptr;

    // The pages under their route keys. The home page and the task console are built with the
    // window; every other page when it is first shown or asked for here (the call builds it).
    // Null when a page could not be built (it is then left out of the navigation).
    QWidget* homeInterface() { return page("homeInterface"); }
    QWidget* helpInterface() { return page("helpInterface"); }
    QWidget* warpInterface() { return page("warpInterface"); }
    QWidget* toolsInterface() { return page("toolsInterface"); }
    QWidget* workflowInterface() { return page("workflowInterface"); }
    QWidget* settingInterface() { return page("settingInterface"); }
    TaskConsole* logInterface = nullptr;
    QSystemTrayIcon* tray_icon = nullptr;
    fluent::SystemTrayMenu* trayMenu = nullptr;
    ConfigWatcher* config_watcher = nullptr;

    const MainWindowHooks& hooks() const { return hooks_; }

    // Slots connected at construction (public for the pages and tests that drive them).
    void onStartTask(const QString& task);
    void onHotkeyChanged();
    void onTaskFinished(int exitCode);
    void onUiLanguageChanged(const QString& language);
    void onConfigChanged();

signals:
    // The language rebuild ended (after its success or warning bar).
    void languageRebuilt();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setUpWindow();
    void waitUntilExposed();
    void buildPages();
    void buildNavigation();
    void buildTray();
    // The tray menu's entries in the current UI language.
    void retranslateTray();
    void showNormalAndActivate();
    void hideToTray(bool withMessage);
    void showSupportDialog();
    void onBadgeClicked();
    void ensureBadge();
    void rebuildPages();
    // Replaces the settings page with a new one, built now when `buildNow` (then returned; a
    // failed build throws and keeps the old page) or when it is next shown (null returned).
    QWidget* replaceSettingInterface(bool buildNow);
    // Registers the page `factory` makes under `key`, built when first shown.
    void addLazyPage(const MainWindowHooks::PageFactory& factory, const char* key, const QIcon& icon,
                     const QString& text, fluent::NavigationPosition position = fluent::NavigationPosition::Top);
    QWidget* page(const char* key);
    void reloadConfig(bool showBars);
    // The bar (and log line) saying why config.yaml cannot be used.
    void showConfigProblem();
    void quitSequence(QCloseEvent* event);
    QWidget* makePage(const MainWindowHooks::PageFactory& factory, const char* objectName);

    MainWindowHooks hooks_;
    fluent::SplashScreen* splash_ = nullptr;
    QWidget* homePage_ = nullptr;  // built, not registered yet
    std::unique_ptr<fluent::FluentTranslator> languageTranslator_;
    bool quitting_ = false;
};

}  // namespace kv
