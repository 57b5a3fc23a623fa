#pragma once

#include <functional>
#include <optional>

class QWidget;

namespace kv::fluent {
enum class Theme;
}

namespace kv {

class MainWindow;
class TaskConsole;

// What the main window builds its pages from and the work of neighbouring parts of the launcher
// that it starts. An empty page factory gives an empty page under the page's route key; an empty
// hook does nothing (no check, no dialog, no listener), and the window never acts as if it had run.
struct MainWindowHooks {
    using PageFactory = std::function<QWidget*(QWidget* parent)>;

    std::function<TaskConsole*(QWidget* parent)> createTaskConsole;
    PageFactory createHomeInterface;
    PageFactory createHelpInterface;
    PageFactory createWarpInterface;
    PageFactory createToolsInterface;
    PageFactory createWorkflowInterface;
    PageFactory createSettingInterface;

    // Start-up and navigation work of other parts.
    // The desktop's light or dark answer now, asked before the splash is painted (none: unknown).
    std::function<std::optional<fluent::Theme>()> readSystemTheme;
    std::function<void(MainWindow&)> startThemeListener;
    std::function<void(MainWindow&)> stopThemeListener;
    // Runs the first-run disclaimer (modal; it may end the program).
    std::function<void(MainWindow&)> runDisclaimer;
    std::function<void(MainWindow&)> checkAnnouncement;
    // The release check: quiet at start-up, normal from the title-bar badge.
    std::function<void(MainWindow&, bool quiet)> checkUpdate;
    // The navigation bar's "启动游戏" button.
    std::function<void(MainWindow&)> launchGame;

    // Ends the application's event loop (the entry then exits 0).
    std::function<void()> quitEventLoop;

    // Delays of the window's single-shot timers, in ms.
    int startupTaskDelayMs = 1000;
    int handoverTaskDelayMs = 200;
    int languageRebuildDelayMs = 350;
    int exitOnCompleteDelayMs = 5000;
    // The longest wait for the window server to show the new window before the pages are built.
    int exposeWaitMs = 500;
    int configDebounceMs = 1000;
};

// The launcher's own hooks: the pages and parts built so far.
MainWindowHooks launcherHooks();

}  // namespace kv
